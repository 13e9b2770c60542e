// The probes that repeat, reorder, parallelise and compare plain GET requests, and the timing
// probe.
#include <algorithm>
#include <map>
#include <thread>

#include "internal/base/json_writer.h"
#include "internal/discovery/probe/probes.h"
#include "internal/discovery/probe/write.h"

namespace vexa::discovery::probe {

model::Counters DeterminismResult::ProbeCounters() const {
  return {{"checked", checked}, {"unreachable", static_cast<int64_t>(unreachable.size())}};
}

void DeterminismResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("checked").Int(checked);
  write_impl::List(w, "nondeterministic", nondeterministic);
  write_impl::List(w, "unreachable", unreachable);
  w.EndObject();
}

model::Counters SequenceResult::ProbeCounters() const { return {{"checked", checked}}; }

void SequenceResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("checked").Int(checked);
  write_impl::List(w, "state_carried", state_carried);
  w.EndObject();
}

model::Counters ConcurrencyResult::ProbeCounters() const {
  return {{"checked", checked}, {"failed", static_cast<int64_t>(failed.size())}};
}

void ConcurrencyResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("checked").Int(checked);
  write_impl::List(w, "diverged", diverged);
  write_impl::List(w, "failed", failed);
  w.EndObject();
}

model::Counters OrderingResult::ProbeCounters() const { return {{"checked", checked}}; }

void OrderingResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("checked").Int(checked);
  write_impl::List(w, "order_dependent", order_dependent);
  w.EndObject();
}

model::Counters AnswersResult::ProbeCounters() const { return {{"compared", compared}}; }

void AnswersResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("compared").Int(compared).Key("agreed").Int(agreed);
  if (!differences.empty()) {
    w.Key("differences").BeginArray();
    for (const auto& d : differences) {
      w.BeginObject().Key("path").String(d.path).Key("source").String(d.source);
      w.Key("rebuild").String(d.rebuild).EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

model::Counters TimingResult::ProbeCounters() const { return {{"aboveFloor", above_floor ? 1 : 0}}; }

void TimingResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("path").String(path).Key("samples").Int(samples);
  w.Key("per_request_ns").Int(per_request_ns).Key("floor_ns").Int(floor_ns);
  w.Key("above_floor").Bool(above_floor).EndObject();
}

DeterminismResult Determinism(const Target& t, const std::vector<std::string>& paths, int count) {
  const int n = std::max(count, 2);
  DeterminismResult r;
  for (const auto& path : paths) {
    model::Observation first = t.Get(path);
    if (!first.error.empty()) {
      r.unreachable.push_back(path);
      continue;
    }
    ++r.checked;
    for (int i = 1; i < n; ++i) {
      if (!model::Same(first, t.Get(path))) {
        r.nondeterministic.push_back(path);
        break;
      }
    }
  }
  std::sort(r.nondeterministic.begin(), r.nondeterministic.end());
  return r;
}

SequenceResult Sequence(const Target& t, const std::vector<std::string>& paths) {
  SequenceResult r;
  std::map<std::string, model::Observation> first;
  for (const auto& path : paths) {
    model::Observation o = t.Get(path);
    if (o.error.empty()) first.insert_or_assign(path, std::move(o));
  }
  for (const auto& path : paths) t.Get(path);  // the intervening traffic
  for (const auto& [path, o] : first) {
    ++r.checked;
    if (!model::Same(o, t.Get(path))) r.state_carried.push_back(path);
  }
  std::sort(r.state_carried.begin(), r.state_carried.end());
  return r;
}

ConcurrencyResult Concurrency(const Target& t, const std::vector<std::string>& paths, int count) {
  const int n = std::max(count, 2);
  ConcurrencyResult r;
  for (const auto& path : paths) {
    std::vector<model::Observation> slots(static_cast<size_t>(n));
    {
      std::vector<std::jthread> threads;
      threads.reserve(slots.size());
      for (auto& slot : slots) threads.emplace_back([&t, &path, &slot] { slot = t.Get(path); });
    }
    ++r.checked;
    bool failed = std::any_of(slots.begin(), slots.end(),
                              [](const model::Observation& o) { return !o.error.empty(); });
    if (failed) {
      r.failed.push_back(path);
      continue;
    }
    for (size_t i = 1; i < slots.size(); ++i) {
      if (!model::Same(slots[0], slots[i])) {
        r.diverged.push_back(path);
        break;
      }
    }
  }
  std::sort(r.diverged.begin(), r.diverged.end());
  std::sort(r.failed.begin(), r.failed.end());
  return r;
}

OrderingResult Ordering(const Target& t, const std::vector<std::string>& paths) {
  OrderingResult r;
  std::map<std::string, model::Observation> forward, backward;
  for (const auto& path : paths) {
    model::Observation o = t.Get(path);
    if (o.error.empty()) forward.insert_or_assign(path, std::move(o));
  }
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    model::Observation o = t.Get(*it);
    if (o.error.empty()) backward.insert_or_assign(*it, std::move(o));
  }
  for (const auto& [path, o] : forward) {
    auto other = backward.find(path);
    if (other == backward.end()) continue;
    ++r.checked;
    if (!model::Same(o, other->second)) r.order_dependent.push_back(path);
  }
  std::sort(r.order_dependent.begin(), r.order_dependent.end());
  return r;
}

AnswersResult Answers(const Target& source, const Target& rebuild,
                      const std::vector<std::string>& paths) {
  AnswersResult r;
  for (const auto& path : paths) {
    model::Observation a = source.Get(path);
    model::Observation b = rebuild.Get(path);
    ++r.compared;
    if (model::Same(a, b)) {
      ++r.agreed;
    } else {
      r.differences.push_back({path, describe(a), describe(b)});
    }
  }
  return r;
}

namespace http_impl {

// A batch must last at least this long to be read as a time per request; batches stop growing
// at this many requests.
constexpr std::chrono::nanoseconds kBatchLong = std::chrono::milliseconds(20);
constexpr int64_t kBatchCap = 20000;

struct Measure {
  int64_t per_request_ns = 0;
  int64_t k = 0;
};

Measure MeasurePath(const Target& t, const std::string& path, int64_t n, const TimingClock& now) {
  t.Get(path);  // warm-up, not timed
  int64_t k = n;
  for (;;) {
    auto start = now();
    for (int64_t i = 0; i < k; ++i) t.Get(path);
    auto elapsed = now() - start;
    bool ended = t.ctx && t.ctx->Done();
    if (elapsed >= kBatchLong || k >= kBatchCap || ended) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
      return {ns / k, k};
    }
    k *= 4;
  }
}

}  // namespace http_impl

TimingResult Timing(const Target& t, const std::string& path, int samples, const TimingClock& clock) {
  const int64_t n = std::max(samples, 20);
  TimingClock now = clock ? clock : TimingClock([] { return std::chrono::steady_clock::now(); });
  Target floor = t;
  floor.control = true;
  auto f = http_impl::MeasurePath(floor, std::string(kFloorPath), n, now);
  auto p = http_impl::MeasurePath(t, path, n, now);
  TimingResult r;
  r.path = path;
  r.samples = p.k;
  r.per_request_ns = p.per_request_ns;
  r.floor_ns = f.per_request_ns;
  r.above_floor = r.floor_ns > 0 && r.per_request_ns > 2 * r.floor_ns;
  return r;
}

}  // namespace vexa::discovery::probe
