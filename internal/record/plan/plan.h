// The plan of an idea as one record: phases, tasks and decisions assembled from its spec's
// tasks.md and plan.md, in the form plan snapshots store ("vexa.plan/v1"). Assembling is pure;
// finding the files, the JSON forms and keeping the snapshots are the record's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/plan/tasks.h"

namespace vexa::record::plan {

using Time = std::chrono::system_clock::time_point;

inline constexpr std::string_view kPlanSchema = "vexa.plan/v1";

struct PlanPhase {
  std::string id;  // "P" and a number
  int64_t n = 0;
  std::string name;
  std::optional<std::string> story;
  std::optional<std::string> gate;
  int total = 0;
  int done = 0;
  int doneHere = 0;
  std::vector<std::string> agents;
  std::string state = "not-started";
};

struct DecisionOption {
  std::string key;
  std::string text;
};

struct PlanDecision {
  std::string id;  // "Q-" and digits
  std::string question;
  std::string owner;
  std::vector<DecisionOption> options;
  std::optional<std::string> recommended;
  std::optional<std::string> reason;
  std::optional<std::string> phase;
  std::vector<std::string> blocks;
  std::string status = "open";  // "open" or "decided"
};

struct SnapshotTask {
  std::string id;
  std::string title;
  std::optional<std::string> phase;
  std::optional<std::string> story;
  bool parallel = false;
  std::vector<std::string> deps;
  std::optional<std::string> owner;
  bool checked = false;
  std::optional<std::string> req;
  std::optional<std::string> does;
  std::vector<TaskFile> files;
  std::vector<std::string> acceptance;
};

// The assembled plan, and a snapshot of it once captured.
struct PlanSnapshot {
  std::string schema = std::string(kPlanSchema);
  int64_t v = 0;
  int64_t seq = 0;
  std::string station;
  std::string run;
  Time at{};
  std::string by;
  bool reconstructed = false;
  std::vector<PlanPhase> phases;
  std::vector<SnapshotTask> tasks;
  std::vector<PlanDecision> decisions;

  bool empty() const { return phases.empty() && tasks.empty() && decisions.empty(); }
};

// Assembles the plan from the texts of tasks.md and plan.md (either may be empty). Fails only
// on a phase number of plan.md too large for a 64-bit integer.
Result<PlanSnapshot> planFromSources(std::string_view tasks, std::string_view planText);
// The phase key of a tasks.md group id: "1", "P1" and "Ph1" give "P1", "01" gives "P01";
// anything that is not a number after those prefixes gives "".
std::string phaseKey(std::string_view groupID);
// The decisions of plan.md's decisions log, with the option lines found anywhere in the file.
std::vector<PlanDecision> planDecisions(const std::vector<std::string>& lines);
// The phases plan.md declares by its headings, with the gate line under each.
Result<std::vector<PlanPhase>> planPhases(const std::vector<std::string>& lines);

}  // namespace vexa::record::plan
