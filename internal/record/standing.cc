// Standing approvals, agent decisions on a visit, the next step, cost and age of an idea.
#include "internal/record/standing.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace standing_impl {

// An amount in USD as whole millionths of a cent, so that sums are exact before rounding.
int64_t Micro(double usd) { return std::llround(usd * 1e6); }

int64_t MicroToCents(int64_t micro) {
  // Halves away from zero.
  int64_t q = micro / 10000, r = micro % 10000;
  if (r >= 5000) ++q;
  if (r <= -5000) --q;
  return q;
}

}  // namespace standing_impl

const std::vector<AgentDecisionKind>& agentDecisionKinds() {
  static const std::vector<AgentDecisionKind> kKinds = {
      {"approve-spec", "specify", "spec", true, false, false},
      {"approve-tasks", "tasks", "tasks", false, false, false},
      {"answer", "", "", false, true, true},
      {"send-back", "", "", false, true, false},
      {"signoff", "conform", "", false, true, false},
  };
  return kKinds;
}

Result<AgentDecisionKind> decisionKind(std::string_view kind) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kPersonOnly = {
      {"ship", "shipping to production"},
      {"raise-limit", "raising the spending limit"},
      {"answer-time-limit", "answering a run that passed its time limit"},
      {"accept-mock", "accepting a mock"},
      {"outside-review", "an outside reviewer's answer"},
      {"failed-build", "a failed internal build"},
      {"unseen-service", "a service not seen in production"},
      {"approve-probe", "approving a probe, which runs a program as the person"},
  };
  for (const auto& [k, words] : kPersonOnly) {
    if (k == kind) {
      return store::Refuse(403, "person-only",
                           std::string(words) + " stays with a person, whoever gives the idea's other decisions",
                           "ask a person");
    }
  }
  std::vector<std::string> names;
  for (const auto& row : agentDecisionKinds()) {
    if (row.kind == kind) return row;
    names.emplace_back(row.kind);
  }
  return store::Refuse(400, "", Sprintf("a decision is %s, not %q", text::Join(names, ", "), kind));
}

std::string decisionID(std::string_view run, std::string_view kind, std::string_view subject) {
  std::string id = std::string(run) + ":" + std::string(kind);
  if (!subject.empty() && kind != "approve-spec") id += ":" + Sha256Hex(subject).substr(0, 12);
  return id;
}

AgentDecision decisionOf(std::string_view station, const Event& e) {
  AgentDecision d;
  d.id = decisionID(e.ref, e.what, e.to);
  d.run = e.ref;
  d.station = std::string(station);
  d.decision = e.what;
  if (!e.to.empty()) d.subject = e.to;
  if (!e.note.empty()) d.text = e.note;
  d.reason = e.reason;
  d.agent = e.by.login;
  d.at = e.at;
  return d;
}

std::vector<AgentDecision> agentDecisionsOf(const Visit& v, std::string_view run) {
  std::map<std::string, AgentDecision::Reversal> reversals;
  for (const auto& e : v.Events) {
    if (e.kind == "agent-decision-reversed") reversals[e.ref] = {e.by, e.at, e.note};
  }
  std::vector<AgentDecision> out;
  for (const auto& e : v.Events) {
    if (e.kind != "agent-decided" || (!run.empty() && e.ref != run)) continue;
    AgentDecision d = decisionOf(v.Station, e);
    d.visit = v.Seq;
    if (auto r = reversals.find(d.id); r != reversals.end()) d.reversed = r->second;
    if (d.decision == "send-back") d.applied = false;
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const AgentDecision& a, const AgentDecision& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.id < b.id;
  });
  return out;
}

std::optional<Event> agentApproval(const Visit& v, std::string_view approval) {
  if (!v.agent) return std::nullopt;
  std::string_view kind = approval == "spec" ? "approve-spec" : approval == "tasks" ? "approve-tasks" : "";
  if (kind.empty()) return std::nullopt;
  Time ok = v.okEnd();
  for (const auto& d : agentDecisionsOf(v, "")) {
    if (d.decision != kind || d.reversed) continue;
    if (kind == "approve-spec" && (v.spec.empty() || d.subject.value_or("") != v.spec)) continue;
    for (const auto& r : v.Runs) {
      if (r.id == d.run && r.endedAt && *r.endedAt == ok && r.outcomeText() == "ok") {
        Event e;
        e.at = ok;
        e.by = Person{d.agent, "agent", ""};
        e.kind = "approved";
        e.what = std::string(approval);
        e.note = d.reason;
        e.ref = d.id;
        return e;
      }
    }
  }
  return std::nullopt;
}

