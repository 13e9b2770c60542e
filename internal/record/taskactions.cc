// Agents' actions on tasks (start, tick, raise) and people's controls of them (hold, release,
// run-next, instruct), with the task claim derived from the idea's events.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/console_run.h"
#include "internal/record/ideas.h"
#include "internal/record/plan/tasks.h"
#include "internal/record/plansnapshots.h"
#include "internal/record/planwrites.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

namespace taskactions_impl {

// The run `id` among the runs of all visits, with the visit that holds it.
struct RunAt {
  const Visit* visit = nullptr;
  const Run* run = nullptr;
};
RunAt findRunIn(const std::vector<Visit>& visits, std::string_view id) {
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (r.id == id) return RunAt{&v, &r};
    }
  }
  return {};
}

const PlanTask* findTask(const PlanAt& view, std::string_view id) {
  for (const auto& t : view.tasks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

Error refuseTaken(std::string msg, std::string remedy = {}) {
  return store::Refuse(409, "task-taken", std::move(msg), std::move(remedy));
}
Error refuseHeld(std::string msg, std::string remedy) {
  return store::Refuse(409, "task-held", std::move(msg), std::move(remedy));
}

// Whether the agent may start the task, checked in the order the refusals are documented.
Result<void> judgeStart(const PlanAt& view, const PlanTask& task, const TaskClaim& claim, std::string_view agent) {
  if (task.hold || task.state == "handed-over") return refuseHeld("task is held or handed over", "take another ready task");
  if (task.done || (claim.claim && !claim.ticked)) {
    return refuseTaken("task is done or already started", "take another ready task");
  }
  if (task.state != "ready") return refuseHeld("task is blocked or not ready", "take a ready task from run context");
  for (const auto& t : view.tasks) {
    if (t.state == "running" && t.agent == agent) return refuseTaken("agent already has a running task", "finish that task first");
  }
  return Ok();
}

bool claimedBy(const TaskClaim& claim, const TaskAction& a) {
  return claim.claim && claim.claim->agent == a.agent && claim.claim->ref == a.run;
}

}  // namespace taskactions_impl

std::string TaskResult::JSON() const {
  json::Writer w;
  w.BeginObject().Key("task").String(task);
  store::codec::WriteStrings(w, "instructions", instructions);
  if (decision) {
    w.Key("decision");
    writeViewDecision(w, *decision);
  }
  w.EndObject();
  return w.Finish().value_or("{}");
}

std::string TaskControlResult::JSON() const {
  json::Writer w;
  w.BeginObject().Key("event").Raw(store::encodeEvent(event).value_or("null"));
  w.Key("task").BeginObject();
  writePlanTaskMembers(w, task, true);
  w.EndObject().EndObject();
  return w.Finish().value_or("{}");
}

TaskClaim taskClaim(const std::vector<Visit>& visits, std::string_view task) {
  TaskClaim out;
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind == "decision-raised" && e.task == task) {
        out = TaskClaim{};
        continue;
      }
      if (e.what != task) continue;
      if (e.kind == "task-started") {
        out.claim = e;
        out.ticked = false;
      } else if (e.kind == "task-ticked" && out.claim && out.claim->ref == e.ref && out.claim->agent == e.agent) {
        out.ticked = true;
      }
    }
  }
  if (out.claim && !out.ticked) {
    // A claim lapses with its run: a run that ended without the tick frees the task.
    for (const auto& v : visits) {
      for (const auto& r : v.Runs) {
        if (r.id == out.claim->ref && r.ended()) return TaskClaim{};
      }
    }
  }
  return out;
}

Result<void> tickTask(const std::string& root, const Idea& idea, std::string_view task) {
  VEXA_TRY(SpecFile file, openSpecFile(root, idea, "tasks.md"));
  auto read = file.Read();
  if (!read.ok()) {
    if (store::AsRecordError(read.error()) != nullptr) return read.error();
    return Errorf("read task to tick: %w", read.error());
  }
  std::vector<std::string> lines = plan::splitLines(*read);
  bool found = false;
  for (auto& line : lines) {
    auto m = plan::matchTaskLine(line);
    if (!m || m->id != task) continue;
    if (found) return store::Refuse(409, "", Sprintf("duplicate task %s", task), "give each task a unique id");
    found = true;
    line[m->mark] = 'X';
  }
  if (!found) return store::Refuse(404, "", Sprintf("no task %s", task));
  auto written = file.Write(text::Join(lines, "\n"));
  if (!written.ok()) return Errorf("tick task %s: %w", task, written.error());
  return Ok();
}

