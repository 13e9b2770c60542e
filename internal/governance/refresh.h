// Fetching the company policy, with the programs its probes run, into a project: the whole
// refresh (everything fetched and checked first, then under the project's refresh lock the
// governance folder's files replaced together and the fetch record written last), the fetch of
// the policy file alone, and the HTTP client bound by the same network rules.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/curlx/curlx.h"
#include "internal/governance/store.h"
#include "internal/record/store/types.h"

namespace vexa::governance {

inline constexpr size_t kMaxPrograms = 32;
inline constexpr std::chrono::seconds kRefreshTime{60};

struct RefreshResult {
  std::string Source;  // the policy address in its shown form
  std::string State;   // "new", "unchanged" or "changed"
  int ProbeCount = 0;
  std::vector<std::string> Added, Changed, Removed;
  std::string StaleLock;              // why a stale refresh lock was replaced
  std::vector<std::string> Warnings;  // a failed release of the lock after a good refresh
};

Result<RefreshResult> Refresh(const std::string& project, const std::string& address);
Result<void> FetchPolicy(const std::string& project, const std::string& address);
Result<void> fetchPolicyOnly(const std::string& project, const std::string& address);
Result<curlx::Request> policyClient(const std::string& address);

struct ProgramChanges {
  std::vector<std::string> added, changed, removed;
};
ProgramChanges programChanges(const std::optional<fetchRecord>& previous,
                              const std::map<std::string, std::string>& fetched_digests);

// Process-wide operations, replaceable (tests replace the record writer).
using RecordWriter = std::function<Result<void>(const std::string& project, const fetchRecord& r)>;
void SetRecordWriter(RecordWriter fn);  // empty: writeRecord
using OpenRunsFunc = std::function<Result<std::vector<record::store::ActiveRun>>(const std::string& project)>;
// The open runs of a project's ideas. Until one is set, a refresh refuses to run rather than
// replace files under a run it cannot see.
void SetOpenRuns(OpenRunsFunc fn);
bool OpenRunsInstalled();
void SetFallbackWarn(std::function<void(const std::string&)> fn);
void SetFallbackAfterWrite(std::function<void()> fn);

// Installs fetchPolicyOnly and policyClient into the workspace setup's hooks, and `open_runs`.
void Install(OpenRunsFunc open_runs);

}  // namespace vexa::governance
