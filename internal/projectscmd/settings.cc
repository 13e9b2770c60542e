// `vexa projects settings`: takes a region of the project's services down without redeploying
// them, optionally naming a new primary region, and brings it back up. Each service gets the
// request on its back office, reached through the region's back-office proxy. Every check runs
// before the first request; a failed request ends the loop and what was done stays done.
#include "pelmo/backoffice/backoffice.pb.h"
#include "pelmo/backoffice/backoffice_client.h"
#include "pelmo/projects/v1/projects.pb.h"

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/client/backoffice/backoffice.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/printer/printer.h"
#include "internal/projectscmd/parts.h"

namespace vexa::projectscmd {

namespace k = kinds::v1alpha1;
using client::region::IsNotFound;

namespace settings_detail {

// The back-office client of one service through the region's back-office proxy; nothing is
// connected before the first call.
Result<pelmo::backoffice::BackofficeServiceClient> backofficeClient(command::Env& env, const command::Region& region,
                                                                    const std::string& projectName,
                                                                    const std::string& service) {
  VEXA_TRY(auto cp, env.ManagementClient());
  VEXA_TRY(auto bo, client::backoffice::NewClient(cp, region.backoffice_proxy_hostname(), projectName, service));
  return bo.Backoffice();
}

// The project's services in a region; a region that has none answers "not found".
Result<std::vector<k::PelmoService>> listServices(const K8s& k8s) {
  auto list = k8s.GetPelmoServices();
  if (!list.ok()) {
    if (IsNotFound(list.error())) return std::vector<k::PelmoService>();
    return list.error();
  }
  return std::move(list->items);
}

Result<void> checkDownRegionAllowed(const printer::Printer& print, const std::string& projectName,
                                    const std::string& region, const std::vector<command::Region>& regions,
                                    bool force) {
  bool known = false;
  for (const auto& r : regions) known = known || command::RegionRealm(r) == region;
  if (known) {
    if (regions.size() == 1) return Errorf("project [%s] only has region [%s], it can't be downed", projectName, region);
    return Ok();
  }
  if (!force) return Errorf("region [%s] is not in the project's region list, pass --force to down it anyway", region);
  print.Infof("WARNING: Region [%s] is not in the project's region list. Proceeding due to --force.", region);
  return Ok();
}

// Sends `send` to every service of the regions addressed: the chosen one with --region, else
// every region of the project in order.
Result<void> eachService(command::multiRegionResourceOpts& o,
                         const std::function<Result<void>(pelmo::backoffice::BackofficeServiceClient&,
                                                          const std::string& service)>& send) {
  std::vector<command::Region> regions = o.allRegions;
  if (!o.regionFlag.empty()) regions = {o.region()};
  for (const command::Region& region : regions) {
    VEXA_TRY(auto k8s, command::regionK8sClient(o.env(), o.projectName, region));
    VEXA_TRY(auto services, listServices(*k8s));
    for (const k::PelmoService& s : services) {
      VEXA_TRY(auto bo, backofficeClient(o.env(), region, o.projectName, s.metadata.name));
      VEXA_CHECK(send(bo, s.metadata.name));
    }
  }
  return Ok();
}

struct downRegionOptions : command::multiRegionResourceOpts {
  using multiRegionResourceOpts::multiRegionResourceOpts;
  bool force = false;

  void addFlags(cli::FlagSet& f) {
    multiRegionResourceOpts::addFlags(f);
    f.Bool(&force, "force", false, "allow downing a region that is not in the project's region list");
  }

