// The derived state of an idea, never stored: its line in the idea list (Summary) with its
// stations, the open run, the waits that hold it, its next step, and what the caller gathers
// from the project's discovery and specification records (Sources); with their JSON forms and
// the checks that read them (whether an idea may be written, or start a station, now).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/follow.h"
#include "internal/record/policy.h"
#include "internal/record/standing.h"
#include "internal/record/visits.h"

namespace vexa::record {

struct Running {
  std::string Station;
  int64_t Seq = 0;
  Run run;
};

struct Progress {
  int64_t done = 0;
  int64_t total = 0;
};

// The discovery method's steps, in order.
const std::vector<std::string>& Methods();
struct Method {
  std::optional<std::string> current;
  std::vector<std::string> done;
};

struct StationState {
  std::string station;
  std::string status;  // done, skipped, now, stale, later
  std::optional<Time> endedAt;
};

// Something an idea cannot get past without someone.
struct Wait {
  std::string id;
  std::string kind;
  std::string station;
  std::string who;
  std::string title;
  std::string detail;
  std::string ref;
  Time since{};
  std::optional<std::vector<std::string>> answers;  // always a list once resolved
  std::vector<QuestionOption> options;
};
void WriteWait(json::Writer& w, const Wait& wait);

// The idea's line in the idea list.
struct Summary {
  std::string id;
  std::string title;
  bool derived = false;
  store::Project project;
  Person owner;
  std::string topic;
  std::string spec;
  std::string lane;
  std::optional<double> limitUsd;
  std::string advance;
  std::optional<int64_t> costCents;  // none when the cost cannot be known
  int64_t days = 0;
  Time createdAt{};
  std::string at;
  std::string method;
  std::vector<StationState> stations;
  std::string state;  // needs, running, with, idle, paused, dropped, shipped, damaged
  std::string shippedAs;
  std::string withWho;
  std::string now;
  int64_t waitsOnYou = 0;
  std::optional<store::Paused> paused;
  std::optional<store::Dropped> dropped;
  std::string followUpOf;
  std::string splitFrom;
  std::string decisions;
  std::optional<int64_t> runLimitMinutes;
  std::optional<Time> runStartedAt;
  std::optional<store::IdeaSource> source;
  std::vector<std::string> unpricedModels;
  std::string followState;
  int64_t followWaitsOnYou = 0;
  std::string followWith;
  std::vector<std::string> notRecorded;
  std::string damaged;
  std::string view;

  // The follow state when set, else the state.
  const std::string& Listed() const { return followState.empty() ? state : followState; }
  std::string JSON() const;
  void Write(json::Writer& w) const;
};

struct Counts {
  int64_t inMotion = 0;
  int64_t needs = 0;
  int64_t running = 0;
  int64_t with = 0;
  int64_t shipped = 0;
};

struct Derived {
  Summary summary;
  std::optional<Idea> idea;
  std::string Words;
  std::vector<Visit> Visits;
  std::vector<Wait> Waits;
  std::optional<Running> running;
  std::optional<Next> next;
  std::optional<Progress> progress;
  std::optional<Method> method;
  std::vector<Event> IdeaEvents;
  std::optional<Follow> follow;
  bool followMine = false;
  std::string tasks;
  std::string spec;
  std::string declined;

  // The spec folder the derivation found for the idea; empty when none.
  const std::string& FoundSpec() const { return spec; }
};

struct List {
  std::optional<Person> viewer;
  std::vector<Summary> ideas;
  Counts counts;
  Counts viewCounts;
  DecisionsPolicy decisionsPolicy;
  std::vector<Derived> All;  // not serialised
  std::string JSON() const;
};

// What the caller gathers from the project's discovery and specification records.
struct Topic {
  std::string ID, Title, Owner;
  Time CreatedAt{};
};
struct Step {
  std::string Station;
  Time At{};
  std::string By, Artifact, Commit;
};
struct Build {
  std::string Command;
  Time StartedAt{}, EndedAt{};
  std::string Commit;
  std::vector<std::string> Tasks;
};
struct Spec {
  std::string ID, Title, Owner;
  std::vector<std::string> Topics;
  Time CreatedAt{};
  std::vector<Step> Steps;
  std::vector<Build> Builds;
};
struct Facts {
  std::vector<Wait> Waits;
  std::optional<Progress> progress;
  std::optional<Method> method;
  std::optional<std::string> Environment;
  std::string Unreachable;
};
struct Sources {
  std::vector<Topic> Topics;
  std::vector<Spec> Specs;
  std::map<std::string, Facts> facts;
  std::map<std::string, std::vector<std::string>> Components;
  std::optional<std::string> Environment;
  std::string Unreachable;
  bool Signed = false;
  bool Rehearsal = false;
};

// The arguments a station command gets by default for an idea.
std::string StationArgs(const Derived& d, std::string_view command);
// "<topic> research" without a method; "<topic> <current step, lower-cased>"; the topic alone
// when the method has no current step.
std::string DiscoverArgs(std::string_view topic, const std::optional<Method>& method);

// Why a derived idea may not be written now (paused allowed or not), or none.
Result<void> Writable(const Derived& d, bool pausedAllowed);
// Why the idea may not start `station` now: open questions before it, or a station sent back
// past that re-runs before it.
Result<void> Blocked(const Derived& d, std::string_view station);

}  // namespace vexa::record
