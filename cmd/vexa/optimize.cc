// Mounting the optimisation group under the root, last, with its texts naming the command path
// under which it is reached; and the host's hooks of the local console's optimisation API: the
// user's access token and the login's projects with their api routes.
#include "cmd/vexa/optimize.h"

#include <iostream>
#include <mutex>

#include "cmd/vexa/tree.h"
#include "internal/client/client.h"
#include "internal/client/region/k8s_client.h"
#include "internal/client/region/rest.h"
#include "internal/command/env.h"
#include "internal/command/resource_opts.h"
#include "internal/names/names.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "optimize-cli/optimize/optimize.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::cmd {
namespace optimize_impl {

// The command environment makes its client on first use, which is not safe from several of the
// console's request threads at once.
std::mutex& clientMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<client::Client> managementClient(command::Env& env) {
  std::lock_guard lock(clientMutex());
  auto c = env.ManagementClient();
  return c.ok() ? *c : nullptr;
}

Result<TokenExpiry> optimizeTokenExpiry(command::Env& env) {
  return cachedAccessTokenExpiry(env, Context::Background());
}

// The group's HTTP clients: the host's settings with the time-out; every redirect is refused by
// the group itself.
optimize::client::HTTP optimizeHTTP(std::chrono::milliseconds timeout) {
  optimize::client::HTTP h;
  h.timeout = timeout;
  return h;
}

using console::optimize::OptimizeProject;
using console::optimize::ProjectRoute;

// The console's project directory. Each call reads the platform afresh; calls are taken one at
// a time, since resolving a project writes the configuration's caches.
class ProjectsOfLogin : public console::optimize::ProjectDirectory {
 public:
  explicit ProjectsOfLogin(command::Env& env) : env_(env) {}

  Result<std::vector<OptimizeProject>> Projects() override {
    std::lock_guard lock(mu_);
    return list();
  }

  Result<OptimizeProject> Project(const std::string& ref) override {
    std::lock_guard lock(mu_);
    VEXA_TRY(auto all, list());
    std::vector<OptimizeProject> found;
    for (auto& p : all) {
      if (p.id == ref || p.name == ref) found.push_back(std::move(p));
    }
    if (found.empty()) return Error(console::optimize::kErrProjectNotVisible);
    if (found.size() > 1) {
      return Errorf("%w: %d projects", Error(console::optimize::kErrProjectAmbiguous), found.size());
    }
    return found.front();
  }

  Result<ProjectRoute> APIRoute(const OptimizeProject& project) override {
    std::lock_guard lock(mu_);
    // Made here under its lock, so that resolving the project never makes a second one.
    if (!managementClient(env_)) return Error(console::optimize::kErrNotSignedIn);
    // The project's primary region (else its first), as a project command finds it.
    command::multiRegionResourceOpts opts(env_);
    opts.projectIDOrFiendlyNameFlag = project.id;
    VEXA_CHECK(opts.resolve());
    VEXA_TRY(auto k8s, opts.getK8sClient());
    auto route = k8s->GetPelmoRoute("api");
    if (!route.ok()) {
      if (client::region::IsNotFound(route.error())) return Error(console::optimize::kErrNoAPIRoute);
      return route.error();
    }
    ProjectRoute out;
    out.host = route->spec.host;
    out.apps_domain = opts.region().apps_domain_name();
    // The first route whose prefix also leads "/v1/training" there: "/" and "" count.
    constexpr std::string_view kTraining = "/v1/training";
    for (const auto& r : route->spec.routes) {
      if (kTraining.substr(0, r.prefix.size()) != r.prefix) continue;
      out.training_service = r.route ? r.route->service : "";
      break;
    }
    if (!out.training_service.empty()) {
      auto service = k8s->GetPelmoService(out.training_service);
      if (service.ok()) {
        out.training_service_in_project = true;
      } else if (!client::region::IsNotFound(service.error())) {
        return service.error();
      }
    }
    return out;
  }

 private:
  // Every page of the login's projects that are not deleted, in the order they come.
  Result<std::vector<OptimizeProject>> list() {
    auto c = managementClient(env_);
    if (!c) return Error(console::optimize::kErrNotSignedIn);
    std::vector<OptimizeProject> out;
    std::string page;
    do {
      VEXA_TRY(auto got, c->ListProjects(false, "", page, 0));
      for (const auto& p : got.first) {
        out.push_back({names::ProjectResourceName()->field(p.name(), "projectId"), p.friendly_name()});
      }
      page = got.second;
    } while (!page.empty());
    return out;
  }

  command::Env& env_;
  std::mutex mu_;
};

}  // namespace optimize_impl

Result<TokenExpiry> cachedAccessTokenExpiry(command::Env& env, const Context& ctx) {
  auto c = optimize_impl::managementClient(env);
  if (!c || !c->auth() || !c->IsAuthRequired()) return TokenExpiry{};
  VEXA_TRY(auto got, c->GetCachedAccessTokenContext(ctx));
  return TokenExpiry{got.first, got.second};
}

Result<std::string> cachedAccessToken(command::Env& env, const Context& ctx) {
  VEXA_TRY(auto got, cachedAccessTokenExpiry(env, ctx));
  return got.first;
}

std::shared_ptr<console::optimize::ProjectDirectory> optimizeProjects(command::Env& env) {
  return std::make_shared<optimize_impl::ProjectsOfLogin>(env);
}

void mountOptimize(cli::Command& root, command::Env& env) {
  optimize::Lent lent;
  lent.host_flags = &root.PersistentFlags();
  lent.out = &std::cout;
  lent.err = &std::cerr;
  lent.in = &std::cin;
  lent.hooks.address = optimize::EnvironmentAddress;
  lent.hooks.http_for = optimize_impl::optimizeHTTP;
  lent.hooks.token_expiry = [&env] { return optimize_impl::optimizeTokenExpiry(env); };
  auto tree = optimize::Command(std::move(lent));
  if (!tree.ok()) {
    // A fault of the program's assembly: the host and the tree disagree about a flag.
    std::cerr << "Error: " << tree.error().message() << "\n";
    std::abort();
  }
  cli::Command& mounted = root.AddCommand(std::move(tree.value().root));
  tree.value().Mounted(mounted);
}

bool printOptimizeError(cli::Command& cmd, const Error& err) {
  for (cli::Command* c = &cmd; c != nullptr && c->Parent() != nullptr; c = c->Parent()) {
    if (c->Parent()->Parent() == nullptr && c->Name() == "optimize") {
      // An empty message: the output has told the failure already; only the status is left.
      if (err.message().empty()) return true;
      cmd.ErrOrStderr() << optimize::ErrorLine(err) << "\n";
      return true;
    }
  }
  return false;
}

}  // namespace vexa::cmd
