// The `services` children that change the life of an existing service and its reachability:
// restart, pause, resume, delete (soft or hard), restore, set-config, remove-config, expose and
// unexpose. Each reads the service's resource, changes one aspect and writes it back, or makes
// and removes the project's host names and the service's route.
#include <chrono>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/prompt.h"
#include "internal/command/resource_opts.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/parts.h"
#include "internal/servicescmd/services_commands.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::servicescmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

k::PelmoRoute generatePelmoRoute(const std::string& projectName, const std::string& service, const std::string& host,
                                 const std::string& uriPrefix, bool enableCors, bool regional) {
  k::PelmoRoute route;
  route.metadata.name = service;
  route.metadata.namespace_ = names::Project(projectName).ID();
  route.metadata.labels = {{"app.kubernetes.io/part-of", service}};
  route.spec.host = host;
  if (enableCors) {
    route.spec.cors_policy = k::HTTPCorsPolicy{};
    route.spec.cors_policy->allow_origins = {"*"};
    route.spec.cors_policy->allow_methods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  }
  k::HTTPRoute path;
  path.name = service;
  path.prefix = uriPrefix;
  path.route = k::HTTPRouteTarget{};
  path.route->service = service;
  route.spec.routes.push_back(std::move(path));
  if (regional) {
    route.spec.resource_sync = kinds::multiregionv1::ResourceSync{};
    route.spec.resource_sync->mode = std::string(kinds::multiregionv1::kResourceSyncModeRegional);
  }
  return route;
}

namespace lifecycle_detail {

UnixTime now() { return ToUnixTime(std::chrono::system_clock::now()); }

struct restartServiceOptions : command::allRegionsResourceOpts {
  using allRegionsResourceOpts::allRegionsResourceOpts;
  bool force = false;
};

struct deleteServiceOptions : command::allRegionsResourceOpts {
  using allRegionsResourceOpts::allRegionsResourceOpts;
  bool deleteRoutes = false;
  bool force = false;
  bool hard = false;
};

struct exposeServiceOptions : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string URIPrefix = "/";
  std::string hostname;
  bool oncePerRegion = false;
  bool global = false;
  bool enableCors = false;
};

struct setServiceConfigOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string configName;
};

using RegionStep = std::function<Result<void>(ConfiguredK8sClient&, const std::string& name)>;

// A command over one service in the chosen region, or in every region with --all-regions.
template <class Opts>
cli::Command perRegionCommand(std::shared_ptr<Opts> o, cli::CommandSpec spec,
                              std::function<Result<void>(Opts&, ConfiguredK8sClient&, const std::string&)> step) {
  if (!spec.args) spec.args = validateServiceNameArgument;
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o, step](cli::Command&, const cli::Args& args) -> Result<void> {
    std::string name = args[0];
    return o->withK8sClient([o, step, name](ConfiguredK8sClient& k8s) { return step(*o, k8s, name); });
  };
  return cmd;
}

Result<void> restartService(restartServiceOptions& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  if (o.force) {
    VEXA_CHECK(k8s.DeleteReplicaSets(name));
    print->Infof("Forced restart of service triggered");
    return Ok();
  }
  VEXA_TRY(k::PelmoService service, getNonDeletedService(k8s, name));
  VEXA_CHECK(o.validateAllRegionsResourceSync(&service, "restart"));
  if (service.spec.paused) return Error("service is paused, use resume to resume paused services");
  service.spec.restart_requested = now();
  if (auto r = k8s.UpdatePelmoService(service); !r.ok()) {
    return Errorf("error restarting service '%s': %w", name, r.error());
  }
  print->Infof("Rolling restart of service triggered");
  return Ok();
}

Result<void> setPaused(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name,
                       bool pause) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoService service, getNonDeletedService(k8s, name));
  VEXA_CHECK(o.validateAllRegionsResourceSync(&service, pause ? "pause" : "resume"));
  if (pause && service.spec.paused) return Error("service already paused");
  if (!pause && !service.spec.paused) return Errorf("cannot resume service '%s' because it is not paused", name);
  service.spec.paused = pause;
  if (auto r = k8s.UpdatePelmoService(service); !r.ok()) {
    return Errorf(pause ? "error pausing service '%s': %w" : "error resuming service '%s': %w", name, r.error());
  }
  print->Infof(pause ? "The service '%s' was paused" : "The service '%s' was resumed", name);
  return Ok();
}

