// Where an idea goes next once a run has ended: the station it goes on from, its next step
// from there, and whether it moves on by itself or stays with one plain sentence saying why.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/record/derive.h"
#include "internal/record/mocks.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace advance_impl {

// The Discover steps that have names of their own.
bool NamedStep(std::string_view word) { return word == "experience" || word == "mock"; }

// A wait on Discover is a sent-back mock that Discover must make again; any other is on a person.
bool OnDiscover(const Wait& w) { return w.who == "Discover"; }

bool AnyOnDiscover(const std::vector<Wait>& waits) {
  return std::any_of(waits.begin(), waits.end(), OnDiscover);
}

// The words of a run's arguments, split on any white space (a no-break space between a topic
// and its step separates them as well as a blank does).
std::vector<std::string> Words(std::string_view args) {
  std::string line = oneLine(args);
  if (line.empty()) return {};
  return text::Split(line, " ");
}

// The run of `runs` that ended last among those `pick` accepts; the later in the list on a tie.
template <typename Pick>
const Run* EndedLast(const std::vector<Run>& runs, Pick pick) {
  const Run* best = nullptr;
  for (const auto& r : runs) {
    if (!r.endedAt || !pick(r)) continue;
    if (best == nullptr || *r.endedAt >= *best->endedAt) best = &r;
  }
  return best;
}

}  // namespace advance_impl

bool analyzed(const Visit* v) {
  if (v == nullptr) return false;
  const Run* analysis = advance_impl::EndedLast(v->Runs, [](const Run& r) { return r.command == "/vexa:analyze"; });
  const Run* other = advance_impl::EndedLast(
      v->Runs, [](const Run& r) { return r.command != "/vexa:analyze" && r.outcomeText() == "ok"; });
  if (analysis == nullptr || analysis->outcomeText() != "ok") return false;
  return other == nullptr || *other->endedAt < *analysis->endedAt;
}

bool lastNotOK(const Visit* v) {
  if (v == nullptr) return false;
  const Run* r = v->lastEnded();
  return r != nullptr && r->outcomeText() != "ok";
}

bool convergedOK(const Visit* v) {
  if (v == nullptr) return false;
  const Run* r = v->lastRun();
  return r != nullptr && r->command == "/vexa:converge" && r->outcomeText() == "ok";
}

bool analysisOnly(const Visit* v, std::string_view command) {
  if (v == nullptr) return false;
  for (const auto& r : v->Runs) {
    if (!r.ended()) return false;
    if (r.command != "/vexa:analyze") return false;
  }
  return analyzed(v) && command != "/vexa:analyze";
}

std::string mockWaitTitles(const std::vector<Wait>& waits) {
  std::vector<std::string> titles;
  for (const auto& w : waits) {
    if (advance_impl::OnDiscover(w)) titles.push_back(w.title);
  }
  return text::Join(titles, "; ");
}

std::string GoesOnFrom(const Derived& d, std::string_view station, const Run* ended) {
  std::string s(station);
  if (station != "discover" || d.summary.at == "discover" || ended == nullptr) return s;
  auto words = advance_impl::Words(ended->args);
  if (words.size() != 2 || !advance_impl::NamedStep(words[1])) return s;
  const Visit* holder = nullptr;
  for (const auto& v : d.Visits) {
    if (std::any_of(v.Runs.begin(), v.Runs.end(), [&](const Run& r) { return r.id == ended->id; })) {
      holder = &v;
      break;
    }
  }
  if (holder == nullptr) return "";
  const Event* advanced = nullptr;
  for (const auto& e : holder->Events) {
    if (e.kind == "advanced" && e.ref == ended->id) {
      advanced = &e;
      break;
    }
  }
  // A named Discover step that a person started after the idea had left Discover leaves the
  // idea at its station.
  if (advanced == nullptr) return "";
  if (advance_impl::AnyOnDiscover(d.Waits)) return s;
  if (ended->outcomeText() != "ok") return s;
  return advanced->from.empty() ? d.summary.at : advanced->from;
}

std::optional<Next> afterAnalysis(std::optional<Next> n, const std::vector<Visit>& visits,
                                  std::string_view station) {
  if (n && n->command == "/vexa:analyze" && analyzed(latestAt(visits, station))) {
    return Next{n->station, "/vexa:review"};
  }
  return n;
}