Result<TaskResult> ApplyTask(const std::string& root, const TaskAction& a) {
  using namespace taskactions_impl;
  VEXA_CHECK(checkTaskRecordPath(root, ""));
  if (!plan::ValidTaskID(a.task) || a.task.size() > 16 || !plan::ValidAgentID(a.agent) || a.agent.size() > 16) {
    return store::Refuse(400, "", "a task is T<digits> and an agent is agent-<positive number>");
  }
  if (a.action != "start" && a.action != "tick" && a.action != "raise") {
    return store::Refuse(400, "", "a task action is start, tick or raise");
  }
  VEXA_CHECK(ConsoleRunOnly(a.consoleRun, a.run));
  VEXA_TRY(std::string ideaID, findRun(root, a.run));
  VEXA_CHECK(checkTaskRecordPath(root, ideaID));
  TaskResult result;
  result.task = a.task;
  VEXA_CHECK(store::withIdeaLock(root, ideaID, [&]() -> Result<void> {
    VEXA_TRY(Idea idea, ReadIdea(root, ideaID));
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, ideaID));
    VEXA_CHECK(writable(idea, visits));
    if (idea.paused) return store::Refuse(409, "paused", Sprintf("idea %s is paused", idea.id), "resume the idea first");
    RunAt at = findRunIn(visits, a.run);
    if (at.run == nullptr || at.run->ended()) {
      return store::Refuse(409, "", "the task's run is not open", "open an Implement or Converge run");
    }
    const Visit& visit = *at.visit;
    const Run& run = *at.run;
    if (run.command != "/vexa:implement" && run.command != "/vexa:converge") {
      return store::Refuse(409, "", "task actions belong to Implement or Converge");
    }
    if (run.where == "console" && a.consoleRun.empty()) {
      return store::Refuse(409, "console-run", "task belongs to console run " + run.id, "record it from that run");
    }
    if (a.at < run.startedAt) return store::Refuse(400, "", "a task action cannot precede its run");
    VEXA_CHECK(capturePlan(root, idea, visit.Seq, visit.Station, a.run + "-import", true, "tasks", a.at));
    VEXA_TRY(PlanAt view, PlanAtVisit(root, ideaID, visit.Seq, a.at));
    const PlanTask* task = findTask(view, a.task);
    if (task == nullptr) return store::Refuse(404, "", Sprintf("no task %s in the idea's spec", a.task));
    TaskClaim claim = taskClaim(visits, a.task);
    for (const auto& v : visits) {
      for (const auto& e : v.Events) {
        if (e.kind == "task-instructed" && e.what == a.task) result.instructions.push_back(e.note);
      }
    }
    Event e;
    e.at = a.at;
    e.by = Person{a.agent, "agent", ""};
    e.what = a.task;
    e.ref = a.run;
    e.agent = a.agent;
    if (a.action == "tick") {
      if (!claimedBy(claim, a)) return refuseTaken("only the agent that started this task in this run may tick it");
      if (claim.ticked) return Ok();
      VEXA_CHECK(tickTask(root, idea, a.task));
      e.kind = "task-ticked";
    } else if (a.action == "raise") {
      if (auto earlier = raisedTaskDecision(visit, a)) {
        result.decision = std::move(*earlier);
        return Ok();
      }
      if (run.command != "/vexa:converge" && (!claimedBy(claim, a) || claim.ticked)) {
        return refuseTaken("only the task's running agent may raise its decision");
      }
      VEXA_TRY(result.decision, raiseTaskDecision(root, idea, visit, a));
      return Ok();
    } else {
      VEXA_CHECK(judgeStart(view, *task, claim, a.agent));
      e.kind = "task-started";
    }
    auto recorded = appendRunEvent(root, ideaID, a.run, visit.Seq, visit.Station, e);
    if (!recorded.ok()) {
      return Errorf("record task %s %s (retry with the same run and agent): %w", a.task, a.action, recorded.error());
    }
    return Ok();
  }));
  return result;
}

Result<TaskControlResult> ControlTask(const std::string& root, std::string_view ideaID, std::string_view taskID,
                                      std::string_view action, const TaskControl& c) {
  using namespace taskactions_impl;
  VEXA_CHECK(checkTaskRecordPath(root, ideaID));
  if (!plan::ValidTaskID(taskID)) return store::Refuse(400, "", "invalid task id");
  std::string kind;
  if (action == "hold") {
    kind = "task-held";
  } else if (action == "release") {
    kind = "task-released";
  } else if (action == "run-next") {
    kind = "task-prioritized";
  } else if (action == "instruct") {
    kind = "task-instructed";
  } else {
    return store::Refuse(400, "", "task action is hold, release, run-next or instruct");
  }
  if (action == "instruct" && text::TrimSpace(c.text).empty()) return store::Refuse(400, "", "an instruction needs text");
  TaskControlResult result;
  VEXA_CHECK(store::withIdeaLock(root, ideaID, [&]() -> Result<void> {
    VEXA_TRY(Idea idea, ReadIdea(root, ideaID));
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, ideaID));
    VEXA_CHECK(writable(idea, visits));
    if (idea.paused) return store::Refuse(409, "paused", "idea is paused", "resume the idea first");
    if (visits.empty()) return store::Refuse(409, "", "idea has no visits", "run the Tasks station first");
    const Visit& latest = visits.back();
    VEXA_CHECK(capturePlan(root, idea, latest.Seq, latest.Station, "controls-import", true, "tasks", c.at));
    VEXA_TRY(PlanAt view, PlanAtVisit(root, ideaID, latest.Seq, c.at));
    auto it = std::find_if(view.tasks.begin(), view.tasks.end(), [&](const PlanTask& t) { return t.id == taskID; });
    if (it == view.tasks.end()) return store::Refuse(404, "", Sprintf("no task %s", taskID));
    size_t index = static_cast<size_t>(it - view.tasks.begin());
    if (it->done || (it->state == "running" && action != "instruct")) {
      return store::Refuse(400, "", Sprintf("%s is already started or done", taskID));
    }
    Event e;
    e.at = c.at;
    e.by = c.by;
    e.kind = kind;
    e.what = std::string(taskID);
    e.note = c.text;
    auto recorded = appendEvent(root, ideaID, latest.Seq, latest.Station, e);
    if (!recorded.ok()) return Errorf("record task control: %w", recorded.error());
    result.event = e;
    VEXA_TRY(PlanAt after, PlanAtVisit(root, ideaID, latest.Seq, c.at));
    if (index < after.tasks.size()) {
      result.task = after.tasks[index];
    } else {
      result.task = *it;
    }
    return Ok();
  }));
  return result;
}

}  // namespace vexa::record
