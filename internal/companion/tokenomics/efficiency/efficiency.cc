// The efficiency route: reads what the gateway recorded and priced for a period (and a prior
// one), ranks the savings opportunities, and states the headline figures and waste by kind.
#include "internal/companion/tokenomics/efficiency/efficiency.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/json_nlohmann.h"
#include "internal/base/timefmt.h"
#include "internal/companion/tokenomics/efficiency/opportunities.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::tokenomics::efficiency {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPath = "/optimize/efficiency";
// Fewer exchanges than this say too little about a group's habits.
constexpr double kEnoughExchanges = 1000;
// Banded opportunities worth less than this a day are not shown.
constexpr double kSmallestPerDay = 0.1;

const kit::Unavailable& LacksAttempts() {
  static const kit::Unavailable u{
      "production",
      "efficiency-attempts",
      {"Status, finish reason, duration and attempts on the usage stream",
       "A request-only hash, the requested max_tokens and the request's composition on the usage stream"},
      "Status, finish reason and attempts are not on the usage stream, and no request-only hash "
      "finds the re-sent attempt."};
  return u;
}

const kit::Unavailable& LacksDuplicates() {
  static const kit::Unavailable u{
      "production",
      "efficiency-duplicates",
      {"A request-only hash, the requested max_tokens and the request's composition on the usage stream",
       "A response cache at the gateway for exact repeats"},
      "No request-only hash or duplicated division exists, and no response cache at the gateway "
      "answers a repeat."};
  return u;
}

int ConfidenceRank(const std::string& c) {
  if (c == "medium") return 1;
  if (c == "low") return 2;
  return 0;
}

Json OptNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json OptText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json WindowJSON(const std::string& from, const std::string& to, int64_t hours) {
  Json w = Json::object();
  w["from"] = from;
  w["to"] = to;
  w["hours"] = hours;
  return w;
}

// A spend read with its completeness: how many hours of the period have no data.
struct SpendRead {
  kit::SpendAnswer answer;
  int64_t hoursUnknown = 0;
};

Result<SpendRead> Spend(const kit::Read& read, const Context& ctx, const std::string& from,
                        const std::string& to) {
  std::vector<std::string> words = {"spend", "get", "--from", from, "--to", to,
                                    "--by",  "model,useCase", "--classes"};
  SpendRead out;
  auto done = kit::JSON(read, ctx, words, [&](std::string_view text) -> std::optional<Error> {
    auto parsed = json::Parse(text);
    if (!parsed.ok()) return parsed.error();
    nlohmann::json doc = *parsed;
    if (!doc.is_object()) return Error("json: the answer is not an object");
    if (auto it = doc.find("window"); it != doc.end() && it->is_object()) {
      out.answer.window.from = it->value("from", "");
      out.answer.window.to = it->value("to", "");
      if (auto h = it->find("hours"); h != it->end() && h->is_number()) {
        out.answer.window.hours = static_cast<int64_t>(h->get<double>());
      }
    }
    if (auto it = doc.find("rows"); it != doc.end() && it->is_array()) {
      for (const auto& r : *it) {
        if (auto err = kit::DecodeSpendRow(r, out.answer.rows.emplace_back())) return err;
      }
    }
    if (auto it = doc.find("total"); it != doc.end() && !it->is_null()) {
      if (auto err = kit::DecodeSpendRow(*it, out.answer.total)) return err;
    }
    if (auto it = doc.find("completeness"); it != doc.end() && it->is_object()) {
      if (auto h = it->find("hoursUnknown"); h != it->end() && h->is_number()) {
        out.hoursUnknown = static_cast<int64_t>(h->get<double>());
      }
    }
    return std::nullopt;
  });
  if (!done.ok()) return done.error();
  return out;
}

Result<Side> ReadSide(const kit::Read& read, const Context& ctx, const std::string& from,
                      const std::string& to) {
  auto spend = Spend(read, ctx, from, to);
  if (!spend.ok()) return spend.error();
  auto catalog = kit::GetCatalog(read, ctx, to);
  if (!catalog.ok()) return catalog.error();
  Side s;
  s.period = ParsePeriod(from, to);
  s.hoursWithoutData = spend->hoursUnknown;
  for (auto& r : spend->answer.rows) {
    if (r.exchanges > 0) s.rows.push_back(std::move(r));
  }
  std::stable_sort(s.rows.begin(), s.rows.end(), [](const kit::SpendRow& a, const kit::SpendRow& b) {
    if (a.model != b.model) return a.model < b.model;
    return a.useCase < b.useCase;
  });
  s.total = std::move(spend->answer.total);
  s.catalog = std::move(*catalog);
  return s;
}

