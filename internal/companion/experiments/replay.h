// Offline evaluation of an experiment: recorded requests of its use case are sent through the
// model gateway to the baseline and to the candidate, both answers are graded and priced, and
// the evaluate stage document is kept up to date while the replay runs. Nothing installs a
// replayer yet; the mirror's replay hook has the form of Start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/experiments/grade.h"
#include "internal/companion/experiments/measure.h"

namespace vexa::companion::experiments {

class store;

struct Recorded {
  std::string ID;
  Time At{};
  std::string System, Input, Region, UseCase;
};

using RequestSource =
    std::function<Result<std::vector<Recorded>>(const Context&, const std::string& useCase,
                                                int64_t n)>;

// What the gateway answered: the status code, the status line ("429 Too Many Requests") and at
// most the body limit the function was given (it stops reading there).
struct GatewayResponse {
  int code = 0;
  std::string status;
  std::string body;
};
using GatewayFunc = std::function<Result<GatewayResponse>(
    const Context&, const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& body, size_t maxBody)>;

struct ReplayOptions {
  RequestSource Requests;
  GatewayFunc Gateway;
  std::shared_ptr<experiments::Grader> Grader;
  std::function<Result<experiments::Rates>(const Context&)> Rates;
  int64_t N = 0;        // 200 when 0
  int64_t Workers = 0;  // 4 when 0
};

struct FrontierPoint {
  std::string model;
  double costPerCall = 0, quality = 0;
  std::string role;
};

struct EvaluateData {
  int64_t done = 0, of = 0;
  std::vector<FrontierPoint> frontier;
  double maxCostPerCall = 0, minQuality = 0;
  int64_t better = 0, same = 0, worse = 0;
  std::vector<std::pair<std::string, std::string>> worst;  // exchange, reason
};
Result<std::string> EvaluateJSON(const EvaluateData& d);

// One replayed request: both scores and costs; not ok when a send or a grading failed.
struct ReplayPair {
  Recorded req;
  double base = 0, cand = 0, baseCost = 0, candCost = 0;
  bool ok = false;
};
EvaluateData evaluation(const std::vector<ReplayPair>& pairs, int64_t done, int64_t of,
                        const Experiment& x);

class Replayer {
 public:
  // Replays run under `base` and store their progress through `st`.
  Replayer(store& st, std::function<void(const std::string&)> logf, Context base,
           ReplayOptions opts);
  // Waits for the replays still running; end `base` first to make that prompt.
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Starts a replay in the background unless one runs for the same experiment. The context
  // is not used: the replay outlives the request that started it.
  void Start(const Context& ctx, const Experiment& x);
  // One whole replay.
  Result<void> Run(const Context& ctx, const Experiment& x);

  const ReplayOptions& options() const { return opts_; }

 private:
  ReplayPair replayOne(const Context& ctx, const Rates& rates, const Experiment& x,
                       const Recorded& r);
  Result<std::pair<std::string, Tokens>> send(const Context& ctx, const std::string& model,
                                              const Experiment& x, const Recorded& r);

  store& store_;
  std::function<void(const std::string&)> logf_;
  Context base_;
  ReplayOptions opts_;
  std::mutex mu_;
  std::set<std::string> running_;
  std::vector<std::thread> threads_;
};

}  // namespace vexa::companion::experiments
