// Self-hosting economics: what serving a model on one's own accelerator pool costs, set
// against what the pool's traffic was charged and against buying the same tokens from a
// hosted model; and which catalogue prices are list prices.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/companion/tokenomics/kit/kit.h"
#include "internal/httpx/http.h"

namespace vexa::companion::tokenomics::hosting {

// A declared pool, as the worksheet states it.
struct PoolInputs {
  int64_t count = 0;
  int64_t minGpus = 0;
  double hourlyCost = 0;
  double hoursPerMonth = 0;
  double overheadPerMonth = 0;
  double tokensPerSecond = 0;  // capacity of the whole pool
  double utilization = 0;
  double outputWeight = 0;
  double mixInput = 0, mixOutput = 0;
  std::vector<std::string> servedNames;

  // The first refusal of the inputs (status 400), in a fixed order.
  std::optional<Error> Check() const;
  // The weight of one token of the mix.
  double Weight() const { return mixInput + outputWeight * mixOutput; }
  // The monthly compute cost of the pool.
  double MonthlyCompute() const;
};
void Bind(jsonhttp::Members& m, PoolInputs& p, kit::Binding& b);

struct WorksheetRequest {
  PoolInputs inputs;
};
void Bind(jsonhttp::Members& m, WorksheetRequest& r, kit::Binding& b);

struct ReadRequest {
  kit::Period period;
  std::string pool;
  std::optional<PoolInputs> declared;
};
void Bind(jsonhttp::Members& m, ReadRequest& r, kit::Binding& b);

struct Rate {
  double input = 0, output = 0;
};

// A rate below 0.1 to the nearest 0.001, any other to the nearest 0.01.
double RoundRate(double rate);
// The monthly compute cost per million weighted tokens at the declared utilization, unrounded;
// 0 when the pool carries no weighted tokens.
double UnroundedRate(const PoolInputs& p);
// The input and output rates the pool's compute allocates, rounded.
Rate AllocatedRate(const PoolInputs& p);

struct Reconciliation {
  double tokens = 0;
  std::optional<double> allocated;
  bool allocatedFloor = false;
  double computeHours = 0, compute = 0;
  std::optional<double> unallocated, recovered;
  std::optional<Rate> impliedRate;
  std::optional<double> impliedUtilization;
  std::string computeBasis;
  std::optional<std::string> why;
};
// What the pool's traffic was charged (`charge`, absent when not known) against the compute
// it declared for `hours` hours, at the billed rates.
Reconciliation Reconcile(const PoolInputs& p, std::optional<double> charge, Rate billed,
                         double tokens, double hours);

struct Plant {
  double gpuMonth = 0, gpuCapacity = 0, overhead = 0;
  int64_t minGpus = 1;
  // The accelerators that carry `volume` at the usable share of their capacity.
  int64_t GPUsFor(double volume) const;
};

// The monthly volume at which buying at `price` per million (scaled by `factor`) costs what
// the fewest sufficient accelerators from `first` on cost; none within 1000 counts.
std::optional<double> BreakEvenVolume(int64_t first, double gpuMonth, double capacity,
                                      double overhead, double price, double factor);
// The volumes at the second factor and at the first.
std::pair<std::optional<double>, std::optional<double>> BreakEvenRange(
    int64_t first, double gpuMonth, double capacity, double overhead, double price,
    double firstFactor, double secondFactor);
// The hosted price per million of a token mix and its basis ("measured" or "assumed").
std::optional<std::pair<double, std::string>> HostedPrice(const kit::Rates& rates,
                                                         const kit::Tokens& mix, double input,
                                                         double output);

struct GPUStep {
  int64_t gpus = 0;
  double cost = 0, capacityMonthly = 0;
};
// The monthly cost of the pool from `first` accelerators up to those that carry `volume`, at
// most eight steps.
std::vector<GPUStep> Steps(int64_t first, double gpuMonth, double capacity, double overhead,
                           double volume);

bool Handles(std::string_view path);

class API {
 public:
  explicit API(kit::Deps deps) : deps_(std::move(deps)) {}
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

 private:
  kit::Deps deps_;
};

}  // namespace vexa::companion::tokenomics::hosting
