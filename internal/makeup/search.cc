// The bounded search over an environment: listing, reading component lists within the budget,
// describing the views a fingerprint needs, and deciding which service carries the change.
#include "internal/makeup/search.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/makeup/within.h"

namespace vexa::makeup {
namespace {

constexpr size_t kReasonBytes = 300;

void addCut(std::vector<std::string>& cut, const std::string& name) {
  if (std::find(cut.begin(), cut.end(), name) == cut.end()) cut.push_back(name);
}

void writeSkipped(json::Writer& w, const Skipped& s) {
  w.BeginObject().Key("region").String(s.region);
  if (!s.service.empty()) w.Key("service").String(s.service);
  w.Key("reason").String(s.reason).EndObject();
}

}  // namespace

std::string reason(std::string_view prefix, const Error& err) {
  std::string whole(prefix);
  whole += err.message();
  std::string out;
  out.reserve(whole.size());
  std::string_view rest = whole;
  while (!rest.empty()) {
    auto r = text::DecodeRune(rest);
    auto cat = text::CategoryOf(r.rune);
    if (cat == text::Category::kCc || cat == text::Category::kCf) {
      out.push_back(' ');
    } else if (r.rune == text::kRuneError && r.size == 1) {
      text::AppendRune(out, text::kRuneError);
    } else {
      out.append(rest.substr(0, r.size));
    }
    rest.remove_prefix(r.size);
  }
  if (out.size() > kReasonBytes) out = std::string(text::CutBytes(out, kReasonBytes));
  return out;
}

void WriteSearch(json::Writer& w, const Search& s) {
  w.BeginObject().Key("found").String(s.found).Key("matches").BeginArray();
  for (const auto& a : s.matches) WriteAssessment(w, a);
  w.EndArray().Key("closest");
  if (s.closest) {
    WriteAssessment(w, *s.closest);
  } else {
    w.Null();
  }
  w.Key("releases").BeginObject();
  for (const auto& [key, rel] : s.releases) {
    w.Key(key);
    WriteRelease(w, rel);
  }
  w.EndObject().Key("read").BeginArray();
  for (const auto& a : s.read) WriteAssessment(w, a);
  w.EndArray().Key("skipped").BeginArray();
  for (const auto& k : s.skipped) writeSkipped(w, k);
  w.EndArray().Key("cut").BeginArray();
  for (const auto& c : s.cut) w.String(c);
  w.EndArray().Key("unreached").Int(s.unreached).Key("columnsUnread").Bool(s.columnsUnread).EndObject();
}

Result<std::string> SearchJSON(const Search& s) {
  json::Writer w;
  WriteSearch(w, s);
  return w.Finish();
}

Snapshot::Snapshot(std::shared_ptr<Environment> env, Bounds bounds, Cache* cache, std::string project)
    : env_(std::move(env)), bounds_(bounds), cache_(cache), project_(std::move(project)), budget_(bounds.bytes) {}

Result<void> Snapshot::spend(int64_t size) {
  budget_ -= size;
  if (budget_ < 0) return Error(kErrOutOfBytes);
  return Ok();
}

Result<std::vector<Service>> Snapshot::list(const Context& ctx, const Service& first) {
  auto env = env_;
  VEXA_TRY(std::vector<std::string> names,
           within<std::vector<std::string>>(ctx, [env](const Context& c) { return env->Regions(c); }));
  std::sort(names.begin(), names.end());
  std::vector<Service> candidates;
  for (const auto& region : names) {
    auto services = within<std::vector<Service>>(
        ctx, [env, region](const Context& c) { return env->Services(c, region); });
    if (!services.ok()) {
      skipped_.push_back({region, "", reason("the region's services could not be read: ", services.error())});
      continue;
    }
    regions_.insert(region);
    for (const auto& s : *services) {
      listed_[ReleaseKey(region, s.name)] = s;
      if (!s.paused && !s.deleted) candidates.push_back(s);
    }
  }
  auto isFirst = [&](const Service& s) { return s.name == first.name && s.region == first.region; };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Service& a, const Service& b) {
    bool fa = isFirst(a), fb = isFirst(b);
    if (fa != fb) return fa;
    if (a.region != b.region) return a.region < b.region;
    return a.name < b.name;
  });
  return candidates;
}