Result<void> validateDelete(deleteServiceOptions& o, cli::Command& cmd, const cli::Args& args) {
  VEXA_CHECK(o.validate(cmd, args));
  if (!o.hard || o.force) return Ok();
  const std::string& name = args[0];
  std::string message = Sprintf(
      "\nAre you sure you want to permanently delete the service \"%v\"? \nThis action CANNOT be reversed and will "
      "delete all data stored by the service.\n",
      name);
  if (command::PromptGetTypedConfirmation(message, "Please type the name of the service to confirm.", name)) {
    return Ok();
  }
  VEXA_TRY(auto print, o.env().Print());
  print->Infof("The service '%v' was not deleted.", name);
  return Errorf("(%v) Aborted by user", cmd.CommandPath());
}

Result<void> deleteService(deleteServiceOptions& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoService service, k8s.GetPelmoService(name));
  VEXA_CHECK(o.validateDeleteResourceSync(&service));
  if (o.deleteRoutes) {
    VEXA_TRY(k::PelmoRouteList routes, k8s.GetPelmoRoutesForService(name));
    for (auto& route : routes.items) {
      VEXA_CHECK(o.validateDeleteResourceSync(&route));
      VEXA_CHECK(k8s.DeletePelmoRoute(route.metadata.name));
    }
  }
  if (o.hard) {
    auto deleted = k8s.DeletePelmoService(name);
    if (!deleted.ok()) {
      if (!client::region::IsNotFound(deleted.error())) return deleted.error();
      print->Infof("The service '%v' has already been deleted or has never been deployed.", name);
      return Ok();
    }
    print->Infof("The service '%v' has successfully been deleted.", name);
    return Ok();
  }
  service.spec.soft_deleted = now();
  if (auto r = k8s.UpdatePelmoService(service); !r.ok()) {
    return Errorf("error updating Vexa service %s: %w", name, r.error());
  }
  print->Infof("The service '%v' has successfully been deleted.", name);
  print->Infof("The service's data will be retained for 2 weeks.");
  print->Infof("Use vexa service restore to restore it before then.");
  return Ok();
}

Result<void> restoreService(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  auto service = k8s.GetPelmoService(name);
  if (!service.ok()) return Errorf("error loading service '%s': %w", name, service.error());
  VEXA_CHECK(o.validateAllRegionsResourceSync(&*service, "restore"));
  if (!service->spec.soft_deleted) return Errorf("cannot restore service '%s' because it is not deleted", name);
  service->spec.soft_deleted.reset();
  if (auto r = k8s.UpdatePelmoService(*service); !r.ok()) {
    return Errorf("error restoring service '%s': %w", name, r.error());
  }
  print->Infof("The service '%s' was restored", name);
  return Ok();
}

Result<void> setServiceConfig(setServiceConfigOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoService service, getNonDeletedService(k8s, name));
  if (auto config = k8s.GetPelmoServiceConfig(o.configName); !config.ok()) {
    if (client::region::IsNotFound(config.error())) return Errorf("service config '%s' not found", o.configName);
    return Errorf("error checking service config: %w", config.error());
  }
  service.spec.service_config = k::LocalObjectReference{};
  service.spec.service_config->name = o.configName;
  VEXA_CHECK(o.validateAndUpdateResourceSync(&service));
  if (auto r = k8s.UpdatePelmoService(service); !r.ok()) return Errorf("error setting service config: %w", r.error());
  print->Infof("Service config '%s' set for service '%s'.", o.configName, name);
  return Ok();
}

