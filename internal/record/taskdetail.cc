// Task usage from the runs' attributions, and the detail of one task of the plan.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/record/ideas.h"
#include "internal/record/planview.h"
#include "internal/record/plansnapshots.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

std::optional<double> spanCost(const std::vector<Run>& runs, std::string_view run, std::string_view task,
                               std::string_view agent, Time at) {
  for (const auto& r : runs) {
    if (r.id != run || !r.attribution) continue;
    for (const auto& span : r.attribution->tasks) {
      if (span.task == task && span.agent == agent && span.endedAt == at) return span.costUsd;
    }
  }
  return std::nullopt;
}

namespace taskdetail_impl {

void applyAgentUsage(std::vector<TaskAgent>& agents, const std::vector<store::AgentUsage>& usage) {
  for (const auto& u : usage) {
    if (!u.usage) continue;
    for (auto& a : agents) {
      if (a.id != u.agent) continue;
      a.turns = u.turns;
      int64_t tokens = 0;
      for (const auto& m : u.usage->models) {
        tokens += m.inputTokens + m.outputTokens + m.cacheReadTokens + m.cacheWriteTokens;
      }
      a.tokens = tokens;
      if (u.usage->unpricedModels.empty() && u.usage->costUsd) a.costUsd = u.usage->costUsd;
      if (u.usage->models.size() == 1) {
        const std::string& name = u.usage->models[0].model;
        a.model = name.empty() ? std::nullopt : std::optional<std::string>(name);
      }
    }
  }
}

void raisedTurns(PlanAt& view, const std::vector<Visit>& visits) {
  for (auto& d : view.decisions) {
    if (!d.raised || !d.raised->run) continue;
    for (const auto& v : visits) {
      for (const auto& r : v.Runs) {
        if (r.id != *d.raised->run || !r.attribution || !r.transcript || r.transcript->kept != "full") continue;
        for (const auto& t : r.attribution->raised) {
          if (t.decision == d.plan.id) d.raised->turn = t.turn;
        }
      }
    }
  }
}

void writeRef(json::Writer& w, const char* key, const std::vector<TaskRef>& refs) {
  w.Key(key).BeginArray();
  for (const auto& r : refs) {
    w.BeginObject().Key("id").String(r.id).Key("title").String(r.title).Key("state").String(r.state).EndObject();
  }
  w.EndArray();
}

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace taskdetail_impl

void applyTaskUsage(PlanAt& view, const std::vector<Visit>& visits) {
  for (const auto& v : visits) {
    if (v.Seq > view.visit.seq) continue;
    for (const auto& r : v.Runs) {
      if (!r.attribution) continue;
      for (auto& t : view.tasks) {
        if (!t.done || t.done->run != r.id) continue;
        std::string agent = t.done->agent.value_or("");
        for (const auto& span : r.attribution->tasks) {
          if (span.task == t.id && span.agent == agent) t.done->costUsd = span.costUsd;
        }
      }
      if (v.Seq == view.visit.seq && view.agentRun == r.id) {
        taskdetail_impl::applyAgentUsage(view.agents, r.attribution->agents);
      }
    }
  }
  taskdetail_impl::raisedTurns(view, visits);
}

std::string TaskDetail::JSON() const {
  namespace c = store::codec;
  json::Writer w;
  w.BeginObject();
  writePlanTaskMembers(w, task, false);
  taskdetail_impl::writeRef(w, "deps", deps);
  taskdetail_impl::writeRef(w, "blocks", blocks);
  c::WriteOptionalText(w, "req", req);
  c::WriteOptionalText(w, "does", does);
  writeTaskFiles(w, files);
  c::WriteStrings(w, "acceptance", acceptance);
  w.Key("removedIn");
  if (removedIn) {
    w.Int(*removedIn);
  } else {
    w.Null();
  }
  c::WriteStrings(w, "waits", waits);
  c::WriteOptionalText(w, "decision", decision);
  w.Key("instructions").BeginArray();
  for (const auto& i : instructions) {
    w.BeginObject().Key("text").String(i.text).Key("by");
    c::WritePerson(w, i.by);
    w.Key("at").String(FormatRFC3339Nano(i.at)).EndObject();
  }
  w.EndArray().Key("history").BeginArray();
  for (const auto& h : history) {
    w.BeginObject().Key("at").String(FormatRFC3339Nano(h.at)).Key("kind").String(h.kind).Key("by");
    if (h.by) {
      c::WritePerson(w, *h.by);
    } else {
      w.Null();
    }
    c::WriteOptionalText(w, "agent", h.agent);
    w.Key("seq");
    if (h.seq) {
      w.Int(*h.seq);
    } else {
      w.Null();
    }
    c::WriteOptionalText(w, "run", h.run);
    w.Key("minutes").Null().Key("costUsd");
    c::WriteOptionalNumber(w, h.costUsd);
    w.Key("turn").Null();
    c::WriteOptionalText(w, "note", h.note);
    w.EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish().value_or("{}");
}

Result<TaskDetail> PlanTaskDetailWith(const std::string& root, std::string_view ideaID, std::string_view taskID,
                                      Time now, int64_t seq, const VisitsHook& hook) {
  using taskdetail_impl::nonEmpty;
  VEXA_TRY(PlanAt view, PlanAtVisitWith(root, ideaID, seq, now, hook, ""));
  VEXA_TRY(std::vector<plan::PlanSnapshot> snaps, readPlanSnapshots(root, ideaID));
  VEXA_TRY(Idea idea, ReadIdea(root, ideaID));
  int64_t at = view.visit.seq;
  std::optional<plan::PlanSnapshot> source;
  if (view.visit.latest) {
    VEXA_TRY(plan::PlanSnapshot current, currentPlan(root, idea));
    source = std::move(current);
  } else {
    for (const auto& s : snaps) {
      if (s.seq <= at) source = s;
    }
  }
  TaskDetail detail;
  auto inView = std::find_if(view.tasks.begin(), view.tasks.end(), [&](const PlanTask& t) { return t.id == taskID; });
  if (inView != view.tasks.end()) {
    detail.task = *inView;
  } else {
    bool found = false;
    for (const auto& s : snaps) {
      if (s.seq > at) continue;
      auto it = std::find_if(s.tasks.begin(), s.tasks.end(), [&](const plan::SnapshotTask& t) { return t.id == taskID; });
      if (it != s.tasks.end()) {
        if (!found) {
          PlanTask& t = detail.task;
          t.id = it->id;
          t.phase = it->phase;
          t.story = it->story;
          t.title = it->title;
          t.parallel = it->parallel;
          t.deps = it->deps;
          t.owner = it->owner;
          t.addedIn = s.v;
          t.state = "removed";
        }
        found = true;
        source = s;
        detail.removedIn.reset();
      } else if (found && !detail.removedIn) {
        detail.removedIn = s.v;
      }
    }
    if (!found) return store::Refuse(404, "", Sprintf("no task %s", taskID));
  }
  if (source) {
    for (const auto& t : source->tasks) {
      if (t.id != taskID) continue;
      detail.req = t.req;
      detail.does = t.does;
      detail.files = t.files;
      detail.acceptance = t.acceptance;
    }
  }
  for (const auto& t : view.tasks) {
    if (std::find(detail.task.deps.begin(), detail.task.deps.end(), t.id) != detail.task.deps.end()) {
      detail.deps.push_back(TaskRef{t.id, t.title, t.state});
    }
    if (std::find(t.deps.begin(), t.deps.end(), taskID) != t.deps.end()) {
      detail.blocks.push_back(TaskRef{t.id, t.title, t.state});
    }
  }
  for (const auto& d : view.decisions) {
    const auto& blocks = d.plan.blocks;
    if (d.plan.status == "open" && std::find(blocks.begin(), blocks.end(), taskID) != blocks.end()) {
      detail.decision = d.plan.id;
      detail.waits.push_back("implement:question:" + d.plan.id);
    }
  }
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, ideaID));
  if (hook) hook(visits);
  for (const auto& s : snaps) {
    if (s.v == detail.task.addedIn && s.seq <= at) {
      detail.history.push_back(
          TaskHistory{s.at, "added", std::nullopt, std::nullopt, s.seq, nonEmpty(s.run), std::nullopt,
                      std::string("Added to the plan.")});
      break;
    }
  }
  for (const auto& ve : eventsThrough(visits, at)) {
    const Event& e = ve.event;
    if (e.what != taskID && e.task != taskID) continue;
    TaskHistory h{e.at, e.kind, e.by, nonEmpty(e.agent), ve.seq, nonEmpty(e.ref), std::nullopt, nonEmpty(e.note)};
    if (e.kind == "task-ticked") {
      for (const auto& v : visits) {
        if (v.Seq == ve.seq) {
          h.costUsd = spanCost(v.Runs, e.ref, e.what, e.agent, e.at);
          break;
        }
      }
    }
    if (e.kind == "task-instructed") detail.instructions.push_back(TaskInstruction{e.note, e.by, e.at});
    detail.history.push_back(std::move(h));
  }
  return detail;
}

}  // namespace vexa::record
