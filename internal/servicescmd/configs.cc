// `vexa service-configs`: the project's named HOCON texts that override a service's
// application.conf, listed, shown, deleted and created or updated in the region resource API.
#include <cstdio>
#include <iostream>
#include <iterator>

#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/prompt.h"
#include "internal/command/resource_opts.h"
#include "internal/command/validation.h"
#include "internal/fsutil/fsutil.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::servicescmd {

namespace configs_detail {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

struct createServiceConfigOptions : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string fromFile;
};

Result<void> validateServiceConfigNameArg(cli::Command&, const cli::Args& args) {
  if (args.empty()) return Error("please specify a service config name");
  if (args.size() > 1) return Errorf("unexpected argument after service config name: %s", args[1]);
  if (auto checked = command::ValidateDNS1123Subdomain(args[0]); !checked.ok()) {
    return Errorf("Vexa service config %s: %v", args[0], checked.error());
  }
  return Ok();
}

Result<void> listServiceConfigs(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s) {
  VEXA_TRY(auto print, o.env().Print());
  auto list = k8s.ListPelmoServiceConfigs();
  if (!list.ok()) return Errorf("unexpected error while listing service configs: %w", list.error());
  return print->Object(printer::Output::List(list->items));
}

Result<void> getServiceConfig(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  auto config = k8s.GetPelmoServiceConfig(name);
  if (!config.ok()) {
    if (!client::region::IsNotFound(config.error())) return config.error();
    print->Infof("Service config '%v' not found.", name);
    return Ok();
  }
  return print->Object(printer::Output::Record(*config));
}

Result<void> validateDelete(command::allRegionsResourceOpts& o, cli::Command& cmd, const cli::Args& args) {
  VEXA_CHECK(o.validate(cmd, args));
  const std::string& name = args[0];
  std::string message = Sprintf(
      "\nAre you sure you want to permanently delete the service config \"%s\"?\nThe services using this config may "
      "fail to run after re-deployment.\nThis action cannot be reversed.\n",
      name);
  if (command::PromptGetConfirmation(message, "Do you want to continue ?")) return Ok();
  VEXA_TRY(auto print, o.env().Print());
  print->Infof("Service config %v not deleted", name);
  return Errorf("(%v) Aborted by user", cmd.CommandPath());
}

Result<void> deleteServiceConfig(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s,
                                 const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  auto config = k8s.GetPelmoServiceConfig(name);
  if (!config.ok()) {
    if (!client::region::IsNotFound(config.error())) return config.error();
    print->Infof("Service config '%v' not found.", name);
    return Ok();
  }
  VEXA_CHECK(o.validateAllRegionsResourceSync(&*config, "delete"));
  if (auto deleted = k8s.DeletePelmoServiceConfig(name); !deleted.ok()) {
    if (!client::region::IsNotFound(deleted.error())) return deleted.error();
    print->Infof("Service config '%v' not found.", name);
    return Ok();
  }
  print->Infof("");
  print->Infof("'%s' deleted successfully.", name);
  return Ok();
}

Result<std::string> readConfigText(const std::string& from) {
  if (from == "-") {
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) return Errorf("error reading config from stdin: %w", Error("read error"));
    return text;
  }
  auto text = fsutil::ReadFile(from);
  if (!text.ok()) return Errorf("error reading config file %s: %w", from, text.error());
  return text;
}

Result<void> createServiceConfig(createServiceConfigOptions& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(std::string text, readConfigText(o.fromFile));
  auto existing = k8s.GetPelmoServiceConfig(name);
  if (!existing.ok()) {
    if (!client::region::IsNotFound(existing.error())) {
      return Errorf("error checking for existing service config: %w", existing.error());
    }
    k::PelmoServiceConfig config;
    config.metadata.name = name;
    config.metadata.namespace_ = names::Project(o.projectName).ID();
    config.spec.config = text;
    o.initResourceSync(&config);
    if (auto r = k8s.CreatePelmoServiceConfig(config); !r.ok()) {
      return Errorf("error creating service config: %w", r.error());
    }
    print->Infof("Service config '%s' created.", name);
    return Ok();
  }
  existing->spec.config = text;
  VEXA_CHECK(o.validateAndUpdateResourceSync(&*existing));
  if (auto r = k8s.UpdatePelmoServiceConfig(*existing); !r.ok()) {
    return Errorf("error updating service config: %w", r.error());
  }
  print->Infof("Service config '%s' updated.", name);
  return Ok();
}

}  // namespace configs_detail

