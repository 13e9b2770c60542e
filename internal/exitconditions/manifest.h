// The texts people read about a definition of done: the manifest, the heads-up about declared
// conditions nobody checks, and the short summary an agent gives a person.
#pragma once

#include <string>
#include <vector>

#include "internal/exitconditions/model.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/resolved.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/verdict.h"

namespace vexa::exitconditions {

// Heading, legend, the conditions by tier (prohibitions apart under NEVER) and the rollup.
std::string RenderManifest(const std::vector<ResolvedCondition>& conditions,
                           const std::string& mode, const std::string& policyLabel);
// One heading per tier (product, project, process) with a line per condition of that tier.
void RenderTierGroups(std::string& out, const std::vector<const ResolvedCondition*>& conditions);
// What is said after a condition's id: its open reason, detail, staleness and waiver.
std::string ManifestAnnotations(const ResolvedCondition& rc);
// "rollup — product: 1✓ 0○ 0✗   ..." with a line break.
std::string RenderRollupLine(const Rollup& rollup);

// The project's own and generated conditions that resolution left out (dormant ones), as a
// heads-up; empty without a state, when the project ignores its conditions, or when none.
std::string UncheckedHeadsUp(const std::vector<ResolvedCondition>& conditions,
                             const ProjectState* state);
std::string UncheckedHeadsUpOf(const std::vector<EC>& unchecked);

// What an agent tells a person about the verdict.
std::string RenderUserSummary(const std::vector<ResolvedCondition>& conditions,
                              const ProjectState* state, const Verdict& verdict);

}  // namespace vexa::exitconditions
