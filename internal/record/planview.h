// The plan of an idea as it stood at one station visit: its versions and approved baseline,
// the phases with their progress, every task with a state, the decisions and what the plan
// waits on, the agents of the visit's run, and the changes since the baseline. Built afresh
// from the record and the plan files on every call; nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/plan/plan.h"
#include "internal/record/visits.h"

namespace vexa::record {

struct PlanVisit {
  int64_t seq = 0;
  std::string station;
  int64_t n = 0;
  Time startedAt{};  // the zero time (written 0001-01-01T00:00:00Z) without runs
  std::optional<Time> endedAt;
  std::optional<std::string> outcome;
  bool superseded = false;
  bool latest = false;
};

struct PlanVersion {
  int64_t v = 0;
  int64_t seq = 0;
  std::optional<std::string> run;
  Time at{};
  std::string by;
  std::string note;
  int64_t phaseCount = 0;
  int64_t taskCount = 0;
  bool approved = false;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

struct TaskDone {
  int64_t seq = 0;
  std::optional<std::string> run;
  std::optional<std::string> agent;
  std::optional<double> minutes;
  std::optional<double> costUsd;
};

struct TaskHold {
  Time at{};
  Person by;
};

struct PlanTask {
  std::string id;
  std::optional<std::string> phase;
  std::optional<std::string> story;
  std::string title;
  bool parallel = false;
  std::vector<std::string> deps;
  int64_t addedIn = 0;
  std::string state = "ready";
  std::optional<std::string> agent;
  std::optional<std::string> after;
  std::optional<std::string> wait;
  std::optional<TaskDone> done;
  std::optional<TaskHold> hold;
  bool next = false;
  std::optional<std::string> owner;
};

struct DecisionRaised {
  Time at{};
  std::optional<std::string> run;
  std::optional<std::string> agent;
  std::optional<int64_t> turn;
};

struct DecisionAnswer {
  std::optional<std::string> option;
  std::string text;
  Person by;
  Time at{};
  std::string via;
};

struct DecisionClaim {
  std::string question;
  std::string by;  // the raiser's login
  Time at{};
  std::string run;
};

// A decision of the plan with what the record's events add to it.
struct ViewDecision {
  plan::PlanDecision plan;
  std::optional<DecisionRaised> raised;
  std::optional<DecisionAnswer> decided;
  std::vector<DecisionClaim> conflict;
};

struct PlanWait {
  std::string id;  // "implement:question:Q-n" or "implement:conflict:Q-n"
  std::string kind;
  std::string who;
  std::string title;
  std::vector<std::string> tasks;
  std::optional<std::string> decision;
};

struct TaskAgent {
  std::optional<double> minutes;
  std::string id;
  int64_t n = 0;
  std::optional<std::string> model;
  std::optional<std::string> phase;
  std::optional<std::string> task;
  std::optional<Time> taskSince;
  Time startedAt{};
  std::optional<Time> endedAt;
  std::vector<std::string> ticked;
  std::optional<int64_t> turns;
  std::optional<int64_t> tokens;
  std::optional<double> costUsd;
};

struct RemovedTask {
  std::string id;
  std::optional<std::string> phase;
  std::string title;
  int64_t removedIn = 0;
};

struct PlanChanges {
  std::vector<std::string> added;
  std::vector<RemovedTask> removed;
  std::vector<std::string> phasesAdded;
};

struct PlanCounts {
  int64_t total = 0;
  int64_t done = 0;
  int64_t doneHere = 0;
};

// When the remaining tasks will be done and what the idea will then have cost.
struct PlanProjection {
  Time finishAt{};
  double costUsd = 0;
  std::optional<double> limitUsd;
  bool overLimit = false;
};

struct PlanAt {
  std::optional<std::string> agentRun;
  std::string idea;
  PlanVisit visit;
  std::optional<PlanVersion> version;
  std::vector<PlanVersion> versions;
  std::optional<int64_t> baseline;
  PlanCounts counts;
  std::vector<plan::PlanPhase> phases;
  std::vector<PlanTask> tasks;
  std::vector<std::string> ready;
  std::vector<TaskAgent> agents;
  std::vector<PlanWait> waits;
  std::vector<ViewDecision> decisions;
  std::optional<PlanChanges> changes;
  std::optional<PlanProjection> projection;