Result<Release> Snapshot::release(const Context& ctx, const std::string& region, const std::string& service) {
  std::string key = ReleaseKey(region, service);
  if (auto it = relErrs_.find(key); it != relErrs_.end()) return it->second;
  if (auto it = releases_.find(key); it != releases_.end()) return it->second;
  auto env = env_;
  auto rel = within<Release>(ctx, [env, region, service](const Context& c) { return env->Release(c, region, service); });
  if (rel.ok()) {
    releases_[key] = *rel;
    return rel;
  }
  // A read cut short by the deadline says nothing about the service: a later search asks again.
  if (!ctx.Done()) relErrs_.emplace(key, rel.error());
  return rel.error();
}

Result<std::vector<ComponentInfo>> Snapshot::components(const Context& ctx, const Service& s) {
  std::string key;
  if (cache_ != nullptr && s.generation > 0) {
    auto rel = release(ctx, s.region, s.name);
    if (rel.ok()) key = cacheKey(project_, s, *rel);
  }
  if (!key.empty()) {
    if (auto hit = cache_->get(key)) return std::move(*hit);
  }
  VEXA_TRY(std::vector<ComponentInfo> list, readComponents(ctx, s));
  if (!key.empty()) cache_->put(key, list);
  return list;
}

Result<std::vector<ComponentInfo>> Snapshot::readComponents(const Context& ctx, const Service& s) {
  auto env = env_;
  std::string token;
  std::vector<ComponentInfo> list;
  for (;;) {
    auto page = within<ComponentPage>(ctx, [env, region = s.region, name = s.name, token](const Context& c) {
      return env->Components(c, region, name, token);
    });
    if (!page.ok()) return Errorf("its components could not be read: %w", page.error());
    for (const auto& c : page->components) VEXA_CHECK(spend(c.wireSize));
    for (auto& c : page->components) list.push_back(std::move(c));
    if (static_cast<int64_t>(list.size()) > bounds_.components) {
      return Errorf("it has more than %d components, the most read of one service", bounds_.components);
    }
    if (page->next.empty()) return list;
    if (page->next == token) return Error("its components answered the same page token twice");
    token = page->next;
  }
}

Result<std::map<std::string, ViewInfo>> Snapshot::describe(const Context& ctx, const std::vector<std::string>& wanted,
                                                           const readService& s) {
  std::map<std::string, ViewInfo> answer;
  if (wanted.empty()) return answer;
  std::vector<std::string> own = ViewIDs(s.components);
  auto env = env_;
  for (const auto& id : wanted) {
    // Once one view was refused, columns are left out of every comparison of this snapshot.
    if (denied_) return std::map<std::string, ViewInfo>{};
    if (!std::binary_search(own.begin(), own.end(), id)) continue;
    std::string key = ReleaseKey(s.service.region, s.service.name) + "/" + id;
    if (auto it = viewErrs_.find(key); it != viewErrs_.end()) return it->second;
    if (auto it = views_.find(key); it != views_.end()) {
      answer[id] = it->second;
      continue;
    }
    auto d = within<ViewInfo>(ctx, [env, region = s.service.region, name = s.service.name, id](const Context& c) {
      return env->DescribeView(c, region, name, id);
    });
    if (!d.ok()) {
      if (Is(d.error(), kErrDenied)) {
        denied_ = true;
        return std::map<std::string, ViewInfo>{};
      }
      if (ctx.Done()) return d.error();
      Error e = Errorf("its view %s could not be described: %w", id, d.error());
      viewErrs_.emplace(key, e);
      return e;
    }
    VEXA_CHECK(spend(d->wireSize));
    views_[key] = *d;
    answer[id] = std::move(*d);
  }
  return answer;
}

Search Snapshot::Find(const Context& ctx, const Fingerprint& fp) {
  Search out;
  out.skipped = skipped_;
  out.cut = cut_;
  out.unreached = unreached_;
  std::vector<std::string> wanted = fp.ColumnViews();
  std::vector<std::pair<const readService*, Facts>> taken;
  for (size_t j = 0; j < read_.size(); ++j) {
    const readService& s = read_[j];
    auto d = describe(ctx, wanted, s);
    // Only a description cut short stops the assessing: a service whose facts are whole is
    // assessed even after the deadline.
    if (!d.ok() && (Is(d.error(), kErrOutOfBytes) || ctx.Done())) {
      addCut(out.cut, ctx.Done() ? "time" : "bytes");
      out.unreached += static_cast<int64_t>(read_.size() - j);
      break;
    }
    if (!d.ok()) {
      out.skipped.push_back({s.service.region, s.service.name, reason("", d.error())});
      continue;
    }
    taken.emplace_back(&s, Of(s.components, *d));
  }
  Fingerprint held = fp;
  if (denied_ && !wanted.empty()) {
    held = fp.withoutColumns();
    out.columnsUnread = true;
  }
  for (const auto& [s, facts] : taken) out.read.push_back(Assess(s->service.name, s->service.region, held, facts));
  Finding f = Decide(out.read, held);
  out.found = f.found;
  out.matches = std::move(f.matches);
  out.closest = std::move(f.closest);
  // A service that was not read could carry the change too.
  bool sure = out.found == "seen" || out.found == "confirm" || out.found == "unchanged";
  if (sure && (!out.skipped.empty() || !out.cut.empty())) out.found = "held";
  for (const auto& m : out.matches) {
    auto rel = release(ctx, m.region, m.service);
    if (!rel.ok()) {
      out.skipped.push_back({m.region, m.service, reason("its release could not be read: ", rel.error())});
      continue;
    }
    out.releases[ReleaseKey(m.region, m.service)] = *rel;
  }
  return out;
}

