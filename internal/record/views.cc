// The detail and record views of one idea and their JSON forms.
#include "internal/record/views.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "internal/base/format.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/follow.h"
#include "internal/record/runs.h"
#include "internal/record/store/codec_detail.h"

namespace vexa::record {
namespace views_impl {

namespace c = store::codec;

struct LaneRow {
  std::string_view key;
  std::string_view title;
  std::string_view detail;
};
struct LaneTable {
  std::string_view lane;
  std::string_view name;
  std::array<LaneRow, 4> steps;
};

const LaneTable* laneSteps(std::string_view lane) {
  static const std::array<LaneTable, 2> kLanes = {{
      {"vexa",
       "Deploy to Vexa",
       {{{"conform", "Ready to ship", "Every exit condition met"},
         {"platform", "Control bundle signed", "The Vexa platform signs the bundle this release ships under"},
         {"deploy", "Deployed to production", "Vexa, project"},
         {"live", "Serving traffic", "Verify \u203a Activity follows it"}}}},
      {"internal",
       "Commit to internal systems",
       {{{"conform", "Ready to ship", "Every exit condition met"},
         {"platform", "Control bundle signed", "The Vexa platform signs the bundle this release ships under"},
         {"commit", "Committed to internal Git", "Internal Git"},
         {"handed-over", "Internal CI/CD continues", "Outside Vexa"}}}},
  }};
  for (const auto& t : kLanes) {
    if (t.lane == lane) return &t;
  }
  return nullptr;
}

// Whether the ship made a commit: the first run of the ship visit that spans its first
// "shipped" event started at another commit than the one the event records.
bool shipCommitted(const std::vector<Visit>& visits) {
  const Visit* ship = shipVisit(visits);
  if (ship == nullptr || ship->Superseded()) return false;
  const Event* shipped = nullptr;
  for (const auto& e : ship->Events) {
    if (e.kind == "shipped") {
      shipped = &e;
      break;
    }
  }
  if (shipped == nullptr) return false;
  for (const auto& r : ship->Runs) {
    bool spans = !(r.startedAt > shipped->at) && (!r.endedAt || !(*r.endedAt < shipped->at));
    if (!spans) continue;
    return !r.commitStart.empty() && !shipped->ref.empty() && r.commitStart != shipped->ref;
  }
  return false;
}

bool laneEvidence(std::string_view key, const Derived& d, const Sources& sources) {
  if (key == "platform") return sources.Signed;
  if (key == "commit") return shipCommitted(d.Visits);
  if (key == "deploy" || key == "live" || key == "handed-over") return !d.summary.shippedAs.empty();
  if (key == "conform") {
    const Visit* v = latestAt(d.Visits, "conform");
    return v != nullptr && v->Exit && v->Exit->verdict == "READY_TO_SHIP";
  }
  return false;
}

std::optional<LaneView> laneView(const Derived& d, int position, std::string_view project, const Sources& sources) {
  const LaneTable* table = laneSteps(d.summary.lane);
  if (table == nullptr) return std::nullopt;
  bool shipped = !d.summary.shippedAs.empty();
  bool nowTaken = false;
  LaneView view{d.summary.lane, std::string(table->name), {}};
  for (const auto& row : table->steps) {
    LaneStep step{std::string(row.key), std::string(row.title), std::string(row.detail), "later", false};
    if (laneEvidence(row.key, d, sources)) {
      step.status = "done";
    } else if (!shipped && !nowTaken && position >= StationIndex("conform")) {
      step.status = "now";
      nowTaken = true;
    }
    if (row.key == "deploy") step.detail += " " + std::string(project);
    step.rehearsal = row.key == "platform" && step.status == "done" && sources.Rehearsal;
    view.steps.push_back(std::move(step));
  }
  return view;
}

std::vector<SharedComponent> shared(const Derived& d, const List* list, const Sources& sources) {
  std::vector<SharedComponent> out;
  auto mine = sources.Components.find(d.summary.spec);
  if (list == nullptr || d.summary.spec.empty() || mine == sources.Components.end()) return out;
  for (const auto& other : list->All) {
    const Summary& s = other.summary;
    if (s.id == d.summary.id || s.state == "shipped" || s.state == "dropped" || s.spec.empty()) continue;
    auto theirs = sources.Components.find(s.spec);
    if (theirs == sources.Components.end()) continue;
    std::set<std::string> set(theirs->second.begin(), theirs->second.end());
    for (const auto& component : mine->second) {
      if (set.count(component) != 0) out.push_back({component, s.id, s.title, s.at});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const SharedComponent& a, const SharedComponent& b) {
    if (a.component != b.component) return a.component < b.component;
    return a.idea < b.idea;
  });
  return out;
}

std::string stationCommand(const Derived& d, std::string_view station) {
  if (station == "implement" || station == "ship") return commandAt(d.Visits, station, d.summary.at, d.summary.lane);
  const Visit* v = latestAt(d.Visits, station);
  if (v != nullptr && !v->Runs.empty()) return v->Runs.back().command;
  const auto& commands = stationCommands(station);
  return commands.empty() ? "" : std::string(commands.front());
}

Approval approvalOf(const Visit* v, std::string_view kind, bool atOrPast) {
  Approval a;
  if (v != nullptr && v->Reconstructed) a.required = false;
  std::optional<Event> stands = v != nullptr ? standing(*v, kind) : std::nullopt;
  if (stands && stands->kind == "approved") {
    a.state = "approved";
    a.at = stands->at;
    a.by = stands->by;
    if (stands->by.source == "agent" && !stands->ref.empty()) a.decision = stands->ref;
    return a;
  }
  if (atOrPast) a.state = "open";
  return a;
}

std::optional<Time> firstStart(const Visit& v) {
  if (v.Runs.empty() || v.Runs.front().startedAt == Time{}) return std::nullopt;
  return v.Runs.front().startedAt;
}

void WriteTime(json::Writer& w, const char* key, Time t) { w.Key(key).String(store::codec::TimeText(t)); }

void WriteOutputs(json::Writer& w, const std::vector<Output>& outputs) {
  w.Key("outputs").BeginArray();
  for (const auto& o : outputs) w.BeginObject().Key("path").String(o.path).Key("commit").String(o.commit).EndObject();
  w.EndArray();
}

void WriteApproval(json::Writer& w, const std::optional<Approval>& a) {
  w.Key("approval");
  if (!a) {
    w.Null();
    return;
  }
  w.BeginObject().Key("required").Bool(a->required);
  c::WriteOptionalText(w, "state", a->state);
  c::WriteOptionalTime(w, "at", a->at);
  w.Key("by");
  if (a->by) {
    c::WritePerson(w, *a->by);
  } else {
    w.Null();
  }
  c::WriteOptionalText(w, "decision", a->decision);
  w.EndObject();
}

void WriteRunning(json::Writer& w, const std::optional<RunningRun>& r) {
  w.Key("running");
  if (!r) {
    w.Null();
    return;
  }
  w.BeginObject().Key("run").String(r->run).Key("command").String(r->command).Key("args").String(r->args);
  WriteTime(w, "startedAt", r->startedAt);
  w.Key("activity");
  if (r->activityJSON) {
    w.Raw(*r->activityJSON);
  } else {
    w.Null();
  }
  w.EndObject();
}

void WriteMethod(json::Writer& w, const std::optional<Method>& m) {
  w.Key("method");
  if (!m) {
    w.Null();
    return;
  }
  w.BeginObject();
  c::WriteOptionalText(w, "current", m->current);
  c::WriteStrings(w, "done", m->done);
  w.EndObject();
}

void WriteProgress(json::Writer& w, const std::optional<Progress>& p) {
  w.Key("progress");
  if (p) {
    w.BeginObject().Key("done").Int(p->done).Key("total").Int(p->total).EndObject();
  } else {
    w.Null();
  }
}

void WriteStation(json::Writer& w, const StationDetail& s) {
  w.BeginObject().Key("station").String(s.station).Key("status").String(s.status);
  w.Key("command").String(s.command);
  c::WriteOptionalTime(w, "startedAt", s.startedAt);
  c::WriteOptionalTime(w, "endedAt", s.endedAt);
  WriteOutputs(w, s.outputs);
  WriteApproval(w, s.approval);
  w.Key("waits").BeginArray();
  for (const auto& x : s.waits) WriteWait(w, x);
  w.EndArray();
  WriteRunning(w, s.running);
  WriteMethod(w, s.method);
  WriteProgress(w, s.progress);
  w.Key("exitConditions");
  if (s.exitConditions) {
    const VerdictCounts& e = *s.exitConditions;
    w.BeginObject().Key("verdict").String(e.verdict).Key("met").Int(e.met).Key("waiting").Int(e.waiting);
    w.Key("notRun").Int(e.notRun).Key("failed").Int(e.failed).EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

void WriteLane(json::Writer& w, const std::optional<LaneView>& lane) {
  w.Key("lane");
  if (!lane) {
    w.Null();
    return;
  }
  w.BeginObject().Key("lane").String(lane->lane).Key("name").String(lane->name).Key("steps").BeginArray();
  for (const auto& s : lane->steps) {
    w.BeginObject().Key("key").String(s.key).Key("title").String(s.title).Key("detail").String(s.detail);
    w.Key("status").String(s.status);
    if (s.rehearsal) w.Key("rehearsal").Bool(true);
    w.EndObject();
  }
  w.EndArray().EndObject();
}

// A run as the record view shows it: without the stored keys this program does not know.
void WriteRun(json::Writer& w, const Run& r) {
  const Run* shown = &r;
  Run known;
  if (!r.extra.empty()) {
    known = r;
    known.extra.clear();
    shown = &known;
  }
  auto text = encodeRun(*shown, nullptr);
  if (!text.ok()) {
    w.SetError(text.error());
    return;
  }
  w.Raw(*text);
}

void WriteReceipt(json::Writer& w, const Receipt& r) {
  w.BeginObject().Key("schema").String(r.Schema).Key("idea").String(r.Idea).Key("station").String(r.Station);
  w.Key("seq").Int(r.Seq).Key("reconstructed").Bool(r.Reconstructed).Key("runs").BeginArray();
  for (const auto& run : r.Runs) WriteRun(w, run);
  w.EndArray().Key("exitConditions");
  if (r.Exit) {
    WriteExitConditions(w, *r.Exit);
  } else {
    w.Null();
  }
  w.EndObject();
}

void WriteCard(json::Writer& w, const Card& card) {
  w.BeginObject().Key("seq").Int(card.seq).Key("station").String(card.station);
  w.Key("superseded").Bool(card.superseded).Key("stale").Bool(card.stale);
  w.Key("reconstructed").Bool(card.reconstructed);
  c::WriteOptionalTime(w, "startedAt", card.startedAt);
  c::WriteOptionalTime(w, "endedAt", card.endedAt);
  w.Key("receipt");
  WriteReceipt(w, card.receipt);
  w.Key("events").BeginArray();
  for (const auto& e : card.events) {
    auto text = store::encodeEvent(e);
    if (!text.ok()) {
      w.SetError(text.error());
      return;
    }
    w.Raw(*text);
  }
  w.EndArray().Key("threads").BeginArray();
  for (const auto& t : card.threads) w.Raw(t.JSON());
  w.EndArray().EndObject();
}

// Adds a run's usage to the totals when the run has ended with a usage whose cost is known.
void Count(Totals& t, const Run& r) {
  if (!r.endedAt || !r.usage || r.usage->source == "gateway-unknown") return;
  t.runs++;
  t.requests += r.usage->requests;
  t.toolCalls += r.usage->toolCalls;
  for (const auto& m : r.usage->models) {
    t.tokens += m.inputTokens + m.outputTokens + m.cacheReadTokens + m.cacheWriteTokens;
  }
  if (r.filesChanged) t.filesChanged += r.filesChanged->count;
  t.runSeconds += std::chrono::duration_cast<std::chrono::seconds>(*r.endedAt - r.startedAt).count();
}

}  // namespace views_impl

Detail DetailOf(const Derived& d, const List* list, std::string_view project, const Sources& sources) {
  using namespace views_impl;
  int position = StationIndex(d.summary.at);
  bool shipped = !d.summary.shippedAs.empty();
  Detail out;
  out.idea = d.summary;
  out.words = d.Words;
  out.next = d.next;
  out.sharedComponents = shared(d, list, sources);
  out.agentDecisions = AgentDecisions(d);
  if (list != nullptr) {
    out.decisionsPolicy = list->decisionsPolicy;
  } else {
    out.decisionsPolicy = DecisionsPolicy{.agent = false};
  }
  const auto& stations = Stations();
  for (size_t j = 0; j < stations.size(); ++j) {
    std::string station(stations[j]);
    bool atOrPast = static_cast<int>(j) <= position;
    StationDetail s;
    s.station = station;
    if (j < d.summary.stations.size()) s.status = d.summary.stations[j].status;
    s.command = stationCommand(d, station);
    const Visit* v = latestAt(d.Visits, station);
    if (v != nullptr) {
      s.startedAt = firstStart(*v);
      if (station != d.summary.at || shipped) s.endedAt = v->endedAt();
      std::vector<Output> all;
      for (const auto& r : v->Runs) all.insert(all.end(), r.outputs.begin(), r.outputs.end());
      s.outputs = onePerPath(all);
      if (station == "conform" && v->Exit) {
        const ExitConditions& e = *v->Exit;
        s.exitConditions = VerdictCounts{e.verdict, e.met, e.waiting, e.notRun, e.failed};
      }
    }
    for (const auto& row : approvals()) {
      if (row.station == station) s.approval = approvalOf(v, row.artifact, atOrPast);
    }
    for (const auto& w : d.Waits) {
      if (w.station == station) s.waits.push_back(w);
    }
    if (d.running && d.running->Station == station) {
      const Run& r = d.running->run;
      s.running = RunningRun{r.id, r.command, r.args, r.startedAt, std::nullopt};
    }
    if (station == "discover") s.method = d.method;
    if (station == "implement" && atOrPast) s.progress = d.progress;
    out.stations.push_back(std::move(s));
  }
  out.lane = laneView(d, position, project, sources);
  return out;
}

void Detail::Write(json::Writer& w) const {
  using namespace views_impl;
  w.BeginObject().Key("idea");
  idea.Write(w);
  w.Key("words").String(words).Key("stations").BeginArray();
  for (const auto& s : stations) WriteStation(w, s);
  w.EndArray().Key("next");
  if (next) {
    w.BeginObject().Key("station").String(next->station).Key("command").String(next->command).EndObject();
  } else {
    w.Null();
  }
  w.Key("sharedComponents").BeginArray();
  for (const auto& s : sharedComponents) {
    w.BeginObject().Key("component").String(s.component).Key("idea").String(s.idea);
    w.Key("title").String(s.title).Key("at").String(s.at).EndObject();
  }
  w.EndArray();
  WriteLane(w, lane);
  w.Key("decisionsPolicy").Raw(decisionsPolicy.JSON());
  w.Key("agentDecisions").BeginArray();
  for (const auto& a : agentDecisions) w.Raw(AgentDecisionJSON(a));
  w.EndArray().EndObject();
}

std::string Detail::JSON() const {
  json::Writer w;
  Write(w);
  return w.Finish().value_or("{}");
}

Record Of(const Derived& d) {
  using namespace views_impl;
  Record out;
  out.idea = d.summary.id;
  out.startedAt = d.summary.createdAt;
  out.days = d.summary.days;
  out.costCents = d.summary.costCents;
  std::set<std::string> stale;
  for (const auto& s : d.summary.stations) {
    if (s.status == "stale") stale.insert(s.station);
  }
  const Visit* open = d.summary.shippedAs.empty() ? latestAt(d.Visits, d.summary.at) : nullptr;
  for (const auto& v : d.Visits) {
    Card card;
    card.seq = v.Seq;
    card.station = v.Station;
    card.superseded = v.Superseded();
    card.stale = stale.count(v.Station) != 0;
    card.reconstructed = v.Reconstructed;
    card.startedAt = firstStart(v);
    if (open == nullptr || open->Seq != v.Seq) card.endedAt = v.endedAt();
    card.receipt = static_cast<const Receipt&>(v);
    card.events = v.Events;
    card.threads = runThreads(v.Events, "");
    for (const auto& r : v.Runs) Count(out.totals, r);
    out.cards.push_back(std::move(card));
  }
  return out;
}

void Record::Write(json::Writer& w) const {
  w.BeginObject().Key("idea").String(idea);
  views_impl::WriteTime(w, "startedAt", startedAt);
  w.Key("days").Int(days).Key("costUsd");
  if (costCents) {
    w.Double(static_cast<double>(*costCents) / 100.0);
  } else {
    w.Null();
  }
  w.Key("totals")
      .BeginObject()
      .Key("runs").Int(totals.runs)
      .Key("tokens").Int(totals.tokens)
      .Key("requests").Int(totals.requests)
      .Key("toolCalls").Int(totals.toolCalls)
      .Key("filesChanged").Int(totals.filesChanged)
      .Key("runSeconds").Int(totals.runSeconds)
      .EndObject();
  w.Key("cards").BeginArray();
  for (const auto& card : cards) views_impl::WriteCard(w, card);
  w.EndArray().EndObject();
}

std::string Record::JSON() const {
  json::Writer w;
  Write(w);
  return w.Finish().value_or("{}");
}

std::optional<Run> LastEnded(const Derived& d, std::string_view station) {
  const Visit* v = latestAt(d.Visits, station);
  if (v == nullptr) return std::nullopt;
  const Run* r = v->lastEnded();
  if (r == nullptr) return std::nullopt;
  return *r;
}

}  // namespace vexa::record
