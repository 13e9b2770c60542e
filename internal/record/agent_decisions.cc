// Agent decisions, their reversal, the send-back applied at a run's end, and agent sign-offs.
#include "internal/record/agent_decisions.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/resolve.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/runs.h"
#include "internal/record/runstore.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"
#include "internal/sdd/resources.h"
#include "internal/secrets/secrets.h"

namespace vexa::record {
namespace agent_decisions_impl {

using store::Refuse;

constexpr size_t kLineMax = 500;
constexpr size_t kAnswerMax = 4000;
constexpr size_t kDecisionsPerRun = 100;

Time Seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

RunEventAppender& Appender() {
  static RunEventAppender appender = [](const std::string& root, std::string_view id, std::string_view run,
                                        int64_t seq, std::string_view station, const Event& e) {
    return appendRunEvent(root, id, run, seq, station, e);
  };
  return appender;
}

Error NotConsoleRun() {
  return Refuse(403, "not-console-run",
                "a decision is the agent's only from the console run it is made in, which VEXA_RUN_ID names",
                "ask a person");
}

Result<void> checkDecideOptions(const AgentDecisionKind& row, const DecideOptions& o) {
  std::string kind(row.kind);
  if (row.spec && !o.Subject.empty() && !store::reID(o.Subject)) {
    return Refuse(400, "", Sprintf("%s names the spec it approves, its folder under specs/, not %q", kind, o.Subject));
  }
  if (row.subject) {
    if (!threadText(o.Subject, kLineMax)) {
      return Refuse(400, "", Sprintf("%s names its subject, one line of at most %d bytes", kind, kLineMax));
    }
  } else if (!row.spec && !o.Subject.empty()) {
    return Refuse(400, "", Sprintf("%s takes no subject", kind));
  }
  if (!row.answers && !o.Text.empty()) return Refuse(400, "", Sprintf("%s takes no text", kind));
  if (o.Ask) return Ok();
  if (row.spec && o.Subject.empty()) {
    return Refuse(409, "no-spec", Sprintf("%s approves the spec it names, and %s", kind, "it names no spec"),
                  "name the spec the run wrote as the subject, its folder under specs/, once the folder is written");
  }
  if (row.answers) {
    bool bad = text::TrimSpace(o.Text).empty() || o.Text.size() > kAnswerMax;
    for (unsigned char c : o.Text) bad = bad || (c < 32 && c != '\n') || c == 127;
    if (bad) return Refuse(400, "", Sprintf("an answer gives its text, of at most %d bytes", kAnswerMax));
  }
  if (!threadText(o.Reason, kLineMax)) {
    return Refuse(400, "", Sprintf("a decision gives its reason, one line of at most %d bytes", kLineMax));
  }
  if (secrets::Matches(o.Reason)) {
    return Refuse(400, "", "the decision's reason looks like it holds a secret; secrets are not recorded");
  }
  return Ok();
}

Result<void> sendBackFits(const std::string& id, const std::vector<Visit>& visits,
                          const std::vector<AgentDecision>& runDecisions, const std::string& subject) {
  int at = atIndex(visits);
  if (at >= StationIndex("ship")) {
    return Refuse(409, "", Sprintf("idea %s is at Ship; it can no longer be sent back", id));
  }
  int ti = StationIndex(subject);
  if (ti < 0 || ti >= at) {
    return Refuse(400, "", Sprintf("a send-back reopens a station before %s, where idea %s is, not %q",
                                   Capitalised(Stations()[static_cast<size_t>(at)]), id, subject));
  }
  for (const auto& d : runDecisions) {
    if (d.decision == "send-back") {
      return Refuse(409, "", Sprintf("run %s has decided its send-back, to %s", d.run, d.subject.value_or("")));
    }
  }
  return Ok();
}

bool AgentsSignoff(const exitconditions::SignoffRecord& r, const AgentDecision& d) {
  return r.decision == "signed" && r.by == d.agent + ", in run " + d.run;
}

void SortDecisions(std::vector<AgentDecision>& list) {
  std::stable_sort(list.begin(), list.end(), [](const AgentDecision& a, const AgentDecision& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.id < b.id;
  });
}

}  // namespace agent_decisions_impl

ScopedRunEventAppender::ScopedRunEventAppender(RunEventAppender appender)
    : saved_(std::move(agent_decisions_impl::Appender())) {
  agent_decisions_impl::Appender() = std::move(appender);
}
ScopedRunEventAppender::~ScopedRunEventAppender() { agent_decisions_impl::Appender() = std::move(saved_); }

std::string agentName(const Run& run) {
  if (!run.harness) return "agent";
  std::string_view h = text::TrimSpace(*run.harness);
  return h.empty() ? "agent" : std::string(h);
}

bool sentBackBy(const std::vector<Visit>& visits, std::string_view decision) {
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind == "sent-back" && e.ref == decision) return true;
    }
  }
  return false;
}

