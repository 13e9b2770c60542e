// The watch over a running probe's requests: counts by status class, the signals a run of
// failures raises, the quiet time, the signal a finished probe's counters raise, and the
// gate that bounds the load a whole run puts on the system under study.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/observation.h"
#include "internal/discovery/model/probe.h"
#include "internal/discovery/runlog/events.h"

namespace vexa::discovery::run {

struct LiveSignal {
  std::string rule;
  std::string mode;
  std::string message;
};

// One running probe's counts, shared by its request tasks and its monitor.
class ProbeCounts {
 public:
  explicit ProbeCounts(std::set<int64_t> expect);
  // Counts one request and returns the signals it raises (each rule at most once).
  std::vector<LiveSignal> observe(const model::Observation& o);
  void touch();
  // How long since the last request (or the start).
  std::chrono::nanoseconds QuietFor() const;
  runlog::StatusCounts Status() const;

  std::atomic<int64_t> requests{0};
  std::atomic<int64_t> status[5] = {};
  std::atomic<int64_t> lastSeen{0};

 private:
  std::mutex mu_;
  int64_t observed_ = 0;
  int64_t streak_ = 0;
  std::string key_;
  bool uniform_ = true;
  std::set<std::string> fired_;
  std::set<int64_t> expect_;
};

// The signal a successful probe's counters raise at its end, if any.
std::optional<LiveSignal> finishSignal(const model::ProbeResult* value, const model::Probe& probe);

// At most `slots` requests in flight across a run and `rate` started per second (burst
// `rate`), the bucket full at the start.
class HostLimit {
 public:
  HostLimit(int slots, int rate);
  // Waits for a slot and a token; the returned function frees the slot.
  Result<std::function<void()>> gate(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
  double tokens_;
  const double rate_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vexa::discovery::run
