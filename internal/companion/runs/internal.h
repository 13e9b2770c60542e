// What the files of the runs area share among themselves: decoding a record and the report
// rows and answers the listing and the single read take. Only this area includes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/result.h"
#include "internal/companion/runs/runs.h"

namespace vexa::companion::runs {

// A run record's content: a JSON object, or JSON null (no members).
Result<nlohmann::ordered_json> DecodeRecord(std::string_view content);

// The test-kit report rows of a kind.
Result<Listing> ReportSummaries(const std::string& project, const std::string& kind);

// One test-kit report as the single read answers it, or none when there is no readable report
// of that kind and campaign.
std::optional<nlohmann::ordered_json> ReadReportRun(const std::string& project, const std::string& kind,
                                                    const std::string& campaign, const std::string& file);

// A test-kit report file name: "<name>-YYYYMMDD-HHMMSS-mmm.json".
bool IsReportFile(std::string_view name);

// The build runs answer and the corpora answer.
Result<nlohmann::ordered_json> BuildRunsAnswer(const std::string& project, const std::string& spec);
Result<nlohmann::ordered_json> CorporaAnswer(const std::string& project);

}  // namespace vexa::companion::runs
