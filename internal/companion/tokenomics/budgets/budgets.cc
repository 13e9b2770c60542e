#include "internal/companion/tokenomics/budgets/budgets.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/timefmt.h"
#include "internal/companion/recorded/recorded.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::companion::tokenomics::budgets {

namespace {

using std::chrono::days;
using std::chrono::hours;
using Json = nlohmann::ordered_json;

constexpr std::string_view kPath = "/optimize/budgets/assess";
constexpr int kHistoryDays = 63;
// A price change this recent re-bases the level the forecast starts from.
constexpr auto kRebaseWindow = hours(168);

using Grouping = std::vector<std::string>;
const std::vector<Grouping>& Groupings() {
  static const std::vector<Grouping> g = {{"none"}, {"tag:team"}, {"tag:app"}, {"useCase"}};
  return g;
}

std::string By(const Grouping& g) {
  std::string s;
  for (size_t i = 0; i < g.size(); ++i) s += (i ? "," : "") + g[i];
  return s;
}

bool IsTotal(const Grouping& g) { return g.size() == 1 && g[0] == "none"; }

struct Need {
  Grouping grouping;
  Time from, to;
};

std::string BurnKey(const std::string& by, Time from, Time to) {
  return by + "|" + kit::Instant(from) + "|" + kit::Instant(to);
}

// A spend row with its whole object, so that dimensions are found by name.
struct Row {
  kit::SpendRow row;
  Json raw;
};

std::string TagName(const std::string& dim) {
  return dim.starts_with("tag:") ? dim.substr(4) : dim;
}

std::string ValueOf(const Row& r, const std::string& dim) {
  for (const std::string& name : {dim, TagName(dim)}) {
    auto it = r.raw.find(name);
    if (it != r.raw.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  auto t = r.row.tags.find(TagName(dim));
  return t == r.row.tags.end() ? "" : t->second;
}

// The row's scope value under the grouping; nothing when any dimension is missing.
std::optional<std::string> KeyOf(const Row& r, const Grouping& g) {
  if (IsTotal(g)) return std::string();
  std::string key;
  for (size_t i = 0; i < g.size(); ++i) {
    std::string v = ValueOf(r, g[i]);
    if (v.empty()) return std::nullopt;
    if (i) key += '\0';
    key += v;
  }
  return key;
}

std::optional<Error> DecodeRow(const Json& j, Row& out) {
  if (!j.is_object()) return Error("json: a row is not an object");
  out.raw = j;
  return kit::DecodeSpendRow(nlohmann::json(j), out.row);
}

Result<Json> ReadDoc(const kit::Read& read, const Context& ctx,
                     const std::vector<std::string>& words) {
  Json doc;
  auto done = kit::JSON(read, ctx, words, [&](std::string_view text) -> std::optional<Error> {
    auto j = json::Parse(text);
    if (!j.ok()) return j.error();
    if (!j->is_object()) return Error("json: the answer is not an object");
    doc = std::move(*j);
    return std::nullopt;
  });
  if (!done.ok()) return done.error();
  return doc;
}

using Sums = std::map<std::string, kit::SpendSum>;
using History = std::map<std::string, std::vector<Day>>;

Result<Sums> Burn(const kit::Read& read, const Context& ctx, const Grouping& g, Time from,
                  Time to) {
  std::string by = By(g);
  auto doc = ReadDoc(read, ctx,
                     {"spend", "get", "--from", kit::Instant(from), "--to", kit::Instant(to),
                      "--by", by});
  if (!doc.ok()) return doc.error();
  std::vector<Row> rows;
  if (auto it = doc->find("rows"); it != doc->end() && it->is_array()) {
    for (const auto& j : *it) {
      if (auto err = DecodeRow(j, rows.emplace_back())) return *err;
    }
  }
  Row total;
  bool has_total = false;
  if (auto it = doc->find("total"); it != doc->end() && it->is_object()) {
    if (auto err = DecodeRow(*it, total)) return *err;
    has_total = true;
  }
  if (by == "none" && rows.empty() && has_total) rows.push_back(total);
  Sums sums;
  if (IsTotal(g)) {
    sums[""].Add(total.row);
    return sums;
  }
  for (const auto& r : rows) {
    if (auto key = KeyOf(r, g)) sums[*key].Add(r.row);
  }
  return sums;
}

Result<std::vector<std::vector<Row>>> Daily(const kit::Read& read, const Context& ctx, Time from,
                                            Time to, const std::string& by) {
  auto doc = ReadDoc(read, ctx,
                     {"spend", "series", "--from", kit::Instant(from), "--to", kit::Instant(to),
                      "--granularity", "day", "--by", by});
  if (!doc.ok()) return doc.error();
  size_t n = static_cast<size_t>(std::max<long>(0, std::chrono::floor<days>(to - from).count()));
  std::vector<std::vector<Row>> out(n);
  std::vector<Json> series;
  if (auto it = doc->find("rows"); it != doc->end() && it->is_array()) {
    for (const auto& s : *it) series.push_back(s);
  }
  if (by == "none" && series.empty()) {
    if (auto it = doc->find("total"); it != doc->end() && it->is_object()) series.push_back(*it);
  }
  for (const auto& s : series) {
    if (!s.is_object()) return Error("json: a series row is not an object");
    auto points = s.find("points");
    if (points == s.end() || !points->is_array()) continue;
    auto tags = s.find("tags");
    for (size_t j = 0; j < points->size() && j < n; ++j) {
      Row r;
      if (auto err = kit::DecodeSpendRow(nlohmann::json((*points)[j]), r.row)) return *err;
      r.raw = s;
      if (tags != s.end() && tags->is_object()) {
        r.row.tags.clear();
        for (const auto& [k, v] : tags->items()) {
          if (v.is_string()) r.row.tags[k] = v.get<std::string>();
        }
      }
      out[j].push_back(std::move(r));
    }
  }
  return out;
}

Result<History> HistoryOf(const kit::Read& read, const Context& ctx, const Grouping& g,
                          Time today, int count) {
  auto daily = Daily(read, ctx, today - days(count), today, By(g));
  if (!daily.ok()) return daily.error();
  std::map<std::string, std::vector<kit::SpendSum>> sums;
  for (size_t j = 0; j < daily->size(); ++j) {
    for (const auto& r : (*daily)[j]) {
      auto key = KeyOf(r, g);
      if (!key) continue;
      auto& list = sums[*key];
      list.resize(static_cast<size_t>(count));
      list[j].Add(r.row);
    }
  }
  History out;
  for (const auto& [key, list] : sums) {
    auto& days_of = out[key];
    size_t first = list.size();
    for (size_t j = 0; j < list.size(); ++j) {
      auto a = list[j].Amount();
      if (a && *a > 0) {
        first = j;
        break;
      }
    }
    for (size_t j = first; j < list.size(); ++j) {
      days_of.push_back(Day{today - days(count - static_cast<int>(j)), list[j].Amount()});
    }
  }
  return out;
}

struct Loaded {
  std::map<std::string, History> histories;  // by grouping
  std::map<std::string, Sums> burns;         // by burn key
  std::vector<Time> changes;
};

Result<Loaded> Load(const kit::Read& read, const Context& ctx, Time hour,
                    const std::vector<Need>& needs) {
  Time today = std::chrono::floor<days>(hour);
  std::map<std::string, std::pair<Grouping, int>> lengths;
  for (const auto& n : needs) {
    long d = std::chrono::floor<days>(today - std::chrono::floor<days>(n.from)).count();
    int want = std::max<int>(kHistoryDays, static_cast<int>(d) + 1);
    auto [it, fresh] = lengths.emplace(By(n.grouping), std::make_pair(n.grouping, want));
    if (!fresh) it->second.second = std::max(it->second.second, want);
  }
  Loaded out;
  // Every task writes only its own slot; the maps are filled once the set has finished.
  std::vector<std::pair<std::string, std::pair<Grouping, int>>> groups(lengths.begin(),
                                                                        lengths.end());
  std::vector<History> hist(groups.size());
  auto done = recorded::Each(ctx, static_cast<int>(groups.size()),
                             [&](const Context& c, int i) -> Result<void> {
                               auto h = HistoryOf(read, c, groups[i].second.first, today,
                                                  groups[i].second.second);
                               if (!h.ok()) return h.error();
                               hist[i] = std::move(*h);
                               return {};
                             });
  if (!done.ok()) return done.error();
  for (size_t i = 0; i < groups.size(); ++i) out.histories[groups[i].first] = std::move(hist[i]);

  std::map<std::string, const Need*> keyed;
  for (const auto& n : needs) keyed.emplace(BurnKey(By(n.grouping), n.from, n.to), &n);
  std::vector<std::pair<std::string, const Need*>> burns(keyed.begin(), keyed.end());
  std::vector<std::optional<Sums>> sums(burns.size());
  done = recorded::Each(ctx, static_cast<int>(burns.size()),
                        [&](const Context& c, int i) -> Result<void> {
                          const Need& n = *burns[i].second;
                          if (!(n.from < n.to)) return {};
                          auto s = Burn(read, c, n.grouping, n.from, n.to);
                          if (!s.ok()) return s.error();
                          sums[i] = std::move(*s);
                          return {};
                        });
  if (!done.ok()) return done.error();
  for (size_t i = 0; i < burns.size(); ++i) {
    if (sums[i]) out.burns[burns[i].first] = std::move(*sums[i]);
  }

  auto versions = ReadDoc(read, ctx, {"pricing-catalog", "versions", "list"});
  if (!versions.ok()) return versions.error();
  if (auto it = versions->find("versions"); it != versions->end() && it->is_array()) {
    for (const auto& v : *it) {
      if (!v.is_object()) continue;
      auto at = v.find("effectiveAt");
      if (at == v.end() || !at->is_string()) continue;
      auto t = ParseRFC3339(at->get<std::string>());
      if (t.ok()) out.changes.push_back(*t);
    }
  }
  return out;
}

Json ScopeOf(const Grouping& g, const std::optional<std::string>& value) {
  Json s = Json::object();
  if (IsTotal(g)) {
    s["division"] = "gateway";
    s["key"] = nullptr;
    s["value"] = nullptr;
    return s;
  }
  bool use_case = g[0] == "useCase";
  std::string name = use_case ? "use-case" : TagName(g[0]);
  s["division"] = name;
  s["key"] = use_case ? "useCase" : name;
  s["value"] = value ? Json(*value) : Json(nullptr);
  return s;
}

Json Opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json Opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<std::string> Excludes(const std::string& division, const kit::SpendSum& s) {
  std::vector<std::string> parts;
  if (s.Unpriced() > 0) {
    parts.push_back(Sprintf("Excludes %.0f unpriced exchanges, so the burn is a floor.", s.Unpriced()));
  }
  if (s.Unstated()) {
    parts.push_back("Excludes spend the cost service did not state, so the burn is a floor.");
  }
  if (division == "use-case") parts.push_back("Excludes traffic a rule routed first, which has no use case.");
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

struct Month {
  Time start, end;
  Json period;
};

Month MonthOf(Time hour) {
  std::chrono::year_month_day ymd{std::chrono::floor<days>(hour)};
  auto first = ymd.year() / ymd.month() / std::chrono::day(1);
  Month m;
  m.start = std::chrono::sys_days(first);
  m.end = std::chrono::sys_days(first + std::chrono::months(1));
  m.period = Json::object();
  m.period["label"] = Sprintf("%s %04d", MonthName(static_cast<unsigned>(ymd.month())),
                              static_cast<int>(ymd.year()));
  m.period["from"] = kit::Instant(m.start);
  m.period["to"] = kit::Instant(m.end);
  m.period["day"] = static_cast<unsigned>(ymd.day());
  m.period["days"] = std::chrono::floor<days>(m.end - m.start).count();
  return m;
}

Json ForecastOf(const std::vector<Day>& history, const kit::SpendSum& sum, const Month& m,
                Time hour, Time until, const std::vector<Time>& changes) {
  std::vector<Day> prior;
  for (const auto& d : history) {
    if (d.Date + hours(24) <= m.start) prior.push_back(d);
  }
  auto [weights, ok] = WeekdayWeights(prior);
  if (!ok) weights = WeekdayWeights(history).first;
  ProjectionInput in;
  in.days = history;
  in.weights = weights;
  in.burn = sum.Stated();
  in.start = m.start;
  in.end = m.end;
  in.until = until;
  for (Time c : changes) {
    if (c <= hour && c >= hour - kRebaseWindow && (!in.rebase || c > *in.rebase)) in.rebase = c;
    if (c > hour && c < m.end && (!in.next || c < *in.next)) in.next = c;
  }
  if (in.rebase) in.reason = "rates changed";
  Projection p = Project(in);
  Json f = Json::object();
  f["point"] = kit::Round(p.point, 2);
  f["range"] = kit::ToJSON(kit::Band{kit::Round(p.low, 2), kit::Round(p.high, 2)});
  f["basis"] = p.Basis();
  return f;
}

Result<Json> Monitor(const kit::Deps& deps, const Context& ctx, Time hour) {
  Month m = MonthOf(hour);
  Time until = kit::Earlier(hour, m.end);
  std::vector<Need> needs;
  for (const auto& g : Groupings()) needs.push_back(Need{g, m.start, until});
  auto loaded = Load(deps.Read, ctx, hour, needs);
  if (!loaded.ok()) return loaded.error();
  auto catalog = kit::GetCatalog(deps.Read, ctx, "");
  if (!catalog.ok()) return catalog.error();
  auto [currency, why] = kit::OneCurrency({&*catalog});

  Json monitors = Json::array();
  kit::SpendSum gateway;
  for (const auto& g : Groupings()) {
    std::string by = By(g);
    static const Sums kNoSums;
    static const History kNoHistory;
    auto bi = loaded->burns.find(BurnKey(by, m.start, until));
    const Sums& sums = bi == loaded->burns.end() ? kNoSums : bi->second;
    auto hi = loaded->histories.find(by);
    const History& hist = hi == loaded->histories.end() ? kNoHistory : hi->second;
    std::set<std::string> values;
    for (const auto& [k, v] : sums) values.insert(k);
    for (const auto& [k, v] : hist) values.insert(k);
    if (IsTotal(g)) {
      values.insert("");
      if (auto it = sums.find(""); it != sums.end()) gateway = it->second;
    }
    if (values.empty()) {
      Json mon = Json::object();
      mon["scope"] = ScopeOf(g, std::nullopt);
      mon["burn"] = nullptr;
      mon["forecast"] = nullptr;
      mon["measured"] = false;
      mon["note"] = g[0] == "useCase" ? std::string("No spend carries a use case.")
                                      : "No spend carries the " + TagName(g[0]) + " tag.";
      monitors.push_back(std::move(mon));
      continue;
    }
    for (const auto& value : values) {
      auto si = sums.find(value);
      kit::SpendSum sum = si == sums.end() ? kit::SpendSum{} : si->second;
      auto burn = kit::Rounded(sum.Amount());
      Json mon = Json::object();
      mon["scope"] = ScopeOf(g, value);
      Json forecast = nullptr;
      Json note = nullptr;
      if (why) {
        burn.reset();
        note = *why;
      } else if (burn) {
        auto h = hist.find(value);
        forecast = ForecastOf(h == hist.end() ? std::vector<Day>{} : h->second, sum, m, hour,
                              until, loaded->changes);
        note = Opt(Excludes(ScopeOf(g, value)["division"].get<std::string>(), sum));
      } else {
        note = "None of its traffic was priced, so its burn is not known.";
      }
      mon["burn"] = Opt(burn);
      mon["forecast"] = std::move(forecast);
      mon["measured"] = true;
      mon["note"] = std::move(note);
      monitors.push_back(std::move(mon));
    }
  }

  Json out = Json::object();
  out["currency"] = Opt(currency);
  out["currencyWhy"] = Opt(why);
  out["period"] = m.period;
  Json gw = Json::object();
  gw["burn"] = why ? Json(nullptr) : Opt(kit::Rounded(gateway.Amount()));
  gw["floor"] = gateway.Floor();
  out["gateway"] = std::move(gw);
  out["budgetsUnavailable"] = kit::ToJSON(kit::Unavailable{
      "production",
      "budget-amounts",
      {"Budgets with their status and projection",
       "CLI commands for the reads only the services offer"},
      "No shipped service holds a budget, so burn is shown without an amount to compare."});
  out["monitors"] = std::move(monitors);
  return out;
}

}  // namespace

void Bind(jsonhttp::Members& m, AssessRequest& r, kit::Binding&) {
  m.String("profile", &r.profile).String("at", &r.at);
}

bool Handles(std::string_view path) { return path == kPath; }

API::API(kit::Deps deps, std::function<Time()> now) : deps_(std::move(deps)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (r.path != kPath) {
    jsonhttp::Error(w, 404, "no such route: " + r.path);
    return;
  }
  if (!jsonhttp::Allow(w, r, {"POST"})) return;
  auto req = kit::Decode<AssessRequest>(w, r);
  if (!req.ok()) return kit::Fail(w, req.error());
  if (auto err = optimizeenv::OnlyOwn(deps_.CLIContext, req->profile)) return kit::Fail(w, *err);
  Time at = now_();
  if (!req->at.empty()) {
    auto parsed = ParseRFC3339(req->at);
    if (!parsed.ok()) {
      return kit::Fail(w, jsonhttp::Errorf(
                              400, "at must be an RFC 3339 instant, such as 2026-10-10T16:00:00Z"));
    }
    at = *parsed;
  }
  Time hour = std::chrono::floor<hours>(at);
  auto answer = Monitor(deps_, Context::Background(), hour);
  if (!answer.ok()) return kit::Fail(w, answer.error());
  deps_.Send(w, 200, *answer);
}

}  // namespace vexa::companion::tokenomics::budgets
