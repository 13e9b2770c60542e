// The facts experiments read about a use case (candidate models, prices, traffic, the serving
// model, segment header values, captured traffic), through the program's own optimisation
// commands: in process, as a child process, or from captured exchanges.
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
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/experiments/experiment.h"
#include "internal/companion/tokenomics/kit/kit.h"

namespace vexa::companion::experiments {

// What a need or a read is asked for. Reads look only at the use case.
struct Subject {
  std::string UseCase;
  std::string Candidate;  // empty while none is chosen
  std::optional<experiments::Segment> Segment;
  bool Splits = false;  // the gateway applies a serving policy's shares
};

// One model or header offered to an experiment's owner.
struct ModelOption {
  std::string value, label, detail;
  bool operator==(const ModelOption&) const = default;
};

// What one captured exchange says about itself.
struct Seen {
  std::string UseCase;
  std::map<std::string, std::string> Tags;
};
// The exchanges captured in a period.
using SeenSource = std::function<Result<std::vector<Seen>>(const Context&, Time from, Time to)>;

struct BaselineModel {
  std::string model;
  int64_t version = 0;
};

class Reads {
 public:
  virtual ~Reads() = default;
  virtual Result<BaselineModel> Baseline(const Context& ctx, const Subject& s) = 0;
  virtual Result<int64_t> Captured(const Context& ctx, const Subject& s) = 0;
  virtual Result<std::vector<std::string>> HeaderValues(const Context& ctx, const Subject& s,
                                                        std::string_view header) = 0;
  virtual Result<std::vector<ModelOption>> Headers(const Context& ctx, const Subject& s) = 0;
  virtual Result<std::vector<ModelOption>> Priced(const Context& ctx, const Subject& s) = 0;
  virtual Result<std::vector<ModelOption>> Trained(const Context& ctx, const Subject& s) = 0;
  virtual Result<int64_t> Volume(const Context& ctx, const Subject& s, int64_t days) = 0;
};

class UseCaseLister {
 public:
  virtual ~UseCaseLister() = default;
  virtual Result<std::vector<ModelOption>> UseCases(const Context& ctx) = 0;
};

// Runs the optimisation command group as a child process: words, output limit in bytes.
using RunFunc = std::function<Result<std::string>(const Context&, const std::vector<std::string>&,
                                                  int64_t limit)>;

// The reads through the optimisation commands. Every member is optional; a missing source
// answers kErrNotRead. Keeps nothing between calls.
class CLIReads : public Reads, public UseCaseLister {
 public:
  tokenomics::kit::Read Read;
  RunFunc Run;
  SeenSource Seen;
  std::function<Time()> Now;  // the system clock when absent

  Result<BaselineModel> Baseline(const Context& ctx, const Subject& s) override;
  Result<int64_t> Captured(const Context& ctx, const Subject& s) override;
  Result<std::vector<std::string>> HeaderValues(const Context& ctx, const Subject& s,
                                                std::string_view header) override;
  Result<std::vector<ModelOption>> Headers(const Context& ctx, const Subject& s) override;
  Result<std::vector<ModelOption>> Priced(const Context& ctx, const Subject& s) override;
  Result<std::vector<ModelOption>> Trained(const Context& ctx, const Subject& s) override;
  Result<int64_t> Volume(const Context& ctx, const Subject& s, int64_t days) override;
  Result<std::vector<ModelOption>> UseCases(const Context& ctx) override;

 private:
  Time now() const;
  std::vector<std::string> names(const Context& ctx, const Subject& s) const;
  Result<std::vector<experiments::Seen>> seenOver(const Context& ctx, const Subject& s,
                                                  std::chrono::hours span) const;
};

// The output limit of every child-process read.
inline constexpr int64_t kReadLimit = 4 << 20;

// Wraps reads so that one catalogue answer reads each fact once: concurrent callers of one
// key wait for its one read, later ones get the stored answer, a failure included. Baseline
// is not memoised.
class memoReads : public Reads {
 public:
  explicit memoReads(Reads& wrapped);
  ~memoReads() override;

  Result<BaselineModel> Baseline(const Context& ctx, const Subject& s) override;
  Result<int64_t> Captured(const Context& ctx, const Subject& s) override;
  Result<std::vector<std::string>> HeaderValues(const Context& ctx, const Subject& s,
                                                std::string_view header) override;
  Result<std::vector<ModelOption>> Headers(const Context& ctx, const Subject& s) override;
  Result<std::vector<ModelOption>> Priced(const Context& ctx, const Subject& s) override;
  Result<std::vector<ModelOption>> Trained(const Context& ctx, const Subject& s) override;
  Result<int64_t> Volume(const Context& ctx, const Subject& s, int64_t days) override;

 private:
  struct Impl;
  Reads& wrapped_;
  std::unique_ptr<Impl> impl_;
};

struct SeenAt {
  experiments::Seen seen;
  Time at{};
};
// One captured exchange's use case and tags and its time; nothing when it does not decode or
// its timestamp is not RFC 3339.
std::optional<SeenAt> ParseSeen(std::string_view raw);

}  // namespace vexa::companion::experiments