  Result<void> validate(const cli::Args& args) {
    VEXA_CHECK(resolve());
    auto k8s = getK8sClient();
    if (!k8s.ok()) return Ok();  // the run reports it
    VEXA_TRY(auto services, listServices(**k8s));
    VEXA_TRY(auto print, env().Print());
    VEXA_CHECK(checkDownRegionAllowed(*print, projectName, args[0], allRegions, force));
    if (services.empty()) return Errorf("no services found in project [%s], nothing to down", projectName);
    const bool newPrimary = args.size() > 1;
    for (const k::PelmoService& s : services) {
      const std::string& name = s.metadata.name;
      if (!s.spec.replication) {
        print->Infof("Service [%s] is not explicitly configured with 'mode: replication-read'. Defaulting to "
                     "'pinned-region'",
                     name);
        if (!newPrimary) return Errorf("service [%s] is in 'pinned-region' mode. A [NEW_PRIMARY_REGION] must be specified", name);
        continue;
      }
      if (!s.spec.replication->replicated_read) {
        return Errorf("service [%s] is configured with 'mode: replication-read' but lacks a 'replicationRead' "
                      "configuration.\nThis is an invalid setup. Refer to: %s",
                      name, "https://docs.vexa.io/operations/regions/index.html#selecting-primary");
      }
      if (s.spec.replication->replicated_read->primary_selection_mode == "pinned-region" && !newPrimary) {
        return Errorf("service [%s] is in 'pinned-region' mode. A [NEW_PRIMARY_REGION] must be specified", name);
      }
    }
    return Ok();
  }

  Result<void> run(const cli::Args& args) {
    VEXA_TRY(auto print, env().Print());
    const std::string& region = args[0];
    return eachService(*this, [&](pelmo::backoffice::BackofficeServiceClient& bo, const std::string& service) -> Result<void> {
      pelmo::backoffice::DownRegionRequest req;
      req.set_region(region);
      if (args.size() > 1) req.set_new_primary_region(args[1]);
      VEXA_CHECK(bo.DownRegion(Context::Background(), req));
      print->Infof("Service [%s] downing [%s]", service, region);
      return Ok();
    });
  }
};

struct bringUpRegionOptions : command::multiRegionResourceOpts {
  using multiRegionResourceOpts::multiRegionResourceOpts;

  Result<void> validate() {
    VEXA_CHECK(resolve());
    auto k8s = getK8sClient();
    if (!k8s.ok()) return Ok();  // the run reports it
    VEXA_TRY(auto services, listServices(**k8s));
    if (allRegions.size() == 1) return Errorf("project [%s] is not multi-region, it can't be brought up", projectName);
    if (services.empty()) return Errorf("no services found in project [%s], nothing to bring up", projectName);
    return Ok();
  }

  Result<void> run(const cli::Args& args) {
    VEXA_TRY(auto print, env().Print());
    const std::string& region = args[0];
    return eachService(*this, [&](pelmo::backoffice::BackofficeServiceClient& bo, const std::string& service) -> Result<void> {
      pelmo::backoffice::BringUpRegionRequest req;
      req.set_region(region);
      VEXA_CHECK(bo.BringUpRegion(Context::Background(), req));
      print->Infof("Service [%s] bringing up [%s]", service, region);
      return Ok();
    });
  }
};

}  // namespace settings_detail

cli::Command settingsCommand(command::Env& env) {
  namespace sd = settings_detail;
  cli::Command group({
      .use = "settings",
      .aliases = {"set"},
      .short_help = "Configures the settings on a project.",
      .long_help = "The `vexa project settings` commands provides a way to configure the settings of a project",
  });
  auto down = std::make_shared<sd::downRegionOptions>(env);
  cli::Command downCmd({
      .use = "down-region REGION [NEW_PRIMARY_REGION]",
      .short_help = "Downs a region without need for redeployment. Optionally select a new region as a primary.",
      .long_help = "The `vexa project settings down-region` command downs a region of this project.",
      .args = cli::RangeArgs(1, 2),
      .pre_run = [down](cli::Command&, const cli::Args& a) { return down->validate(a); },
      .run = [down](cli::Command&, const cli::Args& a) { return down->run(a); },
  });
  down->addFlags(downCmd.Flags());
  auto up = std::make_shared<sd::bringUpRegionOptions>(env);
  cli::Command upCmd({
      .use = "bring-up-region REGION",
      .short_help = "Brings up a region that was previously downed without need for redeployment.",
      .long_help = "The `vexa project settings bring-up-region` command brings up a previously downed project "
                   "region. The services must be resumed separately if they were paused.",
      .args = cli::ExactArgs(1),
      .pre_run = [up](cli::Command&, const cli::Args&) { return up->validate(); },
      .run = [up](cli::Command&, const cli::Args& a) { return up->run(a); },
  });
  up->addFlags(upCmd.Flags());
  group.keep_children_order = true;
  group.AddCommand(std::move(downCmd));
  group.AddCommand(std::move(upCmd));
  return group;
}

}  // namespace vexa::projectscmd
