// Reading captured exchanges and measuring an experiment from them: totals, changes, the
// readings of the windows document, the first crossed limit and the 15-minute series.
#include "internal/companion/experiments/measure.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/timefmt.h"
#include "internal/companion/tokenomics/kit/kit.h"

namespace vexa::companion::experiments {

namespace {

using J = nlohmann::ordered_json;

constexpr size_t kExperimentTextCut = 4000;
constexpr size_t kPlainTextCut = 1500;
constexpr int64_t kSeriesWindowNanos = 900'000'000'000;
constexpr size_t kSeriesPoints = 1000;

double round2(double v) { return tokenomics::kit::Round(v, 2); }
double round4(double v) { return tokenomics::kit::Round(v, 4); }

// A document member that is there but of another type: the document does not decode.
struct NotDecoded {};

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  return true;
}

// The member named `name`: the exact name first, else the first whose name matches when
// letter case is ignored. Null when there is none.
const J& captureMember(const J& obj, std::string_view name) {
  static const J kNull;
  if (!obj.is_object()) return kNull;
  auto exact = obj.find(std::string(name));
  if (exact != obj.end()) return *exact;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (equalFold(it.key(), name)) return it.value();
  return kNull;
}

const J& captureObject(const J& obj, std::string_view name) {
  const J& v = captureMember(obj, name);
  if (!v.is_null() && !v.is_object()) throw NotDecoded{};
  return v;
}

std::string captureText(const J& obj, std::string_view name) {
  const J& v = captureMember(obj, name);
  if (v.is_null()) return {};
  if (!v.is_string()) throw NotDecoded{};
  return v.get<std::string>();
}

double captureNumber(const J& obj, std::string_view name) {
  const J& v = captureMember(obj, name);
  if (v.is_null()) return 0;
  if (!v.is_number()) throw NotDecoded{};
  double d = v.get<double>();
  if (!std::isfinite(d)) throw NotDecoded{};
  return d;
}

int64_t captureInt(const J& obj, std::string_view name) {
  const J& v = captureMember(obj, name);
  if (v.is_null()) return 0;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw NotDecoded{};
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (!v.is_number_integer()) throw NotDecoded{};
  return v.get<int64_t>();
}

// A table of texts; a member that is not text decodes as nothing.
std::map<std::string, std::string> textTable(const J& obj, std::string_view name) {
  const J& v = captureObject(obj, name);
  std::map<std::string, std::string> out;
  if (v.is_null()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.value().is_null()) continue;
    if (!it.value().is_string()) throw NotDecoded{};
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

// The table's value under `key`, matched like member names.
std::string tagValue(const std::map<std::string, std::string>& t, std::string_view key) {
  if (auto it = t.find(std::string(key)); it != t.end()) return it->second;
  for (const auto& [k, v] : t)
    if (equalFold(k, key)) return v;
  return {};
}

std::string cutBytes(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

bool isExcluded(const std::vector<std::string>& excluded, const std::string& region) {
  return std::find(excluded.begin(), excluded.end(), region) != excluded.end();
}

std::optional<double> fieldOf(const Change& c, std::string_view key) {
  if (key == "quality") return c.Quality;
  if (key == "cost") return c.Cost;
  if (key == "p95") return c.P95;
  if (key == "errors") return c.Errors;
  return std::nullopt;
}

// `a` is worse than `b` on the limit's side.
bool worse(double a, double b, const Limit& l) { return l.side == "min" ? a < b : a > b; }

bool crosses(const Limit& l, double v, double margin) {
  if (l.key == "quality" && l.side == "min") return l.value > v + margin;
  return l.side == "min" ? v < l.value : v > l.value;
}

std::optional<double> finiteOr(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }

std::optional<Crossing> crossingOf(const Experiment& x, const Change& overall,
                                   const std::map<std::string, Change>& regions) {
  for (const Limit& l : x.limits) {
    bool silenced = false;  // a continued hold without a segment silences every region
    std::vector<std::string> heldRegions;
    bool overallHeld = false;
    for (const HoldRecord& h : x.holds) {
      if (h.limit != l.key || h.resolution.value_or("") != "continued") continue;
      overallHeld = true;
      if (!h.segment || h.segment->Zero()) silenced = true;
      else if (h.segment->header == "x-region") heldRegions.push_back(h.segment->value);
    }
    std::optional<Crossing> c;
    if (auto v = fieldOf(overall, l.key); v && !overallHeld && crosses(l, *v, overall.QualityMargin))
      c = Crossing{l.key, *v, {}};
    std::optional<std::pair<std::string, double>> near;
    bool regionAdded = false;
    for (const auto& [region, change] : regions) {
      auto v = fieldOf(change, l.key);
      if (!v) continue;
      if (silenced || isExcluded(heldRegions, region)) continue;
      if (crosses(l, *v, change.QualityMargin)) {
        if (!c) c = Crossing{l.key, *v, {}};
        else if (worse(*v, c->Value, l)) c->Value = *v;
        c->Segments.push_back({"x-region", region});
        regionAdded = true;
      } else if (worse(*v, l.value, l)) {
        if (!near || worse(*v, near->second, l)) near = {region, *v};
      }
    }
    if (c) {
      if (!regionAdded && near) c->Segments.push_back({"x-region", near->first});
      return c;
    }
  }
  return std::nullopt;
}

std::vector<WindowPoint> seriesOf(const std::vector<Exchange>& all,
                                  const std::map<std::string, Score>& scored, const Rates& rates) {
  std::map<std::tuple<int64_t, std::string, std::string>, std::vector<Exchange>> groups;
  for (const Exchange& e : all) {
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(e.At.time_since_epoch())
                     .count();
    groups[{ns / kSeriesWindowNanos, e.Arm, e.Region}].push_back(e);
  }
  std::vector<WindowPoint> out;
  for (const auto& [key, list] : groups) {
    Totals t = totalsOf(list, scored, rates);
    WindowPoint p;
    p.from = Time(std::chrono::duration_cast<Time::duration>(
        std::chrono::nanoseconds(std::get<0>(key) * kSeriesWindowNanos)));
    p.to = p.from + std::chrono::minutes(15);
    p.arm = std::get<1>(key);
    p.segment = std::get<2>(key);
    p.calls = t.Calls;
    p.errors = t.Errors;
    p.cost = finiteOrZero(round4(t.Cost));
    p.p95 = t.P95;
    p.graded = t.Graded;
    if (t.Graded > 0) p.quality = finiteOr(t.Passed / static_cast<double>(t.Graded));
    out.push_back(std::move(p));
  }
  if (out.size() > kSeriesPoints) out.erase(out.begin(), out.end() - kSeriesPoints);
  return out;
}

Windows windowsOf(const Measured& m) {
  const Experiment& x = m.Input.Experiment;
  Windows w;
  for (const Limit& l : x.limits) {
    Reading r;
    r.value = finiteOr(fieldOf(m.Change, l.key));
    std::optional<std::pair<std::string, double>> worst;
    for (const auto& [region, change] : m.RegionChanges) {
      auto v = fieldOf(change, l.key);
      if (!v) continue;
      if (!worst || worse(*v, worst->second, l)) worst = {region, *v};
    }
    if (worst) {
      r.worst = finiteOr(worst->second);
      r.worstSegment = Segment{"x-region", worst->first};
    }
    w.values[l.key] = r;
  }
  if (m.CandidateCalls > 0) {
    std::string_view label = x.stage == "decide" ? "Decide" : x.stage == "shadow" ? "Shadow"
                                                                                  : "Canary";
    w.sample = Sprintf("%s, n = %s", label, commas(m.CandidateCalls));
  }
  std::string_view arm = CandidateArm(x);
  for (const Exchange& e : m.Measurable) {
    if (e.Arm != arm || !m.Scored.count(e.ID)) continue;
    ++w.graded;
    if (e.At >= m.Input.StepFrom) ++w.stepGraded;
  }
  double cost = 0;
  for (const Exchange& e : m.Input.Exchanges) {
    if (e.Arm == "fleet") continue;
    if (auto p = m.Input.Rates.Of(e.Model)) cost += tokenCost(e.Tokens, *p);
  }
  double projected = cost;
  if (auto cpc = m.CandidateTotals.CostPerCall(); cpc && w.graded < x.minSample)
    projected += static_cast<double>(x.minSample - w.graded) * *cpc;
  w.spend.cost = finiteOrZero(round4(cost));
  w.spend.projected = finiteOrZero(round4(projected));
  w.spend.budget = finiteOrZero(x.budget);
  w.series = seriesOf(m.Input.Exchanges, m.Scored, m.Input.Rates);
  w.judge = m.Judge;
  w.judgeChanged = m.JudgeChanged;
  return w;
}

}  // namespace

bool Exchange::Failed() const { return Denied || (Status != 0 && (Status < 200 || Status > 299)); }

void Rates::Add(const std::string& model, std::optional<Prices> prices) {
  by_model_.emplace(model, prices);
}

std::optional<Prices> Rates::Of(std::string_view model) const {
  auto it = by_model_.find(model);
  if (it == by_model_.end()) return std::nullopt;
  return it->second;
}

std::optional<Prices> pricesOf(const tokenomics::kit::CatalogEntry& e) {
  if (!e.input || !e.output) return std::nullopt;
  Prices p;
  p.Input = *e.input;
  p.Output = *e.output;
  if (e.cacheRead) p.CacheRead = *e.cacheRead, p.HasCacheRead = true;
  if (e.cacheWrite) p.CacheWrite = *e.cacheWrite, p.HasCacheWrite = true;
  if (e.reasoning) p.Reasoning = *e.reasoning, p.HasReasoning = true;
  return p;
}

Rates RatesOfCatalog(const tokenomics::kit::Catalog& catalog) {
  Rates r;
  for (const auto& e : catalog.models) r.Add(e.servedName, pricesOf(e));
  return r;
}

double tokenCost(const Tokens& t, const Prices& p) {
  double c = p.HasCacheRead ? p.CacheRead : p.Input;
  double w = p.HasCacheWrite ? p.CacheWrite : p.Input;
  double r = p.HasReasoning ? p.Reasoning : p.Input;
  return (t.Input * p.Input + t.CacheRead * c + t.CacheWrite * w + t.Output * p.Output +
          t.Reasoning * r) /
         1'000'000;
}

std::optional<double> Totals::CostPerCall() const {
  if (Calls == 0 || Unpriced > 0) return std::nullopt;
  return Cost / static_cast<double>(Calls);
}

std::optional<double> Totals::QualityRate() const {
  if (Graded == 0) return std::nullopt;
  return Passed / static_cast<double>(Graded);
}

ParsedExchange ParseExchange(std::string_view document) {
  ParsedExchange out;
  auto doc = json::Parse(document);
  if (!doc.ok() || !doc->is_object()) return out;
  try {
    const J& d = *doc;
    const J& opt = captureObject(d, "optimize");
    auto tags = textTable(opt, "tags");
    auto headers = textTable(opt, "optimizeHeaders");
    Exchange e;
    e.Experiment = tagValue(tags, "experiment");
    if (e.Experiment.empty() || e.Experiment == "none")
      e.Experiment = tagValue(headers, "x-optimize-experiment");
    if (e.Experiment == "none") e.Experiment.clear();
    e.UseCase = tagValue(tags, "use-case");
    if (e.Experiment.empty() && e.UseCase.empty()) return out;
    auto at = ParseRFC3339(captureText(d, "timestamp"));
    if (!at.ok()) return out;
    e.At = *at;
    e.Arm = tagValue(tags, "arm");
    if (e.Arm.empty() || e.Arm == "none") e.Arm = tagValue(headers, "x-optimize-arm");
    e.Region = tagValue(tags, "region");
    if (e.Region.empty()) e.Region = "unknown";
    e.ID = captureText(opt, "exchangeId");
    e.Model = captureText(opt, "modelServed");
    if (e.Model.empty()) e.Model = captureText(d, "modelId");
    e.Status = captureInt(opt, "status");
    e.Millis = captureNumber(opt, "durationMillis");
    const J& decisions = captureMember(opt, "decisions");
    if (!decisions.is_null()) {
      if (!decisions.is_array()) throw NotDecoded{};
      for (const J& dec : decisions) {
        if (dec.is_null()) continue;
        if (!dec.is_object()) throw NotDecoded{};
        if (captureInt(dec, "denyStatus") != 0) e.Denied = true;
      }
    }
    e.Conversation = captureText(captureObject(opt, "conversation"), "value");
    const J& billable = captureObject(opt, "billable");
    e.Tokens = {captureNumber(billable, "input"), captureNumber(billable, "cacheRead"),
                captureNumber(billable, "cacheWrite"), captureNumber(billable, "output"),
                captureNumber(billable, "reasoning")};
    if (!e.Experiment.empty()) {
      e.System = cutBytes(captureText(d, "systemPrompt"), kExperimentTextCut);
      e.Input = cutBytes(captureText(d, "input"), kExperimentTextCut);
      e.Output = cutBytes(captureText(d, "output"), kExperimentTextCut);
    } else {
      e.Input = cutBytes(captureText(d, "input"), kPlainTextCut);
      e.Output = cutBytes(captureText(d, "output"), kPlainTextCut);
    }
    out.at = e.At;
    out.exchange = std::move(e);
    out.accepted = true;
  } catch (const NotDecoded&) {
    return ParsedExchange{};
  } catch (const nlohmann::json::exception&) {
    return ParsedExchange{};
  }
  return out;
}

Totals totalsOf(const std::vector<Exchange>& exchanges, const std::map<std::string, Score>& scores,
                const Rates& rates) {
  Totals t;
  std::vector<double> millis;
  millis.reserve(exchanges.size());
  for (const Exchange& e : exchanges) {
    ++t.Calls;
    if (e.Failed()) ++t.Errors;
    millis.push_back(e.Millis);
    if (auto p = rates.Of(e.Model)) t.Cost += tokenCost(e.Tokens, *p);
    else ++t.Unpriced;
    if (auto s = scores.find(e.ID); s != scores.end()) {
      ++t.Graded;
      t.Passed += s->second.score;
    }
  }
  t.P95 = percentile(millis, 0.95);
  return t;
}

std::optional<double> percentile(const std::vector<double>& values, double p) {
  if (values.empty()) return std::nullopt;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  auto n = static_cast<int64_t>(sorted.size());
  auto i = static_cast<int64_t>(std::ceil(p * static_cast<double>(n))) - 1;
  i = std::clamp<int64_t>(i, 0, n - 1);
  return sorted[static_cast<size_t>(i)];
}

Change changeOf(const Totals& b, const Totals& c) {
  Change ch;
  if (b.Graded >= 20 && c.Graded >= 20) {
    double qb = *b.QualityRate(), qc = *c.QualityRate();
    if (qb > 0) {
      ch.Quality = round2((qc - qb) / qb * 100);
      // Scores above 1 would make the spread negative; no uncertainty is better than a NaN.
      double spread = qb * (1 - qb) / static_cast<double>(b.Graded) +
                      qc * (1 - qc) / static_cast<double>(c.Graded);
      ch.QualityMargin = spread > 0 ? 1.645 * std::sqrt(spread) / qb * 100 : 0;
    }
  }
  if (b.Calls >= 10 && c.Calls >= 10) {
    auto cb = b.CostPerCall(), cc = c.CostPerCall();
    if (cb && cc && *cb > 0) ch.Cost = round2((*cc / *cb - 1) * 100);
    if (b.P95 && c.P95) ch.P95 = round2(*c.P95 - *b.P95);
    ch.Errors = round2((static_cast<double>(c.Errors) / static_cast<double>(c.Calls) -
                        static_cast<double>(b.Errors) / static_cast<double>(b.Calls)) *
                       100);
  }
  return ch;
}

std::vector<Exchange> firstOfConversation(const std::vector<Exchange>& exchanges) {
  std::map<std::string, size_t> earliest;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const Exchange& e = exchanges[i];
    if (e.Conversation.empty()) continue;
    auto [it, fresh] = earliest.emplace(e.Conversation, i);
    if (!fresh && e.At < exchanges[it->second].At) it->second = i;
  }
  std::vector<Exchange> out;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const Exchange& e = exchanges[i];
    if (e.Conversation.empty() || earliest[e.Conversation] == i) out.push_back(e);
  }
  return out;
}

