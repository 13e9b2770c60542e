// What stands above every idea of a project: the company policy and the mode it leaves in
// force, who may give an idea's decisions (a person, or the agent running its stations), the
// bounds of an idea's run time limit, and whether a refresh of the company policy is running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/record/store/refresh_lock.h"
#include "internal/exitconditions/policy.h"

namespace vexa::record {

// An idea's run time limit is 1 minute to seven days.
inline constexpr int64_t kRunLimitMax = 10080;

// None passes; 1 to kRunLimitMax passes; anything else is refused 400.
Result<void> checkRunLimit(std::optional<int64_t> minutes);
// "" gives none; otherwise a decimal integer that checkRunLimit accepts, else the plain error
// "run limit %q".
Result<std::optional<int64_t>> parseRunLimit(std::string_view text);
// "45 min", "2 h", "1 h 30 min".
std::string FormatMinutes(int64_t minutes);

// The company policy of the project: the policy at the path the workspace setup gives (the
// project's copy of the company policy, or `fallback` when the machine names no company
// policy); none when that path is empty.
Result<std::optional<exitconditions::OrgPolicy>> orgPolicy(const std::string& root,
                                                            const std::string& fallback);
// Whether the station order is enforced: true unless the mode in force is "a-la-carte".
Result<bool> Enforced(const std::string& root, const std::string& fallback);
Result<bool> enforcedUnder(const std::string& root, const exitconditions::OrgPolicy* policy);

// Who may give an idea's decisions, as the company policy says. Not the type of the same
// name in exitconditions: this one is the answer, with the words shown to people.
struct DecisionsPolicy {
  bool agent = true;
  std::optional<std::string> kind;    // "decisions-policy-unreadable" or "decisions-locked"
  std::optional<std::string> policy;  // the policy's label when it keeps decisions with a person
  std::optional<std::string> reason;
  bool operator==(const DecisionsPolicy&) const = default;

  // None when the agent may decide; else the refusal to show where it would.
  std::optional<Error> refusal() const;
  // {"agent","kind","policy","reason"}, nulls written.
  std::string JSON() const;
};

// Loads the company policy for a project (orgPolicy, by default) with no fallback path.
using PolicyLoader =
    std::function<Result<std::optional<exitconditions::OrgPolicy>>(const std::string& root)>;
PolicyLoader defaultPolicyLoader();

// The rule from a policy already loaded (or its failure). With neither, the project's own
// `.vexa/governance/policy.yaml` is read when it exists. A policy that cannot be read keeps
// decisions with a person.
DecisionsPolicy decisionsPolicy(const std::string& root, const exitconditions::OrgPolicy* policy,
                                const std::optional<Error>& failure);
DecisionsPolicy readDecisionsPolicy(const std::string& root, const PolicyLoader& loader);
DecisionsPolicy readDecisionsPolicy(const std::string& root);

// "person" always passes; "agent" passes when the company policy lets the agent decide;
// anything else is refused 400.
Result<void> checkDecisions(const std::string& root, std::string_view value);
Result<void> checkDecisions(const std::string& root, std::string_view value,
                            const PolicyLoader& loader);

// The project's lock of a company policy refresh is the record store's.
using store::AcquireRefreshLock;
using store::RefreshLock;
using store::RefreshRunning;

}  // namespace vexa::record
