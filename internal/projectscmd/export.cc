// `vexa projects export`: the project as a descriptor that `projects apply` reads back. Resources
// kept alike in every region are written once, from the primary region, without a region;
// resources kept in one region are written from it with that region. Secret values are never
// written. Nothing is printed or written until every region has been read.
#include <cstring>
#include <iostream>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/lookup.h"
#include "internal/command/resource_opts.h"
#include "internal/descriptor/convert.h"
#include "internal/fsutil/fsutil.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/projectscmd/parts.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::projectscmd {

namespace d = descriptor;
using client::region::IsNotFound;

namespace export_detail {

d::Document projectToDocument(const pelmo::projects::v1::Project& p, const std::vector<command::Region>& regions,
                              const std::string& organization) {
  d::ProjectSpec spec;
  spec.description = p.description();
  for (const auto& r : regions) spec.regions.push_back(command::RegionRealm(r));
  spec.organization = organization;
  spec.store = p.store();
  d::Document doc;
  doc.resource = d::kProject;
  doc.resource_version = "v1";
  doc.metadata = d::Metadata{p.friendly_name(), "", {}};
  doc.spec = std::move(spec);
  return doc;
}

Result<std::optional<d::Document>> roleBindingsToDocument(client::Client& cp, const std::string& projectName) {
  d::RoleBindingsSpec spec;
  std::string token;
  do {
    auto page = cp.ListRoleBindings(projectName, token, 0);
    if (!page.ok()) return Errorf("error listing role bindings: %w", page.error());
    for (const auto& b : page->first) {
      // Only bindings of an organisation's groups are written; users and service principals
      // belong to one platform, not to a descriptor.
      if (b.principal().rfind("organizations/", 0) != 0 || names::Group(b.principal()).String() != b.principal()) {
        continue;
      }
      std::string group = names::PathUnescapeOrSelf(names::GroupName(b.principal()).Group());
      spec.bindings.push_back(d::GroupRoleBinding{group, names::ProjectRoleBindingName(b.name()).Role(), {}});
    }
    token = page->second;
  } while (!token.empty());
  if (spec.bindings.empty()) return std::optional<d::Document>();
  d::Document doc;
  doc.resource = d::kRoleBindings;
  doc.resource_version = "v1";
  doc.spec = std::move(spec);
  return std::optional<d::Document>(std::move(doc));
}

// Whether a resource of a region is written, and with which region: every resource of the
// primary region (regional ones naming it), only regional ones elsewhere.
std::optional<std::string> selected(bool regional, bool primary, const std::string& region) {
  if (regional) return region;
  if (primary) return std::string();
  return std::nullopt;
}

Result<std::vector<d::Document>> exportResourcesFromRegion(const K8s& k8s, const std::string& region, bool primary) {
  std::vector<d::Document> out;
  auto add = [&](std::optional<d::Document> doc) {
    if (doc) out.push_back(std::move(*doc));
  };
  auto broker = k8s.GetPelmoBroker("default");
  if (!broker.ok() && !IsNotFound(broker.error())) return Errorf("error getting broker configuration: %w", broker.error());
  if (broker.ok()) {
    if (auto r = selected(d::IsRegional(broker->spec.resource_sync), primary, region)) add(d::BrokerToDocument(*broker, *r));
  }
  auto services = k8s.GetPelmoServices();
  if (!services.ok()) return Errorf("error listing services in region %s: %w", region, services.error());
  for (const auto& s : services->items) {
    if (s.spec.soft_deleted) continue;
    auto r = selected(d::IsRegional(s.spec.resource_sync), primary, region);
    if (!r) continue;
    auto doc = d::ServiceToDocument(s, *r);
    if (!doc.ok()) return Errorf("error exporting service %q: %w", s.metadata.name, doc.error());
    out.push_back(std::move(*doc));
  }
  auto routes = k8s.GetPelmoRoutes();
  if (!routes.ok()) return Errorf("error listing routes in region %s: %w", region, routes.error());
  for (const auto& x : routes->items) {
    if (auto r = selected(d::IsRegional(x.spec.resource_sync), primary, region)) out.push_back(d::RouteToDocument(x, *r));
  }
  auto externals = k8s.ListExternalSecrets();
  if (!externals.ok()) return Errorf("error listing external secrets in region %s: %w", region, externals.error());
  for (const auto& x : *externals) {
    if (auto r = selected(d::IsRegional(x.spec.resource_sync), primary, region)) {
      out.push_back(d::ExternalSecretToDocument(x, *r));
    }
  }
  auto configs = k8s.ListPelmoServiceConfigs();
  if (!configs.ok()) return Errorf("error listing service configs in region %s: %w", region, configs.error());
  for (const auto& x : configs->items) {
    if (auto r = selected(d::IsRegional(x.spec.resource_sync), primary, region)) {
      out.push_back(d::ServiceConfigToDocument(x, *r));
    }
  }
  auto secrets = k8s.ListPelmoSecrets();
  if (!secrets.ok()) return Errorf("error listing secrets in region %s: %w", region, secrets.error());
  for (const auto& x : secrets->items) {
    if (auto r = selected(d::IsRegional(x.spec.resource_sync), primary, region)) out.push_back(d::SecretToDocument(x, *r));
  }
  auto o11y = k8s.GetDefaultPelmoObservability();
  if (!o11y.ok()) return Errorf("error getting observability in region %s: %w", region, o11y.error());
  if (auto r = selected(d::IsRegional(o11y->spec.resource_sync), primary, region)) {
    add(d::ObservabilityToDocument(*o11y, *r));
  }
  auto netpol = k8s.GetDefaultPelmoNetworkPolicy();
  if (!netpol.ok()) return Errorf("error getting network policy in region %s: %w", region, netpol.error());
  if (auto r = selected(d::IsRegional(netpol->spec.resource_sync), primary, region)) {
    add(d::NetworkPolicyToDocument(*netpol, *r));
  }
  auto crc = k8s.GetDefaultContainerRegistryConfig();
  if (!crc.ok()) return Errorf("error getting container registry config in region %s: %w", region, crc.error());
  if (auto r = selected(d::IsRegional(crc->spec.resource_sync), primary, region)) {
    add(d::ContainerRegistryConfigToDocument(*crc, *r));
  }
  auto storage = k8s.GetPelmoObjectStorage("default");
  if (!storage.ok() && !IsNotFound(storage.error())) {
    return Errorf("error getting object storage in region %s: %w", region, storage.error());
  }
  if (storage.ok()) {
    if (auto r = selected(d::IsRegional(storage->spec.resource_sync), primary, region)) {
      add(d::ObjectStorageToDocument(*storage, *r));
    }
  }
  return out;
}

// The descriptor may carry credentials (a service's HMAC key), so a new file is readable by
// its owner alone; an existing file keeps the mode its owner gave it.
Result<void> writeExportFile(const std::string& path, const std::string& text) {
  return fsutil::WriteFile(path, text, 0600);
}

struct projectExportOptions : command::projectOpts {
  using projectOpts::projectOpts;
  std::string file;

