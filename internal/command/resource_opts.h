// The project and region options every project-scoped command embeds: which project (--project,
// --owner, else the configured one), which of its regions (--region, else the primary), the
// resource client of that region, and the checks that keep a resource's sync mode between
// regions consistent with --region, --all-regions, --force-global and --force-regional.
//
// A command builder makes the record, adds its flags, makes `validate` its pre-run step and
// wraps its own run step with `toCommand`:
//
//   auto o = std::make_shared<command::singleRegionResourceOpts>(env);
//   o->addFlags(cmd.Flags());
//   cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
//   cmd.run = command::toCommand(o, [](command::singleRegionResourceOpts& o, const cli::Args&) {...});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace pelmo::projects::v1 {
class Region;
}
namespace vexa::client::region {
class ConfiguredK8sClient;
}
namespace vexa::kinds::multiregionv1 {
class SyncableResource;
}

namespace vexa::command {

using Region = pelmo::projects::v1::Region;
using K8sClient = std::shared_ptr<client::region::ConfiguredK8sClient>;

// Requests to a region's resource API end after this long.
inline constexpr int kResourceRequestTimeoutSeconds = 30;

// The resource client of `projectName` in `region`; without `timeoutSeconds` requests have no
// time limit (followed logs). A region that asks not to verify its certificate is still
// reached, for the platforms that need it, but never silently: a warning goes to standard error
// first, because the user's bearer token travels over that connection.
Result<K8sClient> regionK8sClient(Env& env, const std::string& projectName, const Region& region,
                                  std::optional<int> timeoutSeconds = kResourceRequestTimeoutSeconds);

// The realm ("gcp-us-east1") of a project region's name ("projects/p/regions/gcp-us-east1").
std::string RegionRealm(const Region& region);

class projectOpts {
 public:
  explicit projectOpts(Env& env) : env_(&env) {}
  virtual ~projectOpts();
  projectOpts(const projectOpts&) = delete;
  projectOpts& operator=(const projectOpts&) = delete;

  std::string projectIDOrFiendlyNameFlag;
  std::string ownerIDOrFriendlyNameFlag;
  // "projects/{projectId}" and the owning "organizations/{organizationId}" (empty when the
  // project's cache entry names no owner), once resolved.
  std::string projectName;
  std::string organizationName;

  void addFlags(cli::FlagSet& flags);
  Result<void> resolve();

  Env& env() const { return *env_; }

 private:
  Env* env_;
};

class multiRegionResourceOpts : public projectOpts {
 public:
  explicit multiRegionResourceOpts(Env& env);
  ~multiRegionResourceOpts() override;

  std::string regionFlag;
  // The project's regions in the control plane's order; `regionIndex` is the chosen one.
  std::vector<Region> allRegions;
  std::size_t regionIndex = 0;
  std::string regionID;
  bool isPrimary = false;
  bool isRegional = false;

  const Region& region() const;

  void addFlags(cli::FlagSet& flags);
  Result<void> resolve();
  // The client of the chosen region, with the 30-second request limit or without one.
  Result<K8sClient> getK8sClient();
  Result<K8sClient> getStreamingK8sClient();
};

class allRegionsResourceOpts : public multiRegionResourceOpts {
 public:
  using multiRegionResourceOpts::multiRegionResourceOpts;

  bool allRegionsFlag = false;

  void addFlags(cli::FlagSet& flags);
  Result<void> resolve();
  // The pre-run step; under the `local` group the record stays unresolved.
  Result<void> validate(cli::Command& cmd, const cli::Args& args);
  // Once in the chosen region; with --all-regions once per region in order, each failure
  // reported as a note, and the walk succeeds.
  Result<void> withK8sClient(const std::function<Result<void>(client::region::ConfiguredK8sClient&)>& step);
  // Before `verb` ("delete", "restart"...) on an existing resource.
  Result<void> validateAllRegionsResourceSync(const kinds::multiregionv1::SyncableResource* resource,
                                              const std::string& verb);
  Result<void> validateDeleteResourceSync(const kinds::multiregionv1::SyncableResource* resource);
};

class singleRegionResourceOpts : public multiRegionResourceOpts {
 public:
  using multiRegionResourceOpts::multiRegionResourceOpts;

  bool forceGlobalFlag = false;
  bool forceRegionalFlag = false;

  void addFlags(cli::FlagSet& flags);
  Result<void> resolve();
  Result<void> validate(cli::Command& cmd, const cli::Args& args);
  Result<void> withK8sClient(const std::function<Result<void>(client::region::ConfiguredK8sClient&)>& step);
  // The realm of the primary region (the first region when none is marked).
  std::string getPrimaryRegionName() const;
  // Before an existing resource is written back; may change its sync mode.
  Result<void> validateAndUpdateResourceSync(kinds::multiregionv1::SyncableResource* resource);
  // Before a new resource is created: --region makes it regional.
  void initResourceSync(kinds::multiregionv1::SyncableResource* resource) const;
};

// The run step of a command built on an option record: the record and the arguments go to `run`.
template <class Opts>
cli::RunFunc toCommand(std::shared_ptr<Opts> opts, std::function<Result<void>(Opts&, const cli::Args&)> run) {
  return [opts = std::move(opts), run = std::move(run)](cli::Command&, const cli::Args& args) -> Result<void> {
    return run(*opts, args);
  };
}

// Whether the command or one above it is the `local` group.
bool isLocal(const cli::Command& cmd);

}  // namespace vexa::command
