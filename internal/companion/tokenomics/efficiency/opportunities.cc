// The four kinds of change the efficiency answer proposes (cache, reasoning, trimmed context,
// capped answers) and the texts they share.
#include "internal/companion/tokenomics/efficiency/opportunities.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"

namespace vexa::companion::tokenomics::efficiency {

namespace {

using Json = nlohmann::ordered_json;

// A division whose divisor may be zero: the fallback instead of NaN or infinity, which the
// writer refuses.
double Ratio(double num, double den, double otherwise = 0) {
  if (den == 0) return otherwise;
  double r = num / den;
  return std::isfinite(r) ? r : otherwise;
}

std::string Percent1(double share) { return Sprintf("%.1f%%", 100 * share); }

// "U-model {", one setting, "}".
std::string ModelBlock(const std::string& useCase, const std::string& setting) {
  return useCase + "-model {\n  " + setting + "\n}";
}

template <typename T>
Json Opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Opportunity Base(const std::string& kind, const std::string& id, const std::string& title,
                 const kit::SpendRow& row) {
  Opportunity o;
  o.kind = kind;
  o.id = id;
  o.title = title;
  o.useCase = row.useCase;
  o.model = row.model;
  return o;
}

// The trend of a per-request measure against the same group in the prior period.
std::optional<std::string> Trend(const Side* prior, const kit::SpendRow& row, double value,
                                 double (*measure)(const kit::Tokens&)) {
  const kit::SpendRow* p = SameGroup(prior, row);
  if (p == nullptr || !(p->exchanges > 0)) return std::nullopt;
  double before = Ratio(measure(p->tokens), p->exchanges);
  if (!(before > 0)) return std::nullopt;
  double change = Ratio(value - before, before) * 100;
  return Sprintf("%s %.1f%% from the prior period", change < 0 ? "down" : "up", std::fabs(change));
}

double PromptOf(const kit::Tokens& t) { return t.Prompt(); }
double ResponseOf(const kit::Tokens& t) { return t.Response(); }

}  // namespace

int64_t PeriodOf::Hours() const {
  double h = std::chrono::duration<double>(end - start).count() / 3600;
  return static_cast<int64_t>(std::round(h));
}

double CacheReadShare(const kit::Tokens& t) {
  double prompt = t.Prompt();
  return prompt > 0 ? t.cacheRead / prompt : 0;
}

const kit::SpendRow* SameGroup(const Side* side, const kit::SpendRow& row) {
  if (side == nullptr) return nullptr;
  for (const auto& r : side->rows) {
    if (r.model == row.model && r.useCase == row.useCase) return &r;
  }
  return nullptr;
}

const kit::Unavailable& LacksComposition() {
  static const kit::Unavailable u{
      "production",
      "efficiency-composition",
      {"A request-only hash, the requested max_tokens and the request's composition on the usage stream",
       "Each agent's model settings, reported by the runtime"},
      "The request's composition, its tool definitions and their size, is not recorded, nor each "
      "agent's model settings."};
  return u;
}

const kit::Unavailable& LacksPercentiles() {
  static const kit::Unavailable u{"production",
                                  "efficiency-percentiles",
                                  {"Percentiles of input, output and cache-read share per group"},
                                  "Rollups hold sums, not the percentiles per group the low end needs."};
  return u;
}

kit::Band MakeBand(double low, double high) {
  kit::Band b;
  b.high = kit::Round(high, 2);
  b.low = kit::Round(low, 2);
  if (b.low > b.high) b.low = b.high;
  return b;
}

std::string Commas(double x) {
  // Ties go to the even neighbour, as the default rounding mode does.
  std::string digits = Sprintf("%.0f", std::nearbyint(std::fabs(x)));
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[static_cast<size_t>(i)];
  }
  return x < 0 && out != "0" ? "-" + out : out;
}

std::string Money(const std::string& currency, double x) {
  return currency.empty() ? Sprintf("%.2f", x) : Sprintf("%.2f %s", x, currency);
}

std::string ShareMove(std::optional<double> prior, double current) {
  if (!prior) return Percent1(current);
  double d = (current - *prior) * 100;
  if (std::round(10 * std::fabs(d)) == 0) {
    return Percent1(current) + " \u00b7 unchanged from " + Percent1(*prior);
  }
  return Sprintf("%s \u00b7 %s %.1f points from %s", Percent1(current), d < 0 ? "down" : "up",
                 std::fabs(d), Percent1(*prior));
}

Opportunity CacheOpportunity(const std::string& benchmarkUseCase, const kit::SpendRow* prior,
                             int64_t catalogVersion, double benchmarkShare,
                             double tokensPerRequest, double saving, double days,
                             const kit::SpendRow& row, const kit::CatalogEntry& entry) {
  const std::string& u = row.useCase;
  const std::string& m = row.model;
  Opportunity o = Base("cache", "cache:" + u + ":" + m, "Cache " + u + "'s prompts", row);
  std::optional<double> priorShare;
  if (prior != nullptr && prior->tokens.Prompt() > 0) priorShare = CacheReadShare(prior->tokens);
  std::optional<std::string> currency;
  if (!entry.currency.empty()) currency = entry.currency;
  double perDay = Ratio(saving, days);
  o.detail = "Peer benchmark; whether its prefix is stable is not known";
  o.perDay = MakeBand(perDay, perDay);
  o.upTo = true;
  o.risk = "none";
  o.confidence = "low";
  o.facts = {
      {"Measured on", Sprintf("%s exchanges, %s on %s", Commas(row.exchanges), u, m)},
      {"Basis", Sprintf("%s's cache-read share on %s, %s", benchmarkUseCase, m, Percent1(benchmarkShare))},
      {"Cache-read share", ShareMove(priorShare, CacheReadShare(row.tokens))},
      {"Rates", Sprintf("Catalog version %d: input %s, cache read %s per million", catalogVersion,
                        Money(entry.currency, entry.input.value_or(0)),
                        Money(entry.currency, entry.cacheRead.value_or(0)))},
  };
  Estimate e;
  e.rows = {
      {"Cache-read share reached", std::string("text"), std::nullopt, Percent1(benchmarkShare)},
      {"Added cache-read tokens per request", std::string("tokens"), std::round(tokensPerRequest),
       std::nullopt},
      {"Estimated saving, the period", currency, kit::Round(saving, 2), std::nullopt},
      {"Estimated saving, per day", currency, kit::Round(perDay, 2), std::nullopt},
  };
  e.note =
      "Excludes cache writes, which this provider path does not report, so the high end is a "
      "ceiling. Whether the group would reach the benchmark share is not known, so there is no "
      "low end.";
  o.estimate = std::move(e);
  o.lever = ModelBlock(u, "cache-system-messages = true  # off by default");
  o.unavailable = LacksComposition();
  return o;
}