std::string AgentDecisionJSON(const AgentDecision& d) {
  namespace c = store::codec;
  json::Writer w;
  w.BeginObject().Key("id").String(d.id).Key("run").String(d.run).Key("station").String(d.station);
  w.Key("visit").Int(d.visit).Key("decision").String(d.decision);
  c::WriteOptionalText(w, "subject", d.subject);
  c::WriteOptionalText(w, "text", d.text);
  w.Key("reason").String(d.reason).Key("agent").String(d.agent).Key("at").String(FormatRFC3339(d.at));
  w.Key("reversed");
  if (d.reversed) {
    w.BeginObject().Key("by");
    c::WritePerson(w, d.reversed->by);
    w.Key("at").String(FormatRFC3339(d.reversed->at)).Key("note").String(d.reversed->note).EndObject();
  } else {
    w.Null();
  }
  w.Key("applied");
  if (d.applied) {
    w.Bool(*d.applied);
  } else {
    w.Null();
  }
  w.EndObject();
  return w.Finish().value_or("{}");
}

Result<std::string> signoffPolicy(const std::string& root) {
  std::string fallback = sdd::GovernancePolicyExists(root) ? sdd::GovernancePolicyPath(root) : "";
  VEXA_TRY(sdd::PolicyPath path, sdd::EffectiveGovernancePolicyPath(root, fallback));
  return path.path;
}

Result<void> withConditionsAndIdeaLock(const std::string& root, std::string_view id,
                                       const std::function<Result<void>()>& step) {
  return store::WithConditionsLock(root, [&]() { return store::withIdeaLock(root, id, step); });
}

Result<exitconditions::ProjectState> signoffState(const std::string& root, const std::string& policyPath,
                                                  const std::string& id) {
  namespace ec = exitconditions;
  using store::Refuse;
  VEXA_TRY(ec::ProjectResolution res, ec::ResolveProjectStatic(root, policyPath));
  const ec::ResolvedCondition* rc = nullptr;
  for (const auto& c : res.conditions) {
    if (c.id == id) rc = &c;
  }
  if (rc == nullptr || !rc->applicable || rc->autonomy != ec::kAutonomySignoff) {
    return Refuse(400, "", Sprintf("%s is no exit condition in force that a person signs off", id));
  }
  const char* remedy = "ask a person to sign it off on the condition's row";
  if (rc->level == ec::kAlwaysApply || rc->level == ec::kNeverApply) {
    return Refuse(403, "person-only",
                  Sprintf("%s is locked at %s by the company's governance policy, and its sign-off stays with a person",
                          id, rc->level),
                  remedy);
  }
  if (rc->dodType == "build-efficiency") {
    return Refuse(403, "person-only",
                  Sprintf("%s judges what the agent's own runs spent, and its sign-off stays with a person", id),
                  remedy);
  }
  const auto& st = res.state;
  if (std::find(st.signoffs.begin(), st.signoffs.end(), id) != st.signoffs.end()) {
    return Refuse(409, "", Sprintf("%s is signed off", id));
  }
  if (auto r = st.signoffRecords.find(id); r != st.signoffRecords.end() && r->second.decision == "declined") {
    return Refuse(403, "person-only",
                  Sprintf("%s declined %s at %s, and a person's answer stands over the agent's", r->second.by, id,
                          r->second.at),
                  "leave it to a person, who answers it on the condition's row");
  }
  for (const auto* list : {&st.developer, &st.generated}) {
    for (const auto& c : *list) {
      if (c.id == id && c.auditor) {
        return Refuse(403, "person-only",
                      Sprintf("signing off %s approves its auditor command, which stays with a person", id),
                      "ask a person to sign it off on the condition's row, which shows the command");
      }
    }
  }
  return std::move(res.state);
}

