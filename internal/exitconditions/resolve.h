// Resolution: the built-in library, the company policy and the project's own conditions merged
// into one sorted list for a project, the project's choices laid on before and after
// evaluation, the whole-project resolutions, and the status counts.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/policy.h"
#include "internal/exitconditions/resolved.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/verdict.h"

namespace vexa::json {
class Writer;
}

namespace vexa::exitconditions {

// Merges library, policy (may be null) and project conditions, one entry per id in the order
// ids were first seen, then sorts: product, project, then every other tier; within a tier by
// type, then id.
std::vector<ResolvedCondition> Resolve(const std::vector<EC>& library, const OrgPolicy* policy,
                                       const std::vector<EC>& project);

// The library rows that are discovery gates, in library order.
std::vector<EC> DiscoveryGates();

// Chooses the sources: with conditions active, the library, the policy and the project's own
// and generated conditions; dormant, only the intrinsic rows (and the discovery gates when the
// project has a discovery folder), without the policy.
std::vector<ResolvedCondition> ResolveScoped(const std::string& root, const OrgPolicy* policy,
                                             const ProjectState* state);

// The project's ship tiers, strikes, inclusions and waivers, before evaluation.
std::vector<ResolvedCondition>& ApplyPre(const ProjectState* state,
                                         std::vector<ResolvedCondition>& conditions,
                                         const OrgPolicy* policy,
                                         std::chrono::system_clock::time_point now);
// The project's sign-offs, after evaluation: an OPEN condition signed off turns GREEN unless an
// auditor decides it and it does not ask for a person's sign-off.
std::vector<ResolvedCondition>& ApplyPost(const ProjectState* state,
                                          std::vector<ResolvedCondition>& conditions,
                                          const AuditorTable& auditors,
                                          std::chrono::system_clock::time_point now);

// The policy (only when `policyPath` is not empty) and the project state.
struct PolicyAndState {
  std::optional<OrgPolicy> policy;
  ProjectState state;
};
Result<PolicyAndState> LoadPolicyAndState(const std::string& root, const std::string& policyPath);

struct ProjectResolution {
  std::vector<ResolvedCondition> conditions;
  std::optional<OrgPolicy> policy;
  ProjectState state;
};

// The project's conditions without running an auditor.
Result<ProjectResolution> ResolveProjectStatic(const std::string& root,
                                               const std::string& policyPath);
// Every applicable condition evaluated now, sign-offs applied and stale greens marked.
Result<ProjectResolution> ResolveProjectWith(const std::string& root,
                                             const std::string& policyPath,
                                             const std::string& idea, const std::string& spec,
                                             const ServiceLocator& locator);
// The recorded results of `idea` laid on, without running anything.
Result<ProjectResolution> ResolveProjectRecorded(const std::string& root,
                                                 const std::string& policyPath,
                                                 const std::string& idea);

struct ShipResolution {
  ProjectResolution project;
  Verdict author;        // the author tier's verdict
  bool blocked = false;  // the author tier stops the ship
};
// The author tier first; the rest of `target` only when the author tier is ready or the
// project works a-la-carte.
Result<ShipResolution> ResolveProjectShip(const std::string& root, const std::string& policyPath,
                                          const ShipTier& target, const ServiceLocator& locator,
                                          const std::string& idea, const std::string& spec);

struct StatusCounts {
  int green = 0;
  int red = 0;
  int open = 0;
  int waiverCovered = 0;
  int stale = 0;
  int inapplicable = 0;

  void Add(const ResolvedCondition& rc);
  bool operator==(const StatusCounts&) const = default;
};

struct Rollup {
  std::map<std::string, StatusCounts> byTier;
  std::map<std::string, StatusCounts> byType;
  StatusCounts total;
};

Rollup Rollups(const std::vector<ResolvedCondition>& conditions);
void WriteRollupJSON(json::Writer& w, const Rollup& rollup);

// Whether the condition's auditor may run: never for a command that cannot be approved, always
// for the company's, otherwise when the project approved exactly that command.
bool AuditorApproved(const ProjectState* state, const ResolvedCondition& rc);

}  // namespace vexa::exitconditions
