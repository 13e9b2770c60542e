#include "internal/companion/tokenomics/kit/kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_any.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::companion::tokenomics::kit {

namespace {

// The token classes as the services spell them, in the order every per-class walk takes.
struct Class {
  const char* name;
  double Tokens::*count;
  std::optional<double> Rates::*rate;
};
constexpr Class kClasses[] = {
    {"INPUT", &Tokens::input, &Rates::input},
    {"CACHE_READ", &Tokens::cacheRead, &Rates::cacheRead},
    {"CACHE_WRITE", &Tokens::cacheWrite, &Rates::cacheWrite},
    {"OUTPUT", &Tokens::output, &Rates::output},
    {"REASONING", &Tokens::reasoning, &Rates::reasoning},
};

double Val(const std::optional<double>& rate) { return rate ? *rate : 0; }

bool HasStatus(const Error& err) {
  return err.Any([](const Error::Node& n) { return n.status.has_value(); });
}

bool WholeHour(Time t) {
  return std::chrono::floor<std::chrono::hours>(t) == t;
}

// An unavailable row is recognised by its shape alone: exactly these four keys.
bool IsUnavailable(const json::Any& v) {
  if (v.members.size() != 4) return false;
  for (const char* k : {"mode", "part", "asks", "why"}) {
    if (v.members.find(k) == v.members.end()) return false;
  }
  return true;
}

void StripReasons(json::Any& v) {
  if (v.is_object()) {
    if (IsUnavailable(v)) {
      v.members.erase("asks");
      v.members.erase("why");
    }
    for (auto& [k, m] : v.members) StripReasons(m);
  } else if (v.is_array()) {
    for (auto& item : v.items) StripReasons(item);
  }
}

double Num(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0;
}
std::string Str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::optional<double> OptNum(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void ReadTokens(const nlohmann::json& j, Tokens& t) {
  if (!j.is_object()) return;
  t.total = Num(j, "total");
  t.input = Num(j, "input");
  t.cacheRead = Num(j, "cacheRead");
  t.cacheWrite = Num(j, "cacheWrite");
  t.output = Num(j, "output");
  t.reasoning = Num(j, "reasoning");
  if (auto it = j.find("measured"); it != j.end() && it->is_array()) {
    for (const auto& m : *it) {
      if (m.is_string()) t.measured.push_back(m.get<std::string>());
    }
  }
}

void ReadRates(const nlohmann::json& j, Rates& r) {
  r.input = OptNum(j, "input");
  r.cacheRead = OptNum(j, "cacheRead");
  r.cacheWrite = OptNum(j, "cacheWrite");
  r.output = OptNum(j, "output");
  r.reasoning = OptNum(j, "reasoning");
}

// A member of the wrong type is a decoding failure, as a typed decoder would report it.
std::optional<Error> Types(const nlohmann::json& j, std::initializer_list<const char*> texts,
                           std::initializer_list<const char*> numbers) {
  if (!j.is_object()) return Error("json: cannot unmarshal " + std::string(j.type_name()) + " into an object");
  for (const char* k : texts) {
    auto it = j.find(k);
    if (it != j.end() && !it->is_null() && !it->is_string()) {
      return Error(Sprintf("json: cannot unmarshal %s into the text field %s", it->type_name(), k));
    }
  }
  for (const char* k : numbers) {
    auto it = j.find(k);
    if (it != j.end() && !it->is_null() && !it->is_number()) {
      return Error(Sprintf("json: cannot unmarshal %s into the number field %s", it->type_name(), k));
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- periods ----

void Bind(jsonhttp::Members& m, Period& p, Binding& b) {
  m.String("profile", &p.profile).String("from", &p.from).String("to", &p.to);
  auto& against = b.nested.emplace_back();
  auto span = std::make_shared<Span>();
  auto present = std::make_shared<bool>(false);
  against.String("from", &span->from).String("to", &span->to);
  m.Object("against", &against, present.get());
  b.after.push_back([&p, span, present] {
    if (*present) p.against = *span;
  });
}

std::optional<Error> CheckSpan(std::string_view prefix, std::string_view from,
                               std::string_view to) {
  auto f = ParseRFC3339(from);
  if (!f.ok()) {
    return jsonhttp::Errorf(400, "%sfrom must be an RFC 3339 instant, such as 2026-10-01T00:00:00Z",
                            prefix);
  }
  auto t = ParseRFC3339(to);
  if (!t.ok()) {
    return jsonhttp::Errorf(400, "%sto must be an RFC 3339 instant, such as 2026-10-08T00:00:00Z",
                            prefix);
  }
  if (!(*f < *t)) return jsonhttp::Errorf(400, "%sfrom must be before %sto", prefix, prefix);
  if (!WholeHour(*f) || !WholeHour(*t)) {
    return jsonhttp::Errorf(
        400, "%sfrom and %sto must be whole UTC hours, such as 2026-10-01T00:00:00Z", prefix,
        prefix);
  }
  return std::nullopt;
}

std::optional<Error> Period::Check(std::string_view cli_context) const {
  if (auto err = optimizeenv::OnlyOwn(cli_context, profile)) return err;
  if (auto err = CheckSpan("", from, to)) return err;
  if (against) return CheckSpan("against.", against->from, against->to);
  return std::nullopt;
}

// ---- time and numbers ----

std::string Instant(Time t) {
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
}

Time Earlier(Time a, Time b) { return a < b ? a : b; }

double Round(double value, int places) {
  double scale = std::pow(10.0, places);
  double r = std::round(value * scale) / scale;
  return r == 0 ? 0.0 : r;
}

std::optional<double> Rounded(std::optional<double> value) {
  if (!value) return std::nullopt;
  return Round(*value, 2);
}

// ---- tokens and pricing ----

Tokens Tokens::Plus(const Tokens& o) const {
  Tokens t;
  for (const auto& c : kClasses) t.*c.count = this->*c.count + o.*c.count;
  return t;
}

bool Tokens::Measures(std::string_view cls) const {
  return std::find(measured.begin(), measured.end(), cls) != measured.end();
}

double Rates::PromptCost(const Tokens& t) const {
  return (Val(input) * t.input + Val(cacheRead) * t.cacheRead + Val(cacheWrite) * t.cacheWrite) /
         1'000'000;
}

double Rates::ResponseCost(const Tokens& t) const {
  return (Val(output) * t.output + Val(reasoning) * t.reasoning) / 1'000'000;
}

std::vector<std::string> Rates::Unpriced(const Tokens& t) const {
  std::vector<std::string> out;
  for (const auto& c : kClasses) {
    if (t.*c.count > 0 && !(this->*c.rate)) out.emplace_back(c.name);
  }
  return out;
}

Priced Rates::Price(const Tokens& t) const {
  Priced p;
  double sum = 0;
  bool applied = false;
  for (const auto& c : kClasses) {
    const auto& rate = this->*c.rate;
    double count = t.*c.count;
    if (rate) {
      sum += count * *rate;
      // An unmeasured class may be undercounted, so the amount is only a lower bound.
      if (!t.Measures(c.name)) p.floor = true;
      if (count > 0) applied = true;
    } else if (count > 0) {
      p.notPriced.emplace_back(c.name);
    }
  }
  p.amount = sum / 1'000'000;
  p.Rated = applied || p.notPriced.empty();
  return p;
}

std::pair<double, bool> Rates::PerMillion(const Tokens& t) const {
  double total = t.ClassTotal();
  if (!Unpriced(t).empty() || total <= 0) return {0, false};
  double sum = 0;
  for (const auto& c : kClasses) {
    if (this->*c.rate) sum += t.*c.count * *(this->*c.rate);
  }
  return {sum / total, true};
}

std::pair<CatalogEntry, bool> Catalog::Entry(std::string_view served_name) const {
  for (const auto& e : models) {
    if (e.servedName == served_name) return {e, true};
  }
  return {CatalogEntry{}, false};
}

std::pair<std::optional<std::string>, std::optional<std::string>> OneCurrency(
    const std::vector<const Catalog*>& catalogs) {
  std::vector<std::string> seen;
  for (const Catalog* c : catalogs) {
    if (c == nullptr) continue;
    for (const auto& e : c->models) {
      if (!e.currency.empty() && std::find(seen.begin(), seen.end(), e.currency) == seen.end()) {
        seen.push_back(e.currency);
      }
    }
  }
  if (seen.empty()) return {std::nullopt, std::nullopt};
  if (seen.size() == 1) return {seen[0], std::nullopt};
  std::sort(seen.begin(), seen.end());
  std::string last = seen.back();
  seen.pop_back();
  return {std::nullopt,
          Sprintf("Models are priced in %s and %s; amounts in different currencies are not "
                  "added, so a figure across them is null.",
                  text::Join(seen, ", "), last)};
}

bool SameTokenizer(const CatalogModel& a, const CatalogModel& b) { return a.provider == b.provider; }

Band TokenizerBand(bool same) { return same ? Band{1, 1} : Band{0.8, 1.25}; }

// ---- figures and sums ----

std::pair<double, bool> Figure::Amount() const {
  if (!absent.empty() || value.empty()) return {0, false};
  char* end = nullptr;
  double v = std::strtod(value.c_str(), &end);
  if (end == value.c_str() || *end != '\0' || !std::isfinite(v)) return {0, false};
  return {v, true};
}

void SpendSum::Add(const SpendRow& row) {
  exchanges_ += row.exchanges;
  unpriced_ += row.unpricedExchanges;
  auto [amount, ok] = row.spend.Amount();
  if (ok) {
    stated_ += amount;
    priced_ += std::max(0.0, row.exchanges - row.unpricedExchanges);
  } else if (row.exchanges > 0) {
    unstated_ = true;
  }
}

void SpendSum::Merge(const SpendSum& o) {
  stated_ += o.stated_;
  exchanges_ += o.exchanges_;
  priced_ += o.priced_;
  unpriced_ += o.unpriced_;
  unstated_ = unstated_ || o.unstated_;
}

std::optional<double> SpendSum::Amount() const {
  if (exchanges_ > 0 && priced_ == 0) return std::nullopt;
  return stated_;
}

// ---- answers and failures ----

Result<std::string> WithoutReasons(const nlohmann::ordered_json& value) {
  auto text = jsonhttp::Encode(value);
  if (!text.ok()) return text;
  auto tree = json::ParseAny(*text);
  if (!tree.ok()) return text;
  StripReasons(*tree);
  json::WriteOptions opts;
  opts.escape_html = false;
  auto out = json::EncodeAny(*tree, opts);
  if (!out.ok()) return text;
  return out;
}

void Deps::Send(httpx::ResponseWriter& w, int status, const nlohmann::ordered_json& value) const {
  if (Mode) {
    auto mode = Mode();
    if (mode.ok() && *mode == "production-rd") {
      jsonhttp::Send(w, status, value);
      return;
    }
  }
  auto stripped = WithoutReasons(value);
  if (!stripped.ok()) {
    // The value itself cannot be written: the plain sender gives its fixed failure.
    jsonhttp::Send(w, status, value);
    return;
  }
  jsonhttp::SendEncoded(w, status, stripped);
}

void Fail(httpx::ResponseWriter& w, const Error& err) {
  if (HasStatus(err)) {
    jsonhttp::Fail(w, err);
    return;
  }
  jsonhttp::Fail(w, jsonhttp::Wrapf(502, err, "%s", err.message()));
}

// ---- reads ----

Result<void> JSON(const Read& read, const Context& ctx, const std::vector<std::string>& words,
                  const std::function<std::optional<Error>(std::string_view)>& decode) {
  if (!read) return Error("no Optimize reader is configured");
  auto bytes = read(ctx, words);
  if (!bytes.ok()) return bytes.error();
  if (auto err = decode(*bytes)) {
    return Errorf("vexa optimize %s answered what is not its JSON: %w", text::Join(words, " "), *err);
  }
  return {};
}

std::optional<Error> DecodeSpendRow(const nlohmann::json& j, SpendRow& row) {
  if (auto err = Types(j, {"model", "useCase"}, {"exchanges"})) return err;
  row.model = Str(j, "model");
  row.useCase = Str(j, "useCase");
  row.exchanges = Num(j, "exchanges");
  if (auto it = j.find("tags"); it != j.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      if (v.is_string()) row.tags[k] = v.get<std::string>();
    }
  }
  if (auto it = j.find("spend"); it != j.end() && it->is_object()) {
    row.spend.value = Str(*it, "value");
    row.spend.per = Str(*it, "per");
    row.spend.unit = Str(*it, "unit");
    row.spend.absent = Str(*it, "absent");
  }
  if (auto it = j.find("unpriced"); it != j.end() && it->is_object()) {
    row.unpricedExchanges = Num(*it, "exchanges");
  }
  if (auto it = j.find("tokens"); it != j.end()) ReadTokens(*it, row.tokens);
  return std::nullopt;
}

Result<SpendAnswer> SpendGet(const Read& read, const Context& ctx, std::string_view from,
                             std::string_view to, std::string_view by, bool classes) {
  std::vector<std::string> words = {"spend", "get",       "--from",         std::string(from),
                                    "--to",  std::string(to), "--by", std::string(by)};
  if (classes) words.push_back("--classes");
  SpendAnswer out;
  auto done = JSON(read, ctx, words, [&](std::string_view text) -> std::optional<Error> {
    auto j = json::Parse(text);
    if (!j.ok()) return j.error();
    nlohmann::json doc = *j;
    if (!doc.is_object()) return Error("json: the answer is not an object");
    if (auto it = doc.find("window"); it != doc.end() && it->is_object()) {
      out.window.from = Str(*it, "from");
      out.window.to = Str(*it, "to");
      out.window.hours = static_cast<int64_t>(Num(*it, "hours"));
    }
    if (auto it = doc.find("rows"); it != doc.end() && it->is_array()) {
      for (const auto& r : *it) {
        if (auto err = DecodeSpendRow(r, out.rows.emplace_back())) return err;
      }
    }
    if (auto it = doc.find("total"); it != doc.end() && !it->is_null()) {
      if (auto err = DecodeSpendRow(*it, out.total)) return err;
    }
    return std::nullopt;
  });
  if (!done.ok()) return done.error();
  return out;
}

std::optional<Error> DecodeCatalog(std::string_view text, kit::Catalog& c) {
  auto j = json::Parse(text);
  if (!j.ok()) return j.error();
  nlohmann::json doc = *j;
  if (auto err = Types(doc, {"effectiveAt", "source"}, {"version"})) return err;
  c.version = static_cast<int64_t>(Num(doc, "version"));
  c.effectiveAt = Str(doc, "effectiveAt");
  c.source = Str(doc, "source");
  if (auto it = doc.find("models"); it != doc.end() && it->is_array()) {
    for (const auto& m : *it) {
      if (auto err = Types(m, {"servedName", "currency"},
                           {"input", "cacheRead", "cacheWrite", "output", "reasoning"})) {
        return err;
      }
      auto& e = c.models.emplace_back();
      ReadRates(m, e);
      e.servedName = Str(m, "servedName");
      e.currency = Str(m, "currency");
      if (auto a = m.find("assigned"); a != m.end() && a->is_boolean()) e.assigned = a->get<bool>();
      if (auto mm = m.find("model"); mm != m.end() && mm->is_object()) {
        e.model.provider = Str(*mm, "provider");
        e.model.name = Str(*mm, "name");
        e.model.version = Str(*mm, "version");
      }
    }
  }
  return std::nullopt;
}

Result<kit::Catalog> GetCatalog(const Read& read, const Context& ctx, std::string_view at) {
  std::vector<std::string> words = {"pricing-catalog", "get"};
  if (!at.empty()) {
    words.push_back("--at");
    words.emplace_back(at);
  }
  kit::Catalog c;
  auto done = JSON(read, ctx, words, [&](std::string_view text) { return DecodeCatalog(text, c); });
  if (!done.ok()) return done.error();
  return c;
}

nlohmann::ordered_json ToJSON(const Band& b) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["low"] = b.low;
  j["high"] = b.high;
  return j;
}

nlohmann::ordered_json ToJSON(const Unavailable& u) {
  // Declared order: mode, part, asks, why.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["mode"] = u.mode;
  j["part"] = u.part;
  j["asks"] = u.asks;
  j["why"] = u.why;
  return j;
}

}  // namespace vexa::companion::tokenomics::kit