Snapshot::RunningAnswer Snapshot::Running(const std::string& region, const std::string& service) const {
  RunningAnswer a;
  a.known = regions_.count(region) > 0;
  if (!a.known) return a;
  auto it = listed_.find(ReleaseKey(region, service));
  a.running = it != listed_.end() && !it->second.deleted;
  return a;
}

Snapshot ListServices(const Context& ctx, std::shared_ptr<Environment> env) {
  Snapshot snap(std::move(env), DefaultBounds(), nullptr, "");
  auto listed = snap.list(ctx, Service{});
  if (!listed.ok()) snap.skipped_.push_back({"", "", reason("the project's regions could not be read: ", listed.error())});
  return snap;
}

Snapshot ReadCached(const Context& ctx, std::shared_ptr<Environment> env, const Bounds& bounds, Cache* cache,
                    const Service& first, const std::string& project) {
  Snapshot snap(std::move(env), bounds, cache, project);
  auto listed = snap.list(ctx, first);
  if (!listed.ok()) {
    if (ctx.Done()) addCut(snap.cut_, "time");
    snap.skipped_.push_back({"", "", reason("the project's regions could not be read: ", listed.error())});
    return snap;
  }
  std::vector<Service> candidates = std::move(*listed);
  int64_t most = std::max<int64_t>(bounds.services, 0);
  if (static_cast<int64_t>(candidates.size()) > most) {
    addCut(snap.cut_, "services");
    snap.unreached_ = static_cast<int64_t>(candidates.size()) - most;
    candidates.resize(static_cast<size_t>(most));
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Service& s = candidates[i];
    auto comps = snap.components(ctx, s);
    int64_t left = static_cast<int64_t>(candidates.size() - i);
    if (!comps.ok() && Is(comps.error(), kErrOutOfBytes)) {
      addCut(snap.cut_, "bytes");
      snap.unreached_ += left;
      break;
    }
    // Past the deadline nothing read now is trusted to be whole, even a list that arrived.
    if (ctx.Done()) {
      addCut(snap.cut_, "time");
      snap.unreached_ += left;
      break;
    }
    if (!comps.ok()) {
      snap.skipped_.push_back({s.region, s.name, reason("", comps.error())});
      continue;
    }
    snap.read_.push_back({s, std::move(*comps)});
  }
  return snap;
}

Result<Facts> ReadOne(const Context& ctx, std::shared_ptr<Environment> env, const Bounds& bounds,
                      const Service& service) {
  auto [c, cancel] = WithTimeout(ctx, bounds.time);
  // The deadline's timer is released however the read ends.
  struct CancelOnExit {
    std::function<void()> f;
    ~CancelOnExit() { f(); }
  } cancelOnExit{cancel};
  Snapshot snap(env, bounds, nullptr, "");
  auto tooLarge = [&] {
    return Errorf("its makeup is larger than %d bytes, the most read of one service", bounds.bytes);
  };
  auto comps = snap.components(c, service);
  if (!comps.ok()) {
    if (Is(comps.error(), kErrOutOfBytes)) return tooLarge();
    return comps.error();
  }
  std::map<std::string, ViewInfo> views;
  for (const auto& id : ViewIDs(*comps)) {
    auto d = within<ViewInfo>(c, [env, region = service.region, name = service.name, id](const Context& x) {
      return env->DescribeView(x, region, name, id);
    });
    if (!d.ok()) return Errorf("its view %s could not be described: %w", id, d.error());
    if (!snap.spend(d->wireSize).ok()) return tooLarge();
    views[id] = std::move(*d);
  }
  return Of(*comps, views);
}

}  // namespace vexa::makeup
