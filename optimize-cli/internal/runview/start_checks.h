// A run's start checks in words: the numerics a multi-device run measures before its first
// update, each value held against its bound. One summary pair for the detail view, and one row
// per check for the checks section. Only the latest attempt of the report is told.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

struct latestChecks {
  trainer::StartChecksAttempt attempt;
  int64_t count = 0;
  bool found = false;
};
// The last attempt of the run's report and how many there were; not found when the report is
// empty, unreadable or holds no attempt.
latestChecks latestStartChecks(const trainer::Run& run);

// The "Start checks" pair, or none when the run carries no report.
Rows startChecksLines(const printer::Styles& styles, const trainer::Run& run);
// One row per check of the latest attempt, or "Recorded" / "none".
Rows startCheckRows(const printer::Styles& styles, const trainer::Run& run);

enum verdict { kPassed = 0, kFailed = 1, kSkipped = 2 };
// The styled verdict word padded to 11 characters of its plain form.
std::string verdictText(const printer::Styles& styles, int kind);
// "V 1.2e+03 against 100, refused over 500" for each value over its limit, by name.
std::vector<std::string> exceeded(const trainer::StartCheck& check);
// "N V 0.5 against 0.4" for each warned value of the passed checks.
std::vector<std::string> warnings(const std::vector<trainer::StartCheck>& checks);
// "V 1.2e+03 against 100", with ", refused over 500" when the refusal bound differs.
std::string againstBounds(std::string_view name, const trainer::StartCheck& check);
// "left out for a routing model: A, B", or "".
std::string leftOutText(const trainer::StartCheck& check);
// The nearest whole second, halves away from zero: "13s".
std::string checkSeconds(double seconds);

}  // namespace vexa::optimize::runview