  void addFlags(cli::FlagSet& f) {
    projectOpts::addFlags(f);
    f.String(&file, "file", "", "The YAML file to export to. If not supplied, will write to stdout.").Short('f');
  }

  Result<void> exportProject() {
    VEXA_TRY(auto print, env().Print());
    VEXA_TRY(auto cp, env().ManagementClient());
    auto project = cp->GetProject(projectName);
    if (!project.ok()) return Errorf("error getting project: %w", project.error());
    auto regions = cp->GetCachedRegions(projectName);
    if (!regions.ok()) return Errorf("error getting regions: %w", regions.error());
    std::vector<command::Region> sorted = sortRegions(*regions);
    std::vector<d::Document> docs;
    // The owner's friendly name, looked up when the record does not carry it; its id, which
    // apply accepts as well, when the look-up fails.
    std::string organization = project->owner().friendly_name();
    if (organization.empty() && !project->owner().name().empty()) {
      std::string id = names::OrganizationName(project->owner().name()).ID();
      auto info = command::getOrganizationInfoByIDOrName(env(), id);
      organization = info.ok() ? info->second : id;
    }
    docs.push_back(projectToDocument(*project, sorted, organization));
    auto bindings = roleBindingsToDocument(*cp, projectName);
    if (!bindings.ok()) return Errorf("error exporting role bindings: %w", bindings.error());
    if (*bindings) docs.push_back(std::move(**bindings));
    bool first = true;
    for (const command::Region& region : sorted) {
      VEXA_TRY(auto k8s, command::regionK8sClient(env(), projectName, region));
      VEXA_TRY(auto regionDocs, exportResourcesFromRegion(*k8s, command::RegionRealm(region), first));
      first = false;
      for (auto& doc : regionDocs) docs.push_back(std::move(doc));
    }
    std::vector<std::string> texts;
    for (const d::Document& doc : docs) {
      auto yaml = d::Marshal(doc);
      if (!yaml.ok()) return Errorf("error marshaling %s document [%s]: %w", doc.resource, doc.Name(), yaml.error());
      texts.push_back(std::move(*yaml));
    }
    std::string out = text::Join(texts, "---\n");
    if (!file.empty()) {
      auto w = writeExportFile(file, out);
      if (!w.ok()) return Errorf("error writing to file: %w", w.error());
      print->Infof("Exported %d resources to %s", docs.size(), file);
      return Ok();
    }
    std::cout << out;
    std::cout.flush();
    if (!std::cout) return Error("error writing to standard output");
    return Ok();
  }
};

}  // namespace export_detail

cli::Command projectExportCommand(command::Env& env) {
  auto o = std::make_shared<export_detail::projectExportOptions>(env);
  cli::Command cmd({
      .use = "export",
      .short_help = "Export project resources as a descriptor.",
      .long_help = "\nThe `vexa project export` command exports all services in the project\n"
                   "as a multi-document YAML descriptor that can be re-applied with `vexa project apply`.\n",
      .example = "vexa project export -f project.yaml\nvexa project export > project.yaml",
      .args = cli::NoArgs(),
      .pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); },
      .run = [o](cli::Command&, const cli::Args&) { return o->exportProject(); },
  });
  o->addFlags(cmd.Flags());
  return cmd;
}

}  // namespace vexa::projectscmd