Result<void> saveThen(const std::string& root, exitconditions::ProjectState& state,
                      const std::function<Result<void>()>& then) {
  VEXA_TRY(std::function<void()> undo, state.Restorer(root));
  VEXA_CHECK(exitconditions::Save(state, root));
  auto done = then();
  if (!done.ok()) {
    // The state must never hold a sign-off without the event that explains it.
    undo();
    return done.error();
  }
  return Ok();
}

Result<void> signOff(const std::string& root, exitconditions::ProjectState& state, const std::string& id,
                     const std::function<Result<void>()>& then, const exitconditions::SignoffRecord& record) {
  VEXA_CHECK(state.RecordSignoff(id, "", record));
  return saveThen(root, state, then);
}

Result<void> withdrawSignoff(const std::string& root, const Person& p, const std::function<Result<void>()>& then,
                             const AgentDecision& d, std::string_view note, Time t) {
  VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
  std::string id = d.subject.value_or("");
  auto r = state.signoffRecords.find(id);
  if (r != state.signoffRecords.end() && agent_decisions_impl::AgentsSignoff(r->second, d)) {
    exitconditions::SignoffRecord decline{"declined", p.login, FormatRFC3339(agent_decisions_impl::Seconds(t)),
                                          std::string(note)};
    return signOff(root, state, id, then, decline);
  }
  return then();
}

Result<void> withdrawRunSignoffs(const std::string& root, std::string_view id, std::string_view run) {
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  const Visit* holding = nullptr;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (r.id == run && holding == nullptr) holding = &v;
    }
  }
  if (holding == nullptr) return Ok();
  std::vector<AgentDecision> signoffs;
  for (auto& d : agentDecisionsOf(*holding, run)) {
    if (d.decision == "signoff") signoffs.push_back(std::move(d));
  }
  if (signoffs.empty()) return Ok();
  VEXA_TRY(exitconditions::ProjectState state, exitconditions::LoadState(root));
  bool changed = false;
  for (const auto& d : signoffs) {
    std::string subject = d.subject.value_or("");
    auto r = state.signoffRecords.find(subject);
    if (r == state.signoffRecords.end() || !agent_decisions_impl::AgentsSignoff(r->second, d)) continue;
    state.signoffRecords.erase(r);
    state.signoffs.erase(std::remove(state.signoffs.begin(), state.signoffs.end(), subject), state.signoffs.end());
    changed = true;
  }
  if (!changed) return Ok();
  return exitconditions::Save(state, root);
}

