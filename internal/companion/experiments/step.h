// The experiment state machine: one pure function that applies an action to a copy of an
// experiment and answers the changed copy with the effects its caller must carry out, or a
// refusal. It reads no clock, file or service, so views may call it to ask what an
// experiment accepts now and throw the answer away.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/experiments/experiment.h"

namespace vexa::companion::experiments {

struct Stepped {
  Experiment experiment;
  std::vector<Effect> effects;
};

// On a refusal the error carries a GuardError (AsGuard) and nothing is returned, so the
// caller's record stays as it was.
Result<Stepped> Step(const StepFacts& facts, Time now, const Experiment& x, const Action& action);

// The actions an owner may ask for, in the order they are offered.
const std::vector<std::string>& UserActions();

}  // namespace vexa::companion::experiments
