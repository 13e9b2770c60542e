// The common ground of the token-economics areas: the shapes the optimisation services answer
// in, pricing arithmetic, period checks, rounding, how answers and failures are sent, the
// typed reads of spend and prices, and the strict reading of request bodies.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::tokenomics::kit {

using Time = std::chrono::system_clock::time_point;

struct Span {
  std::string from, to;
};

// What a body type needs while it is read: tables of nested objects, and steps that settle
// optional members once the body is in.
struct Binding {
  std::deque<jsonhttp::Members> nested;
  std::vector<std::function<void()>> after;
};

struct Period {
  std::string profile, from, to;
  std::optional<Span> against;

  // The profile must be the console's own CLI context; the span and any comparison span must
  // be ordered whole UTC hours. The first failure is returned (status 400).
  std::optional<Error> Check(std::string_view cli_context) const;
};
void Bind(jsonhttp::Members& m, Period& p, Binding& b);

std::optional<Error> CheckSpan(std::string_view prefix, std::string_view from,
                               std::string_view to);

struct Window {
  std::string from, to;
  int64_t hours = 0;
};

struct Band {
  double low = 0, high = 0;
};

struct Tokens {
  double total = 0, input = 0, cacheRead = 0, cacheWrite = 0, output = 0, reasoning = 0;
  std::vector<std::string> measured;

  double Prompt() const { return input + cacheRead + cacheWrite; }
  double Response() const { return output + reasoning; }
  // Recomputed from the five classes; the service's own `total` is never used.
  double ClassTotal() const { return Prompt() + Response(); }
  // The class sums; `total` 0 and nothing measured.
  Tokens Plus(const Tokens& other) const;
  bool Measures(std::string_view cls) const;
};

struct Priced {
  double amount = 0;
  bool floor = false;
  std::vector<std::string> notPriced;
  bool Rated = false;  // never written
};

// Prices per million tokens of each class; absent means the class has no price.
struct Rates {
  std::optional<double> input, cacheRead, cacheWrite, output, reasoning;

  double PromptCost(const Tokens& t) const;
  double ResponseCost(const Tokens& t) const;
  std::vector<std::string> Unpriced(const Tokens& t) const;
  Priced Price(const Tokens& t) const;
  // The price per million blended over the classes; not ok when a class with tokens has no
  // rate or when there are no tokens.
  std::pair<double, bool> PerMillion(const Tokens& t) const;
};

struct CatalogModel {
  std::string provider, name, version;
};

struct CatalogEntry : Rates {
  CatalogModel model;
  std::string servedName;
  bool assigned = false;
  std::string currency;
};

struct Catalog {
  int64_t version = 0;
  std::string effectiveAt, source;
  std::vector<CatalogEntry> models;

  std::pair<CatalogEntry, bool> Entry(std::string_view served_name) const;
};

// The one currency all entries are priced in, or why there is none.
std::pair<std::optional<std::string>, std::optional<std::string>> OneCurrency(
    const std::vector<const Catalog*>& catalogs);
bool SameTokenizer(const CatalogModel& a, const CatalogModel& b);
Band TokenizerBand(bool same);

struct Figure {
  std::string value, per, unit, absent;
  std::pair<double, bool> Amount() const;
  double Number() const { return Amount().first; }
};

struct SpendRow {
  std::string model, useCase;
  std::map<std::string, std::string> tags;
  double exchanges = 0;
  Figure spend;
  double unpricedExchanges = 0;
  Tokens tokens;
};

struct SpendAnswer {
  Window window;
  std::vector<SpendRow> rows;
  SpendRow total;
};

class SpendSum {
 public:
  void Add(const SpendRow& row);
  void Merge(const SpendSum& other);
  double Stated() const { return stated_; }
  double Exchanges() const { return exchanges_; }
  double Priced() const { return priced_; }
  double Unpriced() const { return unpriced_; }
  bool Unstated() const { return unstated_; }
  // Absent when there was traffic and none of it was priced.
  std::optional<double> Amount() const;
  // The amount leaves something out.
  bool Floor() const { return unpriced_ > 0 || unstated_; }

 private:
  double stated_ = 0, exchanges_ = 0, priced_ = 0, unpriced_ = 0;
  bool unstated_ = false;
};

// A part of an answer that is not served, and why.
struct Unavailable {
  std::string mode, part;
  std::vector<std::string> asks;
  std::string why;
};

std::string Instant(Time t);
Time Earlier(Time a, Time b);
double Round(double value, int places);
std::optional<double> Rounded(std::optional<double> value);

// The JSON answer of an optimisation read given as the words after "vexa optimize".
using Read = std::function<Result<std::string>(const Context&, const std::vector<std::string>&)>;

// What the console mode is; "production-rd" is the one that explains missing parts.
using ModeFunc = std::function<Result<std::string>()>;

struct Deps {
  kit::Read Read;
  std::string CLIContext;
  ModeFunc Mode;  // may be absent

  // Sends `value`, with the asks and reasons of unavailable parts removed unless the console
  // mode explains them.
  void Send(httpx::ResponseWriter& w, int status, const nlohmann::ordered_json& value) const;
};

// The value with every unavailable row's "asks" and "why" removed, keys sorted and numbers
// as first written; the value's own text when it cannot be reworked.
Result<std::string> WithoutReasons(const nlohmann::ordered_json& value);

// Answers a failure; one without an HTTP status is an upstream failure: 502.
void Fail(httpx::ResponseWriter& w, const Error& err);

// Runs the read and decodes its bytes with `decode`.
Result<void> JSON(const Read& read, const Context& ctx, const std::vector<std::string>& words,
                  const std::function<std::optional<Error>(std::string_view)>& decode);
Result<SpendAnswer> SpendGet(const Read& read, const Context& ctx, std::string_view from,
                             std::string_view to, std::string_view by, bool classes);
Result<kit::Catalog> GetCatalog(const Read& read, const Context& ctx, std::string_view at);

// Decoders of the service shapes, for areas that read further.
std::optional<Error> DecodeSpendRow(const nlohmann::json& j, SpendRow& row);
std::optional<Error> DecodeCatalog(std::string_view text, kit::Catalog& c);

nlohmann::ordered_json ToJSON(const Band& b);
nlohmann::ordered_json ToJSON(const Unavailable& u);

// The limit on a request body.
inline constexpr int64_t kBodyLimit = 1 << 20;

// Reads the request body as a T: one JSON value of at most 1 MiB, unknown or repeated keys
// refused. T declares its members with Bind(Members&, T&, Binding&).
template <typename T>
Result<T> Decode(httpx::ResponseWriter& w, httpx::Request& r) {
  T value{};
  jsonhttp::Members m;
  Binding b;
  Bind(m, value, b);
  if (auto err = jsonhttp::Decode(w, r, kBodyLimit, m, jsonhttp::Strict())) return *err;
  for (auto& step : b.after) step();
  return value;
}

}  // namespace vexa::companion::tokenomics::kit
