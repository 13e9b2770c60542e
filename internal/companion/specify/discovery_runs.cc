// Probe run events and stop requests.
#include "internal/companion/specify/discovery_runs.h"

#include <charconv>
#include <chrono>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/discovery/runlog/events.h"
#include "internal/discovery/runlog/log.h"

namespace vexa::companion::specify {
namespace discovery_runs_impl {

Error noRun(const std::string& id) { return httpError(404, Sprintf("no run '%s'", id)); }

// The 409 answer of a stop refused because the run or the probe has ended.
Error endedAnswer(std::string_view what) {
  json::Writer w;
  w.BeginObject().Key("error").String(Sprintf("the %s has ended", std::string(what)));
  w.Key("reason").String("ended").EndObject();
  auto text = w.Finish();
  return answered(409, text.ok() ? text.value() : "{}");
}

}  // namespace discovery_runs_impl

Result<int64_t> queryInt(const httpx::Request& r, std::string_view name, int64_t def, int64_t min,
                         int64_t max) {
  std::string raw = r.QueryValue(name);
  if (raw.empty()) return def;
  int64_t n = 0;
  const char* end = raw.data() + raw.size();
  auto [ptr, ec] = std::from_chars(raw.data() + (raw[0] == '+' ? 1 : 0), end, n);
  if (ec != std::errc() || ptr != end || n < min || n > max) {
    return httpError(400, Sprintf("%s must be a whole number from %d to %d", std::string(name),
                                  min, max));
  }
  return n;
}

Routed runEventsRead(const std::string& root, const std::vector<std::string>& parts,
                     const httpx::Request& r) {
  namespace impl = discovery_runs_impl;
  if (parts.size() != 4 || parts[0] != "discovery" || parts[1] != "runs" || parts[3] != "events") {
    return std::nullopt;
  }
  const std::string& id = parts[2];
  if (!discovery::runlog::RunID(id)) {
    return Result<Value>(httpError(400, Sprintf("%q is not a run id", id)));
  }
  auto after = queryInt(r, "after", 0, 0, std::numeric_limits<int64_t>::max());
  if (!after.ok()) return Result<Value>(after.error());
  auto limit = queryInt(r, "limit", 200, 1, 500);
  if (!limit.ok()) return Result<Value>(limit.error());
  auto scan = discovery::runlog::scanRun(root, id, *after, *limit);
  if (!scan.ok()) {
    if (IsNotExist(scan.error())) return Result<Value>(impl::noRun(id));
    return Result<Value>(scan.error());
  }
  json::Writer w;
  discovery::runlog::WriteRunPage(w, scan->page);
  auto text = w.Finish();
  if (!text.ok()) return Result<Value>(text.error());
  return Result<Value>(value(std::move(text).value()));
}

Routed discoveryRunWrite(API& api, const RouteCall& call) {
  namespace impl = discovery_runs_impl;
  const auto& p = call.parts;
  if (call.request.method != "POST" || p.size() < 4 || p[0] != "discovery" || p[1] != "runs") {
    return std::nullopt;
  }
  std::string probe;
  if (p.size() == 4 && p[3] == "stop") {
  } else if (p.size() == 6 && p[3] == "probes" && p[5] == "stop") {
    probe = p[4];
  } else {
    return std::nullopt;
  }
  auto run = [&]() -> Result<Value> {
    if (call.request.header.Get("Origin").empty()) {
      return httpError(403, "a stop is requested from the console's page");
    }
    const std::string& id = p[2];
    if (!discovery::runlog::RunID(id)) return httpError(400, Sprintf("%q is not a run id", id));
    // Held from the state read to the stop line, so a stop never lands after the run was seen
    // to end by another write of this API.
    std::lock_guard<WriteLock> lock(api.mu);
    auto state = discovery::runlog::RunProbeState(call.root, id);
    if (!state.ok()) {
      if (IsNotExist(state.error())) return impl::noRun(id);
      return state.error();
    }
    if (state->runEnded) return impl::endedAnswer("run");
    if (p.size() == 6) {
      if (!state->started.contains(probe)) {
        return httpError(404, Sprintf("run '%s' has no probe '%s'", id, probe));
      }
      if (state->ended.contains(probe)) return impl::endedAnswer("probe");
    }
    VEXA_CHECK(
        discovery::runlog::RequestStop(call.root, id, probe, std::chrono::system_clock::now()));
    json::Writer w;
    w.BeginObject().Key("run").String(id).Key("status").String("requested");
    if (p.size() == 6) w.Key("probe").String(probe);
    w.EndObject();
    VEXA_TRY(std::string text, w.Finish());
    return accepted(std::move(text));
  };
  return run();
}

}  // namespace vexa::companion::specify
