// The experiment record and what moves it: the stage, hold and run records, the actions an
// owner or the monitor asks for, the facts measured before a step and the effects a step asks
// its caller to carry out. Small value types only; their JSON forms live in record_json.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::companion::experiments {

using Time = std::chrono::system_clock::time_point;

// A request header and its value. Both empty is the zero segment: no segment at all.
struct Segment {
  std::string header, value;
  bool Zero() const { return header.empty() && value.empty(); }
  bool operator==(const Segment&) const = default;
};

struct Technique {
  std::string id, name;
  int64_t version = 0;
};

struct Scope {
  std::string useCase;
  std::optional<Segment> segment;
  std::vector<Segment> excluded;
};

struct Baseline {
  std::string model;
  int64_t policyVersion = 0;
};

struct Candidate {
  std::string model;
};

struct Judge {
  std::string id;
  int64_t version = 0;
};

struct Limit {
  std::string key, side;
  double value = 0;
  std::string unit;
};

struct StageRecord {
  std::string stage;
  Time from{};
  std::optional<Time> to;
  int64_t calls = 0;
  double cost = 0;
  std::string ended;
  bool skipped = false;
};

struct HoldRecord {
  Time at{};
  std::string limit;
  std::optional<Segment> segment;
  double value = 0;
  std::string choice;
  std::optional<std::string> resolution;
};

struct PolicyVersions {
  std::optional<int64_t> before, promoted;
};

struct Origin {
  std::string page, ref;
};

struct ShareAt {
  Time at{};
  double share = 0;
};

// The run state kept beside the record.
struct Run {
  int64_t step = 0;
  bool frozen = false;
  std::vector<ShareAt> steps;
  int64_t seq = 0;
  std::string ended;
};

struct Experiment {
  std::string id, title;
  Technique technique;
  Scope scope;
  Baseline baseline;
  Candidate candidate;
  Judge judge;
  std::vector<Limit> limits;
  std::optional<std::string> breach;
  std::string advance;
  std::vector<double> ramp;
  double shadowShare = 0;
  int64_t minSample = 0;
  double budget = 0;
  int64_t watchDays = 0;
  bool direct = false;
  std::string stage, state;
  std::vector<StageRecord> stages;
  std::vector<HoldRecord> holds;
  PolicyVersions policyVersions;
  std::optional<std::string> changeId, supersededBy;
  std::optional<Origin> origin;
  std::optional<Time> closesAt;
  Time created{}, updated{};

  experiments::Run run;  // not part of the record's own JSON form

  // Closed, superseded or rolled back: nothing changes it any more.
  bool Ended() const;
};

// A crossed limit as the monitor reports it; no segments means the scope as a whole.
struct Crossing {
  std::string Limit;
  double Value = 0;
  std::vector<Segment> Segments;
};

// One change the caller of Step carries out.
struct Effect {
  std::string kind;
  int64_t seq = 0;
  std::string experiment;
  double share = 0;                // left out of the JSON when zero
  std::optional<int64_t> version;  // left out when absent
  std::optional<Segment> segment;  // left out when absent
  std::string reason;              // left out when empty
  Time at{};
};

struct Action {
  std::string Name;
  bool Confirm = false;
  std::string Reason;
  std::optional<experiments::Segment> Segment;
  bool Automatic = false;
  std::optional<experiments::Crossing> Crossing;
  std::string By;
};

struct StepFacts {
  bool NeedsMet = false;
  bool Captured = false;
  double Projected = 0;
  int64_t Graded = 0;
  int64_t StepGraded = 0;
  bool LimitsHold = false;
};

// One line of an experiment's event log.
struct Event {
  int64_t seq = 0;
  Time at{};
  std::string action, reason, state, stage;
  std::vector<std::string> effects;
};

// A refused action: callers tell it from their own failures (the API answers 409 with the
// message alone).
struct GuardError : ErrorDetail {
  std::string Msg;
  explicit GuardError(std::string msg) : Msg(std::move(msg)) {}
};
Error Refusal(std::string msg);
// The refusal `err` carries, or null when it is another failure.
const GuardError* AsGuard(const Error& err);

inline constexpr ErrorId kErrNotFound{"no such experiment"};
inline constexpr ErrorId kErrNotRead{"not read by this release"};

// JSON forms. Records and events are written with the program's JSON writer; `indent` 0 is
// one line.
std::string EffectJSON(const Effect& e);
std::string EventJSON(const Event& e);
// The stored document of an experiment: {"experiment": ..., "run": ...}.
Result<std::string> SavedJSON(const Experiment& x, int indent);
// Reads the stored document back; the run is taken from its "run" member (empty when absent).
Result<Experiment> ParseSaved(std::string_view text);
// The record alone, as views and answers show it.
Result<std::string> ExperimentJSON(const Experiment& x, int indent);

}  // namespace vexa::companion::experiments
