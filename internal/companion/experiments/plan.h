// The traffic plan: for every use case an experiment touches, how its traffic is split now.
// Worked out on demand from the stored experiments; nothing of it is stored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/experiments/experiment.h"

namespace vexa::companion::experiments {

struct PlanEntry {
  std::string experiment, candidate, baseline;
  double canary = 0, shadow = 0;
  std::optional<Segment> segment;
  std::vector<Segment> excluded;  // written as [] when empty
  bool frozen = false, promoted = false;
};

struct Plan {
  std::map<std::string, PlanEntry> useCases;
};

// Later experiments (by creation time, the list's order kept for equal times) govern a use
// case over earlier ones.
Plan PlanOf(const std::vector<Experiment>& all);

// The segments a promoted whole-use-case experiment keeps on the baseline model.
std::vector<Segment> keptOnBaseline(const Experiment& x);

// {"useCases": {...}} with the entries' members in order.
Result<std::string> PlanJSON(const Plan& p, int indent = 0);

}  // namespace vexa::companion::experiments