bool Candidate(const kit::SpendRow& r) { return r.exchanges >= kEnoughExchanges && !r.useCase.empty(); }

Benchmarks BenchmarksOf(const Side& s) {
  Benchmarks out;
  for (const auto& r : s.rows) {
    if (!Candidate(r)) continue;
    double share = CacheReadShare(r.tokens);
    auto it = out.find(r.model);
    if (it == out.end() || share > it->second.share) out[r.model] = Benchmark{share, r.useCase};
  }
  return out;
}

struct Gap {
  double tokensPerRequest = 0, saving = 0;
};

// How much cheaper a group would have been at its model's benchmark cache-read share.
Gap CacheGap(const Side& s, const Benchmarks& bench, const kit::SpendRow& r) {
  auto [entry, found] = s.catalog.Entry(r.model);
  auto b = bench.find(r.model);
  if (!found || b == bench.end()) return {};
  if (!entry.input || !entry.cacheRead || !(*entry.input > *entry.cacheRead)) return {};
  if (!Candidate(r)) return {};
  double gap = b->second.share - CacheReadShare(r.tokens);
  if (!(gap > 0)) return {};
  Gap g;
  g.tokensPerRequest = gap * r.tokens.Prompt() / r.exchanges;
  g.saving = (*entry.input - *entry.cacheRead) * (r.exchanges * g.tokensPerRequest) / 1'000'000;
  return g;
}

// Some group would gain from the cache, but its model's rates cannot price the gain.
bool CacheUnpriced(const Side& s, const Benchmarks& bench) {
  for (const auto& r : s.rows) {
    auto b = bench.find(r.model);
    if (b == bench.end() || !Candidate(r)) continue;
    if (!(b->second.share - CacheReadShare(r.tokens) > 0)) continue;
    auto [entry, found] = s.catalog.Entry(r.model);
    if (!found || !entry.input || !entry.cacheRead) return true;
  }
  return false;
}

std::optional<double> PromptPerRequest(const Side& s) {
  if (s.total.exchanges == 0) return std::nullopt;
  return kit::Round(s.total.tokens.Prompt() / s.total.exchanges, 2);
}

std::optional<double> CacheReadShareOfTotal(const Side& s) {
  double prompt = s.total.tokens.Prompt();
  if (!(prompt > 0)) return std::nullopt;
  return s.total.tokens.cacheRead / prompt;
}

double LowEnd(const Opportunity& o) { return o.upTo || !o.perDay ? 0 : o.perDay->low; }

bool Rank(const Opportunity& a, const Opportunity& b) {
  if (a.perDay.has_value() != b.perDay.has_value()) return a.perDay.has_value();
  if (!a.perDay) return false;
  if (a.risk != b.risk) return a.risk == "none";
  double la = LowEnd(a), lb = LowEnd(b);
  if (la != lb) return la > lb;
  return ConfidenceRank(a.confidence) < ConfidenceRank(b.confidence);
}

struct Savings {
  std::optional<kit::Band> perDay, noQualityRisk;
  std::string scope;
};

Savings SavingsOf(const std::vector<Opportunity>& ops, const std::string& scope) {
  double low = 0, high = 0, safeLow = 0, safeHigh = 0;
  for (const auto& o : ops) {
    if (!o.perDay) continue;
    low += LowEnd(o);
    high += o.perDay->high;
    if (o.risk == "none") {
      safeLow += LowEnd(o);
      safeHigh += o.perDay->high;
    }
  }
  return Savings{MakeBand(low, high), MakeBand(safeLow, safeHigh), scope};
}

double ReasoningCost(const kit::SpendRow& r, const kit::CatalogEntry& e) {
  return e.reasoning ? r.tokens.reasoning * *e.reasoning / 1'000'000 : 0;
}

double CacheWaste(const Side& s) {
  Benchmarks bench = BenchmarksOf(s);
  double sum = 0;
  for (const auto& r : s.rows) sum += CacheGap(s, bench, r).saving;
  return kit::Round(sum, 2);
}

double ReasoningWaste(const Side& s) {
  double sum = 0;
  for (const auto& r : s.rows) {
    auto [entry, found] = s.catalog.Entry(r.model);
    if (found && entry.reasoning) sum += ReasoningCost(r, entry);
  }
  return kit::Round(sum, 2);
}

