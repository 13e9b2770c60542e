// Visits and runs made in memory, for tests of the judgements on them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/record/tests/store_fixture.h"
#include "internal/record/visits.h"

namespace vexa::record::testing_support {

inline Visit MakeVisit(const std::string& station, int seq, std::vector<Run> runs, std::vector<Event> events = {}) {
  Visit v;
  v.Idea = "i";
  v.Station = station;
  v.Seq = seq;
  v.Runs = std::move(runs);
  v.Events = std::move(events);
  return v;
}

// A run; a null end or outcome leaves it open or without one.
inline Run MakeRun(const std::string& id, const std::string& cmd, const char* start, const char* end,
                   const char* outcome) {
  Run r;
  r.id = id;
  r.command = cmd;
  r.startedAt = store::testing_support::At(start);
  if (end != nullptr) r.endedAt = store::testing_support::At(end);
  if (outcome != nullptr) r.outcome = outcome;
  return r;
}

inline Event MakeEvent(const char* kind, const char* what, const char* at, const Person& by) {
  Event e;
  e.kind = kind;
  e.what = what;
  e.at = store::testing_support::At(at);
  e.by = by;
  return e;
}

}  // namespace vexa::record::testing_support
