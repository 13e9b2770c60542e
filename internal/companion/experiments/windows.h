// What the measurement of an experiment keeps beside its record: the latest readings of its
// measuring windows (windows.json) and the grades given to its exchanges (scores.jsonl).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/experiments/experiment.h"

namespace vexa::companion::experiments {

// The candidate's change on one measure, and the worst change among regions.
struct Reading {
  std::optional<double> value, worst;
  std::optional<Segment> worstSegment;
};

struct Spend {
  double cost = 0, projected = 0, budget = 0;
};

// One 15-minute window of one arm in one region.
struct WindowPoint {
  Time from{}, to{};
  std::string arm, segment;
  int64_t calls = 0, errors = 0;
  double cost = 0;
  std::optional<double> p95;
  int64_t graded = 0;
  std::optional<double> quality;
};

struct Windows {
  std::string sample;
  std::map<std::string, Reading> values;  // by limit key
  experiments::Spend spend;
  int64_t graded = 0, stepGraded = 0;
  std::vector<WindowPoint> series;  // left out of the JSON when empty
  std::string judge;                // left out when empty
  bool judgeChanged = false;        // left out when false
};

// One grade of one exchange. Holds no prompt or answer text.
struct Score {
  std::string exchange, conversation, arm, region, model;
  double score = 0;
  std::string judge;
  Time at{};
};

Result<std::string> WindowsJSON(const Windows& w, int indent = 0);
Result<Windows> ParseWindows(std::string_view text);
std::string ScoreJSON(const Score& s);
Result<Score> ParseScore(std::string_view line);

}  // namespace vexa::companion::experiments
