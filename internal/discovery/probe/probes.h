// The behavioural probes over HTTP and their result records: repetition, sequence,
// concurrency, ordering, comparison with a rebuild, timing, the clock, withdrawn dependencies,
// test coverage of the routes, the harness's own checker, value distribution and the
// stream-cut proxy. Each sends GET requests through a Target and never fails because the system
// failed: a failed request is an observation like any other.
//
// Result records are written as JSON objects with lower-case members joined by underscores,
// durations as whole nanoseconds in members ending in "_ns", lists left out when empty unless
// said otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/observation.h"
#include "internal/discovery/model/rule.h"
#include "internal/discovery/probe/target.h"
#include "internal/httpx/http.h"

namespace vexa::discovery::probe {

// --- Repetition, sequence, concurrency, ordering, comparison and timing ---

struct DeterminismResult : model::ProbeResult {
  int64_t checked = 0;                    // paths whose first answer came without error
  std::vector<std::string> nondeterministic;  // answer changed on a repeat; sorted
  std::vector<std::string> unreachable;       // first request failed; in the order given
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

struct SequenceResult : model::ProbeResult {
  int64_t checked = 0;
  std::vector<std::string> state_carried;  // answer changed after the other paths; sorted
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

struct ConcurrencyResult : model::ProbeResult {
  int64_t checked = 0;                // every path tried
  std::vector<std::string> diverged;  // simultaneous answers disagreed; sorted
  std::vector<std::string> failed;    // one of the simultaneous requests failed; sorted
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

struct OrderingResult : model::ProbeResult {
  int64_t checked = 0;  // answered without error in order and in reverse order
  std::vector<std::string> order_dependent;  // sorted
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// One disagreement between the source system and its rebuild (JSON: path, source, rebuild).
struct AnswerDiff {
  std::string path;
  std::string source;   // describe of the source's answer
  std::string rebuild;  // describe of the rebuild's answer
  bool operator==(const AnswerDiff&) const = default;
};

// The answers probe's result, and the stream-cut probe's.
struct AnswersResult : model::ProbeResult {
  int64_t compared = 0;
  int64_t agreed = 0;
  std::vector<AnswerDiff> differences;  // in the order met
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

struct TimingResult : model::ProbeResult {
  std::string path;
  int64_t samples = 0;         // requests in the path's last timed batch
  int64_t per_request_ns = 0;  // the path's time per request
  int64_t floor_ns = 0;        // the harness's own time per request
  bool above_floor = false;    // the floor is above 0 and the path takes more than twice it
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// The path the timing probe measures its floor on: one no system serves on purpose.
inline constexpr std::string_view kFloorPath = "/__discovery_floor_probe__";

// Requests each path, then repeats it up to `count` - 1 times (count below 2 counts as 2),
// stopping at the first answer not the same as the first.
DeterminismResult Determinism(const Target& t, const std::vector<std::string>& paths, int count);
// Requests every path, every path again, and then each path that first answered a third time,
// comparing the first and the third answer.
SequenceResult Sequence(const Target& t, const std::vector<std::string>& paths);
// Sends `count` requests of each path at once (count below 2 counts as 2), one thread each.
ConcurrencyResult Concurrency(const Target& t, const std::vector<std::string>& paths, int count);
// Requests the paths in order and in reverse order and compares each path's two answers.
OrderingResult Ordering(const Target& t, const std::vector<std::string>& paths);
// Requests each path from the source and then from the rebuild and compares the answers.
AnswersResult Answers(const Target& source, const Target& rebuild,
                      const std::vector<std::string>& paths);
// The clock batches are timed with; empty: the steady clock.
using TimingClock = std::function<std::chrono::steady_clock::time_point()>;
// Times `path` beside the floor path: batches of `samples` requests (below 20 counts as 20),
// grown fourfold until one lasts 20 ms.
TimingResult Timing(const Target& t, const std::string& path, int samples,
                    const TimingClock& now = {});

// --- The clock and withdrawn dependencies ---

struct ClockResult : model::ProbeResult {
  int64_t checked = 0;
  int64_t waited_ns = 0;
  std::vector<std::string> time_dependent;  // sorted
  bool clock_controlled = false;            // always false: the wait is real time
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

struct AdverseFinding {
  std::string dependency;
  std::string path;
  std::string healthy;   // describe of the answer before any dependency was withdrawn
  std::string degraded;  // describe of the answer while this one was withdrawn
  bool changed = false;
  bool operator==(const AdverseFinding&) const = default;
};

struct AdverseResult : model::ProbeResult {
  std::vector<AdverseFinding> findings;   // written as null when empty
  std::vector<std::string> not_restored;  // one message per dependency not put back
  int64_t withdrawn = 0;
  // The findings whose answer changed, in their order.
  std::vector<AdverseFinding> Degraded() const;
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// How long a put-back dependency has to bring every path back to its healthy answer, and the
// pause between two passes over the paths still pending.
inline constexpr std::chrono::seconds kRecoveryLimit{30};
inline constexpr std::chrono::milliseconds kRecoveryPause{500};

// Blocks the calling thread; a probe's context does not cut it short.
using SleepFn = std::function<void(std::chrono::nanoseconds)>;

// Requests every path, sleeps `wait` (with `sleep`, or the thread's own sleep when it is
// empty), and requests again each path that first answered without error.
ClockResult Clock(const Target& t, const std::vector<std::string>& paths,
                  std::chrono::nanoseconds wait, const SleepFn& sleep);

// The clocks the adverse probe waits with; tests pass their own.
struct RecoveryClock {
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  SleepFn sleep;                                               // empty: the thread's sleep
};

// Withdraws each dependency in turn, requests every path while it is gone, puts it back and
// waits for the answers to be healthy again.
AdverseResult Adverse(const Target& t, const std::vector<std::string>& paths,
                      const std::vector<model::Dependency>& deps, const RecoveryClock& clock = {});

// The paths whose answer is still not the healthy one when the recovery limit has passed,
// sorted. Passes over the pending paths every kRecoveryPause.
std::vector<std::string> awaitRecovery(const Target& t, const std::vector<std::string>& paths,
                                       const std::map<std::string, model::Observation>& healthy,
                                       const RecoveryClock& clock = {});

// --- Test coverage, the checker, distribution and the stream-cut proxy ---

struct CoverageResult : model::ProbeResult {
  int64_t test_files = 0;
  int64_t routes = 0;
  int64_t touched = 0;
  std::vector<std::string> untouched;  // sorted
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

struct MutationResult : model::ProbeResult {
  int64_t mutants = 0;
  int64_t caught = 0;
  std::vector<std::string> survived;  // in mutant order
  // At least one mutant survived: the checker would let a wrong answer pass.
  bool Alive() const { return !survived.empty(); }
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

struct DistributionResult : model::ProbeResult {
  std::string path;                           // the route with its "{}"
  int64_t tried = 0;
  std::map<std::string, int64_t> behaviours;  // describe text -> values that produced it
  std::map<std::string, std::string> examples;  // describe text -> first value producing it
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// Whether a file's base name is one of a test file (Go, Python, TypeScript and JavaScript
// naming rules), compared in lower case.
bool isTestFile(std::string_view name);

// The routes whose stem occurs in the project's own test files.
Result<CoverageResult> Coverage(const std::string& root, const std::vector<std::string>& routes);

using Checker = std::function<bool(const model::Observation&, const model::Observation&)>;
// Asks `same` whether it tells three wrong copies of `real` from it.
MutationResult Mutation(const Checker& same, const model::Observation& real);

// Requests `route` with its first "{}" replaced by each value, verbatim.
DistributionResult Distribution(const Target& t, const std::string& route,
                                const std::vector<std::string>& values);

// A proxy that sends each GET or HEAD it gets to the source and then to the rebuild, records
// whether they answered alike and answers with the rebuild's answer. Other methods are refused
// with 405 and requests naming a host that is not this machine with 403: the proxy listens on
// a loopback port and must not let a web page or another user's program drive requests into
// the systems through it.
class CutProxy {
 public:
  CutProxy(Target source, Target rebuild) : source_(std::move(source)), rebuild_(std::move(rebuild)) {}

  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);
  // What the proxy has seen so far.
  AnswersResult Report() const;
  // Serves the proxy on a free loopback port: its address ("127.0.0.1:port") and the stop.
  Result<std::pair<std::string, std::function<void()>>> Serve();

 private:
  Target source_, rebuild_;
  mutable std::mutex mu_;
  std::vector<AnswerDiff> diffs_;
  int64_t seen_ = 0;
};

// Drives each path through a CutProxy between the source and the rebuild, one GET at a time,
// and reports what it saw. Once `ctx` has ended it sends nothing more and gives the tally so
// far with the context's error; a loopback port that cannot be opened gives an empty tally
// and that error.
std::pair<AnswersResult, std::optional<Error>> StreamCut(const Context& ctx,
                                                         const std::vector<std::string>& paths,
                                                         const Target& source,
                                                         const Target& rebuild);

}  // namespace vexa::discovery::probe