bool MeasuresReasoning(const Side& s) {
  for (const auto& r : s.rows) {
    if (r.tokens.reasoning > 0 || r.tokens.Measures("REASONING")) return true;
  }
  return false;
}

// Reasoning tokens that no rate prices.
bool ReasoningUnpriced(const Side& s) {
  for (const auto& r : s.rows) {
    if (!(r.tokens.reasoning > 0)) continue;
    auto [entry, found] = s.catalog.Entry(r.model);
    if (!found || !entry.reasoning) return true;
  }
  return false;
}

struct WasteRow {
  std::string kind, label, basis, basisText;
  bool floor = false;
  std::optional<double> current, prior;
  std::optional<kit::Unavailable> unavailable;
};

std::vector<WasteRow> ProductionWaste(const Side* prior, const Side& current) {
  std::vector<WasteRow> rows;
  WasteRow cache{"cache", "Prompts sent without the cache", "estimated",
                 "Each group at the highest cache-read share on its model"};
  cache.current = CacheWaste(current);
  if (prior) cache.prior = CacheWaste(*prior);
  cache.floor = CacheUnpriced(current, BenchmarksOf(current)) ||
                (prior && CacheUnpriced(*prior, BenchmarksOf(*prior)));
  rows.push_back(std::move(cache));

  WasteRow reasoning{"reasoning", "Reasoning, all", "measured", "Measured, where the provider reports it"};
  reasoning.current = ReasoningWaste(current);
  if (prior) reasoning.prior = ReasoningWaste(*prior);
  if (!MeasuresReasoning(current)) {
    reasoning.current.reset();
    reasoning.basisText = "the provider does not report reasoning tokens";
  }
  if (prior && !MeasuresReasoning(*prior)) reasoning.prior.reset();
  reasoning.floor = ReasoningUnpriced(current) || (prior && ReasoningUnpriced(*prior));
  rows.push_back(std::move(reasoning));

  rows.push_back({"attempts", "Failed or discarded attempts", "measured", "Measured", false,
                  std::nullopt, std::nullopt, LacksAttempts()});
  rows.push_back({"duplicates", "Duplicate requests", "measured", "The same request within 24 hours",
                  false, std::nullopt, std::nullopt, LacksDuplicates()});
  rows.push_back({"context", "Prompts above each use case's 90th percentile", "measured", "Measured",
                  false, std::nullopt, std::nullopt, LacksPercentiles()});
  rows.push_back({"answers", "Answers above each use case's 95th percentile", "measured", "Measured",
                  false, std::nullopt, std::nullopt, LacksPercentiles()});
  return rows;
}

Json FigureJSON(const std::optional<double>& current, const std::optional<double>& prior,
                const kit::Unavailable* unavailable) {
  Json f = Json::object();
  f["current"] = OptNumber(current);
  f["prior"] = OptNumber(prior);
  f["unavailable"] = unavailable ? kit::ToJSON(*unavailable) : Json(nullptr);
  return f;
}

Json BandJSON(const std::optional<kit::Band>& b) { return b ? kit::ToJSON(*b) : Json(nullptr); }

