// Three facts read from a spec's files: the functional requirements of spec.md with the findings
// each cites, how many task boxes of tasks.md are ticked, and whether the model plan of plan.md
// gives every phase a model and an effort.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/records/lines.h"

namespace vexa::records {

struct SpecRequirement {
  std::string ID;  // FR- and a number
  std::string Text;
  std::vector<std::string> Cites;  // finding IDs, in order of first appearance
};

// The functional requirements written in `path` (a spec.md), in file order; none for a missing file.
std::vector<SpecRequirement> SpecRequirements(const std::string& path);

struct TaskCount {
  int done = 0;
  int total = 0;
};
// The task boxes of a tasks.md given as its bytes: "- [x] a", "1. [ ] b", nested ones included.
TaskCount CountTasks(std::string_view content);

// How many phases the model plan gives both a model and an effort, and what is missing.
struct ModelPlanCheck {
  int ready = 0;
  std::vector<std::string> problems;
};
ModelPlanCheck checkModelPlan(const Lines& lines);

}  // namespace vexa::records