Result<void> removeServiceConfig(command::singleRegionResourceOpts& o, ConfiguredK8sClient& k8s,
                                 const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoService service, getNonDeletedService(k8s, name));
  if (!service.spec.service_config) {
    print->Infof("Service '%s' does not have a service config set.", name);
    return Ok();
  }
  service.spec.service_config.reset();
  if (auto r = k8s.UpdatePelmoService(service); !r.ok()) {
    return Errorf("error removing service config: %w", r.error());
  }
  print->Infof("Service config removed from service '%s'.", name);
  return Ok();
}

Result<void> validateExpose(exposeServiceOptions& o, cli::Command& cmd, const cli::Args& args) {
  VEXA_CHECK(o.validate(cmd, args));
  if (command::isLocal(cmd)) return Ok();
  if (o.oncePerRegion && !o.regionFlag.empty()) {
    return Error("either --once-per-region or --region may be specified, not both");
  }
  if (o.global) {
    if (o.region().global_routes_domain_name().empty()) {
      return Error("cannot create global hostname for region that does not support global routes");
    }
    if (!o.hostname.empty()) o.global = false;
  }
  if (o.allRegions.size() > 1 && o.region().global_routes_domain_name().empty() && o.regionFlag.empty() &&
      o.hostname.empty() && !o.oncePerRegion) {
    VEXA_TRY(auto print, o.env().Print());
    print->Infof(
        "You are attempting to expose a service in a multi region project with a generated hostname in a region that "
        "doesn't support global routes.");
    print->Infof("By default, this won't work because generated hostnames are dependent on the domain name of each "
                 "region.");
    print->Infof("Either manually expose the service one region at a time, by passing the --region flag, or this can "
                 "be automatically done for you by passing the --once-per-region flag.");
    print->Infof("If using the --once-per-region flag, this will create one un-synced route per region. Any updates "
                 "to that route will need to be performed in each region.");
    return Error("cannot generate a single hostname for a route for a multi-region project");
  }
  return Ok();
}

Result<void> exposeRouteStep(exposeServiceOptions& o, ConfiguredK8sClient& k8s, const std::string& service,
                             const pelmo::projects::v1::Hostname& hostname, bool regional) {
  VEXA_TRY(auto print, o.env().Print());
  if (!getNonDeletedService(k8s, service).ok()) return Error("no service with that name");
  std::string host = hostname.name();
  if (hostname.is_generated()) {
    host += "." + (hostname.global() ? o.region().global_routes_domain_name() : o.region().apps_domain_name());
  }
  k::PelmoRoute route = generatePelmoRoute(o.projectName, service, host, o.URIPrefix, o.enableCors, regional);
  VEXA_CHECK(k8s.CreatePelmoRoute(route));
  print->Infof("The service '%s' was successfully exposed at: %s", service, host);
  return Ok();
}

Result<void> exposeService(exposeServiceOptions& o, const std::string& service) {
  VEXA_TRY(auto print, o.env().Print());
  pelmo::projects::v1::Hostname request;
  if (!o.hostname.empty()) {
    request.set_name(o.hostname);
  } else if (o.global || (o.allRegions.size() > 1 && o.regionFlag.empty() && !o.oncePerRegion)) {
    request.set_global(true);
  }
  VEXA_TRY(auto c, o.env().ManagementClient());
  VEXA_TRY(pelmo::projects::v1::Hostname hostname, c->CreateHostname(o.projectName, request));
  bool regional = !o.regionFlag.empty() || o.oncePerRegion;
  if (!o.oncePerRegion) {
    VEXA_TRY(command::K8sClient k8s, o.getK8sClient());
    return exposeRouteStep(o, *k8s, service, hostname, regional);
  }
  for (std::size_t i = 0; i < o.allRegions.size(); ++i) {
    o.regionIndex = i;
    print->Infof("Region: %s", command::RegionRealm(o.region()));
    Result<void> done = [&]() -> Result<void> {
      VEXA_TRY(command::K8sClient k8s, o.getK8sClient());
      return exposeRouteStep(o, *k8s, service, hostname, true);
    }();
    if (!done.ok()) print->Infof("Error running command in region %s: %v", command::RegionRealm(o.region()), done.error());
    print->Infof("");
  }
  return Ok();
}

