// The probes that need time or a withdrawn dependency: the clock probe and the adverse probe.
#include <algorithm>
#include <thread>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/discovery/probe/probes.h"
#include "internal/discovery/probe/write.h"

namespace vexa::discovery::probe {

namespace time_impl {

void Sleep(const SleepFn& sleep, std::chrono::nanoseconds d) {
  if (sleep) {
    sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

}  // namespace time_impl

model::Counters ClockResult::ProbeCounters() const {
  return {{"checked", checked}, {"uncontrolled", clock_controlled ? 0 : 1}};
}

void ClockResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("checked").Int(checked).Key("waited_ns").Int(waited_ns);
  write_impl::List(w, "time_dependent", time_dependent);
  w.Key("clock_controlled").Bool(clock_controlled).EndObject();
}

std::vector<AdverseFinding> AdverseResult::Degraded() const {
  std::vector<AdverseFinding> out;
  for (const auto& f : findings) {
    if (f.changed) out.push_back(f);
  }
  return out;
}

model::Counters AdverseResult::ProbeCounters() const {
  return {{"withdrawn", withdrawn}, {"notRestored", static_cast<int64_t>(not_restored.size())}};
}

void AdverseResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("findings");
  if (findings.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& f : findings) {
      w.BeginObject().Key("dependency").String(f.dependency).Key("path").String(f.path);
      w.Key("healthy").String(f.healthy).Key("degraded").String(f.degraded);
      w.Key("changed").Bool(f.changed).EndObject();
    }
    w.EndArray();
  }
  write_impl::List(w, "not_restored", not_restored);
  w.Key("withdrawn").Int(withdrawn).EndObject();
}

ClockResult Clock(const Target& t, const std::vector<std::string>& paths,
                  std::chrono::nanoseconds wait, const SleepFn& sleep) {
  ClockResult r;
  std::map<std::string, model::Observation> before;
  for (const auto& path : paths) {
    model::Observation o = t.Get(path);
    if (o.error.empty()) before.insert_or_assign(path, std::move(o));
  }
  // The wait is the point of the probe: an ended context does not shorten it.
  time_impl::Sleep(sleep, wait);
  for (const auto& [path, o] : before) {
    ++r.checked;
    if (!model::Same(o, t.Get(path))) r.time_dependent.push_back(path);
  }
  std::sort(r.time_dependent.begin(), r.time_dependent.end());
  r.waited_ns = wait.count();
  r.clock_controlled = false;
  return r;
}

std::vector<std::string> awaitRecovery(const Target& t, const std::vector<std::string>& paths,
                                       const std::map<std::string, model::Observation>& healthy,
                                       const RecoveryClock& clock) {
  auto now = [&] { return clock.now ? clock.now() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + kRecoveryLimit;
  std::vector<std::string> pending = paths;
  while (!pending.empty() && now() < deadline) {
    std::vector<std::string> next;
    for (const auto& path : pending) {
      auto h = healthy.find(path);
      model::Observation o = t.Get(path);
      if (h == healthy.end() || !model::Same(h->second, o)) next.push_back(path);
    }
    if (!next.empty()) time_impl::Sleep(clock.sleep, kRecoveryPause);
    pending = std::move(next);
  }
  std::sort(pending.begin(), pending.end());
  return pending;
}

AdverseResult Adverse(const Target& t, const std::vector<std::string>& paths,
                      const std::vector<model::Dependency>& deps, const RecoveryClock& clock) {
  AdverseResult r;
  std::map<std::string, model::Observation> healthy;
  for (const auto& path : paths) healthy.insert_or_assign(path, t.Get(path));
  for (const auto& dep : deps) {
    if (auto stopped = dep.stop ? dep.stop() : Ok(); !stopped.ok()) {
      r.not_restored.push_back(dep.name + ": could not be stopped: " + model::transportKindOf(stopped.error()));
      continue;
    }
    ++r.withdrawn;
    for (const auto& path : paths) {
      model::Observation o = t.Get(path);
      const model::Observation& h = healthy[path];
      r.findings.push_back({dep.name, path, describe(h), describe(o), !model::Same(h, o)});
    }
    if (auto restored = dep.restore ? dep.restore() : Ok(); !restored.ok()) {
      r.not_restored.push_back(dep.name + ": " + model::transportKindOf(restored.error()));
      continue;
    }
    auto still = awaitRecovery(t, paths, healthy, clock);
    if (!still.empty()) {
      r.not_restored.push_back(Sprintf(
          "%s: put back, but %d of %d requests did not return to the healthy answer within %s", dep.name,
          still.size(), paths.size(), FormatDuration(kRecoveryLimit)));
    }
  }
  return r;
}

}  // namespace vexa::discovery::probe
