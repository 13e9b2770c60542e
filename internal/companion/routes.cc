// The fixed order of the companion's areas and the dispatch over it.
#include "internal/companion/routes.h"

#include "internal/companion/gates.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::companion {
namespace routes_impl {

std::function<bool(std::string_view)> Prefix(std::string prefix) {
  return [prefix](std::string_view p) { return p.starts_with(prefix); };
}

std::function<bool(std::string_view)> Exact(std::string path) {
  return [path](std::string_view p) { return p == path; };
}

// The path itself or anything below it.
std::function<bool(std::string_view)> Tree(std::string path) {
  return [path](std::string_view p) {
    return p == path || (p.starts_with(path) && p.size() > path.size() && p[path.size()] == '/');
  };
}

bool SystemTasks(std::string_view p) {
  if (!p.starts_with("/systems/") || !p.ends_with("/tasks")) return false;
  std::string_view system = p.substr(9, p.size() - 9 - 6);
  return !system.empty() && system.find('/') == std::string_view::npos;
}

}  // namespace routes_impl

std::vector<Slot> RouteTable() {
  using routes_impl::Exact;
  using routes_impl::Prefix;
  using routes_impl::Tree;
  using W = Slot::WithoutOptimize;
  std::vector<Slot> t;
  auto add = [&](std::string area, std::function<bool(std::string_view)> claims,
                 W without = W::kServe) {
    Slot s;
    s.area = std::move(area);
    s.claims = std::move(claims);
    s.without_optimize = without;
    t.push_back(std::move(s));
  };
  // The getting-started guide first, then the agent runs (both claim their own paths).
  add("guide", nullptr);
  add("agentruns", nullptr);
  add("testing", Prefix("/testing/"));
  // Before the Specify API, which would otherwise take the runs and red-team paths.
  add("runs", [](std::string_view p) { return p.starts_with("/verify/") || SpecifyRunsPath(p); });
  add("specify", [](std::string_view p) {
    return p.starts_with("/specify/") || routes_impl::SystemTasks(p);
  });
  add("verdicts", Prefix("/verdicts/"));
  add("compliance", Prefix("/compliance/"));
  add("remote-optimize", [](std::string_view p) {
    return p == "/remote/runs" || p == "/remote/tensorboard";
  }, W::kRefuse);
  add("remote", Tree("/remote"));
  add("clicontext", nullptr);
  add("tokenomics", nullptr);
  add("experiments", nullptr, W::kRefuse);
  add("preview", nullptr, W::kRefuse);
  add("gatewaylive", nullptr, W::kRefuse);
  add("coverage", Exact("/gateway/coverage"));
  add("datasets", nullptr);
  add("waitstream", nullptr, W::kRefuse);
  add("writes", Prefix("/optimize/actions/"), W::kSkip);
  add("pending", Exact("/writes/pending"));
  add("agents", nullptr);
  add("traces", Tree("/traces"));
  add("changes", Exact("/changes"));
  add("playground", Tree("/playground/agents"));
  add("human", Prefix("/human/"));
  add("ledger", Prefix("/ledger/"));
  add("projects", Tree("/projects"));
  add("policies", Prefix("/policies/"));
  // The canvas last: it claims what no other area does.
  add("canvas", nullptr);
  return t;
}

Slot* FindSlot(std::vector<Slot>& table, std::string_view area) {
  for (Slot& s : table) {
    if (s.area == area) return &s;
  }
  return nullptr;
}

void Dispatch(const std::vector<Slot>& table, bool optimize_enabled, httpx::ResponseWriter& w,
              httpx::Request& r) {
  for (const Slot& s : table) {
    if (!s.claims || !s.claims(r.path)) continue;
    if (s.failed) {
      jsonhttp::Error(w, 503, s.failed->message());
      return;
    }
    if (!s.serve) continue;
    if (!optimize_enabled) {
      if (s.without_optimize == Slot::WithoutOptimize::kSkip) continue;
      if (s.without_optimize == Slot::WithoutOptimize::kRefuse) {
        optimizeenv::RefuseNotEnabled(w);
        return;
      }
    }
    s.serve(w, r);
    return;
  }
  jsonhttp::Error(w, 404, "not found");
}

}  // namespace vexa::companion
