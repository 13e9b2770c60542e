// Captured exchanges as experiments read them, and what is measured from them: totals per arm
// and region, the candidate's change against the baseline, one reading per limit, the first
// crossed limit, the spend and a series of 15-minute points. Pure computation over values the
// caller owns; nothing here reads files, calls services or keeps state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/companion/experiments/experiment.h"
#include "internal/companion/experiments/windows.h"

namespace vexa::companion::tokenomics::kit {
struct Catalog;
struct CatalogEntry;
}  // namespace vexa::companion::tokenomics::kit

namespace vexa::companion::experiments {

// Billable token counts of one exchange.
struct Tokens {
  double Input = 0, CacheRead = 0, CacheWrite = 0, Output = 0, Reasoning = 0;
};

// One captured exchange. The texts are cut when the exchange is read and never leave memory
// except towards a grader.
struct Exchange {
  std::string ID, Conversation;
  Time At{};
  std::string Experiment, Arm, Region, UseCase, Model;
  double Millis = 0;
  int64_t Status = 0;
  bool Denied = false;
  experiments::Tokens Tokens;
  std::string System, Input, Output;

  // Denied, or answered with a status outside 2xx; a status of 0 (not said) never fails.
  bool Failed() const;
};

// Prices of one model per million tokens.
struct Prices {
  double Input = 0, CacheRead = 0, CacheWrite = 0, Output = 0, Reasoning = 0;
  bool HasCacheRead = false, HasCacheWrite = false, HasReasoning = false;
};

// A lookup from a served model name to its prices. The first catalogue entry of a name decides:
// one without input and output prices leaves the model unpriced.
class Rates {
 public:
  // Enters `model` unless it is entered already; nothing for an unpriced entry.
  void Add(const std::string& model, std::optional<Prices> prices);
  std::optional<Prices> Of(std::string_view model) const;

 private:
  std::map<std::string, std::optional<Prices>, std::less<>> by_model_;
};

Rates RatesOfCatalog(const tokenomics::kit::Catalog& catalog);
std::optional<Prices> pricesOf(const tokenomics::kit::CatalogEntry& entry);
// The cost of the tokens at the prices, in the catalogue's currency. Cache and reasoning
// tokens without a price of their own are charged at the input price.
double tokenCost(const Tokens& t, const Prices& p);

struct Totals {
  int64_t Calls = 0, Errors = 0, Unpriced = 0;
  double Cost = 0;
  std::optional<double> P95;
  int64_t Graded = 0;
  double Passed = 0;

  // Absent without calls or with a single unpriced call.
  std::optional<double> CostPerCall() const;
  std::optional<double> QualityRate() const;
};

// The candidate against the baseline, in the units limits are written in.
struct Change {
  std::optional<double> Quality, Cost, P95, Errors;
  double QualityMargin = 0;
};

struct MeasureInput {
  experiments::Experiment Experiment;
  std::vector<Exchange> Exchanges;
  std::vector<Score> Scores;
  experiments::Rates Rates;
  Time From{}, StepFrom{};
};

struct Measured {
  experiments::Windows Windows;
  experiments::Change Change;
  std::map<std::string, experiments::Change> RegionChanges;
  std::optional<experiments::Crossing> Crossing;
  Totals CandidateTotals, BaselineTotals;
  std::map<std::string, Totals> CandidateRegions, BaselineRegions;
  std::string Judge;
  bool JudgeChanged = false;
  int64_t CandidateCalls = 0;
  MeasureInput Input;
  std::vector<Exchange> Measurable;
  std::map<std::string, Score> Scored;
};

struct ParsedExchange {
  Exchange exchange;
  Time at{};
  bool accepted = false;
};
// Reads one captured exchange in the capture cache's normalised JSON form. Member names match
// regardless of letter case (an exact match first). Never fails: a document that is neither
// experiment nor use-case traffic, or that does not decode, is simply not accepted.
ParsedExchange ParseExchange(std::string_view document);

Totals totalsOf(const std::vector<Exchange>& exchanges, const std::map<std::string, Score>& scores,
                const Rates& rates);
// Nearest rank; nothing for an empty list. `values` is not changed.
std::optional<double> percentile(const std::vector<double>& values, double p);
Change changeOf(const Totals& baseline, const Totals& candidate);
// Every exchange without a conversation and the earliest of each conversation, in list order.
std::vector<Exchange> firstOfConversation(const std::vector<Exchange>& exchanges);
// The exchanges that count for the experiment: each arm served by the model it should be.
std::vector<Exchange> Countable(const std::vector<Exchange>& exchanges, const Experiment& x);
Measured Measure(const MeasureInput& in);

// The candidate's side of a measurement in the experiment's stage.
std::string_view CandidateArm(const Experiment& x);
// An experiment that brings back an earlier serving policy ("restore:" ref on the rollouts page).
bool RestoreRollout(const Experiment& x);
// Decimal digits with a comma every three from the right: 12480 reads "12,480".
std::string commas(int64_t n);

}  // namespace vexa::companion::experiments