Result<Json> Production(const kit::Deps& deps, const Context& ctx, const kit::Period& p) {
  auto current = ReadSide(deps.Read, ctx, p.from, p.to);
  if (!current.ok()) return current.error();
  std::optional<Side> priorSide;
  if (p.against) {
    auto prior = ReadSide(deps.Read, ctx, p.against->from, p.against->to);
    if (!prior.ok()) return prior.error();
    priorSide = std::move(*prior);
  }
  const Side* prior = priorSide ? &*priorSide : nullptr;
  Benchmarks bench = BenchmarksOf(*current);
  int64_t hours = current->period.Hours();
  double days = static_cast<double>(std::max<int64_t>(hours - current->hoursWithoutData, 1)) / 24;

  std::vector<Opportunity> ops;
  bool built = false;
  for (const auto& r : current->rows) {
    auto [entry, found] = current->catalog.Entry(r.model);
    if (!found || r.useCase.empty()) continue;
    const kit::SpendRow* priorRow = SameGroup(prior, r);
    Gap gap = CacheGap(*current, bench, r);
    if (gap.saving > 0) {
      const Benchmark& b = bench.at(r.model);
      ops.push_back(CacheOpportunity(b.useCase, priorRow, current->catalog.version, b.share,
                                     gap.tokensPerRequest, gap.saving, days, r, entry));
      built = true;
    }
    double reasoning = ReasoningCost(r, entry);
    if (reasoning > 0 && r.tokens.Response() > 0) {
      ops.push_back(ReasoningOpportunity(reasoning, days, r));
      built = true;
    }
  }
  for (auto& o : Longest(prior, *current)) {
    ops.push_back(std::move(o));
    built = true;
  }
  std::vector<Opportunity> kept;
  for (auto& o : ops) {
    if (!o.perDay || o.perDay->high >= kSmallestPerDay) kept.push_back(std::move(o));
  }
  std::stable_sort(kept.begin(), kept.end(), Rank);

  std::vector<const kit::Catalog*> catalogs = {&current->catalog};
  if (prior) catalogs.push_back(&prior->catalog);
  auto [currency, currencyWhy] = kit::OneCurrency(catalogs);
  Savings savings = SavingsOf(kept, "cache-and-reasoning");
  auto waste = ProductionWaste(prior, *current);
  if (currencyWhy) {
    // Amounts in different currencies are never added; the opportunities keep their own.
    savings.perDay.reset();
    savings.noQualityRisk.reset();
    for (auto& w : waste) {
      w.current.reset();
      w.prior.reset();
    }
  }

  Json a = Json::object();
  a["window"] = WindowJSON(p.from, p.to, hours);
  a["hoursReported"] = std::max<int64_t>(hours - current->hoursWithoutData, 0);
  a["against"] = prior ? WindowJSON(p.against->from, p.against->to, prior->period.Hours()) : Json(nullptr);
  a["currency"] = OptText(currency);
  a["currencyWhy"] = OptText(currencyWhy);
  a["catalogVersion"] = current->catalog.version;
  Json s = Json::object();
  s["perDay"] = BandJSON(savings.perDay);
  s["noQualityRisk"] = BandJSON(savings.noQualityRisk);
  s["scope"] = savings.scope;
  a["savingsAvailable"] = std::move(s);
  a["cacheReadShare"] =
      FigureJSON(CacheReadShareOfTotal(*current), prior ? CacheReadShareOfTotal(*prior) : std::nullopt, nullptr);
  a["failedSpend"] = FigureJSON(std::nullopt, std::nullopt, &LacksAttempts());
  a["promptTokensPerRequest"] =
      FigureJSON(PromptPerRequest(*current), prior ? PromptPerRequest(*prior) : std::nullopt, nullptr);
  if (built) {
    Json list = Json::array();
    for (const auto& o : kept) list.push_back(ToJSON(o));
    a["opportunities"] = std::move(list);
  } else {
    a["opportunities"] = nullptr;
  }
  Json rows = Json::array();
  for (const auto& w : waste) {
    Json j = Json::object();
    j["kind"] = w.kind;
    j["label"] = w.label;
    j["basis"] = w.basis;
    j["basisText"] = w.basisText;
    j["floor"] = w.floor;
    j["current"] = OptNumber(w.current);
    j["prior"] = OptNumber(w.prior);
    j["unavailable"] = w.unavailable ? kit::ToJSON(*w.unavailable) : Json(nullptr);
    rows.push_back(std::move(j));
  }
  a["wasteByKind"] = std::move(rows);
  return a;
}

}  // namespace

PeriodOf ParsePeriod(const std::string& from, const std::string& to) {
  PeriodOf p{from, to, {}, {}};
  if (auto f = ParseRFC3339(from); f.ok()) p.start = *f;
  if (auto t = ParseRFC3339(to); t.ok()) p.end = *t;
  return p;
}

bool Handles(std::string_view path) { return path == kPath; }

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (r.path != kPath) {
    jsonhttp::Error(w, 404, "no such route: " + r.path);
    return;
  }
  if (!jsonhttp::Allow(w, r, {"POST"})) return;
  auto period = kit::Decode<kit::Period>(w, r);
  if (!period.ok()) return kit::Fail(w, period.error());
  if (auto err = period->Check(deps_.CLIContext)) return kit::Fail(w, *err);
  auto answer = Production(deps_, r.context(), *period);
  if (!answer.ok()) return kit::Fail(w, answer.error());
  deps_.Send(w, 200, *answer);
}

}  // namespace vexa::companion::tokenomics::efficiency
