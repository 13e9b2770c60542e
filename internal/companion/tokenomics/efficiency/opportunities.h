// The changes the efficiency answer proposes, one use case on one model each, with the
// evidence behind them and their lever; and the reading of a period the builders work from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/companion/tokenomics/kit/kit.h"

namespace vexa::companion::tokenomics::efficiency {

// The period as the request gives it, with its instants.
struct PeriodOf {
  std::string from, to;
  kit::Time start, end;
  // Whole hours between the two instants, halves away from zero.
  int64_t Hours() const;
};
PeriodOf ParsePeriod(const std::string& from, const std::string& to);

// One period's reading: the rows that carry traffic, in model then use-case order.
struct Side {
  PeriodOf period;
  int64_t hoursWithoutData = 0;
  std::vector<kit::SpendRow> rows;
  kit::SpendRow total;
  kit::Catalog catalog;
};

// The highest cache-read share a use case reached on a model.
struct Benchmark {
  double share = 0;
  std::string useCase;
};
using Benchmarks = std::map<std::string, Benchmark>;

// Cache-read tokens over prompt tokens; 0 without prompt tokens.
double CacheReadShare(const kit::Tokens& t);

struct EstimateRow {
  std::string label;
  std::optional<std::string> unit;
  std::optional<double> high;
  std::optional<std::string> highText;
};

struct Estimate {
  std::vector<EstimateRow> rows;
  std::string note;
};

struct Opportunity {
  std::string id, kind, title;
  std::optional<std::string> detail, useCase;
  std::string model;
  std::optional<kit::Band> perDay;
  bool upTo = false;
  std::string risk, confidence;
  std::vector<std::pair<std::string, std::string>> facts;  // label, value
  std::optional<Estimate> estimate;
  std::optional<std::string> lever;
  std::optional<kit::Unavailable> unavailable;
};
nlohmann::ordered_json ToJSON(const Opportunity& o);

// What a fuller figure would need.
const kit::Unavailable& LacksComposition();
const kit::Unavailable& LacksPercentiles();

// A band with both ends rounded to cents, the low end never above the high one.
kit::Band MakeBand(double low, double high);

Opportunity CacheOpportunity(const std::string& benchmarkUseCase, const kit::SpendRow* prior,
                             int64_t catalogVersion, double benchmarkShare,
                             double tokensPerRequest, double saving, double days,
                             const kit::SpendRow& row, const kit::CatalogEntry& entry);
Opportunity ReasoningOpportunity(double reasoningCost, double days, const kit::SpendRow& row);
// The context opportunity, then the answers one, for the current side's longest prompts and
// answers.
std::vector<Opportunity> Longest(const Side* prior, const Side& current);

// The row of a side with this model and use case (the first such), or none.
const kit::SpendRow* SameGroup(const Side* side, const kit::SpendRow& row);

// Text routines.
std::string Commas(double x);
std::string Money(const std::string& currency, double x);
std::string ShareMove(std::optional<double> prior, double current);

}  // namespace vexa::companion::tokenomics::efficiency
