// The reads through the optimisation commands, the once-per-key memo around any reads, and
// the reading of a captured exchange's use case and tags.
#include "internal/companion/experiments/reads.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/singleflight.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/experiments/tables.h"

namespace vexa::companion::experiments {

namespace kit = tokenomics::kit;

namespace {

using J = nlohmann::ordered_json;

std::string Str(const J& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member `key` as a list; an error when it is there and is not one.
Result<const J*> ListMember(const J& obj, const char* key) {
  static const J empty = J::array();
  if (!obj.is_object()) return Error("json: cannot unmarshal the answer: it is not an object");
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return &empty;
  if (!it->is_array()) return Errorf("json: cannot unmarshal %s: it is not a list", key);
  return &*it;
}

Time TruncateHour(Time t) {
  return std::chrono::floor<std::chrono::hours>(t);
}

// The distinct values of a tag, without the empty, "none" and "unknown" ones, in byte order.
std::vector<std::string> valuesOf(const std::vector<Seen>& seen, const std::string& tag) {
  std::set<std::string> values;
  for (const auto& s : seen) {
    auto it = s.Tags.find(tag);
    if (it == s.Tags.end()) continue;
    const std::string& v = it->second;
    if (v.empty() || v == "none" || v == "unknown") continue;
    values.insert(v);
  }
  return {values.begin(), values.end()};
}

}  // namespace

Time CLIReads::now() const {
  Time t = Now ? Now() : std::chrono::system_clock::now();
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(t);
}

std::vector<std::string> CLIReads::names(const Context& ctx, const Subject& s) const {
  std::vector<std::string> out = {s.UseCase};
  if (!Read) return out;
  auto bytes = Read(ctx, {"use-cases", "working-set"});
  if (!bytes.ok()) return out;
  auto doc = json::Parse(*bytes);
  if (!doc.ok()) return out;
  auto list = ListMember(*doc, "useCases");
  if (!list.ok()) return out;
  for (const auto& u : **list) {
    std::string id = Str(u, "id");
    if (!id.empty() && Str(u, "label") == s.UseCase) out.push_back(id);
  }
  return out;
}

Result<std::vector<Seen>> CLIReads::seenOver(const Context& ctx, const Subject& s,
                                             std::chrono::hours span) const {
  if (!Seen) return Error(kErrNotRead);
  Time t = now();
  // A capture's clock may run a little ahead of this one.
  VEXA_TRY(auto all, Seen(ctx, t - span, t + std::chrono::seconds(60)));
  std::vector<experiments::Seen> out;
  for (auto& one : all) {
    if (one.UseCase == s.UseCase) out.push_back(std::move(one));
  }
  return out;
}

Result<std::vector<ModelOption>> CLIReads::Priced(const Context& ctx, const Subject&) {
  if (!Read) return Error(kErrNotRead);
  VEXA_TRY(std::string bytes, Read(ctx, {"pricing-catalog", "get"}));
  kit::Catalog c;
  if (auto err = kit::DecodeCatalog(bytes, c)) return *err;
  std::vector<ModelOption> out;
  for (const auto& m : c.models) {
    std::string detail = "priced";
    if (m.input && m.output) {
      detail = Sprintf("$%.2f in, $%.2f out per 1M tokens", *m.input, *m.output);
    }
    out.push_back({m.servedName, m.servedName, detail});
  }
  return out;
}

Result<std::vector<ModelOption>> CLIReads::Trained(const Context& ctx, const Subject& s) {
  if (!Run) return Error(kErrNotRead);
  VEXA_TRY(std::string bytes, Run(ctx,
                                  {"registry", "models", "list", "--namespace=" + s.UseCase,
                                   "-o", "json"},
                                  kReadLimit));
  auto doc = json::Parse(bytes);
  if (!doc.ok()) return Errorf("registry models list printed no JSON: %w", doc.error());
  auto list = ListMember(*doc, "models");
  if (!list.ok()) return Errorf("registry models list printed no JSON: %w", list.error());
  std::string prefix = s.UseCase + "/";
  std::vector<ModelOption> out;
  for (const auto& m : **list) {
    std::string artifact = Str(m, "artifact");
    if (artifact.size() <= prefix.size() || artifact.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    std::string rest = artifact.substr(prefix.size());
    out.push_back({rest, rest, "in Registry"});
  }
  return out;
}

Result<int64_t> CLIReads::Volume(const Context& ctx, const Subject& s, int64_t days) {
  if (!Read) return Error(kErrNotRead);
  Time to = TruncateHour(now());
  Time from = to - std::chrono::hours(24) * days;
  VEXA_TRY(auto spend, kit::SpendGet(Read, ctx, kit::Instant(from), kit::Instant(to),
                                     "model,useCase", false));
  for (const auto& name : names(ctx, s)) {
    if (name.empty()) continue;
    double sum = 0;
    for (const auto& row : spend.rows) {
      if (row.useCase == name) sum += row.exchanges;
    }
    if (sum > 0) {
      // Under one exchange in all is no traffic: the captures may know better.
      if (std::trunc(sum) > 0) return static_cast<int64_t>(std::trunc(sum));
      break;
    }
  }
  if (!Seen) return int64_t{0};
  VEXA_TRY(auto seen, seenOver(ctx, s, std::chrono::hours(24) * days));
  return static_cast<int64_t>(seen.size());
}

Result<BaselineModel> CLIReads::Baseline(const Context& ctx, const Subject& s) {
  if (!Read) return Error(kErrNotRead);
  if (Run) {
    // The serving policy names the fleet model when there is one; any failure here only
    // falls back to the traffic.
    auto bytes = Run(ctx, {"routing-policies", "get", s.UseCase, "-o", "json"}, kReadLimit);
    if (bytes.ok()) {
      auto doc = json::Parse(*bytes);
      if (doc.ok()) {
        auto versions = ListMember(*doc, "versions");
        if (versions.ok() && !(*versions)->empty()) {
          const J& last = (*versions)->back();
          auto dests = ListMember(last, "destinations");
          if (dests.ok()) {
            for (const auto& d : **dests) {
              if (text::ToLower(Str(d, "mode")) != "fleet") continue;
              int64_t number = 0;
              if (auto n = last.find("number"); n != last.end() && n->is_number_integer()) {
                number = n->get<int64_t>();
              }
              return BaselineModel{Str(d, "model"), number};
            }
          }
        }
      }
    }
  }
  Time to = TruncateHour(now());
  Time from = to - std::chrono::hours(24 * 7);
  VEXA_TRY(auto spend, kit::SpendGet(Read, ctx, kit::Instant(from), kit::Instant(to),
                                     "model,useCase", false));
  for (const auto& name : names(ctx, s)) {
    if (name.empty()) continue;
    std::map<std::string, double> totals;
    for (const auto& row : spend.rows) {
      if (row.useCase == name) totals[row.model] += row.exchanges;
    }
    // The map walks models in byte order, so the first of equal totals wins.
    const std::string* best = nullptr;
    double most = 0;
    for (const auto& [model, total] : totals) {
      if (total > most) {
        most = total;
        best = &model;
      }
    }
    if (best) return BaselineModel{*best, 0};
  }
  return Error(kErrNotRead);
}

Result<std::vector<ModelOption>> CLIReads::UseCases(const Context& ctx) {
  if (!Read) return Error(kErrNotRead);
  VEXA_TRY(std::string bytes, Read(ctx, {"use-cases", "working-set"}));
  VEXA_TRY(J doc, json::Parse(bytes));
  VEXA_TRY(const J* list, ListMember(doc, "useCases"));
  std::vector<ModelOption> out;
  for (const auto& u : *list) {
    auto settled = u.is_object() ? u.find("settled") : u.end();
    bool is_settled = u.is_object() && settled != u.end() && settled->is_boolean() &&
                      settled->get<bool>();
    std::string label = Str(u, "label");
    if (!is_settled || label.empty() || label == Str(u, "id") || label == "other") continue;
    out.push_back({label, label, ""});
  }
  return out;
}

Result<std::vector<ModelOption>> CLIReads::Headers(const Context& ctx, const Subject& s) {
  VEXA_TRY(auto seen, seenOver(ctx, s, std::chrono::hours(6)));
  std::vector<ModelOption> out;
  for (const auto& [tag, header] : segmentTags()) {
    auto values = valuesOf(seen, tag);
    if (!values.empty()) out.push_back({header, header, text::Join(values, ", ")});
  }
  std::sort(out.begin(), out.end(),
            [](const ModelOption& a, const ModelOption& b) { return a.value < b.value; });
  return out;
}

Result<std::vector<std::string>> CLIReads::HeaderValues(const Context& ctx, const Subject& s,
                                                        std::string_view header) {
  VEXA_TRY(auto seen, seenOver(ctx, s, std::chrono::hours(6)));
  for (const auto& [tag, h] : segmentTags()) {
    if (h == header) return valuesOf(seen, tag);
  }
  return std::vector<std::string>{};
}

Result<int64_t> CLIReads::Captured(const Context& ctx, const Subject& s) {
  VEXA_TRY(auto seen, seenOver(ctx, s, std::chrono::hours(6)));
  return static_cast<int64_t>(seen.size());
}

// The memo: one stored answer per key, and one read in flight per key.
struct memoAnswer {
  std::vector<ModelOption> options;
  std::vector<std::string> values;
  int64_t n = 0;
};

struct memoReads::Impl {
  std::mutex mu;
  std::map<std::string, Result<memoAnswer>> done;
  SingleFlight<std::string, memoAnswer> flight;

  Result<memoAnswer> Get(const std::string& key, const std::function<Result<memoAnswer>()>& read) {
    {
      std::lock_guard lk(mu);
      if (auto it = done.find(key); it != done.end()) return it->second;
    }
    return flight.Do(key, [&]() -> Result<memoAnswer> {
      {
        // A caller that came just after an earlier read ended finds its answer here.
        std::lock_guard lk(mu);
        if (auto it = done.find(key); it != done.end()) return it->second;
      }
      Result<memoAnswer> r = read();
      std::lock_guard lk(mu);
      done.emplace(key, r);
      return r;
    });
  }
};

memoReads::memoReads(Reads& wrapped) : wrapped_(wrapped), impl_(std::make_unique<Impl>()) {}
memoReads::~memoReads() = default;

namespace {

template <typename F>
std::function<Result<memoAnswer>()> Options(F&& read) {
  return [read = std::forward<F>(read)]() -> Result<memoAnswer> {
    VEXA_TRY(auto v, read());
    memoAnswer a;
    a.options = std::move(v);
    return a;
  };
}

}  // namespace

Result<BaselineModel> memoReads::Baseline(const Context& ctx, const Subject& s) {
  return wrapped_.Baseline(ctx, s);
}

Result<int64_t> memoReads::Captured(const Context& ctx, const Subject& s) {
  VEXA_TRY(memoAnswer a, impl_->Get("captured " + s.UseCase, [&]() -> Result<memoAnswer> {
    VEXA_TRY(int64_t n, wrapped_.Captured(ctx, s));
    memoAnswer out;
    out.n = n;
    return out;
  }));
  return a.n;
}

Result<std::vector<std::string>> memoReads::HeaderValues(const Context& ctx, const Subject& s,
                                                         std::string_view header) {
  std::string key = "values " + s.UseCase + " " + std::string(header);
  VEXA_TRY(memoAnswer a, impl_->Get(key, [&]() -> Result<memoAnswer> {
    VEXA_TRY(auto v, wrapped_.HeaderValues(ctx, s, header));
    memoAnswer out;
    out.values = std::move(v);
    return out;
  }));
  return a.values;
}

Result<std::vector<ModelOption>> memoReads::Headers(const Context& ctx, const Subject& s) {
  VEXA_TRY(memoAnswer a, impl_->Get("headers " + s.UseCase,
                                Options([&] { return wrapped_.Headers(ctx, s); })));
  return a.options;
}

Result<std::vector<ModelOption>> memoReads::Priced(const Context& ctx, const Subject& s) {
  VEXA_TRY(memoAnswer a, impl_->Get("priced " + s.UseCase,
                                Options([&] { return wrapped_.Priced(ctx, s); })));
  return a.options;
}

Result<std::vector<ModelOption>> memoReads::Trained(const Context& ctx, const Subject& s) {
  VEXA_TRY(memoAnswer a, impl_->Get("trained " + s.UseCase,
                                Options([&] { return wrapped_.Trained(ctx, s); })));
  return a.options;
}

Result<int64_t> memoReads::Volume(const Context& ctx, const Subject& s, int64_t days) {
  VEXA_TRY(memoAnswer a, impl_->Get(Sprintf("volume %s %d", s.UseCase, days),
                                [&]() -> Result<memoAnswer> {
                                  VEXA_TRY(int64_t n, wrapped_.Volume(ctx, s, days));
                                  memoAnswer out;
                                  out.n = n;
                                  return out;
                                }));
  return a.n;
}

std::optional<SeenAt> ParseSeen(std::string_view raw) {
  auto doc = json::Parse(raw);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto ts = doc->find("timestamp");
  if (ts == doc->end() || !ts->is_string()) return std::nullopt;
  auto at = ParseRFC3339(ts->get<std::string>());
  if (!at.ok()) return std::nullopt;
  SeenAt out;
  out.at = *at;
  if (auto opt = doc->find("optimize"); opt != doc->end() && !opt->is_null()) {
    if (!opt->is_object()) return std::nullopt;
    if (auto tags = opt->find("tags"); tags != opt->end() && !tags->is_null()) {
      if (!tags->is_object()) return std::nullopt;
      for (const auto& [k, v] : tags->items()) {
        if (!v.is_string()) return std::nullopt;
        out.seen.Tags[k] = v.get<std::string>();
      }
    }
  }
  if (auto it = out.seen.Tags.find("use-case"); it != out.seen.Tags.end()) {
    out.seen.UseCase = it->second;
  }
  return out;
}

}  // namespace vexa::companion::experiments
