// Finding one exit condition that applies to the project, as `auditor-test` and `extension
// verify --condition` both do: the project's state, the company policy when a path is given,
// and the first resolved condition of that id.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/exitconditions/resolved.h"
#include "internal/exitconditions/state.h"

namespace vexa::specifycmd {

struct AppliedCondition {
  exitconditions::ProjectState state;
  exitconditions::ResolvedCondition condition;
};

// Fails with the state's or the policy's load error, or "no condition %q applies to this project".
Result<AppliedCondition> appliedCondition(const std::string& root, const std::string& policy, const std::string& id);

}  // namespace vexa::specifycmd