cli::Command serviceConfigCommand(command::Env& env) {
  namespace d = configs_detail;
  cli::Command group({
      .use = "service-configs",
      .aliases = {"service-config"},
      .short_help = "Manage service configs for a Vexa project.",
      .long_help = "\nThe `vexa service-configs` command manages service configs for the currently configured "
                   "project.\nService configs contain HOCON configuration that overrides a service's "
                   "application.conf.",
  });

  auto listOpts = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command list({
      .use = "list",
      .short_help = "List the service configs in the current project.",
      .long_help = "\nThe `vexa service-configs list` command lists the service configs in the currently configured "
                   "project.",
      .example = "vexa service-configs list",
  });
  listOpts->addFlags(list.Flags());
  list.pre_run = [listOpts](cli::Command&, const cli::Args&) { return listOpts->resolve(); };
  list.run = [listOpts](cli::Command&, const cli::Args&) -> Result<void> {
    return listOpts->withK8sClient(
        [listOpts](client::region::ConfiguredK8sClient& k8s) { return d::listServiceConfigs(*listOpts, k8s); });
  };
  group.keep_children_order = true;
  group.AddCommand(std::move(list));

  auto deleteOpts = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command del({
      .use = "delete CONFIG_NAME",
      .short_help = "Delete a service config from the current project.",
      .long_help = "\nThe `vexa service-configs delete _config_` command deletes a service config from the currently "
                   "configured project.",
      .example = "vexa service-configs delete my-config",
      .args = d::validateServiceConfigNameArg,
  });
  deleteOpts->addFlags(del.Flags());
  del.pre_run = [deleteOpts](cli::Command& c, const cli::Args& a) { return d::validateDelete(*deleteOpts, c, a); };
  del.run = [deleteOpts](cli::Command&, const cli::Args& args) -> Result<void> {
    std::string name = args[0];
    return deleteOpts->withK8sClient([deleteOpts, name](client::region::ConfiguredK8sClient& k8s) {
      return d::deleteServiceConfig(*deleteOpts, k8s, name);
    });
  };
  group.AddCommand(std::move(del));

  auto getOpts = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command get({
      .use = "get CONFIG_NAME",
      .short_help = "Get a service config in the current project.",
      .long_help = "\nThe `vexa service-configs get _config_` command will get a service config in the currently "
                   "configured project.",
      .example = "vexa service-configs get my-config",
      .args = d::validateServiceConfigNameArg,
  });
  getOpts->addFlags(get.Flags());
  get.pre_run = [getOpts](cli::Command&, const cli::Args&) { return getOpts->resolve(); };
  get.run = [getOpts](cli::Command&, const cli::Args& args) -> Result<void> {
    std::string name = args[0];
    return getOpts->withK8sClient([getOpts, name](client::region::ConfiguredK8sClient& k8s) {
      return d::getServiceConfig(*getOpts, k8s, name);
    });
  };
  group.AddCommand(std::move(get));

  auto createOpts = std::make_shared<d::createServiceConfigOptions>(env);
  cli::Command create({
      .use = "create CONFIG_NAME",
      .aliases = {"update"},
      .short_help = "Create or update a service config in the current project.",
      .long_help = "\nThe `vexa service-configs create` command creates or updates a service config for the "
                   "currently configured project.\nThe config contains HOCON configuration that will override the "
                   "service's application.conf.",
      .example = "vexa service-configs create my-config --from-file /path/to/config.conf",
      .args = d::validateServiceConfigNameArg,
  });
  createOpts->addFlags(create.Flags());
  create.Flags()
      .String(&createOpts->fromFile, "from-file", "",
              "A path to a file containing the HOCON configuration. Use '-' to read from stdin.")
      .Required();
  create.pre_run = [createOpts](cli::Command&, const cli::Args&) { return createOpts->resolve(); };
  create.run = [createOpts](cli::Command&, const cli::Args& args) -> Result<void> {
    std::string name = args[0];
    return createOpts->withK8sClient([createOpts, name](client::region::ConfiguredK8sClient& k8s) {
      return d::createServiceConfig(*createOpts, k8s, name);
    });
  };
  group.AddCommand(std::move(create));
  return group;
}

}  // namespace vexa::servicescmd