Result<void> validateUnexposeServiceArgument(cli::Command&, const cli::Args& args) {
  if (args.size() < 2) return Error("please specify a service name and a hostname");
  return validateServiceNameAsDNS1123Label(args[0]);
}

Result<void> unexposeService(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& service,
                             const std::string& given) {
  VEXA_TRY(auto print, o.env().Print());
  auto route = k8s.GetPelmoRoute(service);
  if (!route.ok()) return Errorf("error loading routes for service: %w", route.error());
  VEXA_CHECK(o.validateAllRegionsResourceSync(&*route, "delete"));
  const std::string& appsDomain = o.region().apps_domain_name();
  std::string shortForm = given;
  std::string fullForm = given;
  if (given.find('.') == std::string::npos) {
    fullForm = given + "." + appsDomain;
  } else {
    shortForm = given.substr(0, given.find('.'));
  }
  bool hasPaths = !route->spec.routes.empty();
  if (hasPaths && route->spec.host != fullForm) {
    VEXA_CHECK(print->Object(printer::Output::Text(route->spec.host)));
    return Errorf("hostname '%v' does not exist on route for service '%v'", shortForm, service);
  }
  std::string hostPart = std::string_view(fullForm).ends_with(appsDomain) ? shortForm : fullForm;
  VEXA_TRY(auto c, o.env().ManagementClient());
  VEXA_CHECK(c->DeleteHostname(names::Project(k8s.ProjectName).HostName(hostPart).String()));
  if (hasPaths) {
    if (auto r = k8s.DeletePelmoRoute(service); !r.ok()) {
      return Errorf("failed to delete the VexaRoute resource, %v", r.error());
    }
  }
  print->Infof("Successfully removed the route to the service '%v'.", service);
  return Ok();
}

}  // namespace lifecycle_detail

cli::Command restartServiceCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<d::restartServiceOptions>(env);
  auto cmd = d::perRegionCommand<d::restartServiceOptions>(
      o,
      {.use = "restart SERVICE",
       .short_help = "Restart all service instances using the newest image.",
       .long_help = "The `vexa services restart` command restarts every instance of the service, pulling the newest "
                    "image with the service's tag. For private repositories the platform needs Docker credentials "
                    "(see `vexa docker`).",
       .example = "vexa services restart my-service"},
      d::restartService);
  cmd.Flags()
      .Bool(&o->force, "force", false,
            "if true the service will be restarted by killing all instances, otherwise instances will be restarted "
            "in a rolling fashion")
      .Short('f');
  return cmd;
}

cli::Command pauseServiceCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  return d::perRegionCommand<command::allRegionsResourceOpts>(
      o,
      {.use = "pause SERVICE",
       .short_help = "Pause a service, scaling it to zero instances.",
       .long_help = "The `vexa services pause` command scales the service to zero instances; its data is kept. Use "
                    "`vexa services resume` to scale it back up.",
       .example = "vexa service pause my-service"},
      [](command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
        return d::setPaused(o, k8s, name, true);
      });
}

cli::Command resumeServiceCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  return d::perRegionCommand<command::allRegionsResourceOpts>(
      o,
      {.use = "resume SERVICE",
       .short_help = "Resume a service, scaling it back up.",
       .long_help = "The `vexa services resume` command scales a paused service back up to its minimum number of "
                    "instances.",
       .example = "vexa service resume my-service"},
      [](command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
        return d::setPaused(o, k8s, name, false);
      });
}

cli::Command deleteServiceCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<d::deleteServiceOptions>(env);
  auto cmd = d::perRegionCommand<d::deleteServiceOptions>(
      o,
      {.use = "delete SERVICE",
       .aliases = {"undeploy"},
       .short_help = "Delete a service.",
       .long_help = "The `vexa services delete` command removes the service and its resources. With --delete-routes "
                    "the routes that map only to this service go too. The service's data is kept for two weeks, "
                    "within which `vexa services restore` brings the service back; --hard deletes the service and "
                    "its data at once and for good.",
       .example = "vexa services delete my-service"},
      d::deleteService);
  cmd.Flags().Bool(&o->deleteRoutes, "delete-routes", false,
                   "delete associated routes that map ONLY to this service.");
  cmd.Flags().Bool(&o->force, "force", false, "delete the service without having to type the service name.").Hidden();
  cmd.Flags().Bool(&o->hard, "hard", false, "hard delete the service, including its data (cannot be undone)");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return d::validateDelete(*o, c, a); };
  return cmd;
}