std::optional<Next> nextFrom(const std::vector<Visit>& visits, std::string_view station,
                             const std::vector<Wait>& waits, bool running, std::string_view lane,
                             const NextFlags& flags) {
  std::vector<std::string> stations;
  stations.reserve(waits.size());
  for (const auto& w : waits) stations.push_back(w.station);
  auto n = afterAnalysis(next(visits, station, stations, running, lane, flags), visits, station);
  if (flags.shipped) return n;
  if (advance_impl::AnyOnDiscover(waits)) return Next{"discover", commandAt(visits, "discover", station, lane)};
  return n;
}

Result<Derived> From(const Derived& d, std::string_view station) {
  if (StationIndex(station) < 0) return store::Refuse(400, "", Sprintf("%q is not a station", station));
  Derived out = d;
  NextFlags flags;
  flags.shipped = d.summary.state == "shipped";
  flags.tasksOpen = !d.tasks.empty();
  flags.tasksLinked = d.tasks != "unlinked";
  flags.methodStep = d.method && d.method->current;
  out.next = nextFrom(d.Visits, station, d.Waits, d.running.has_value(), d.summary.lane, flags);
  return out;
}

Advanced Advance(const Derived& d, std::string_view station) {
  const Summary& s = d.summary;
  auto stay = [](std::string reason) { return Advanced{std::nullopt, std::move(reason)}; };
  if (s.state == "shipped" || !d.next) return stay("the idea has shipped");
  if (s.state == "dropped") return stay("the idea was dropped");
  if (s.state == "paused") return stay("the idea is paused");
  const Next& n = *d.next;
  if (s.advance != "continue") return stay("the idea steps: a person starts " + n.command);
  if (d.running) {
    return stay(Sprintf("%s is running at %s", d.running->run.command, Capitalised(d.running->Station)));
  }
  std::vector<const Wait*> onPeople;
  for (const auto& w : d.Waits) {
    if (!advance_impl::OnDiscover(w)) onPeople.push_back(&w);
  }
  if (!onPeople.empty()) {
    return stay(Sprintf("%d waiting on a person, first: %s", onPeople.size(), onPeople.front()->title));
  }
  if (s.limitUsd && AtLimit(knownCost(d.Visits, nullptr), *s.limitUsd)) {
    return stay("the idea's cost has reached its spending limit");
  }
  int from = StationIndex(station);
  if (!d.declined.empty() && StationIndex(s.at) >= from) {
    return stay(Sprintf("the %s was declined: a person runs %s again", d.declined, n.command));
  }
  const Visit* here = latestAt(d.Visits, station);
  if (lastNotOK(here)) return stay(Sprintf("%s's last run did not end ok", Capitalised(station)));
  bool onDiscover = advance_impl::AnyOnDiscover(d.Waits);
  if (station == "discover" && onDiscover) {
    return stay("Discover left a sent-back mock to make again: " + mockWaitTitles(d.Waits));
  }
  if (from >= StationIndex("specify") && d.FoundSpec().empty()) {
    return stay("the idea links no spec: a person runs /vexa:specify again, or links one");
  }
  if (!(n.station == "discover" && station != "discover" && onDiscover)) {
    bool methodStep = d.method && d.method->current;
    if (n.station == station && analysisOnly(here, n.command)) {
      // An analysis alone at this station lets the idea go on.
    } else if (n.station == "implement" && station == "implement" && d.tasks == "open" &&
               convergedOK(latestAt(d.Visits, "implement"))) {
      // A converge that ended ok lets the idea go on implementing the open tasks.
    } else if (station == "discover" && n.station == "discover" && methodStep) {
      return stay("Discover is not done: the topic's next step is " + *d.method->current);
    } else if (from >= StationIndex(n.station)) {
      return stay(Sprintf("%s is not done: its last run did not end ok", Capitalised(station)));
    }
  }
  if (n.station == "ship") return stay("a person starts " + n.command);
  for (const auto& st : s.stations) {
    if (st.station == n.station && st.status == "stale") {
      return stay(Sprintf("%s is stale after a send-back; a person starts it", Capitalised(n.station)));
    }
  }
  if (auto blocked = Blocked(d, n.station); !blocked.ok()) {
    const store::RecordError* r = store::AsRecordError(blocked.error());
    return stay(r != nullptr ? r->Msg : blocked.error().message());
  }
  return Advanced{n, "the idea continues to " + n.command};
}

}  // namespace vexa::record
