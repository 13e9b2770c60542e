// `vexa projects hostnames`: the hostnames a project serves its routes under, generated in the
// regions' domains or owned by the user, shown one row per region or one global row.
#include <google/protobuf/field_mask.pb.h>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/command/lookup.h"
#include "internal/command/resource_opts.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/projectscmd/hostnames.h"
#include "internal/projectscmd/parts.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::projectscmd {

namespace pv1 = pelmo::projects::v1;

std::vector<printer::PrintableHostname> toPrintableHostnames(const pv1::Hostname& hostname,
                                                             const std::vector<pv1::Region>& regions) {
  auto record = std::make_shared<const pv1::Hostname>(hostname);
  std::vector<printer::PrintableHostname> rows;
  if (regions.empty()) {
    rows.push_back({.FQHN = hostname.name(), .Hostname = record, .Region = "", .IngressCnameAddress = ""});
    return rows;
  }
  if (hostname.global()) {
    std::string fqhn = hostname.name();
    if (hostname.is_generated()) fqhn += "." + regions.front().global_routes_domain_name();
    rows.push_back({.FQHN = fqhn, .Hostname = record, .Region = "global", .IngressCnameAddress = ""});
    return rows;
  }
  for (const auto& r : regions) {
    printer::PrintableHostname row{.FQHN = hostname.name(), .Hostname = record, .Region = command::RegionRealm(r)};
    if (hostname.is_generated()) {
      row.FQHN += "." + r.apps_domain_name();
    } else {
      row.IngressCnameAddress = r.ingress_cname_address();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<pv1::Hostname> findHostname(const std::vector<pv1::Hostname>& hostnames, const std::vector<pv1::Region>& regions,
                                   const std::string& typed) {
  std::string appsSuffix;
  std::string globalSuffix;
  if (!regions.empty()) {
    appsSuffix = "." + regions.front().apps_domain_name();
    globalSuffix = "." + regions.front().global_routes_domain_name();
  }
  for (const auto& h : hostnames) {
    if (h.name() == typed) return h;
    if (!h.is_generated()) continue;
    if (h.global() && h.name() + globalSuffix == typed) return h;
    if (h.name() + appsSuffix == typed) return h;
  }
  return Error("hostname not found");
}

namespace hostnames_detail {

struct hostnameOpts {
  bool global = false;
  bool skipProvisionCert = false;

  void addFlags(cli::FlagSet& f) {
    f.Bool(&global, "global", false, "Whether this should be a global hostname");
    f.Bool(&skipProvisionCert, "skip-provision-cert", false,
           "Whether a certificate should be automatically provisioned for this hostname");
  }

  Result<void> validate(bool generated, const std::vector<pv1::Region>& regions) const {
    if (!generated && global) return Error("cannot set --global cert with custom hostnames");
    if (generated && skipProvisionCert) return Error("cannot set --skip-provision-cert flag with generated hostnames");
    if (generated && global) {
      bool any = false;
      for (const auto& r : regions) any = any || !r.global_routes_domain_name().empty();
      if (!any) return Error("cannot set --global since this project's regions do not support global routes");
    }
    return Ok();
  }
};

struct updateHostnameOpts : hostnameOpts {
  bool unsetGlobal = false;
  bool provisionCert = false;

  void addFlags(cli::FlagSet& f) {
    hostnameOpts::addFlags(f);
    f.Bool(&unsetGlobal, "unset-global", false, "Unset the global hostname flag");
    f.Bool(&provisionCert, "provision-cert", false, "Automatically provision a cert for this hostname");
  }
};

Result<void> printRows(command::Env& env, std::vector<printer::PrintableHostname>& rows) {
  VEXA_TRY(auto print, env.Print());
  return print->Object(printer::Output::List(rows));
}

Result<void> addHostname(command::Env& env, cli::Command& cmd, const hostnameOpts& o, const cli::Args& args) {
  std::string name = args.empty() ? std::string() : args[0];
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  VEXA_CHECK(o.validate(name.empty(), regions));
  pv1::Hostname h;
  h.set_name(name);
  h.set_is_generated(name.empty());
  h.set_global(o.global);
  h.set_skip_provision_cert(o.skipProvisionCert);
  VEXA_TRY(auto created, c->CreateHostname(projectName, h));
  auto rows = toPrintableHostnames(created, regions);
  return printRows(env, rows);
}

Result<void> listHostnames(command::Env& env, cli::Command& cmd) {
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto answer, c->ListHostnames(projectName));
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  std::vector<printer::PrintableHostname> rows;
  for (const auto& h : answer.hostnames()) {
    for (auto& row : toPrintableHostnames(h, regions)) rows.push_back(std::move(row));
  }
  return printRows(env, rows);
}

Result<void> removeHostname(command::Env& env, cli::Command& cmd, const cli::Args& args) {
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto answer, c->ListHostnames(projectName));
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  std::vector<pv1::Hostname> hostnames(answer.hostnames().begin(), answer.hostnames().end());
  VEXA_TRY(auto found, findHostname(hostnames, regions, args[0]));
  VEXA_CHECK(c->DeleteHostname(names::Project(projectName).HostName(found.name()).String()));
  print->Infof("Hostname removed.");
  return Ok();
}

Result<void> updateHostname(command::Env& env, cli::Command& cmd, const updateHostnameOpts& o, const cli::Args& args) {
  VEXA_TRY(std::string projectName, command::currentProject(env, cmd));
  VEXA_TRY(auto c, env.ManagementClient());
  VEXA_TRY(auto regions, c->GetCachedRegions(projectName));
  VEXA_TRY(auto answer, c->ListHostnames(projectName));
  std::vector<pv1::Hostname> hostnames(answer.hostnames().begin(), answer.hostnames().end());
  VEXA_TRY(auto found, findHostname(hostnames, regions, args[0]));
  VEXA_CHECK(o.validate(found.is_generated(), regions));
  if (o.unsetGlobal && o.global) return Error("cannot use --unset-global and --global together");
  if (o.provisionCert && o.skipProvisionCert) return Error("cannot use --provision-cert and --skip-provision-cert together");
  google::protobuf::FieldMask mask;
  if (o.global) {
    found.set_global(true);
    mask.add_paths("global");
  }
  if (o.unsetGlobal) {
    found.set_global(false);
    mask.add_paths("global");
  }
  if (o.provisionCert) {
    found.set_skip_provision_cert(false);
    mask.add_paths("skip_provision_cert");
  }
  if (o.skipProvisionCert) {
    found.set_skip_provision_cert(true);
    mask.add_paths("skip_provision_cert");
  }
  // The name is the platform's own, found among the project's hostnames, never the typed text.
  VEXA_CHECK(c->UpdateHostname(projectName, found, mask));
  auto rows = toPrintableHostnames(found, regions);
  return printRows(env, rows);
}

}  // namespace hostnames_detail

cli::Command hostnamesCommand(command::Env& env) {
  namespace d = hostnames_detail;
  cli::Command group({
      .use = "hostnames",
      .aliases = {"hostname"},
      .short_help = "Manage hostnames for your Vexa project.",
      .long_help = "\nThe `vexa projects hostnames` commands manipulate the hostnames in your Vexa project.",
  });
  auto addOpts = std::make_shared<d::hostnameOpts>();
  cli::Command add({
      .use = "add [NAME]",
      .short_help = "Add a hostname to a project",
      .long_help = "Adds a hostname to the project. The name is optional: without it the platform assigns a random "
                   "hostname.\nNames must be valid hostnames with a CNAME record that resolves to the ingress address "
                   "of the region where they are used.",
      .args = cli::MaximumNArgs(1),
      .run = [&env, addOpts](cli::Command& c, const cli::Args& a) { return d::addHostname(env, c, *addOpts, a); },
  });
  addOpts->addFlags(add.Flags());
  command::addProjectAndOwnerFlags(add.Flags());
  group.keep_children_order = true;
  group.AddCommand(std::move(add));

  auto updateOpts = std::make_shared<d::updateHostnameOpts>();
  cli::Command update({
      .use = "update NAME",
      .short_help = "Update a hostname",
      .long_help = "Updates a hostname of a project.",
      .args = cli::ExactArgs(1),
      .run = [&env, updateOpts](cli::Command& c, const cli::Args& a) {
        return d::updateHostname(env, c, *updateOpts, a);
      },
  });
  updateOpts->addFlags(update.Flags());
  command::addProjectAndOwnerFlags(update.Flags());
  group.AddCommand(std::move(update));

  cli::Command list({
      .use = "list",
      .short_help = "List all hostnames",
      .long_help = "Gives a one-line summary of every hostname the project has configured.",
      .run = [&env](cli::Command& c, const cli::Args&) { return d::listHostnames(env, c); },
  });
  command::addProjectAndOwnerFlags(list.Flags());
  group.AddCommand(std::move(list));

  cli::Command remove({
      .use = "remove NAME",
      .short_help = "Remove a hostname",
      .long_help = "Removes a hostname from a project.",
      .args = cli::ExactArgs(1),
      .run = [&env](cli::Command& c, const cli::Args& a) { return d::removeHostname(env, c, a); },
  });
  command::addProjectAndOwnerFlags(remove.Flags());
  group.AddCommand(std::move(remove));
  return group;
}

}  // namespace vexa::projectscmd