cli::Command restoreServiceCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  return d::perRegionCommand<command::allRegionsResourceOpts>(
      o,
      {.use = "restore SERVICE",
       .short_help = "Restore a service that was deleted in the past two weeks.",
       .long_help = "The `vexa services restore` command brings back a service, with its data, that was deleted in "
                    "the past two weeks.",
       .example = "vexa service restore my-service"},
      d::restoreService);
}

cli::Command setServiceConfigCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<d::setServiceConfigOpts>(env);
  cli::Command cmd({
      .use = "set-config SERVICE",
      .short_help = "Set the service config for a service.",
      .long_help = "The `vexa services set-config` command makes the service use a service config: HOCON "
                   "configuration that overrides the service's application.conf.",
      .example = "  vexa service set-config my-service --service-config my-config",
      .args = validateServiceNameArgument,
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().String(&o->configName, "service-config", "", "The name of the service config to use.").Required();
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    std::string name = args[0];
    return o->withK8sClient([o, name](ConfiguredK8sClient& k8s) { return d::setServiceConfig(*o, k8s, name); });
  };
  return cmd;
}

cli::Command removeServiceConfigCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<command::singleRegionResourceOpts>(env);
  cli::Command cmd({
      .use = "remove-config SERVICE",
      .short_help = "Remove the service config from a service.",
      .long_help = "The `vexa services remove-config` command stops the service from using its service config.",
      .example = "  vexa service remove-config my-service",
      .args = validateServiceNameArgument,
  });
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    std::string name = args[0];
    return o->withK8sClient([o, name](ConfiguredK8sClient& k8s) { return d::removeServiceConfig(*o, k8s, name); });
  };
  return cmd;
}

cli::Command exposeServiceCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<d::exposeServiceOptions>(env);
  cli::Command cmd({
      .use = "expose SERVICE",
      .short_help = "Expose a service.",
      .long_help = "The `vexa services expose` command creates a route for inbound traffic to the service. "
                   "--enable-cors allows cross-origin requests. Without --hostname a generated host name is used. "
                   "The platform documentation describes how to invoke services.",
      .example = "vexa services expose my-service",
      .args = validateServiceNameArgument,
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().String(&o->URIPrefix, "uri-prefix", "/",
                     "set a service URI prefix. Incoming requests will be routed to the service only if the URI path "
                     "starts with this prefix.");
  cmd.Flags().String(&o->hostname, "hostname", "", "specify a service route hostname");
  cmd.Flags().Bool(&o->enableCors, "enable-cors", false, "enable HTTP CORS");
  cmd.Flags().Bool(&o->oncePerRegion, "once-per-region", false, "expose the service once per region");
  cmd.Flags().Bool(&o->global, "global-hostname", false,
                   "force the the hostname to be global even if this is not a multi-region project");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return d::validateExpose(*o, c, a); };
  cmd.run = [o](cli::Command&, const cli::Args& args) { return d::exposeService(*o, args[0]); };
  return cmd;
}

cli::Command unexposeServiceCommand(command::Env& env) {
  namespace d = lifecycle_detail;
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command cmd({
      .use = "unexpose SERVICE HOSTNAME",
      .short_help = "Unexpose a service.",
      .long_help = "The `vexa services unexpose` command removes a route that `vexa services expose` made.",
      .example = "vexa services unexpose my-service hostname",
      .args = d::validateUnexposeServiceArgument,
  });
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
    std::string service = args[0];
    std::string host = args[1];
    return o->withK8sClient(
        [o, service, host](ConfiguredK8sClient& k8s) { return d::unexposeService(*o, k8s, service, host); });
  };
  return cmd;
}

}  // namespace vexa::servicescmd
