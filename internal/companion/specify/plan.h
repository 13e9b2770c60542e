// The delivery plan (plan.md) and task list (tasks.md) of a folder spec, read into the plan view
// (critical path, phases with their task progress, model plan, baseline, review gates,
// decisions log) and the tasks view (groups, tasks with their tags, counts, and what each user
// story needs). Nothing here fails: lines that fit no form are passed over.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/companion/specify/topic_views.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {

struct TaskView {
  std::string id;
  bool done = false;
  bool parallel = false;
  std::string phase;  // the digits of the phase tag
  std::string story;
  std::string model;
  std::string effort;
  std::string owner;
  std::string text;
};

struct TaskGroup {
  std::string id;
  std::string name;
  std::vector<TaskView> tasks;
};

struct TasksView {
  std::vector<TaskGroup> groups;
  int done = 0;
  int total = 0;
  std::map<std::string, std::vector<std::string>> dependencies;  // user story → stories it needs
};

struct PhaseTaskCount {
  int done = 0;
  int total = 0;
};

struct PhaseView {
  std::string id, name, goal, steps, parallelWith, acceptance, gate, risk, rollback, size;
  PhaseTaskCount tasks;
};

struct ModelRow {
  std::string phase, purpose, model, effort, cost, speed, accuracy, why;
};

struct BaselineRow {
  std::string metric, value, method, source;
  bool measured = false;
};

struct ReviewGateView {
  std::string id;
  std::string beforePhase;
  std::string reviewed;
  std::vector<std::string> artifacts;  // mock IDs
  std::string approver;
  std::string kind;
  std::vector<std::string> screens;
};

struct PlanView {
  std::string criticalPath;
  std::vector<PhaseView> phases;
  std::vector<ModelRow> modelPlan;
  std::vector<BaselineRow> baseline;
  std::vector<ReviewGateView> reviewGates;
  std::vector<DecisionView> decisions;
};

// The plan view of the plan lines; `tasks` (when given) fills each phase's task progress, and
// `planPath` becomes every decision's source.
PlanView readPlan(const records::Lines& lines, const TasksView* tasks, std::string_view planPath);

struct BaselineResult {
  std::vector<BaselineRow> rows;
  bool found = false;
};
BaselineResult baseline(const records::Lines& lines);

std::vector<ReviewGateView> reviewGates(const records::Lines& lines);

// The tasks view of the tasks.md at `path`; none when it cannot be read.
std::optional<TasksView> readTasks(const std::string& path);

// The stories a dependency line's text (after its colon) names as needed by `story`.
std::vector<std::string> storyDependencies(std::string_view story, std::string_view text);
// Whether the story reference after `before` is named as one the line does not need.
bool namedIndependent(std::string_view before);

}  // namespace vexa::companion::specify
