// The whole-project resolutions that evaluate now, show recorded results, or prepare a ship.
#include <utility>

#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/results.h"

namespace vexa::exitconditions {

Result<ProjectResolution> ResolveProjectWith(const std::string& root,
                                             const std::string& policyPath,
                                             const std::string& idea, const std::string& spec,
                                             const ServiceLocator& locator) {
  VEXA_TRY(PolicyAndState loaded, LoadPolicyAndState(root, policyPath));
  const OrgPolicy* policy = loaded.policy ? &*loaded.policy : nullptr;
  const ProjectState* state = &loaded.state;
  auto now = std::chrono::system_clock::now();
  std::vector<ResolvedCondition> conditions = ResolveScoped(root, policy, state);
  ApplyPre(state, conditions, policy, now);
  AuditorTable auditors = ResolveAuditorsWith(conditions, state, policy, idea, spec, locator);
  conditions = EvaluateScoped(root, conditions, auditors, now);
  ApplyPost(state, conditions, auditors, now);
  MarkStale(conditions, LatestProjectChange(root));
  return ProjectResolution{std::move(conditions), std::move(loaded.policy),
                           std::move(loaded.state)};
}

Result<ProjectResolution> ResolveProjectRecorded(const std::string& root,
                                                 const std::string& policyPath,
                                                 const std::string& idea) {
  VEXA_TRY(PolicyAndState loaded, LoadPolicyAndState(root, policyPath));
  VEXA_TRY(std::vector<ScopeResults> scopes, ReadResults(root));
  const OrgPolicy* policy = loaded.policy ? &*loaded.policy : nullptr;
  const ProjectState* state = &loaded.state;
  auto now = std::chrono::system_clock::now();
  std::vector<ResolvedCondition> conditions = ResolveScoped(root, policy, state);
  ApplyPre(state, conditions, policy, now);
  AuditorTable auditors = ResolveAuditorsWith(conditions, state, policy, "", "", ServiceLocator{});
  std::vector<size_t> took = ApplyResults(conditions, scopes, idea, auditors);
  ApplyPost(state, conditions, auditors, now);
  if (!took.empty()) {
    auto latest = LatestProjectChange(root);
    for (size_t i : took) {
      std::vector<ResolvedCondition> one{std::move(conditions[i])};
      MarkStale(one, latest);
      conditions[i] = std::move(one.front());
    }
  }
  return ProjectResolution{std::move(conditions), std::move(loaded.policy),
                           std::move(loaded.state)};
}

Result<ShipResolution> ResolveProjectShip(const std::string& root, const std::string& policyPath,
                                          const ShipTier& target, const ServiceLocator& locator,
                                          const std::string& idea, const std::string& spec) {
  VEXA_TRY(PolicyAndState loaded, LoadPolicyAndState(root, policyPath));
  const OrgPolicy* policy = loaded.policy ? &*loaded.policy : nullptr;
  const ProjectState* state = &loaded.state;
  auto now = std::chrono::system_clock::now();
  auto latest = LatestProjectChange(root);
  std::vector<ResolvedCondition> conditions = ResolveScoped(root, policy, state);
  ApplyPre(state, conditions, policy, now);
  AuditorTable auditors = ResolveAuditorsWith(conditions, state, policy, idea, spec, locator);

  conditions = EvaluateScoped(root, conditions, auditors, now,
                              [](const ResolvedCondition& rc) { return rc.IsAuthorTier(); });
  ApplyPost(state, conditions, auditors, now);
  MarkStale(conditions, latest);

  ShipResolution out;
  out.author = Assess(conditions, kShipAuthor, now);
  bool advisory = LabelMode(policy, state).second == kModeALaCarte;
  if (out.author.state == kReadyToShip || advisory) {
    conditions = EvaluateScoped(root, conditions, auditors, now,
                                [&target](const ResolvedCondition& rc) {
                                  return !rc.IsAuthorTier() &&
                                         Includes(target, rc.EffectiveShipTier());
                                });
    ApplyPost(state, conditions, auditors, now);
    MarkStale(conditions, latest);
  } else {
    out.blocked = true;
  }
  out.project = ProjectResolution{std::move(conditions), std::move(loaded.policy),
                                  std::move(loaded.state)};
  return out;
}

}  // namespace vexa::exitconditions
