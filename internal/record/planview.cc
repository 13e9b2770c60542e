// The plan view at a station visit: versions, tasks and their states, decisions, agents.
#include "internal/record/planview.h"

#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/plansnapshots.h"
#include "internal/record/policy.h"
#include "internal/record/standing.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

namespace planview_impl {

namespace c = store::codec;
using Minutes = std::chrono::duration<double, std::ratio<60>>;

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

bool has(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string timeText(Time t) { return store::codec::TimeText(t); }

void writeTime(json::Writer& w, const char* key, Time t) { w.Key(key).String(timeText(t)); }
void writeOptTime(json::Writer& w, const char* key, const std::optional<Time>& t) {
  w.Key(key);
  if (t) {
    w.String(timeText(*t));
  } else {
    w.Null();
  }
}
void writeOptInt(json::Writer& w, const char* key, const std::optional<int64_t>& v) {
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}
void writeOptNumber(json::Writer& w, const char* key, const std::optional<double>& v) {
  w.Key(key);
  c::WriteOptionalNumber(w, v);
}

void writeVersion(json::Writer& w, const PlanVersion& v) {
  w.BeginObject().Key("v").Int(v.v).Key("seq").Int(v.seq);
  c::WriteOptionalText(w, "run", v.run);
  writeTime(w, "at", v.at);
  w.Key("by").String(v.by).Key("note").String(v.note);
  w.Key("phaseCount").Int(v.phaseCount).Key("taskCount").Int(v.taskCount).Key("approved").Bool(v.approved);
  c::WriteStrings(w, "added", v.added);
  c::WriteStrings(w, "removed", v.removed);
  w.EndObject();
}

}  // namespace planview_impl

bool addRaise(std::vector<DecisionClaim>& claims, const Event& e) {
  for (const auto& claim : claims) {
    if (claim.question == e.note) return false;
  }
  claims.push_back(DecisionClaim{e.note, e.by.login, e.at, e.ref});
  return true;
}

std::string conflictTitle(const std::string& id, const std::vector<DecisionClaim>& claims) {
  std::string out = id + " was raised twice with different questions: ";
  for (size_t i = 0; i < claims.size(); ++i) {
    if (i > 0) out += " and ";
    out += Sprintf("%q (by %s, run %s)", claims[i].question, claims[i].by, claims[i].run);
  }
  return out;
}

void writeViewDecision(json::Writer& w, const ViewDecision& d) {
  namespace c = store::codec;
  using namespace planview_impl;
  const plan::PlanDecision& p = d.plan;
  w.BeginObject().Key("id").String(p.id).Key("question").String(p.question).Key("owner").String(p.owner);
  writeDecisionOptions(w, p.options);
  c::WriteOptionalText(w, "recommended", p.recommended);
  c::WriteOptionalText(w, "reason", p.reason);
  c::WriteOptionalText(w, "phase", p.phase);
  w.Key("raised");
  if (d.raised) {
    w.BeginObject();
    writeTime(w, "at", d.raised->at);
    c::WriteOptionalText(w, "run", d.raised->run);
    c::WriteOptionalText(w, "agent", d.raised->agent);
    writeOptInt(w, "turn", d.raised->turn);
    w.EndObject();
  } else {
    w.Null();
  }
  c::WriteStrings(w, "blocks", p.blocks);
  w.Key("status").String(p.status);
  w.Key("decided");
  if (d.decided) {
    w.BeginObject();
    c::WriteOptionalText(w, "option", d.decided->option);
    w.Key("text").String(d.decided->text).Key("by");
    c::WritePerson(w, d.decided->by);
    writeTime(w, "at", d.decided->at);
    w.Key("via").String(d.decided->via).EndObject();
  } else {
    w.Null();
  }
  if (!d.conflict.empty()) {
    w.Key("conflict").BeginArray();
    for (const auto& claim : d.conflict) {
      w.BeginObject().Key("question").String(claim.question).Key("by").String(claim.by);
      writeTime(w, "at", claim.at);
      w.Key("run").String(claim.run).EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}


// The members of a task as the view shows it, without the braces; the detail writes its own
// `deps` in place of the ids.
void writePlanTaskMembers(json::Writer& w, const PlanTask& t, bool withDeps) {
  namespace c = store::codec;
  using namespace planview_impl;
  w.Key("id").String(t.id);
  c::WriteOptionalText(w, "phase", t.phase);
  c::WriteOptionalText(w, "story", t.story);
  w.Key("title").String(t.title).Key("parallel").Bool(t.parallel);
  if (withDeps) c::WriteStrings(w, "deps", t.deps);
  w.Key("addedIn").Int(t.addedIn).Key("state").String(t.state);
  c::WriteOptionalText(w, "agent", t.agent);
  c::WriteOptionalText(w, "after", t.after);
  c::WriteOptionalText(w, "wait", t.wait);
  w.Key("done");
  if (t.done) {
    w.BeginObject().Key("seq").Int(t.done->seq);
    c::WriteOptionalText(w, "run", t.done->run);
    c::WriteOptionalText(w, "agent", t.done->agent);
    writeOptNumber(w, "minutes", t.done->minutes);
    writeOptNumber(w, "costUsd", t.done->costUsd);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("hold");
  if (t.hold) {
    w.BeginObject();
    writeTime(w, "at", t.hold->at);
    w.Key("by");
    c::WritePerson(w, t.hold->by);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("next").Bool(t.next);
  c::WriteOptionalText(w, "owner", t.owner);
}

std::string PlanAt::JSON() const {
  namespace c = store::codec;
  using namespace planview_impl;
  json::Writer w;
  w.BeginObject();
  c::WriteOptionalText(w, "agentRun", agentRun);
  w.Key("capabilities").BeginObject();
  for (const char* k : {"taskAgents", "taskControls", "taskCost", "decisionOptions", "agentActivity"}) {
    w.Key(k).Bool(true);
  }
  w.EndObject();
  w.Key("idea").String(idea);
  w.Key("visit").BeginObject().Key("seq").Int(visit.seq).Key("station").String(visit.station).Key("n").Int(visit.n);
  writeTime(w, "startedAt", visit.startedAt);
  writeOptTime(w, "endedAt", visit.endedAt);
  c::WriteOptionalText(w, "outcome", visit.outcome);
  w.Key("superseded").Bool(visit.superseded).Key("latest").Bool(visit.latest).EndObject();
  w.Key("version");
  if (version) {
    writeVersion(w, *version);
  } else {
    w.Null();
  }
  w.Key("versions").BeginArray();
  for (const auto& v : versions) writeVersion(w, v);
  w.EndArray();
  writeOptInt(w, "baseline", baseline);
  w.Key("counts").BeginObject().Key("total").Int(counts.total).Key("done").Int(counts.done);
  w.Key("doneHere").Int(counts.doneHere).EndObject();
  w.Key("phases").BeginArray();
  for (const auto& p : phases) writePlanPhase(w, p);
  w.EndArray().Key("tasks").BeginArray();
  for (const auto& t : tasks) {
    w.BeginObject();
    writePlanTaskMembers(w, t, true);
    w.EndObject();
  }
  w.EndArray();
  c::WriteStrings(w, "ready", ready);
  w.Key("agents").BeginArray();
  for (const auto& a : agents) {
    w.BeginObject();
    writeOptNumber(w, "minutes", a.minutes);
    w.Key("id").String(a.id).Key("n").Int(a.n);
    c::WriteOptionalText(w, "model", a.model);
    c::WriteOptionalText(w, "phase", a.phase);
    c::WriteOptionalText(w, "task", a.task);
    writeOptTime(w, "taskSince", a.taskSince);
    writeTime(w, "startedAt", a.startedAt);
    writeOptTime(w, "endedAt", a.endedAt);
    c::WriteStrings(w, "ticked", a.ticked);
    writeOptInt(w, "turns", a.turns);
    writeOptInt(w, "tokens", a.tokens);
    writeOptNumber(w, "costUsd", a.costUsd);
    w.Key("activity").Null().EndObject();
  }
  w.EndArray().Key("waits").BeginArray();
  for (const auto& x : waits) {
    w.BeginObject().Key("id").String(x.id).Key("kind").String(x.kind).Key("who").String(x.who);
    w.Key("title").String(x.title);
    c::WriteStrings(w, "tasks", x.tasks);
    c::WriteOptionalText(w, "decision", x.decision);
    w.EndObject();
  }
  w.EndArray().Key("decisions").BeginArray();
  for (const auto& d : decisions) writeViewDecision(w, d);
  w.EndArray();
  w.Key("changes");
  if (changes) {
    w.BeginObject();
    c::WriteStrings(w, "added", changes->added);
    w.Key("removed").BeginArray();
    for (const auto& r : changes->removed) {
      w.BeginObject().Key("id").String(r.id);
      c::WriteOptionalText(w, "phase", r.phase);
      w.Key("title").String(r.title).Key("removedIn").Int(r.removedIn).EndObject();
    }
    w.EndArray();
    c::WriteStrings(w, "phasesAdded", changes->phasesAdded);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("projection");
  if (projection) {
    w.BeginObject();
    writeTime(w, "finishAt", projection->finishAt);
    w.Key("costUsd").Double(projection->costUsd);
    writeOptNumber(w, "limitUsd", projection->limitUsd);
    w.Key("overLimit").Bool(projection->overLimit).EndObject();
  } else {
    w.Null();
  }
  w.Key("runStatus").Null();
  w.EndObject();
  return w.Finish().value_or("{}");
}

std::vector<VisitEvent> eventsThrough(const std::vector<Visit>& visits, int64_t seq) {
  std::vector<VisitEvent> out;
  for (const auto& v : visits) {
    if (v.Seq > seq) continue;
    for (const auto& e : v.Events) out.push_back(VisitEvent{e, v.Seq});
  }
  std::stable_sort(out.begin(), out.end(), [](const VisitEvent& a, const VisitEvent& b) {
    if (a.seq != b.seq) return a.seq < b.seq;
    return a.event.at < b.event.at;
  });
  return out;
}

bool runIsOpenAt(const std::vector<Visit>& visits, std::string_view run, int64_t seq) {
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (r.id == run) return !r.ended() && v.Seq == seq;
    }
  }
  return false;
}

void foldPlanDecisions(PlanAt& view, const std::vector<VisitEvent>& events) {
  using namespace planview_impl;
  std::map<std::string, std::vector<DecisionClaim>> claims;
  auto find = [&](const std::string& id) -> ViewDecision* {
    for (auto& d : view.decisions) {
      if (d.plan.id == id) return &d;
    }
    return nullptr;
  };
  for (const auto& ve : events) {
    const Event& e = ve.event;
    if (e.kind == "decision-raised") {
      ViewDecision raise;
      raise.plan.id = e.what;
      raise.plan.question = e.note;
      raise.plan.owner = e.owner;
      for (const auto& o : e.options) raise.plan.options.push_back(plan::DecisionOption{o.key, o.text});
      raise.plan.recommended = nonEmpty(e.recommended);
      raise.plan.blocks = {e.task};
      raise.plan.status = "open";
      raise.raised = DecisionRaised{e.at, nonEmpty(e.ref), nonEmpty(e.agent), std::nullopt};
      std::vector<DecisionClaim>& list = claims[e.what];
      bool hadClaims = !list.empty();
      bool added = addRaise(list, e);
      ViewDecision* d = find(e.what);
      if (d == nullptr) {
        view.decisions.push_back(std::move(raise));
        d = &view.decisions.back();
      } else if (!added || !hadClaims) {
        *d = std::move(raise);
      }
      if (list.size() >= 2) d->conflict = list;
    } else if (e.kind == "decision") {
      ViewDecision* d = find(e.what);
      if (d == nullptr) continue;
      d->plan.status = "decided";
      d->decided = DecisionAnswer{nonEmpty(e.option), e.note, e.by, e.at, e.via.empty() ? "console" : e.via};
    }
  }
  for (const auto& d : view.decisions) {
    const plan::PlanDecision& p = d.plan;
    if (d.conflict.size() >= 2) {
      view.waits.push_back(PlanWait{"implement:conflict:" + p.id, "conflict", p.owner, conflictTitle(p.id, d.conflict),
                                    p.blocks, p.id});
    } else if (p.status == "open") {
      view.waits.push_back(PlanWait{"implement:question:" + p.id, "question", p.owner, p.question, p.blocks, p.id});
    }
  }
}

void deriveAgents(PlanAt& view, const std::vector<VisitEvent>& events, std::string_view run, const Visit& visit) {
  using namespace planview_impl;
  auto counts = [&](const VisitEvent& ve) {
    return ve.seq == view.visit.seq && ve.event.ref == run && !ve.event.agent.empty() &&
           plan::ValidAgentID(ve.event.agent);
  };
  for (size_t i = 0; i < events.size(); ++i) {
    if (!counts(events[i])) continue;
    const Event& e = events[i].event;
    auto it = std::find_if(view.agents.begin(), view.agents.end(), [&](const TaskAgent& a) { return a.id == e.agent; });
    if (it == view.agents.end()) {
      TaskAgent a;
      a.id = e.agent;
      a.n = std::stoll(e.agent.substr(6));
      a.startedAt = e.at;
      view.agents.push_back(std::move(a));
      it = view.agents.end() - 1;
    }
    TaskAgent& agent = *it;
    if (e.kind == "task-ticked" && !has(agent.ticked, e.what)) {
      agent.ticked.push_back(e.what);
      for (size_t j = events.size(); j-- > 0;) {
        const Event& s = events[j].event;
        if (s.kind == "task-started" && s.ref == e.ref && s.agent == e.agent && s.what == e.what && s.at <= e.at) {
          agent.minutes = agent.minutes.value_or(0) + Minutes(e.at - s.at).count();
          break;
        }
      }
    }
    for (const auto& r : visit.Runs) {
      if (r.id == e.ref) {
        if (r.endedAt) agent.endedAt = r.endedAt;
        break;
      }
    }
  }
  for (auto& agent : view.agents) {
    for (const auto& t : view.tasks) {
      if (t.agent != agent.id || t.state != "running") continue;
      agent.task = t.id;
      agent.phase = t.phase;
      for (const auto& ve : events) {
        const Event& s = ve.event;
        if (s.kind == "task-started" && s.ref == run && s.what == t.id && s.agent == agent.id) agent.taskSince = s.at;
      }
    }
  }
  std::stable_sort(view.agents.begin(), view.agents.end(),
                   [](const TaskAgent& a, const TaskAgent& b) { return a.n < b.n; });
}

namespace planview_impl {

// The approved version numbers.
std::vector<int64_t> planApprovals(const std::vector<Visit>& visits, const std::vector<plan::PlanSnapshot>& snaps,
                                   int64_t seq, const Idea& idea, bool enforced) {
  std::vector<int64_t> out;
  for (const auto& v : visits) {
    if (v.Seq > seq) continue;
    for (const auto& e : v.Events) {
      if (e.kind != "approved" || e.what != "tasks") continue;
      if (enforced && !idea.owner.Is(e.by.login)) continue;
      const plan::PlanSnapshot* hit = nullptr;
      for (const auto& s : snaps) {
        if (s.seq <= v.Seq && s.at <= e.at && !s.tasks.empty()) hit = &s;
      }
      if (hit != nullptr && std::find(out.begin(), out.end(), hit->v) == out.end()) out.push_back(hit->v);
    }
  }
  return out;
}

std::vector<std::string> taskIDs(const plan::PlanSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tasks) out.push_back(t.id);
  return out;
}

// Task states from the plan shown and the event stream.
void taskStates(PlanAt& view, const plan::PlanSnapshot& shown, const std::map<std::string, int64_t>& addedIn,
                const std::vector<VisitEvent>& events, const std::vector<Visit>& visits) {
  for (const auto& st : shown.tasks) {
    PlanTask t;
    t.id = st.id;
    t.phase = st.phase;
    t.story = st.story;
    t.title = st.title;
    t.parallel = st.parallel;
    t.owner = st.owner;
    t.deps = st.deps;
    auto a = addedIn.find(st.id);
    t.addedIn = a == addedIn.end() ? 0 : a->second;
    t.state = st.owner ? "handed-over" : "ready";
    if (st.checked) t.done = TaskDone{shown.seq, {}, {}, {}, {}};
    std::optional<VisitEvent> claim;
    for (const auto& ve : events) {
      const Event& e = ve.event;
      if (e.kind == "decision-raised" && e.task == t.id) claim.reset();
      if (e.what != t.id) continue;
      if (e.kind == "task-started") {
        if (e.at >= shown.at) t.done.reset();
        claim = ve;
      } else if (e.kind == "task-ticked") {
        if (e.at < shown.at && !st.checked) continue;
        TaskDone done{ve.seq, nonEmpty(e.ref), nonEmpty(e.agent), {}, {}};
        if (claim && claim->event.ref == e.ref && claim->event.agent == e.agent) {
          double m = Minutes(e.at - claim->event.at).count();
          if (m >= 0) done.minutes = m;
        }
        t.done = done;
        claim.reset();
      } else if (e.kind == "task-held") {
        t.hold = TaskHold{e.at, e.by};
      } else if (e.kind == "task-released") {
        t.hold.reset();
      } else if (e.kind == "task-prioritized") {
        t.next = true;
      } else if (e.kind == "handed-over") {
        t.owner = nonEmpty(e.to);
        t.state = "handed-over";
      } else if (e.kind == "picked-up") {
        t.owner.reset();
        t.state = "ready";
      }
    }
    if (claim && runIsOpenAt(visits, claim->event.ref, view.visit.seq)) {
      t.state = "running";
      t.agent = nonEmpty(claim->event.agent);
    }
    if (t.hold) t.state = "held";
    for (const auto& d : view.decisions) {
      if (d.plan.status == "open" && has(d.plan.blocks, t.id)) {
        t.state = "needs";
        t.wait = "implement:question:" + d.plan.id;
      }
    }
    if (t.done) {
      t.state = "done";
      if (t.done->seq == view.visit.seq && t.done->run) {
        t.state = "done-here";
        view.counts.doneHere++;
      }
      view.counts.done++;
    }
    view.tasks.push_back(std::move(t));
  }
  // Blocking, in one pass in plan order.
  for (auto& t : view.tasks) {
    if (t.state != "ready") continue;
    for (const auto& dep : t.deps) {
      auto it = std::find_if(view.tasks.begin(), view.tasks.end(), [&](const PlanTask& x) { return x.id == dep; });
      if (it != view.tasks.end() && it->done) continue;
      t.state = "blocked";
      t.after = nonEmpty(dep);
      if (it != view.tasks.end() && (it->state == "needs" || it->state == "needs-blocked")) t.state = "needs-blocked";
      break;
    }
  }
  for (const auto& t : view.tasks) {
    if (t.state == "ready" && t.next) view.ready.push_back(t.id);
  }
  for (const auto& t : view.tasks) {
    if (t.state == "ready" && !t.next) view.ready.push_back(t.id);
  }
  view.counts.total = static_cast<int64_t>(view.tasks.size());
}

void phaseStates(PlanAt& view) {
  for (auto& p : view.phases) {
    for (const auto& t : view.tasks) {
      if (t.phase.value_or("") != p.id) continue;
      p.total++;
      if (t.done) p.done++;
      if (t.state == "done-here") p.doneHere++;
      if (t.agent && !has(p.agents, *t.agent)) p.agents.push_back(*t.agent);
    }
    p.state = "not-started";
    if (p.done > 0) p.state = "open";
    if (!p.agents.empty()) p.state = "active";
    if (p.total > 0 && p.total == p.done) p.state = "done";
  }
  bool active = std::any_of(view.phases.begin(), view.phases.end(), [](const plan::PlanPhase& p) {
    return p.state == "active";
  });
  if (active) return;
  for (auto& p : view.phases) {
    if (p.state != "done") {
      p.state = "active";
      break;
    }
  }
}

std::optional<PlanChanges> planChanges(const PlanAt& view, const std::vector<plan::PlanSnapshot>& snaps) {
  if (!view.baseline) return std::nullopt;
  const plan::PlanSnapshot* base = nullptr;
  for (const auto& s : snaps) {
    if (s.v == *view.baseline) base = &s;
  }
  if (base == nullptr) return std::nullopt;
  PlanChanges ch;
  std::vector<std::string> baseIDs = taskIDs(*base);
  for (const auto& t : view.tasks) {
    if (!has(baseIDs, t.id)) ch.added.push_back(t.id);
  }
  for (const auto& bt : base->tasks) {
    bool kept = std::any_of(view.tasks.begin(), view.tasks.end(), [&](const PlanTask& t) { return t.id == bt.id; });
    if (!kept) ch.removed.push_back(RemovedTask{bt.id, bt.phase, bt.title, view.version ? view.version->v : 0});
  }
  for (const auto& p : view.phases) {
    bool known = std::any_of(base->phases.begin(), base->phases.end(),
                             [&](const plan::PlanPhase& b) { return b.id == p.id; });
    if (!known) ch.phasesAdded.push_back(p.id);
  }
  return ch;
}

}  // namespace planview_impl

Result<PlanAt> PlanAtVisitWith(const std::string& root, std::string_view ideaID, int64_t seq, Time now,
                               const VisitsHook& hook, std::string_view runID) {
  using namespace planview_impl;
  VEXA_CHECK(checkTaskRecordPath(root, ideaID));
  VEXA_TRY(Idea idea, ReadIdea(root, ideaID));
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, ideaID));
  if (hook) hook(visits);
  PlanAt view;
  view.idea = std::string(ideaID);
  if (visits.empty()) {
    view.visit.station = "discover";
    view.visit.startedAt = idea.createdAt;
    view.visit.latest = true;
    return view;
  }
  int64_t want = seq == 0 ? visits.back().Seq : seq;
  const Visit* selected = nullptr;
  size_t index = 0;
  for (size_t i = 0; i < visits.size(); ++i) {
    if (visits[i].Seq == want) {
      selected = &visits[i];
      index = i;
      break;
    }
  }
  if (selected == nullptr) return store::Refuse(404, "", Sprintf("no visit %d of idea %s", want, ideaID));
  std::string run = selected->Runs.empty() ? "" : selected->Runs.back().id;
  if (!runID.empty()) {
    bool mine = std::any_of(selected->Runs.begin(), selected->Runs.end(), [&](const Run& r) { return r.id == runID; });
    if (!mine) return store::Refuse(404, "", "run does not belong to the selected visit");
    run = std::string(runID);
  }
  view.agentRun = nonEmpty(run);
  PlanVisit& pv = view.visit;
  pv.seq = want;
  pv.station = selected->Station;
  for (size_t i = 0; i <= index; ++i) {
    if (visits[i].Station == selected->Station) pv.n++;
  }
  if (!selected->Runs.empty()) {
    pv.startedAt = selected->Runs.front().startedAt;
    pv.outcome = selected->Runs.back().outcome;
  }
  pv.endedAt = selected->endedAt();
  pv.superseded = selected->Superseded();
  pv.latest = index + 1 == visits.size();

  VEXA_TRY(std::vector<plan::PlanSnapshot> snaps, readPlanSnapshots(root, ideaID));
  VEXA_TRY(bool enforced, Enforced(root, ""));
  std::vector<int64_t> approved = planApprovals(visits, snaps, want, idea, enforced);
  std::map<std::string, int64_t> addedIn;
  std::vector<std::string> previous;
  std::optional<plan::PlanSnapshot> shown;
  for (const auto& s : snaps) {
    if (s.seq > want) continue;
    PlanVersion v;
    v.v = s.v;
    v.seq = s.seq;
    v.run = nonEmpty(s.run);
    v.at = s.at;
    v.by = s.by;
    v.note = "Recorded plan";
    v.phaseCount = static_cast<int64_t>(s.phases.size());
    v.taskCount = static_cast<int64_t>(s.tasks.size());
    v.approved = std::find(approved.begin(), approved.end(), s.v) != approved.end();
    std::vector<std::string> ids = taskIDs(s);
    for (const auto& id : ids) {
      if (has(previous, id)) continue;
      v.added.push_back(id);
      addedIn.emplace(id, s.v);
    }
    for (const auto& id : previous) {
      if (!has(ids, id)) v.removed.push_back(id);
    }
    if (v.approved && (!view.baseline || enforced)) view.baseline = v.v;
    view.versions.push_back(std::move(v));
    previous = std::move(ids);
    shown = s;
  }
  if (!shown) {
    if (!pv.latest) return view;
    VEXA_TRY(plan::PlanSnapshot current, currentPlan(root, idea));
    current.seq = want;
    current.at = now;
    current.v = 1;
    if (!current.tasks.empty() || !current.phases.empty()) {
      PlanVersion v;
      v.v = 1;
      v.seq = want;
      v.at = now;
      v.by = "tasks";
      v.note = "Current plan; historical snapshots unavailable";
      v.phaseCount = static_cast<int64_t>(current.phases.size());
      v.taskCount = static_cast<int64_t>(current.tasks.size());
      v.added = taskIDs(current);
      for (const auto& id : v.added) addedIn.emplace(id, 1);
      view.versions.push_back(std::move(v));
    }
    shown = std::move(current);
  }
  if (!view.versions.empty()) view.version = view.versions.back();
  for (auto p : shown->phases) {
    p.total = p.done = p.doneHere = 0;
    p.agents.clear();
    view.phases.push_back(std::move(p));
  }
  std::vector<plan::PlanDecision> decisions = shown->decisions;
  if (pv.latest) {
    VEXA_TRY(plan::PlanSnapshot current, currentPlan(root, idea));
    for (auto& t : shown->tasks) {
      for (const auto& ct : current.tasks) {
        if (ct.id == t.id) t.checked = ct.checked;
      }
    }
    decisions = current.decisions;
  }
  for (auto& d : decisions) view.decisions.push_back(ViewDecision{std::move(d), {}, {}, {}});
  std::vector<VisitEvent> events = eventsThrough(visits, want);
  foldPlanDecisions(view, events);
  taskStates(view, *shown, addedIn, events, visits);
  deriveAgents(view, events, run, *selected);
  applyTaskUsage(view, visits);
  phaseStates(view);
  view.changes = planChanges(view, snaps);
  view.projection = projectTasks(view, visits, now, idea.limitUsd);
  return view;
}

std::optional<PlanProjection> projectTasks(const PlanAt& view, const std::vector<Visit>& visits, Time now,
                                           std::optional<double> limitUsd) {
  using Minutes = planview_impl::Minutes;
  if (!view.visit.latest) return std::nullopt;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (!r.ended()) return std::nullopt;
    }
  }
  int sampled = 0;
  int64_t ticks = 0;
  double minutes = 0;
  int64_t cents = 0;
  for (auto v = visits.rbegin(); v != visits.rend() && sampled < 10; ++v) {
    if (v->Station != "implement" || v->Seq > view.visit.seq) continue;
    std::optional<Time> firstStart, lastTick;
    int64_t n = 0;
    for (const auto& e : v->Events) {
      if (e.kind == "task-started" && (!firstStart || e.at < *firstStart)) firstStart = e.at;
      if (e.kind == "task-ticked") {
        ++n;
        if (!lastTick || e.at > *lastTick) lastTick = e.at;
      }
    }
    if (n == 0 || !firstStart || *lastTick <= *firstStart) continue;
    std::optional<int64_t> own = cost({*v});
    if (!own) return std::nullopt;
    ++sampled;
    ticks += n;
    minutes += Minutes(*lastTick - *firstStart).count();
    cents += *own;
  }
  std::optional<int64_t> total = cost(visits);
  if (sampled < 3 || !total) return std::nullopt;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (r.ended() && r.usage && !r.usage->unpricedModels.empty()) return std::nullopt;
    }
  }
  int64_t remaining = std::max<int64_t>(0, view.counts.total - view.counts.done);
  double left = minutes * static_cast<double>(remaining) / static_cast<double>(ticks);
  PlanProjection p;
  p.finishAt = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::nanoseconds(static_cast<int64_t>(left * 60000000000.0)));
  p.costUsd = (static_cast<double>(cents) / 100) * static_cast<double>(remaining) / static_cast<double>(ticks) +
              static_cast<double>(*total) / 100;
  p.limitUsd = limitUsd;
  p.overLimit = limitUsd && p.costUsd > *limitUsd;
  return p;
}

Result<PlanAt> PlanAtVisit(const std::string& root, std::string_view idea, int64_t seq, Time now,
                           std::string_view run) {
  return PlanAtVisitWith(root, idea, seq, now, nullptr, run);
}

}  // namespace vexa::record