bool RestoreRollout(const Experiment& x) {
  return x.origin && x.origin->page == "rollouts" && x.origin->ref.rfind("restore:", 0) == 0;
}

std::string_view CandidateArm(const Experiment& x) {
  return x.stage == "shadow" ? "shadow" : "canary";
}

std::vector<Exchange> Countable(const std::vector<Exchange>& exchanges, const Experiment& x) {
  if (x.candidate.model.empty() || RestoreRollout(x)) return exchanges;
  std::vector<Exchange> out;
  for (const Exchange& e : exchanges) {
    if (e.Arm == "fleet" ? e.Model == x.baseline.model
        : (e.Arm == "canary" || e.Arm == "shadow") ? e.Model == x.candidate.model
                                                   : true)
      out.push_back(e);
  }
  return out;
}

Measured Measure(const MeasureInput& in) {
  Measured m;
  m.Input = in;
  const Experiment& x = in.Experiment;
  if (!in.Scores.empty()) m.Judge = in.Scores.back().judge;
  for (size_t i = 1; i < in.Scores.size(); ++i)
    if (in.Scores[i].judge != in.Scores[i - 1].judge && !in.Scores[i - 1].judge.empty())
      m.JudgeChanged = true;
  for (const Score& s : in.Scores)
    if (s.judge == m.Judge) m.Scored[s.exchange] = s;

  std::string_view arm = CandidateArm(x);
  std::vector<Exchange> since;
  for (const Exchange& e : in.Exchanges)
    if (e.At >= in.From) since.push_back(e);
  m.Measurable = Countable(since, x);

  std::vector<Exchange> fleet, cand;
  for (const Exchange& e : m.Measurable) {
    if (e.Arm == "fleet") fleet.push_back(e);
    else if (e.Arm == arm) cand.push_back(e);
  }
  if (x.stage == "shadow") fleet = firstOfConversation(fleet);
  m.CandidateCalls = static_cast<int64_t>(cand.size());

  std::vector<std::string> excluded;
  for (const Segment& s : x.scope.excluded)
    if (s.header == "x-region") excluded.push_back(s.value);
  auto kept = [&](const std::vector<Exchange>& list) {
    std::vector<Exchange> out;
    for (const Exchange& e : list)
      if (!isExcluded(excluded, e.Region)) out.push_back(e);
    return out;
  };
  m.BaselineTotals = totalsOf(kept(fleet), m.Scored, in.Rates);
  m.CandidateTotals = totalsOf(kept(cand), m.Scored, in.Rates);
  m.Change = changeOf(m.BaselineTotals, m.CandidateTotals);

  std::map<std::string, std::pair<std::vector<Exchange>, std::vector<Exchange>>> byRegion;
  for (const Exchange& e : fleet) byRegion[e.Region].first.push_back(e);
  for (const Exchange& e : cand) byRegion[e.Region].second.push_back(e);
  for (const auto& [region, sides] : byRegion) {
    Totals b = totalsOf(sides.first, m.Scored, in.Rates);
    Totals c = totalsOf(sides.second, m.Scored, in.Rates);
    m.BaselineRegions[region] = b;
    m.CandidateRegions[region] = c;
    if (!isExcluded(excluded, region)) m.RegionChanges[region] = changeOf(b, c);
  }

  m.Windows = windowsOf(m);
  m.Crossing = crossingOf(x, m.Change, m.RegionChanges);
  return m;
}

std::string commas(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -(n + 1) + 1ULL : static_cast<uint64_t>(n));
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count > 0 && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace vexa::companion::experiments