std::optional<Event> standing(const Visit& v, std::string_view artifact) {
  std::optional<Event> held = agentApproval(v, artifact);
  Time ok = v.okEnd();
  for (const auto& e : v.Events) {
    if ((e.kind != "approved" && e.kind != "declined") || e.what != artifact || e.at < ok) continue;
    if (e.by.source == "daemon") continue;
    if (v.owner && e.by.login != v.owner->ownerAt(e.at).login) continue;
    if (!held || !(e.at < held->at)) held = e;
  }
  return held;
}

std::string declined(const Visit& v) {
  for (const auto& row : approvals()) {
    if (row.station != v.Station) continue;
    auto s = standing(v, row.artifact);
    if (s && s->kind == "declined") return std::string(row.artifact);
  }
  return "";
}

bool done(const Visit& v) {
  const Run* last = v.lastRun();
  if (last == nullptr) return false;
  if (last->outcomeText() != "ok" && !v.wentOn(*last)) return false;
  return declined(v).empty();
}

void countAnswers(const std::string& root, std::vector<Visit>& visits, const Idea& idea,
                  bool checkOwners, bool agentsCount) {
  std::string spec = agentsCount ? specOf(root, idea, visits) : "";
  auto owner = checkOwners ? std::make_shared<const Idea>(idea) : nullptr;
  for (auto& v : visits) {
    v.owner = owner;
    v.agent = agentsCount;
    v.spec = spec;
  }
}

std::string commandAt(const std::vector<Visit>& visits, std::string_view station,
                      std::string_view ideaStation, std::string_view lane) {
  if (station == "ship") return lane == "vexa" ? "/vexa:deploy" : "/vexa:ship";
  if (station == "implement") {
    bool any = std::any_of(visits.begin(), visits.end(), [](const Visit& v) { return v.Station == "implement"; });
    if (any && ideaStation != "implement") return "/vexa:converge";
    const Visit* v = latestAt(visits, "implement");
    if (v != nullptr && !v->Runs.empty() && v->Runs.front().command == "/vexa:converge") return "/vexa:converge";
    return "/vexa:implement";
  }
  const auto& cmds = stationCommands(station);
  return cmds.empty() ? "" : std::string(cmds.front());
}

std::optional<Next> next(const std::vector<Visit>& visits, std::string_view station,
                         const std::vector<std::string>& waitStations, bool running,
                         std::string_view lane, const NextFlags& flags) {
  if (flags.shipped) return std::nullopt;
  if (station == "implement" && flags.tasksOpen) return Next{"implement", "/vexa:implement"};
  const Visit* v = latestAt(visits, station);
  bool busy = running ||
              std::find(waitStations.begin(), waitStations.end(), station) != waitStations.end();
  std::string to(station);
  if (v != nullptr && done(*v) && !busy && station != "ship" &&
      !(station == "specify" && !flags.tasksLinked) && !(station == "discover" && flags.methodStep)) {
    int i = StationIndex(station);
    to = std::string(Stations()[static_cast<size_t>(i < 0 ? 0 : i + 1)]);
  }
  return Next{to, commandAt(visits, to, station, lane)};
}

std::optional<int64_t> cost(const std::vector<Visit>& visits) {
  int64_t micro = 0;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (!r.endedAt) continue;
      if (!r.usage || r.usage->source == "gateway-unknown") return std::nullopt;
      if (r.usage->costUsd) micro += standing_impl::Micro(*r.usage->costUsd);
    }
  }
  return standing_impl::MicroToCents(micro);
}

std::vector<std::string> unpriced(const std::vector<Visit>& visits) {
  std::set<std::string> names;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (!r.endedAt || !r.usage) continue;
      if (!r.usage->costUsd) {
        for (const auto& m : r.usage->models) names.insert(m.model);
      } else {
        names.insert(r.usage->unpricedModels.begin(), r.usage->unpricedModels.end());
      }
    }
  }
  return {names.begin(), names.end()};
}

int64_t knownCost(const std::vector<Visit>& visits, const std::map<std::string, double>* known) {
  int64_t micro = 0;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (!r.endedAt) continue;
      if (known != nullptr) {
        if (auto k = known->find(r.id); k != known->end()) {
          micro += standing_impl::Micro(k->second);
          continue;
        }
      }
      if (r.usage) micro += standing_impl::Micro(LimitCostUsd(&*r.usage));
    }
  }
  return standing_impl::MicroToCents(micro);
}

int64_t Cents(double usd) { return standing_impl::MicroToCents(standing_impl::Micro(usd)); }

int64_t days(Time start, Time end) {
  auto a = std::chrono::floor<std::chrono::days>(start);
  auto b = std::chrono::floor<std::chrono::days>(end);
  return std::max<int64_t>(0, (b - a).count());
}

}  // namespace vexa::record
