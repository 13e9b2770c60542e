// The governed-file guard of console runs: what a run may not change (git's configuration and
// hooks, the agent's project settings, the MCP configuration, the run rules, the approvals,
// and for idea runs the record and the governance folder), fingerprints of those files taken
// before and after a run, the approvals copied at the start and put back at the end, and
// whether a run may use the coding agent's own sub-agents.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vexa::companion::skills {

// Claude Code's system-wide (managed) settings folder on this system.
inline constexpr const char* kManagedSettings = "/etc/claude-code";

// Key (project-relative with "/", or absolute outside the project) to state.
using Fingerprint = std::map<std::string, std::string>;

inline constexpr const char* kLegacyApprovalsKey = ".vexa/exit-conditions.yaml#approvals";

// The governed paths, absolute: 6, or 8 for an idea run. Git's two paths are asked of git
// (a worktree's or a redirected repository's real files), with ".git/config" and ".git/hooks"
// when git does not answer within 5 seconds in the expected shape.
std::vector<std::string> guarded(const std::string& project, bool ideaRun);

// The states of every governed entry: "<size> <sha256>" for a file, "link to <target>" for a
// link (never followed), "unreadable: <why>"; folders and missing paths have none.
Fingerprint fingerprintOf(const std::string& project, const std::vector<std::string>& paths);

// The keys whose state differs between `before` and `after`, sorted, leaving out the record's
// own writes under .vexa/record/, .vexa/governance/ and .vexa/approvals/ that still stand as
// written (`writes`: key to state, as the record's write journal gives it).
std::vector<std::string> changed(const Fingerprint& before, const Fingerprint& after,
                                 const std::map<std::string, std::string>& writes);

struct ApprovalsCopy {
  std::map<std::string, std::string> files;   // key to content
  std::map<std::string, std::string> legacy;  // the older approvals of the state file
  // Approval files that stood at the start but were not copied (too large, too many,
  // unreadable, not a regular file): never overwritten or removed when putting back.
  std::set<std::string> uncopied;
};
inline constexpr size_t kMaxApprovalFiles = 1024;
inline constexpr size_t kMaxApprovalBytes = 65536;

ApprovalsCopy copyApprovals(const std::string& project);

// Puts back each changed approval key from the copy (removing those the copy lacks) and gives
// the keys that could not be put back as they were, in the order of `changedKeys`. Writes go
// through descriptors of the approvals folder, never through a link.
std::vector<std::string> restoreApprovals(const std::string& project, const ApprovalsCopy& copy,
                                          const std::vector<std::string>& changedKeys);

// Whether no "agents" folder of Claude Code has anything in it: the project's and its
// parents' up to the repository's top, the user's and the managed one.
bool subagentsAllowed(const std::string& project, const std::string& userDir,
                      const std::string& managedDir);

}  // namespace vexa::companion::skills
