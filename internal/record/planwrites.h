// The writes on an idea's plan while it is implemented: agents start, tick and raise decisions
// on tasks and record the threads of their runs; people hold, release, prioritise and
// instruct tasks and answer the decisions. Each write works under the idea's lock, judges the
// request against the plan view and the idea's events read afresh inside it, and records one
// event; a write to tasks.md or plan.md happens before its event, and plan.md is put back
// byte for byte when the event cannot be recorded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"
#include "internal/record/planview.h"
#include "internal/record/plans.h"
#include "internal/record/visits.h"

namespace vexa::record {

// An agent's action on a task inside an open Implement or Converge run.
struct TaskAction {
  std::string run;
  std::string task;   // "T" and digits, at most 16 bytes
  std::string agent;  // "agent-<n>", at most 16 bytes
  std::string action;  // "start", "tick" or "raise"
  // A raise's question, its labelled choices, the recommended key and who decides.
  std::string text;
  std::vector<store::DecisionOption> options;
  std::string recommended;
  std::string owner;
  // The run the console started the calling process for (its VEXA_RUN_ID), else empty.
  std::string consoleRun;
  Time at{};
};

struct TaskResult {
  std::string task;
  std::vector<std::string> instructions;
  std::optional<ViewDecision> decision;  // set by a raise only
  // {"task","instructions","decision"}: instructions always a list, decision left out when absent.
  std::string JSON() const;
};

// A person's control of a task: the instruction, or a note for the other actions.
struct TaskControl {
  std::string text;
  Person by;
  Time at{};
};

struct TaskControlResult {
  Event event;   // as written, its time at full precision
  PlanTask task;  // as the plan view shows it after the event
  std::string JSON() const;
};

// Records `a`; refusals are record errors, other failures plain errors.
Result<TaskResult> ApplyTask(const std::string& root, const TaskAction& a);
// Records the control `action` ("hold", "release", "run-next" or "instruct") of task `task`.
Result<TaskControlResult> ControlTask(const std::string& root, std::string_view idea, std::string_view task,
                                      std::string_view action, const TaskControl& c);

// The task's claim, derived from the events of all visits: the "task-started" event that
// stands (none when a raise ended it, or its run ended before it was ticked) and whether it
// was ticked.
struct TaskClaim {
  std::optional<Event> claim;
  bool ticked = false;
};
TaskClaim taskClaim(const std::vector<Visit>& visits, std::string_view task);
// Ticks the task's line in the idea's tasks.md: exactly one byte changes.
Result<void> tickTask(const std::string& root, const Idea& idea, std::string_view task);

// A person's answer to a decision.
struct DecisionReply {
  std::string text;  // the edited answer; may be empty when an option is chosen
  std::string via;   // "cli" or "console"
  Person by;
  Time at{};
};

// The text of the option with `key`, "" when none has it.
std::string optionText(const std::vector<store::DecisionOption>& options, std::string_view key);
// The decision this very raise recorded earlier in the run's visit, or none.
std::optional<ViewDecision> raisedTaskDecision(const Visit& visit, const TaskAction& a);
// Raises the decision of `a` into plan.md and records it; the caller holds the idea's lock.
Result<ViewDecision> raiseTaskDecision(const std::string& root, const Idea& idea, const Visit& visit,
                                       const TaskAction& a);
// plan.md's text with `row` added to its decisions log (which is made at the end when missing).
std::string insertDecisionRow(std::string_view text, std::string_view row);
// The highest decision number raised in the visits, 0 when none.
Result<int64_t> highestDecision(const std::vector<Visit>& visits);
// Records a person's answer to decision `decision`, rewriting its row in plan.md; returns the
// "decision" event with its time at full precision.
Result<Event> AnswerDecision(const std::string& root, std::string_view idea, std::string_view decision,
                             std::string_view option, const DecisionReply& reply);

// One thread action of an agent in an open run.
struct ThreadAction {
  std::string run;
  std::string thread;  // for an end
  std::string agent;
  std::string action;  // "start" or "end"
  std::string title;   // for a start
  std::string outcome;  // "done" or "failed", for an end
  std::string reason;  // for a failed end
  std::string consoleRun;
  Time at{};
};

// The most threads a run records.
inline constexpr size_t kRunThreadsMax = 100;

// Refuses a request that is wrong on its face.
Result<void> checkThreadOptions(const ThreadAction& a);
// Applies the action and returns the thread after it.
Result<RunThread> ApplyThread(const std::string& root, const ThreadAction& a);

}  // namespace vexa::record
