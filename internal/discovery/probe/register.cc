// The behavioural probes as bodies of the runner's built-in probes: each makes the probe
// target from the environment's base address, bound to the probe's context and hooks, takes
// its paths from the surface and calls its probe with the runner's fixed arguments.
#include "internal/discovery/probe/register.h"

#include <algorithm>

#include "internal/discovery/probe/appearance.h"
#include "internal/discovery/probe/probes.h"
#include "internal/discovery/probe/reach.h"

namespace vexa::discovery::probe {

namespace register_impl {

// The values the distribution probe puts in place of a route's parameter, in this order.
const std::vector<std::string>& DistributionValues() {
  static const std::vector<std::string> values = {"", "0", "1", "999999", "not-a-value", "../etc/passwd"};
  return values;
}

struct Setup {
  model::ProbeContext probe;
  Target target;
  std::vector<std::string> paths;
};

Setup Prepare(const run::BuiltinCall& call) {
  Setup s;
  s.probe = model::ProbeContext{call.ctx, call.hooks};
  s.target = NewTarget(call.env.base_url).within(s.probe);
  s.paths = concretePaths(call.elements);
  return s;
}

template <typename T>
run::BuiltinResult Share(T result) {
  return std::make_shared<const T>(std::move(result));
}

using Body = std::function<Result<run::BuiltinResult>(const run::BuiltinCall&, Setup&)>;

run::BuiltinProbe Entry(std::string name, Body body) {
  return {std::move(name), [body = std::move(body)](const run::BuiltinCall& call) -> Result<run::BuiltinResult> {
            Setup s = Prepare(call);
            return body(call, s);
          }};
}

}  // namespace register_impl

std::vector<std::string> routesOf(const std::vector<model::Element>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) {
    if (e.kind == "route") out.push_back(model::NormalizeRoute(e.name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> concretePaths(const std::vector<model::Element>& elements) {
  std::vector<std::string> out;
  for (auto& r : routesOf(elements)) {
    if (r.find("{}") == std::string::npos) out.push_back(std::move(r));
  }
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string firstParameterised(const std::vector<model::Element>& elements) {
  for (const auto& r : routesOf(elements)) {
    size_t at = r.find("{}");
    if (at != std::string::npos && r.find("{}", at + 2) == std::string::npos) return r;
  }
  return "";
}

void RegisterBuiltinProbes(const std::function<void(std::vector<run::BuiltinProbe>)>& table) {
  using register_impl::Entry;
  using register_impl::Setup;
  using register_impl::Share;
  using Call = run::BuiltinCall;
  std::vector<run::BuiltinProbe> probes;
  probes.push_back(Entry("determinism", [](const Call&, Setup& s) -> Result<run::BuiltinResult> {
    return Share(Determinism(s.target, s.paths, 3));
  }));
  probes.push_back(Entry("sequence", [](const Call&, Setup& s) -> Result<run::BuiltinResult> {
    return Share(Sequence(s.target, s.paths));
  }));
  probes.push_back(Entry("concurrency", [](const Call&, Setup& s) -> Result<run::BuiltinResult> {
    return Share(Concurrency(s.target, s.paths, 8));
  }));
  probes.push_back(Entry("ordering", [](const Call&, Setup& s) -> Result<run::BuiltinResult> {
    return Share(Ordering(s.target, s.paths));
  }));
  probes.push_back(Entry("answers", [](const Call& c, Setup& s) -> Result<run::BuiltinResult> {
    if (c.env.rebuild_url.empty()) return Error("no rebuild to compare against");
    if (s.paths.empty()) return Error("no concrete path to compare");
    Target rebuild = NewTarget(c.env.rebuild_url).within(s.probe);
    return Share(Answers(s.target, rebuild, s.paths));
  }));
  probes.push_back(Entry("timing", [](const Call&, Setup& s) -> Result<run::BuiltinResult> {
    if (s.paths.empty()) return Error("no concrete path to measure");
    return Share(Timing(s.target, s.paths.front(), 40));
  }));
  probes.push_back(Entry("clock", [](const Call&, Setup& s) -> Result<run::BuiltinResult> {
    return Share(Clock(s.target, s.paths, std::chrono::seconds(30), nullptr));
  }));
  probes.push_back(Entry("adverse", [](const Call& c, Setup& s) -> Result<run::BuiltinResult> {
    return Share(Adverse(s.target, s.paths, c.env.dependencies));
  }));
  probes.push_back(Entry("coverage", [](const Call& c, Setup&) -> Result<run::BuiltinResult> {
    VEXA_TRY(auto r, Coverage(c.env.source_root, routesOf(c.elements)));
    return Share(std::move(r));
  }));
  probes.push_back(Entry("mutation", [](const Call&, Setup& s) -> Result<run::BuiltinResult> {
    model::Observation real = s.target.Get(s.paths.empty() ? std::string("/") : s.paths.front());
    return Share(Mutation(model::Same, real));
  }));
  probes.push_back(Entry("distribution", [](const Call& c, Setup& s) -> Result<run::BuiltinResult> {
    std::string route = firstParameterised(c.elements);
    if (route.empty()) return Error("no parameterised route to vary");
    return Share(Distribution(s.target, route, register_impl::DistributionValues()));
  }));
  probes.push_back(Entry("stream-cut", [](const Call& c, Setup& s) -> Result<run::BuiltinResult> {
    if (c.env.rebuild_url.empty()) return Error("no rebuild to compare against");
    if (s.paths.empty()) return Error("no concrete path to drive through the proxy");
    Target rebuild = NewTarget(c.env.rebuild_url).within(s.probe);
    auto [report, err] = StreamCut(c.ctx, s.paths, s.target, rebuild);
    if (err) return *err;
    return Share(std::move(report));
  }));
  probes.push_back(Entry("appearance", [](const Call& c, Setup& s) -> Result<run::BuiltinResult> {
    if (s.paths.empty()) return Error("no concrete path to render");
    // The harness target: requests made directly, without the probe's hooks.
    return Share(AppearanceOf(c.ctx, c.env, NewTarget(c.env.base_url), s.paths.front()));
  }));
  probes.push_back(Entry("reachability", [](const Call& c, Setup&) -> Result<run::BuiltinResult> {
    auto [result, err] = Reach(c.ctx, c.env.source_root);
    if (err) return *err;
    return Share(std::move(result));
  }));
  table(std::move(probes));
}

}  // namespace vexa::discovery::probe