Result<std::optional<AgentDecision>> Decide(const std::string& root, const DecideOptions& o) {
  using namespace agent_decisions_impl;
  VEXA_TRY(AgentDecisionKind row, decisionKind(o.Decision));
  VEXA_CHECK(checkDecideOptions(row, o));
  if (o.ConsoleRun.empty()) return NotConsoleRun();
  if (o.ConsoleRun != o.Run) {
    return consoleRunRefusal(o.ConsoleRun);
  }
  VEXA_CHECK(checkTaskRecordPath(root, ""));
  VEXA_TRY(std::string id, findRun(root, o.Run));
  VEXA_CHECK(checkTaskRecordPath(root, id));
  DecisionsPolicy policy = readDecisionsPolicy(root);
  bool signoff = row.kind == "signoff";
  std::string policyPath;
  if (signoff) {
    VEXA_TRY(policyPath, signoffPolicy(root));
  }
  std::optional<AgentDecision> out;
  auto step = [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    const Visit* visit = nullptr;
    const Run* run = nullptr;
    for (const auto& v : w.visits) {
      for (const auto& r : v.Runs) {
        if (r.id == o.Run && run == nullptr) {
          visit = &v;
          run = &r;
        }
      }
    }
    if (w.idea.paused) {
      return Refuse(409, "paused", Sprintf("idea %s is paused", id), "resume the idea first");
    }
    if (run == nullptr || run->ended()) {
      return Refuse(409, "", Sprintf("run %s is not open", o.Run), "decide in an open station run");
    }
    if (run->where != "console") return NotConsoleRun();
    if (o.Now < run->startedAt) return Refuse(400, "", "a decision cannot precede its run");
    if (w.idea.decisions != "agent") {
      return Refuse(403, "decisions-person", Sprintf("the decisions of idea %s are a person's", id),
                    "ask a person, who answers it on the idea");
    }
    if (auto refused = policy.refusal()) return *refused;
    if (!row.station.empty()) {
      const auto& cmds = stationCommands(row.station);
      if (visit->Station != row.station || std::find(cmds.begin(), cmds.end(), run->command) == cmds.end()) {
        return Refuse(409, "",
                      Sprintf("%s is made in a run of %s, and run %s is %s at %s", row.kind, cmds.front(), o.Run,
                              run->command, Capitalised(visit->Station)));
      }
    }
    if (row.spec && !fsutil::IsDir(root + "/specs/" + o.Subject)) {
      return Refuse(409, "no-spec",
                    Sprintf("%s approves the spec it names, and %s", row.kind,
                            Sprintf("the project holds no specs/%s", o.Subject)),
                    "name the spec the run wrote as the subject, its folder under specs/, once the folder is written");
    }
    std::vector<AgentDecision> mine = agentDecisionsOf(*visit, o.Run);
    std::string did = decisionID(o.Run, row.kind, o.Subject);
    for (const auto& d : mine) {
      if (d.id != did) continue;
      if (d.reversed) {
        return Refuse(409, "decision-reversed",
                      Sprintf("%s reversed this decision at %s: %s", d.reversed->by.login,
                              FormatRFC3339(d.reversed->at), d.reversed->note),
                      "leave it to a person");
      }
      if (o.Ask || (d.reason == o.Reason && d.text.value_or("") == o.Text && d.subject.value_or("") == o.Subject)) {
        out = d;
        return Ok();
      }
      return Refuse(409, "", Sprintf("run %s has made this decision, with another reason or answer", o.Run));
    }
    std::optional<exitconditions::ProjectState> state;
    if (signoff) {
      VEXA_TRY(state, signoffState(root, policyPath, o.Subject));
    } else if (row.kind == "send-back") {
      VEXA_CHECK(sendBackFits(id, w.visits, mine, o.Subject));
    }
    if (o.Ask) return Ok();
    if (mine.size() >= kDecisionsPerRun) {
      return Refuse(409, "", Sprintf("run %s has %d decisions, the most a run records", o.Run, kDecisionsPerRun),
                    "end the run");
    }
    Event e;
    e.at = Seconds(o.Now);
    e.by = Person{agentName(*run), "agent", ""};
    e.kind = "agent-decided";
    e.what = std::string(row.kind);
    e.to = o.Subject;
    e.note = o.Text;
    e.reason = o.Reason;
    e.ref = o.Run;
    int64_t seq = visit->Seq;
    std::string station = visit->Station;
    auto append = [&]() { return Appender()(root, id, o.Run, seq, station, e); };
    if (signoff) {
      exitconditions::SignoffRecord record{"signed", e.by.login + ", in run " + o.Run, FormatRFC3339(e.at),
                                           o.Reason};
      VEXA_CHECK(signOff(root, *state, o.Subject, append, record));
    } else {
      VEXA_CHECK(append());
    }
    AgentDecision d = decisionOf(station, e);
    d.visit = seq;
    if (d.decision == "send-back") d.applied = false;
    out = d;
    return Ok();
  };
  if (signoff) {
    VEXA_CHECK(withConditionsAndIdeaLock(root, id, step));
  } else {
    VEXA_CHECK(store::withLock(root, id, step));
  }
  return out;
}

