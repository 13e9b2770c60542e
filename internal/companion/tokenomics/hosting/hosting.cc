// The self-hosting routes: the worksheet of a declared pool, the read that sets the pool
// against recorded spend and a hosted comparator, and the pricing basis of the catalogue.
#include "internal/companion/tokenomics/hosting/hosting.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/recorded/recorded.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::companion::tokenomics::hosting {

namespace {

using Json = nlohmann::ordered_json;
using std::chrono::hours;
using std::chrono::seconds;

constexpr std::string_view kWorksheetPath = "/optimize/hosting/worksheet";
constexpr std::string_view kReadPath = "/optimize/hosting/read";
constexpr std::string_view kBasisPath = "/optimize/prices/basis";

constexpr double kHoursPerMonth = 730;
constexpr double kSecondsPerHour = 3600;
constexpr double kPerMillion = 1'000'000;
// Accelerators are planned to run at most this share of their capacity.
constexpr double kUsable = 0.8;
// The steps reach this far beyond the largest volume of interest.
constexpr double kStepReach = 1.2;
constexpr int64_t kMostSteps = 8;
constexpr int64_t kCountsTried = 1000;
// One spend read per started day: the limit bounds the reads of one request.
constexpr int64_t kMostDays = 366;

// A quotient whose divisor may be zero: `otherwise` instead of NaN or infinity, which the
// answer's writer refuses.
double Quotient(double num, double den, double otherwise = 0) {
  if (den == 0) return otherwise;
  double q = num / den;
  return std::isfinite(q) ? q : otherwise;
}

Json OptNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json OptText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json RateJSON(const Rate& r) {
  Json j = Json::object();
  j["input"] = r.input;
  j["output"] = r.output;
  return j;
}

bool Served(const PoolInputs& p, const std::string& model) {
  return std::find(p.servedNames.begin(), p.servedNames.end(), model) != p.servedNames.end();
}

// One bucket's spend on the pool's models.
struct ServedSum {
  kit::SpendSum sum;
  double tokens = 0;
};

ServedSum SumServed(const PoolInputs& p, const std::vector<kit::SpendRow>& rows) {
  ServedSum s;
  for (const auto& r : rows) {
    if (!Served(p, r.model)) continue;
    s.sum.Add(r);
    s.tokens += r.tokens.total;
  }
  return s;
}

const kit::Unavailable& ServingMetrics() {
  static const kit::Unavailable u{"production",
                                  "serving-metrics",
                                  {"A spend series in one call", "Serving metrics per endpoint"},
                                  "No serving metrics per endpoint, and no hourly series in one call."};
  return u;
}

const kit::Unavailable& NoComparator() {
  static const kit::Unavailable u{
      "production",
      "hosted-comparator",
      {},
      "No hosted model the pool's traffic ran on is priced in the catalog, so there is nothing to "
      "set the pool against."};
  return u;
}

const kit::Unavailable& NoPricingBasis() {
  static const kit::Unavailable u{
      "production",
      "pricing-basis",
      {"A catalog pricing basis, per token or allocated, with its assumptions"},
      "The catalog states no pricing basis, so an assigned rate is not known to be negotiated or "
      "allocated."};
  return u;
}

// The model with the most spend above nothing among the rows `counts` admits, leaving out the
// pool's own names; equal sums go to the name first in byte order.
std::string Pick(const PoolInputs& p, const std::vector<kit::SpendRow>& rows,
                 const std::function<bool(const kit::SpendRow&)>& counts) {
  std::map<std::string, double> sums;
  for (const auto& r : rows) {
    if (r.model.empty() || Served(p, r.model) || !counts(r)) continue;
    sums[r.model] += r.spend.Number();
  }
  std::string best;
  double most = 0;
  for (const auto& [model, sum] : sums) {
    if (sum > most) {
      most = sum;
      best = model;
    }
  }
  return best;
}

struct BreakEvenStep {
  std::optional<Json> breakEven;
  Json useCases = Json::array();
  std::optional<std::string> currency;
};

Result<BreakEvenStep> BreakEven(const kit::Deps& deps, const Context& ctx, const PoolInputs& p,
                                const kit::Period& period, double poolTokens, double h,
                                const kit::Catalog& catalog) {
  auto window = kit::SpendGet(deps.Read, ctx, period.from, period.to, "model,useCase", true);
  if (!window.ok()) return window.error();
  const auto& rows = window->rows;

  std::map<std::string, double> all, pool;
  std::set<std::string> poolUseCases;
  for (const auto& r : rows) {
    if (r.useCase.empty()) continue;
    all[r.useCase] += r.exchanges;
    if (Served(p, r.model)) {
      pool[r.useCase] += r.exchanges;
      poolUseCases.insert(r.useCase);
    }
  }
  BreakEvenStep out;
  for (const auto& uc : poolUseCases) {
    double mine = pool[uc];
    if (!(mine > 0)) continue;
    Json j = Json::object();
    j["useCase"] = uc;
    j["share"] = kit::Round(Quotient(mine, all[uc]), 3);
    out.useCases.push_back(std::move(j));
  }
  out.currency = kit::OneCurrency({&catalog}).first;

  auto inPool = [&](const kit::SpendRow& r) { return poolUseCases.count(r.useCase) > 0; };
  std::string comparator;
  if (period.against) {
    auto before = kit::SpendGet(deps.Read, ctx, period.against->from, period.against->to,
                                "model,useCase", false);
    if (!before.ok()) return before.error();
    comparator = Pick(p, before->rows, inPool);
  }
  if (comparator.empty()) comparator = Pick(p, rows, inPool);
  if (comparator.empty()) comparator = Pick(p, rows, [](const kit::SpendRow&) { return true; });

  if (comparator.empty()) return out;
  auto [entry, found] = catalog.Entry(comparator);
  if (!found || !entry.input || !entry.output) return out;
  auto [own, ownFound] = catalog.Entry(p.servedNames.front());
  kit::Band band = kit::TokenizerBand(kit::SameTokenizer(own.model, entry.model));

  kit::Tokens everyUse, poolUse;
  kit::SpendSum spend;
  double available = 0;
  for (const auto& r : rows) {
    if (r.model != comparator) continue;
    everyUse = everyUse.Plus(r.tokens);
    if (!inPool(r)) continue;
    poolUse = poolUse.Plus(r.tokens);
    spend.Add(r);
    available += r.tokens.total;
  }
  available = Quotient(available * kHoursPerMonth, h);
  const kit::Tokens& mix = poolUse.ClassTotal() != 0 ? poolUse : everyUse;
  auto price = HostedPrice(entry, mix, p.mixInput, p.mixOutput);
  double perMillion = price ? price->first : 0;

  Plant plant;
  plant.gpuMonth = p.hourlyCost * p.hoursPerMonth;
  plant.gpuCapacity = p.hoursPerMonth * (Quotient(p.tokensPerSecond, static_cast<double>(p.count)) * kSecondsPerHour);
  plant.overhead = p.overheadPerMonth;
  plant.minGpus = p.minGpus < 1 ? 1 : p.minGpus;

  auto [low, high] = BreakEvenRange(plant.minGpus, plant.gpuMonth, plant.gpuCapacity, plant.overhead,
                                    perMillion, band.low, band.high);
  auto central = BreakEvenVolume(plant.minGpus, plant.gpuMonth, plant.gpuCapacity, plant.overhead,
                                 perMillion, 1);
  double current = Quotient(poolTokens * kHoursPerMonth, h);
  double largest = std::max(current, current + Quotient(available, band.low));
  for (const auto& v : {low, high, central}) {
    if (v) largest = std::max(largest, *v);
  }
  auto steps = Steps(plant.minGpus, plant.gpuMonth, plant.gpuCapacity, plant.overhead, kStepReach * largest);

  auto whole = [](const std::optional<double>& v) { return v ? Json(std::round(*v)) : Json(nullptr); };
  Json b = Json::object();
  b["comparator"] = comparator;
  b["tokenizer"] = kit::ToJSON(band);
  b["currentMonthly"] = std::round(current);
  Json crossing = Json::object();
  crossing["low"] = whole(low);
  crossing["high"] = whole(high);
  b["breakEvenMonthly"] = std::move(crossing);
  b["breakEvenCentral"] = whole(central);
  b["availableMonthly"] = std::round(available);
  auto amount = spend.Amount();
  b["availableSpendMonthly"] =
      amount ? Json(kit::Round(Quotient(*amount * kHoursPerMonth, h), 2)) : Json(nullptr);
  b["availableSpendFloor"] = spend.Floor();
  Json pl = Json::object();
  pl["gpuMonth"] = plant.gpuMonth;
  pl["gpuCapacity"] = plant.gpuCapacity;
  pl["overhead"] = plant.overhead;
  pl["minGpus"] = plant.minGpus;
  b["plant"] = std::move(pl);
  Json st = Json::array();
  for (const auto& s : steps) {
    Json j = Json::object();
    j["gpus"] = s.gpus;
    j["cost"] = s.cost;
    j["capacityMonthly"] = s.capacityMonthly;
    st.push_back(std::move(j));
  }
  b["selfHostedMonthly"] = std::move(st);
  kit::Band hosted{kit::Round(band.low * perMillion, 3), kit::Round(band.high * perMillion, 3)};
  b["hostedPerMillion"] = kit::ToJSON(hosted);
  b["hostedBasis"] = price ? price->second : std::string();
  out.breakEven = std::move(b);
  if (!entry.currency.empty()) out.currency = entry.currency;
  return out;
}

Json ReconciliationJSON(const Reconciliation& r) {
  Json j = Json::object();
  j["tokens"] = r.tokens;
  j["allocated"] = OptNumber(r.allocated);
  j["allocatedFloor"] = r.allocatedFloor;
  j["computeHours"] = r.computeHours;
  j["compute"] = r.compute;
  j["unallocated"] = OptNumber(r.unallocated);
  j["recovered"] = OptNumber(r.recovered);
  j["impliedRate"] = r.impliedRate ? RateJSON(*r.impliedRate) : Json(nullptr);
  j["impliedUtilization"] = OptNumber(r.impliedUtilization);
  j["computeBasis"] = r.computeBasis;
  j["why"] = OptText(r.why);
  return j;
}

Result<Json> ReadPool(const kit::Deps& deps, const Context& ctx, const ReadRequest& req) {
  const PoolInputs& p = *req.declared;
  auto from = ParseRFC3339(req.period.from);
  auto to = ParseRFC3339(req.period.to);
  if (!from.ok()) return from.error();
  if (!to.ok()) return to.error();

  struct Bucket {
    kit::Time from, to;
    ServedSum served;
  };
  std::vector<Bucket> buckets;
  for (kit::Time t = *from; t < *to; t += hours(24)) {
    buckets.push_back({t, std::min<kit::Time>(t + hours(24), *to), {}});
  }
  auto read = recorded::Each(ctx, static_cast<int>(buckets.size()),
                             [&](const Context& c, int i) -> Result<void> {
                               auto& b = buckets[static_cast<size_t>(i)];
                               auto spend = kit::SpendGet(deps.Read, c, kit::Instant(b.from),
                                                          kit::Instant(b.to), "model", false);
                               if (!spend.ok()) return spend.error();
                               b.served = SumServed(p, spend->rows);
                               return {};
                             });
  if (!read.ok()) return read.error();

  kit::SpendSum sum;
  double tokens = 0;
  Json byDay = Json::array();
  for (const auto& b : buckets) {
    sum.Merge(b.served.sum);
    tokens += b.served.tokens;
    double secs = std::chrono::duration<double>(b.to - b.from).count();
    Json d = Json::object();
    d["day"] = FormatDate(ToUnixTime(b.to - seconds(1)));
    d["share"] = secs > 0 && p.tokensPerSecond > 0
                     ? kit::Round(b.served.tokens / secs / p.tokensPerSecond, 4)
                     : 0.0;
    byDay.push_back(std::move(d));
  }
  double windowSecs = std::chrono::duration<double>(*to - *from).count();
  Json utilization = Json::object();
  utilization["average"] = kit::Round(Quotient(Quotient(tokens, windowSecs), p.tokensPerSecond), 4);
  utilization["byDay"] = std::move(byDay);
  utilization["unavailable"] = kit::ToJSON(ServingMetrics());

  auto catalog = kit::GetCatalog(deps.Read, ctx, "");
  if (!catalog.ok()) return catalog.error();
  double h = std::round(windowSecs / kSecondsPerHour);

  auto be = BreakEven(deps, ctx, p, req.period, tokens, h, *catalog);
  if (!be.ok()) return be.error();

  auto [one, why] = kit::OneCurrency({&*catalog});
  std::optional<double> charge;
  if (!why) charge = kit::Rounded(sum.Amount());

  Rate billed = AllocatedRate(p);
  for (const auto& name : p.servedNames) {
    auto [entry, found] = catalog->Entry(name);
    if (found && entry.input && entry.output) {
      billed = Rate{*entry.input, *entry.output};
      break;
    }
  }
  Reconciliation rec = Reconcile(p, charge, billed, tokens, h);
  rec.computeBasis = "declared on the worksheet";
  rec.allocatedFloor = sum.Floor();
  if (why) rec.why = why;

  Json a = Json::object();
  a["model"] = p.servedNames.front();
  a["pool"] = req.pool;
  Json w = Json::object();
  w["from"] = req.period.from;
  w["to"] = req.period.to;
  w["hours"] = static_cast<int64_t>(h);
  a["window"] = std::move(w);
  a["currency"] = OptText(be->currency);
  a["currencyWhy"] = OptText(why);
  a["utilization"] = std::move(utilization);
  a["reconciliation"] = ReconciliationJSON(rec);
  a["breakEven"] = be->breakEven ? *be->breakEven : Json(nullptr);
  a["breakEvenUnavailable"] = be->breakEven ? Json(nullptr) : kit::ToJSON(NoComparator());
  a["useCases"] = std::move(be->useCases);
  return a;
}

bool Blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

// ---- requests ----

void Bind(jsonhttp::Members& m, PoolInputs& p, kit::Binding& b) {
  auto& capacity = b.nested.emplace_back();
  capacity.Double("tokensPerSecond", &p.tokensPerSecond);
  auto& mix = b.nested.emplace_back();
  mix.Double("input", &p.mixInput).Double("output", &p.mixOutput);
  m.Int("count", &p.count)
      .Int("minGpus", &p.minGpus)
      .Double("hourlyCost", &p.hourlyCost)
      .Double("hoursPerMonth", &p.hoursPerMonth)
      .Double("overheadPerMonth", &p.overheadPerMonth)
      .Object("capacity", &capacity)
      .Double("utilization", &p.utilization)
      .Double("outputWeight", &p.outputWeight)
      .Object("mix", &mix)
      .Strings("servedNames", &p.servedNames);
}

void Bind(jsonhttp::Members& m, WorksheetRequest& r, kit::Binding& b) {
  auto& inputs = b.nested.emplace_back();
  Bind(inputs, r.inputs, b);
  m.Object("inputs", &inputs);
}

void Bind(jsonhttp::Members& m, ReadRequest& r, kit::Binding& b) {
  kit::Bind(m, r.period, b);
  m.String("pool", &r.pool);
  auto declared = std::make_shared<PoolInputs>();
  auto present = std::make_shared<bool>(false);
  auto& nested = b.nested.emplace_back();
  Bind(nested, *declared, b);
  m.Object("declared", &nested, present.get());
  b.after.push_back([&r, declared, present] {
    if (*present) r.declared = *declared;
  });
}

std::optional<Error> PoolInputs::Check() const {
  if (count <= 0) return jsonhttp::Errorf(400, "count is how many accelerators, more than none");
  if (minGpus < 0 || minGpus > count) {
    return jsonhttp::Errorf(400, "minGpus is the fewest accelerators the model needs, at most count");
  }
  if (hourlyCost <= 0 || hoursPerMonth <= 0) {
    return jsonhttp::Errorf(400, "hourlyCost and hoursPerMonth are more than none");
  }
  if (tokensPerSecond <= 0) return jsonhttp::Errorf(400, "capacity.tokensPerSecond is more than none");
  if (utilization <= 0 || utilization > 1) {
    return jsonhttp::Errorf(400, "utilization is a share, more than none and at most 1");
  }
  if (overheadPerMonth < 0) return jsonhttp::Errorf(400, "overheadPerMonth is not negative");
  if (outputWeight < 0 || mixInput < 0 || mixOutput < 0) {
    return jsonhttp::Errorf(400, "outputWeight and the mix shares are not negative");
  }
  if (Weight() <= 0) {
    return jsonhttp::Errorf(400,
                            "mix and outputWeight must give the tokens some weight: a mix of only "
                            "output tokens needs an outputWeight above none");
  }
  return std::nullopt;
}

double PoolInputs::MonthlyCompute() const {
  return static_cast<double>(count) * hourlyCost * hoursPerMonth + overheadPerMonth;
}

// ---- arithmetic ----

double RoundRate(double rate) { return rate < 0.1 ? kit::Round(rate, 3) : kit::Round(rate, 2); }

double UnroundedRate(const PoolInputs& p) {
  double weighted = kSecondsPerHour * p.tokensPerSecond * p.hoursPerMonth * p.utilization *
                    (p.outputWeight * p.mixOutput + p.mixInput);
  return Quotient(p.MonthlyCompute(), weighted) * kPerMillion;
}

Rate AllocatedRate(const PoolInputs& p) {
  double r = UnroundedRate(p);
  return Rate{RoundRate(r), RoundRate(p.outputWeight * r)};
}

Reconciliation Reconcile(const PoolInputs& p, std::optional<double> charge, Rate billed,
                         double tokens, double hours) {
  Reconciliation r;
  r.tokens = tokens;
  r.computeHours = p.hoursPerMonth * hours / kHoursPerMonth;
  double compute = r.computeHours * static_cast<double>(p.count) * p.hourlyCost +
                   p.overheadPerMonth * hours / kHoursPerMonth;
  r.compute = kit::Round(compute, 2);
  if (!charge) {
    r.why = "None of the pool's traffic was priced, so what it was allocated is not known.";
    return r;
  }
  double a = *charge;
  r.allocated = a;
  r.unallocated = kit::Round(compute - a, 2);
  if (compute <= 0) {
    r.why = "The declared compute costs nothing, so no share of it is recovered.";
    return r;
  }
  r.recovered = kit::Round(a / compute, 3);
  double billedMix = billed.input * p.mixInput + billed.output * p.mixOutput;
  double capacity = kSecondsPerHour * p.tokensPerSecond * p.hoursPerMonth * p.utilization * p.Weight();
  double share = 1;
  if (billedMix > 0 && capacity > 0) share = Quotient(p.Weight() * UnroundedRate(p), billedMix, 1);
  r.impliedUtilization = kit::Round(share * p.utilization * a / compute, 3);
  if (a <= 0) {
    r.why = "Nothing was allocated, so no rate scaled from it recovers the compute.";
    return r;
  }
  r.impliedRate = Rate{kit::Round(compute / a * billed.input, 2), kit::Round(billed.output * compute / a, 2)};
  return r;
}

int64_t Plant::GPUsFor(double volume) const {
  double usable = gpuCapacity * kUsable;
  if (!(usable > 0)) return minGpus;
  return std::max(minGpus, static_cast<int64_t>(std::ceil(volume / usable)));
}

std::optional<double> BreakEvenVolume(int64_t first, double gpuMonth, double capacity,
                                      double overhead, double price, double factor) {
  if (price <= 0 || factor <= 0 || capacity <= 0) return std::nullopt;
  for (int64_t n = first; n < first + kCountsTried; ++n) {
    double count = static_cast<double>(n);
    double v = (gpuMonth * count + overhead) * kPerMillion / (factor * price);
    if (!std::isfinite(v)) return std::nullopt;
    if (count * kUsable * capacity >= v) {
      double below = n > first ? (count - 1) * kUsable * capacity : 0;
      return std::max(v, below);
    }
  }
  return std::nullopt;
}

std::pair<std::optional<double>, std::optional<double>> BreakEvenRange(
    int64_t first, double gpuMonth, double capacity, double overhead, double price,
    double firstFactor, double secondFactor) {
  return {BreakEvenVolume(first, gpuMonth, capacity, overhead, price, secondFactor),
          BreakEvenVolume(first, gpuMonth, capacity, overhead, price, firstFactor)};
}

std::optional<std::pair<double, std::string>> HostedPrice(const kit::Rates& rates,
                                                         const kit::Tokens& mix, double input,
                                                         double output) {
  if (auto [price, ok] = rates.PerMillion(mix); ok) return std::make_pair(price, std::string("measured"));
  if (rates.input && rates.output) {
    return std::make_pair(input * *rates.input + output * *rates.output, std::string("assumed"));
  }
  return std::nullopt;
}

std::vector<GPUStep> Steps(int64_t first, double gpuMonth, double capacity, double overhead,
                           double volume) {
  // The count whose usable capacity carries the volume, within the steps shown.
  double usable = kUsable * capacity;
  double need = usable > 0 ? std::ceil(volume / usable) : static_cast<double>(first);
  if (!std::isfinite(need)) need = static_cast<double>(first);
  auto last = static_cast<int64_t>(
      std::clamp(need, static_cast<double>(first), static_cast<double>(first + kMostSteps - 1)));
  std::vector<GPUStep> out;
  for (int64_t n = first; n <= last; ++n) {
    double count = static_cast<double>(n);
    out.push_back({n, kit::Round(gpuMonth * count + overhead, 2), count * capacity});
  }
  return out;
}

// ---- routes ----

bool Handles(std::string_view path) {
  return path == kWorksheetPath || path == kReadPath || path == kBasisPath;
}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (r.path == kWorksheetPath) {
    if (!jsonhttp::Allow(w, r, {"POST"})) return;
    auto req = kit::Decode<WorksheetRequest>(w, r);
    if (!req.ok()) return kit::Fail(w, req.error());
    const PoolInputs& p = req->inputs;
    if (auto err = p.Check()) return kit::Fail(w, *err);
    Json a = Json::object();
    a["monthlyCompute"] = kit::Round(p.MonthlyCompute(), 2);
    a["expectedWeightedTokens"] =
        std::round(p.Weight() * (kSecondsPerHour * p.tokensPerSecond * p.hoursPerMonth * p.utilization));
    a["rate"] = RateJSON(AllocatedRate(p));
    a["basis"] = Sprintf("Allocated compute, %.0f%% utilization assumed", 100 * p.utilization);
    deps_.Send(w, 200, a);
    return;
  }
  if (r.path == kReadPath) {
    if (!jsonhttp::Allow(w, r, {"POST"})) return;
    auto req = kit::Decode<ReadRequest>(w, r);
    if (!req.ok()) return kit::Fail(w, req.error());
    if (auto err = req->period.Check(deps_.CLIContext)) return kit::Fail(w, *err);
    auto from = ParseRFC3339(req->period.from);
    auto to = ParseRFC3339(req->period.to);
    if (from.ok() && to.ok() && *to - *from > hours(24 * kMostDays)) {
      return kit::Fail(w, jsonhttp::Errorf(400, "the window is at most %d days, one read of spend for each",
                                           kMostDays));
    }
    if (Blank(req->pool)) return kit::Fail(w, jsonhttp::Errorf(400, "name the pool"));
    if (req->declared) {
      if (auto err = req->declared->Check()) return kit::Fail(w, *err);
    }
    if (!req->declared) {
      return kit::Fail(w, jsonhttp::Errorf(
                              400, "declare the pool's compute on the worksheet: no shipped service keeps it"));
    }
    if (req->declared->servedNames.empty()) {
      return kit::Fail(w, jsonhttp::Errorf(400, "the pool serves no names; list them on the worksheet"));
    }
    auto answer = ReadPool(deps_, r.context(), *req);
    if (!answer.ok()) return kit::Fail(w, answer.error());
    deps_.Send(w, 200, *answer);
    return;
  }
  if (r.path == kBasisPath) {
    if (!jsonhttp::Allow(w, r, {"GET"})) return;
    if (auto err = optimizeenv::OnlyOwn(deps_.CLIContext, r.QueryValue("profile"))) {
      return kit::Fail(w, *err);
    }
    auto catalog = kit::GetCatalog(deps_.Read, r.context(), "");
    if (!catalog.ok()) return kit::Fail(w, catalog.error());
    Json rows = Json::array();
    for (const auto& e : catalog->models) {
      if (e.assigned) continue;
      Json row = Json::object();
      row["servedName"] = e.servedName;
      row["basis"] = "list";
      row["provider"] = e.model.provider;
      rows.push_back(std::move(row));
    }
    Json a = Json::object();
    a["catalogVersion"] = catalog->version;
    a["rows"] = std::move(rows);
    a["basisUnavailable"] = kit::ToJSON(NoPricingBasis());
    deps_.Send(w, 200, a);
    return;
  }
  jsonhttp::Error(w, 404, "no such route: " + r.path);
}

}  // namespace vexa::companion::tokenomics::hosting
