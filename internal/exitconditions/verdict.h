// The ship verdict: whether a list of resolved conditions lets the work ship at a target, why
// not, and what to do next.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/exitconditions/resolved.h"

namespace vexa::exitconditions {

using State = std::string;
inline constexpr std::string_view kReadyToShip = "READY_TO_SHIP";
inline constexpr std::string_view kNotReady = "NOT_READY";

struct Verdict {
  State state;
  ShipTier tier;
  int green = 0;
  int red = 0;
  int open = 0;
  int stale = 0;
  int applicable = 0;
  int needsAction = 0;
  int blocked = 0;
  int authorBlockers = 0;
  std::string next;
  std::string why;

  // Three lines: state and counts, why, next.
  std::string Line() const;
};

// Judges the applicable conditions within `target` (release when not a valid tier); waivers are
// judged at `now`.
Verdict Assess(const std::vector<ResolvedCondition>& conditions, std::string_view target,
               std::chrono::system_clock::time_point now);

// The reason of a NOT_READY verdict.
std::string NotReadyMessage(const Verdict& v);

}  // namespace vexa::exitconditions