std::vector<AgentDecision> AgentDecisions(const Derived& d) {
  std::vector<AgentDecision> out;
  for (const auto& v : d.Visits) {
    for (auto& x : agentDecisionsOf(v, "")) out.push_back(std::move(x));
  }
  for (auto& x : out) {
    if (x.decision == "send-back") x.applied = sentBackBy(d.Visits, x.id);
  }
  agent_decisions_impl::SortDecisions(out);
  return out;
}

Result<AgentDecision> ReverseDecision(const std::string& root, std::string_view id, std::string_view decision,
                                      std::string_view note, const Person& p, Time now) {
  using store::Refuse;
  std::string_view why = text::TrimSpace(note);
  if (why.empty()) return Refuse(400, "", "a reversal says why");
  Time t = agent_decisions_impl::Seconds(now);
  AgentDecision out;
  VEXA_CHECK(withConditionsAndIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    std::optional<AgentDecision> found;
    for (const auto& v : w.visits) {
      for (const auto& d : agentDecisionsOf(v, "")) {
        if (d.id == decision && !found) found = d;
      }
    }
    if (!found) return Refuse(404, "", Sprintf("idea %s has no decision of the agent's %s", id, decision));
    if (found->reversed) {
      return Refuse(409, "", Sprintf("%s reversed this decision at %s", found->reversed->by.login,
                                     FormatRFC3339(found->reversed->at)));
    }
    if (found->decision == "send-back" && sentBackBy(w.visits, found->id)) {
      return Refuse(409, "",
                    Sprintf("the agent's send-back to %s has reopened that station, and is not undone",
                            found->subject.value_or("")),
                    "send the idea back again, or run its stations forward");
    }
    Event e;
    e.at = t;
    e.by = Person{p.login, p.source, ""};
    e.kind = "agent-decision-reversed";
    e.what = found->decision;
    e.ref = found->id;
    e.note = std::string(why);
    auto append = [&]() { return appendEvent(root, id, found->visit, found->station, e); };
    if (found->decision == "signoff") {
      VEXA_CHECK(withdrawSignoff(root, p, append, *found, why, t));
    } else {
      VEXA_CHECK(append());
    }
    out = *found;
    out.reversed = AgentDecision::Reversal{e.by, t, std::string(why)};
    return Ok();
  }));
  return out;
}

std::optional<ClosedSendBack> agentSendBackHeld(const std::string& root, std::string_view id, std::string_view run,
                                                Time ended) {
  auto visits = ReadVisits(root, id);
  if (!visits.ok()) {
    ClosedSendBack out;
    out.reason = "the record could not be read to find the agent's send-back: " + visits.error().message();
    return out;
  }
  std::optional<AgentDecision> decision;
  for (const auto& v : *visits) {
    bool holds = std::any_of(v.Runs.begin(), v.Runs.end(), [&](const Run& r) { return r.id == run; });
    if (!holds) continue;
    for (const auto& d : agentDecisionsOf(v, run)) {
      if (d.decision == "send-back") {
        decision = d;
        break;
      }
    }
    break;
  }
  if (!decision) return std::nullopt;
  ClosedSendBack out;
  out.decision = decision->id;
  out.to = decision->subject.value_or("");
  out.applied = sentBackBy(*visits, decision->id);
  if (out.applied) return out;
  auto enforced = Enforced(root, "");
  if (!enforced.ok()) {
    out.reason = enforced.error().message();
    return out;
  }
  Person sender{decision->agent, "agent", ""};
  auto sent = sendBackHeld(root, id, out.to, decision->reason, *enforced, sender,
                           agent_decisions_impl::Seconds(ended), decision->id);
  if (!sent.ok()) {
    out.reason = sent.error().message();
    return out;
  }
  out.applied = true;
  return out;
}

}  // namespace vexa::record
