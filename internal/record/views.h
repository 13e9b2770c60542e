// The two read-only views of one idea that the console shows, built from a derived idea the
// caller already holds: the detail (each station's status, command, times, outputs, approval,
// waits and running run, the components shared with other ideas in flight, the release lane)
// and the record (one card per visit with usage totals); and the run that last ended at a
// station. Nothing here reads a file or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/record/derived.h"
#include "internal/record/plans.h"
#include "internal/record/policy.h"
#include "internal/record/standing.h"
#include "internal/record/visits.h"

namespace vexa::record {

// A station's approval; `state` is "approved", "open" or none.
struct Approval {
  bool required = true;
  std::optional<std::string> state;
  std::optional<Time> at;
  std::optional<Person> by;
  std::optional<std::string> decision;
};

// The run open at a station. Its activity is the caller's to fill in, as encoded JSON.
struct RunningRun {
  std::string run;
  std::string command;
  std::string args;
  Time startedAt{};
  std::optional<std::string> activityJSON;
};

struct VerdictCounts {
  std::string verdict;
  int64_t met = 0;
  int64_t waiting = 0;
  int64_t notRun = 0;
  int64_t failed = 0;
};

struct StationDetail {
  std::string station;
  std::string status;
  std::string command;
  std::optional<Time> startedAt;
  std::optional<Time> endedAt;
  std::vector<Output> outputs;
  std::optional<Approval> approval;
  std::vector<Wait> waits;
  std::optional<RunningRun> running;
  std::optional<Method> method;
  std::optional<Progress> progress;
  std::optional<VerdictCounts> exitConditions;
};

// A component this idea's specification shares with another idea in flight.
struct SharedComponent {
  std::string component;
  std::string idea;
  std::string title;
  std::string at;
};

struct LaneStep {
  std::string key;
  std::string title;
  std::string detail;
  std::string status;  // done, now, later
  bool rehearsal = false;
};
struct LaneView {
  std::string lane;
  std::string name;
  std::vector<LaneStep> steps;
};

struct Detail {
  Summary idea;
  std::string words;
  std::vector<StationDetail> stations;  // always nine
  std::optional<Next> next;
  std::vector<SharedComponent> sharedComponents;
  std::optional<LaneView> lane;
  DecisionsPolicy decisionsPolicy;
  std::vector<AgentDecision> agentDecisions;

  void Write(json::Writer& w) const;
  std::string JSON() const;
};

// The detail view of `d`; `list` (none allowed) is the project's idea list, `project` the
// project's name as the caller shows it.
Detail DetailOf(const Derived& d, const List* list, std::string_view project, const Sources& sources);

// Usage of an idea's ended runs.
struct Totals {
  int64_t runs = 0;
  int64_t tokens = 0;
  int64_t requests = 0;
  int64_t toolCalls = 0;
  int64_t filesChanged = 0;
  int64_t runSeconds = 0;
};

struct Card {
  int64_t seq = 0;
  std::string station;
  bool superseded = false;
  bool stale = false;
  bool reconstructed = false;
  std::optional<Time> startedAt;
  std::optional<Time> endedAt;
  Receipt receipt;
  std::vector<Event> events;
  std::vector<RunThread> threads;
};

struct Record {
  std::string idea;
  Time startedAt{};
  int64_t days = 0;
  std::optional<int64_t> costCents;  // none when the cost cannot be known
  Totals totals;
  std::vector<Card> cards;

  void Write(json::Writer& w) const;
  std::string JSON() const;
};

// The record view of `d`: a card per visit, oldest first, and the totals of its ended runs.
Record Of(const Derived& d);

// The run that ended last in the latest unsuperseded visit of `station` (the later one of runs
// that ended together); none when there is no such visit, it has no runs, or a run is open.
std::optional<Run> LastEnded(const Derived& d, std::string_view station);

}  // namespace vexa::record