  // The view as the console reads it: absent members null, lists [].
  std::string JSON() const;
};

// An event with the sequence number of the visit it belongs to.
struct VisitEvent {
  Event event;
  int64_t seq = 0;
};

// Receives the idea's visits as read, before anything uses them, and may complete their runs.
using VisitsHook = std::function<void(std::vector<Visit>&)>;

// The view at visit `seq` (0 for the last) and run `run` (empty for the visit's last run).
Result<PlanAt> PlanAtVisitWith(const std::string& root, std::string_view idea, int64_t seq, Time now,
                               const VisitsHook& hook, std::string_view run);
Result<PlanAt> PlanAtVisit(const std::string& root, std::string_view idea, int64_t seq, Time now,
                           std::string_view run = {});

// Every event of the visits up to `seq`, ordered by visit and then time (stable).
std::vector<VisitEvent> eventsThrough(const std::vector<Visit>& visits, int64_t seq);
// Whether the first run of id `run` across the visits is open and belongs to visit `seq`.
bool runIsOpenAt(const std::vector<Visit>& visits, std::string_view run, int64_t seq);
// Adds a claim for the raise's question unless the claims hold it already; whether it added one.
bool addRaise(std::vector<DecisionClaim>& claims, const Event& raise);
// "<id> was raised twice with different questions: " and each claim's question, raiser and run.
std::string conflictTitle(const std::string& id, const std::vector<DecisionClaim>& claims);
// A decision as the view writes it: absent members null, an empty conflict left out.
void writeViewDecision(json::Writer& w, const ViewDecision& d);
// Folds the raises and answers of decisions into the view's decisions and adds the waits.
void foldPlanDecisions(PlanAt& view, const std::vector<VisitEvent>& events);
// The coding agents of run `run` in the selected visit.
void deriveAgents(PlanAt& view, const std::vector<VisitEvent>& events, std::string_view run, const Visit& visit);

// The cost of the attributed span of `task` by `agent` in run `run` that ends at `at`, among
// the runs of one visit; none when there is no such span or it has no cost.
std::optional<double> spanCost(const std::vector<Run>& runs, std::string_view run, std::string_view task,
                               std::string_view agent, Time at);
// The projection from the pace and cost of the last (at most ten) Implement visits with ticks;
// none unless the view is at the latest visit, no run is open and the costs are known.
std::optional<PlanProjection> projectTasks(const PlanAt& view, const std::vector<Visit>& visits, Time now,
                                           std::optional<double> limitUsd);
// Sets the costs of done tasks, the usage of the run's agents and the turns of raised
// decisions from the runs' attributions.
void applyTaskUsage(PlanAt& view, const std::vector<Visit>& visits);

struct TaskRef {
  std::string id;
  std::string title;
  std::string state;
};

struct TaskInstruction {
  std::string text;
  Person by;
  Time at{};
};

struct TaskHistory {
  Time at{};
  std::string kind;
  std::optional<Person> by;
  std::optional<std::string> agent;
  std::optional<int64_t> seq;
  std::optional<std::string> run;
  std::optional<double> costUsd;
  std::optional<std::string> note;
};

// One task of the plan at a visit, also one the plan no longer holds ("removed").
struct TaskDetail {
  PlanTask task;
  std::vector<TaskRef> deps;
  std::vector<TaskRef> blocks;
  std::optional<std::string> req;
  std::optional<std::string> does;
  std::vector<plan::TaskFile> files;
  std::vector<std::string> acceptance;
  std::optional<int64_t> removedIn;
  std::vector<std::string> waits;
  std::optional<std::string> decision;
  std::vector<TaskInstruction> instructions;
  std::vector<TaskHistory> history;

  std::string JSON() const;
};

// The detail of task `task` at visit `seq` (0 for the last); 404 "no task %s" when neither the
// view nor a version up to the visit holds it.
Result<TaskDetail> PlanTaskDetailWith(const std::string& root, std::string_view idea, std::string_view task, Time now,
                                      int64_t seq, const VisitsHook& hook);

// The members of a task as the view writes them, without braces; the task detail leaves the
// ids of `deps` out and writes its own.
void writePlanTaskMembers(json::Writer& w, const PlanTask& t, bool withDeps);

}  // namespace vexa::record
