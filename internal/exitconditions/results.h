// Recorded results: the outcome of an evaluation kept per idea in
// .vexa/exit-condition-results.json, shown later without running an auditor, and the rule that
// a green result goes stale once the project changes after it was verified.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/resolved.h"

namespace vexa::exitconditions {

// The results file does not hold results (bad JSON or values of the wrong type).
inline constexpr ErrorId kErrResultsUnreadable{"the recorded results cannot be read"};

// The most scopes the file keeps, newest first.
inline constexpr size_t kMaxResultScopes = 50;

struct RecordedResult {
  Status status;
  std::string detail;
  std::chrono::system_clock::time_point verifiedAt{};  // the epoch: never verified
  OpenReason openReason;
  std::string idea;
};

struct ScopeResults {
  std::string idea;  // empty: the project as a whole
  std::map<std::string, RecordedResult> results;
};

struct Recorded {
  std::vector<ScopeResults> scopes;

  // The results of the scope of exactly `idea`, or null.
  const std::map<std::string, RecordedResult>* Of(std::string_view idea) const;
  // The result of condition `id` whose auditor is `check`: an idea-scoped auditor's only from
  // the scope of `idea`, any other from the first scope that holds one.
  std::optional<RecordedResult> For(std::string_view idea, const std::string& id,
                                    std::string_view check) const;
};

// The auditors whose verdict depends on the idea they are asked about.
const std::vector<std::string>& IdeaScopedAuditorNames();
bool IsIdeaScopedAuditor(std::string_view check);

// <root>/.vexa/exit-condition-results.json
std::string ResultsPath(const std::string& root);

// The scopes of the file; a missing file gives none. The older flat form (condition id to
// result) is read too.
Result<std::vector<ScopeResults>> ReadResults(const std::string& root);
// Records the applicable conditions as the newest scope of `idea`, replacing that idea's older
// scope. A file that holds no results is replaced.
Result<void> RecordResults(const std::string& root, const std::string& idea,
                           const std::vector<ResolvedCondition>& conditions);
// Removes condition `id`'s results from every scope; writes only when something was removed.
Result<void> ForgetResult(const std::string& root, const std::string& id);

// Lays the recorded results of `idea` onto the conditions that an auditor decides; returns the
// positions of the conditions that took one.
std::vector<size_t> ApplyResults(std::vector<ResolvedCondition>& conditions,
                                 const std::vector<ScopeResults>& scopes, std::string_view idea,
                                 const AuditorTable& auditors);

// When the project last changed: the last commit of a clean git tree, otherwise the newest
// file outside build, tool and dependency folders. The epoch when nothing is known.
std::chrono::system_clock::time_point LatestProjectChange(const std::string& root);

// Marks applicable green conditions verified before `latest` (or never) as stale.
std::vector<ResolvedCondition>& MarkStale(std::vector<ResolvedCondition>& conditions,
                                          std::chrono::system_clock::time_point latest);

}  // namespace vexa::exitconditions