Opportunity ReasoningOpportunity(double reasoningCost, double days, const kit::SpendRow& row) {
  const std::string& u = row.useCase;
  Opportunity o = Base("reasoning", "reasoning:" + u + ":" + row.model, "Lower " + u + "'s reasoning", row);
  double share = Ratio(row.tokens.reasoning, row.tokens.output + row.tokens.reasoning);
  double perDay = Ratio(reasoningCost, days);
  o.detail = Sprintf("Reasoning is %.0f%% of its response tokens", 100 * share);
  o.perDay = MakeBand(perDay, perDay);
  o.upTo = true;
  o.risk = "check";
  o.confidence = "medium";
  o.facts = {{"Measured on", Sprintf("%s requests", Commas(row.exchanges))},
             {"Reasoning share", Sprintf("%.0f%% of response tokens", 100 * share)}};
  o.lever = ModelBlock(u, "reasoning-effort = low");
  o.unavailable = LacksPercentiles();
  return o;
}

std::vector<Opportunity> Longest(const Side* prior, const Side& current) {
  const kit::SpendRow* promptRow = nullptr;
  const kit::SpendRow* answerRow = nullptr;
  double promptBest = 0, answerBest = 0;
  for (const auto& r : current.rows) {
    if (r.exchanges < 1000 || r.useCase.empty()) continue;
    double p = Ratio(r.tokens.Prompt(), r.exchanges);
    double a = Ratio(r.tokens.Response(), r.exchanges);
    if (promptRow == nullptr || p > promptBest) promptRow = &r, promptBest = p;
    if (answerRow == nullptr || a > answerBest) answerRow = &r, answerBest = a;
  }
  // Both kinds say the per-request measure, its trend, and cannot say by how much they save.
  auto build = [prior](Opportunity o, const kit::SpendRow& r, double value,
                       double (*measure)(const kit::Tokens&), const std::string& label,
                       std::string lever) {
    auto trend = Trend(prior, r, value, measure);
    o.detail = label + (trend ? " " + *trend : std::string());
    o.risk = "check";
    o.confidence = "low";
    o.facts = {{label, Commas(value)}};
    o.lever = std::move(lever);
    o.unavailable = LacksPercentiles();
    return o;
  };
  std::vector<Opportunity> out;
  if (promptRow != nullptr) {
    const auto& r = *promptRow;
    out.push_back(build(Base("context", "context:" + r.useCase + ":" + r.model + ":long",
                             "Trim " + r.useCase + "'s longest conversations", r),
                        r, promptBest, &PromptOf, "Prompt tokens per request",
                        "vexa.javasdk.agent.memory.limited-window.max-size = 40"));
  }
  if (answerRow != nullptr) {
    const auto& r = *answerRow;
    out.push_back(build(Base("answers", "answers:" + r.useCase + ":" + r.model,
                             "Cap " + r.useCase + "'s longest answers", r),
                        r, answerBest, &ResponseOf, "Response tokens per request",
                        ModelBlock(r.useCase, "max-output-tokens = 1024")));
  }
  return out;
}

Json ToJSON(const Opportunity& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["kind"] = o.kind;
  j["title"] = o.title;
  j["detail"] = Opt(o.detail);
  j["useCase"] = Opt(o.useCase);
  j["model"] = o.model;
  j["perDay"] = o.perDay ? kit::ToJSON(*o.perDay) : Json(nullptr);
  j["upTo"] = o.upTo;
  j["risk"] = o.risk;
  j["confidence"] = o.confidence;
  Json facts = Json::array();
  for (const auto& [label, value] : o.facts) {
    Json f = Json::object();
    f["label"] = label;
    f["value"] = value;
    facts.push_back(std::move(f));
  }
  j["facts"] = std::move(facts);
  if (o.estimate) {
    Json e = Json::object();
    Json rows = Json::array();
    for (const auto& r : o.estimate->rows) {
      Json row = Json::object();
      row["label"] = r.label;
      row["unit"] = Opt(r.unit);
      row["high"] = Opt(r.high);
      row["highText"] = Opt(r.highText);
      rows.push_back(std::move(row));
    }
    e["rows"] = std::move(rows);
    e["note"] = o.estimate->note;
    j["estimate"] = std::move(e);
  } else {
    j["estimate"] = nullptr;
  }
  if (o.lever) {
    Json l = Json::object();
    l["text"] = *o.lever;
    j["lever"] = std::move(l);
  } else {
    j["lever"] = nullptr;
  }
  j["unavailable"] = o.unavailable ? kit::ToJSON(*o.unavailable) : Json(nullptr);
  return j;
}

}  // namespace vexa::companion::tokenomics::efficiency
