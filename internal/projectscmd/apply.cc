// `vexa projects apply`: makes a project match a descriptor. The Project document creates or
// aligns the project, RoleBindings documents go to the control plane once, and every other
// document is written into one region: its own when it names one, else the primary region.
// Everything that can be checked is checked before the first write.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include <google/protobuf/field_mask.pb.h>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/lookup.h"
#include "internal/command/resource_opts.h"
#include "internal/config/config.h"
#include "internal/descriptor/document.h"
#include "internal/descriptor/validate.h"
#include "internal/fsutil/fsutil.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/projectscmd/appliers.h"
#include "internal/projectscmd/parts.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::projectscmd {

namespace d = descriptor;

std::vector<command::Region> sortRegions(std::vector<command::Region> regions) {
  std::stable_sort(regions.begin(), regions.end(), [](const command::Region& a, const command::Region& b) {
    if (a.primary() != b.primary()) return a.primary();
    return a.name() < b.name();
  });
  return regions;
}

namespace apply_detail {

std::string MapText(const std::map<std::string, std::string>& m) {
  std::vector<std::string> parts;
  for (const auto& [key, value] : m) parts.push_back(key + ":" + value);
  return "map[" + text::Join(parts, " ") + "]";
}

void printResourceSummary(const printer::Printer& p, const d::Document& doc, const std::string& status) {
  const std::string S = status.empty() ? "" : " (" + status + ")";
  const std::string R = doc.Region().empty() ? "" : Sprintf(" [region: %s]", doc.Region());
  const std::string& kind = doc.resource;
  if (kind == d::kRoute) {
    p.Infof("  Route: %s%s%s", doc.Name(), R, S);
    if (const auto* spec = doc.As<kinds::v1alpha1::PelmoRouteSpec>()) {
      if (spec->host.empty()) {
        p.Infof("    host: (will be generated)");
      } else {
        p.Infof("    host: %s", spec->host);
      }
      for (const auto& r : spec->routes) p.Infof("    %s -> %s", r.prefix, r.route ? r.route->service : "");
    }
  } else if (kind == d::kBroker) {
    const auto* spec = doc.As<d::BrokerSpec>();
    p.Infof("  Broker: %s%s%s", spec ? spec->type : "", R, S);
  } else if (kind == d::kSecret) {
    p.Infof("  Secret: %s%s%s", doc.Name(), R, S);
    if (const auto* spec = doc.As<d::PelmoSecretSpec>()) {
      p.Infof("    type: %s", spec->type);
      if (!spec->data.empty()) p.Infof("    keys: %d", spec->data.size());
    }
  } else if (kind == d::kProject) {
    p.Infof("  Project: %s%s", doc.Name(), S);
    if (const auto* spec = doc.As<d::ProjectSpec>()) {
      if (!spec->description.empty()) p.Infof("    description: %s", spec->description);
      std::vector<std::string> regions = spec->regions;
      if (regions.empty() && !spec->region.empty()) regions.push_back(spec->region);
      if (!regions.empty()) p.Infof("    regions: %s", text::Join(regions, ", "));
      if (!spec->organization.empty()) p.Infof("    organization: %s", spec->organization);
    }
  } else if (kind == d::kService) {
    p.Infof("  Service: %s%s%s", doc.Name(), R, S);
    if (const auto* spec = doc.As<d::ServiceSpec>()) {
      p.Infof("    image: %s", spec->image);
      if (!spec->labels.empty()) p.Infof("    labels: %s", MapText(spec->labels));
      if (!spec->annotations.empty()) p.Infof("    annotations: %s", MapText(spec->annotations));
    }
  } else if (kind == d::kRoleBindings) {
    p.Infof("  RoleBindings:%s", S);
    if (const auto* spec = doc.As<d::RoleBindingsSpec>()) {
      for (const auto& b : spec->bindings) p.Infof("    %s -> %s", b.group, b.role);
    }
  } else if (kind == d::kNetworkPolicy) {
    p.Infof("  Network Policy: (project-level config)%s%s", R, S);
    if (const auto* spec = doc.As<kinds::v1alpha1::PelmoNetworkPolicySpec>()) {
      p.Infof("    ingress rules: %d", spec->ingress.size());
      p.Infof("    egress rules: %d", spec->egress.size());
    }
  } else if (kind == d::kServiceConfig) {
    p.Infof("  ServiceConfig: %s%s%s", doc.Name(), R, S);
  } else if (kind == d::kObjectStorage) {
    p.Infof("  Object storage%s%s", R, S);
    if (const auto* spec = doc.As<d::ObjectStorageSpec>()) p.Infof("    buckets: %d", spec->buckets.size());
  } else if (kind == d::kObservability) {
    p.Infof("  Observability: (project-level config)%s%s", R, S);
  } else if (kind == d::kExternalSecret) {
    p.Infof("  ExternalSecret: %s%s%s", doc.Name(), R, S);
  } else if (kind == d::kContainerRegistryConfig) {
    p.Infof("  Container registry config: (project-level config)%s%s", R, S);
  }
}

void printResourceApplied(const printer::Printer& p, const d::Document& doc, const std::string& status,
                          const std::string& detail) {
  printResourceSummary(p, doc, status);
  if (!detail.empty()) p.Infof("    %s", detail);
}

void printApplySummary(const printer::Printer& p, int created, int updated) {
  p.Infof("");
  std::vector<std::string> parts;
  if (created > 0) parts.push_back(Sprintf("%d created", created));
  if (updated > 0) parts.push_back(Sprintf("%d updated", updated));
  if (!parts.empty()) p.Infof("Applied: %s", text::Join(parts, ", "));
}

void printDryRunSummary(const printer::Printer& p, const std::vector<d::Document>& docs) {
  p.Infof("Dry-run validation passed");
  p.Infof("");
  p.Infof("Resources to apply:");
  for (const d::Document& doc : docs) printResourceSummary(p, doc, "");
  p.Infof("");
}

struct Regions {
  std::vector<command::Region> sorted;
  // Region name to region; the primary also under "".
  std::map<std::string, const command::Region*> table;
  // Metadata region ("" for none) to its documents, in descriptor order.
  std::map<std::string, std::vector<const d::Document*>> groups;
};

std::vector<std::string> availableRegionNames(const Regions& r) {
  std::vector<std::string> names;
  for (const auto& [name, region] : r.table) {
    if (!name.empty()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> resolveRegionGroups(const std::vector<d::Document>& docs, Regions& r) {
  for (const d::Document& doc : docs) r.groups[doc.Region()].push_back(&doc);
  for (const command::Region& region : r.sorted) {
    r.table[command::RegionRealm(region)] = &region;
    if (region.primary()) r.table[""] = &region;
  }
  if (r.table.count("") == 0 && !r.sorted.empty()) r.table[""] = &r.sorted.front();
  for (const auto& [name, group] : r.groups) {
    if (name.empty() || r.table.count(name) != 0) continue;
    const d::Document& first = *group.front();
    return Errorf("%s %q references region %q which is not available for this project; available regions: %s",
                  first.resource, first.Name(), name, text::Join(availableRegionNames(r), ", "));
  }
  return Ok();
}

Result<void> validateRegionalReferences(command::Env& env, const std::string& projectName, const Regions& r) {
  for (const auto& [name, group] : r.groups) {
    auto it = r.table.find(name);
    if (it == r.table.end()) continue;
    VEXA_TRY(auto k8s, command::regionK8sClient(env, projectName, *it->second));
    std::vector<d::Document> docs;
    for (const d::Document* doc : group) docs.push_back(*doc);
    auto secrets = k8s->ListPelmoSecrets();
    if (!secrets.ok()) return Errorf("error listing secrets: %w", secrets.error());
    std::set<std::string> secretNames;
    for (const auto& s : secrets->items) secretNames.insert(s.metadata.name);
    VEXA_CHECK(d::ValidateSecrets(docs, secretNames));
    auto configs = k8s->ListPelmoServiceConfigs();
    if (!configs.ok()) return Errorf("error listing service configs: %w", configs.error());
    std::set<std::string> configNames;
    for (const auto& c : configs->items) configNames.insert(c.metadata.name);
    VEXA_CHECK(d::ValidateServiceConfigs(docs, configNames));
  }
  return Ok();
}

struct projectApplyOptions : command::projectOpts {
  using projectOpts::projectOpts;
  std::string file;
  bool dryRun = false;
  std::vector<std::string> projectRegionsFlag;
  std::string orgFlag;
  bool allowRegionRemoval = false;
  int created = 0;
  int updated = 0;

  void addFlags(cli::FlagSet& f) {
    projectOpts::addFlags(f);
    f.String(&file, "file", "", "The YAML file to apply. If not supplied, will read from stdin.").Short('f');
    f.Bool(&dryRun, "dry-run", false, "Validate and show what would be applied without making changes");
    f.StringSlice(&projectRegionsFlag, "project-regions", {},
                  "Regions for project creation, comma-separated (overrides descriptor spec.regions)");
    f.String(&orgFlag, "organization", "", "Organization for project creation (overrides descriptor spec.organization)");
    f.Bool(&allowRegionRemoval, "allow-region-removal", false,
           "Allow removing regions not present in the descriptor from an existing project");
  }

  Result<std::string> readInput() const {
    if (file.empty() || file == "-") {
      std::string data(std::istreambuf_iterator<char>(std::cin), {});
      if (std::cin.bad()) return Error("error reading standard input");
      return data;
    }
    return fsutil::ReadFile(file);
  }

  Result<std::vector<command::Region>> getSortedRegions() {
    VEXA_TRY(auto cp, env().ManagementClient());
    VEXA_TRY(auto regions, cp->GetCachedRegions(projectName));
    return sortRegions(std::move(regions));
  }

  // Returns the project name and whether the project was created.
  Result<std::pair<std::string, bool>> applyProjectDocument(const d::Document& doc);

  Result<void> applyFederationPlaneResources(const std::vector<d::Document>& docs) {
    VEXA_TRY(auto print, env().Print());
    for (const d::Document& doc : docs) {
      if (doc.resource != d::kRoleBindings) continue;
      auto added = applyRoleBindingsDocument(env(), doc, projectName);
      if (!added.ok()) return Errorf("error applying role bindings: %w", added.error());
      printResourceApplied(*print, doc, *added == 0 ? "unchanged" : Sprintf("%d created", *added), "");
      created += *added;
    }
    return Ok();
  }

  Result<void> applyExecutionClusterDocuments(const K8s& k8s, const command::Region& region,
                                              const std::vector<command::Region>& sorted,
                                              const std::vector<d::Document>& docs);

  Result<void> apply();
};

Result<std::pair<std::string, bool>> projectApplyOptions::applyProjectDocument(const d::Document& doc) {
  VEXA_TRY(auto print, env().Print());
  VEXA_TRY(auto cp, env().ManagementClient());
  const d::ProjectSpec empty;
  const d::ProjectSpec& spec = doc.As<d::ProjectSpec>() ? *doc.As<d::ProjectSpec>() : empty;
  const std::string& name = doc.Name();

  std::string org = orgFlag;
  if (org.empty()) org = spec.organization;
  if (org.empty() && env().conf) org = command::currentConfiguredOrganizationIDOrName(*env().conf);
  if (org.empty()) {
    return Error("organization is required for project creation - specify via --organization flag, descriptor "
                 "spec.organization, or 'vexa config set organization'");
  }
  auto orgName = command::cachedOrganizationIDLookup(env(), org);
  if (!orgName.ok()) return Errorf("error resolving organization %q: %w", org, orgName.error());

  std::vector<std::string> desired = projectRegionsFlag;
  if (desired.empty()) desired = spec.regions;
  if (desired.empty() && !spec.region.empty()) desired.push_back(spec.region);

  auto available = cp->ListRegions(*orgName);
  if (!available.ok()) return Errorf("error listing available regions: %w", available.error());
  std::vector<std::string> availableNames;
  for (const auto& r : *available) availableNames.push_back(r.name());
  for (const std::string& r : desired) {
    if (std::find(availableNames.begin(), availableNames.end(), r) == availableNames.end()) {
      return Errorf("invalid region %q; available regions: %s", r, text::Join(availableNames, ", "));
    }
  }

  auto cache = command::refreshProjectCache(env());
  if (!cache.ok()) return Errorf("error refreshing project cache: %w", cache.error());
  std::optional<config::CachedProject> found;
  const std::string orgID = names::OrganizationName(*orgName).ID();
  for (const config::CachedProject& p : *cache) {
    if (p.friendlyName == name && p.ownerId == orgID && p.ownerType == config::kCachedProjectOwnerOrganization) {
      found = p;
      break;
    }
  }

  if (found) {
    std::string project = "projects/" + found->id;
    auto current = cp->GetProject(project);
    if (!current.ok()) return Errorf("error getting project details: %w", current.error());
    if (!spec.store.empty() && spec.store != current->store()) {
      return Errorf("project %q already exists and its store cannot be changed after creation; restore the store "
                    "field in the descriptor (descriptor: %q, project: %q)",
                    name, spec.store, current->store());
    }
    auto regions = cp->GetCachedRegions(project);
    if (!regions.ok()) return Errorf("error getting project regions: %w", regions.error());
    std::vector<std::string> currentNames;
    for (const auto& r : *regions) currentNames.push_back(command::RegionRealm(r));
    auto has = [](const std::vector<std::string>& list, const std::string& v) {
      return std::find(list.begin(), list.end(), v) != list.end();
    };
    std::vector<std::string> additions;
    std::vector<std::string> removals;
    for (const std::string& r : desired) {
      if (!has(currentNames, r) && !has(additions, r)) additions.push_back(r);
    }
    // A descriptor that names no region leaves the project's regions alone: taken literally it
    // would ask to remove every one of them.
    if (!desired.empty()) {
      for (const std::string& r : currentNames) {
        if (!has(desired, r)) removals.push_back(r);
      }
    }
    // Refused before anything changes, so that a refusal leaves the project as it was.
    if (!removals.empty() && !allowRegionRemoval) {
      return Errorf("descriptor would remove region(s) %s from project %q; use --allow-region-removal to allow this "
                    "(may cause data loss)",
                    text::Join(removals, ", "), name);
    }
    bool descriptionUpdated = false;
    if (!spec.description.empty() && spec.description != current->description()) {
      google::protobuf::FieldMask mask;
      mask.add_paths("description");
      auto u = cp->Update(project, "", spec.description, mask);
      if (!u.ok()) return Errorf("error updating project description: %w", u.error());
      descriptionUpdated = true;
    }
    for (const std::string& r : additions) {
      auto a = cp->AddProjectRegion(project, r);
      if (!a.ok()) return Errorf("error adding region %q to project: %w", r, a.error());
      print->Infof("    Added region: %s", r);
    }
    for (const std::string& r : removals) {
      print->Infof("    WARNING: Removing region %q from project. This may cause data loss if data has not been synced "
                   "to other regions.",
                   r);
      auto rm = cp->RemoveProjectRegion(names::ProjectName(project).Realm(r).String());
      if (!rm.ok()) return Errorf("error removing region %q from project: %w", r, rm.error());
      print->Infof("    Removed region: %s", r);
    }
    if ((!additions.empty() || !removals.empty()) && env().conf) (void)env().conf->ClearRegionCache();
    std::vector<std::string> parts;
    if (descriptionUpdated) parts.push_back("description updated");
    if (!additions.empty()) parts.push_back(Sprintf("%d region(s) added", additions.size()));
    if (!removals.empty()) parts.push_back(Sprintf("%d region(s) removed", removals.size()));
    if (parts.empty()) {
      print->Infof("  Project: %s (existing, no changes)", name);
    } else {
      print->Infof("  Project: %s (%s)", name, text::Join(parts, ", "));
    }
    return std::make_pair(project, false);
  }

  if (desired.empty()) {
    return Error("at least one region is required for project creation - specify via --project-regions flag or "
                 "descriptor spec.regions");
  }
  auto createdProject = cp->NewProject(name, spec.description, desired.front(), spec.store, *orgName);
  if (!createdProject.ok()) return Errorf("error creating project: %w", createdProject.error());
  std::vector<std::string> parts = text::Split(createdProject->name(), "/");
  std::string project = "projects/" + (parts.size() > 1 ? parts[1] : std::string());
  for (size_t i = 1; i < desired.size(); ++i) {
    auto a = cp->AddProjectRegion(project, desired[i]);
    if (!a.ok()) return Errorf("error adding region %q to project: %w", desired[i], a.error());
  }
  if (desired.size() == 1) {
    print->Infof("  Project: %s (created)", name);
  } else {
    print->Infof("  Project: %s (created with %d regions)", name, desired.size());
  }
  auto refreshed = command::refreshProjectCache(env());
  if (!refreshed.ok()) print->Infof("Warning: error refreshing project cache: %v", refreshed.error());
  return std::make_pair(project, true);
}

Result<void> projectApplyOptions::applyExecutionClusterDocuments(const K8s& k8s, const command::Region& region,
                                                                 const std::vector<command::Region>& sorted,
                                                                 const std::vector<d::Document>& docs) {
  VEXA_TRY(auto print, env().Print());
  const std::string regionName = command::RegionRealm(region);
  for (const d::Document& doc : docs) {
    bool mine = doc.Region().empty() ? region.primary() : doc.Region() == regionName;
    if (!mine) continue;
    const bool regional = !doc.Region().empty();
    const std::string& kind = doc.resource;
    // "created"/"updated" kinds count a creation or an update; the compare-first singletons
    // count an update or nothing.
    auto report = [&](Result<bool> changed, bool createsKind, const std::string& wrapper,
                      bool named, const std::string& detail = "") -> Result<void> {
      if (!changed.ok()) {
        return named ? Errorf(wrapper, doc.Name(), changed.error()) : Errorf(wrapper, changed.error());
      }
      if (createsKind) {
        printResourceApplied(*print, doc, *changed ? "created" : "updated", detail);
        (*changed ? created : updated)++;
      } else if (*changed) {
        printResourceApplied(*print, doc, "updated", detail);
        updated++;
      } else {
        printResourceApplied(*print, doc, "unchanged", detail);
      }
      return Ok();
    };
    if (kind == d::kRoute) {
      std::string detail;
      auto changed = applyRouteDocument(env(), doc, k8s, regional, sorted, detail);
      VEXA_CHECK(report(std::move(changed), true, "error applying route %q: %w", true, detail));
    } else if (kind == d::kBroker) {
      VEXA_CHECK(report(applyBrokerDocument(doc, k8s, regional), true, "error applying broker configuration: %w", false));
    } else if (kind == d::kSecret) {
      VEXA_CHECK(report(applyPelmoSecretDocument(doc, k8s, regional), true, "error applying secret %q: %w", true));
    } else if (kind == d::kService) {
      VEXA_CHECK(report(applyServiceDocument(doc, k8s, regional), true, "error applying service %q: %w", true));
    } else if (kind == d::kNetworkPolicy) {
      VEXA_CHECK(
          report(applyNetworkPolicyDocument(doc, k8s, regional), false, "error applying network policy: %w", false));
    } else if (kind == d::kServiceConfig) {
      VEXA_CHECK(
          report(applyServiceConfigDocument(doc, k8s, regional), true, "error applying service config %q: %w", true));
    } else if (kind == d::kObjectStorage) {
      VEXA_CHECK(report(applyObjectStorageDocument(doc, k8s, regional), true,
                        "error applying object storage configuration: %w", false));
    } else if (kind == d::kObservability) {
      auto changed = applyObservabilityDocument(doc, k8s, regional);
      if (!changed.ok() && As<client::region::MetricsTemporalityDroppedError>(changed.error()) != nullptr) {
        printResourceApplied(*print, doc, "updated", "");
        updated++;
        std::cerr << Sprintf("    Warning, region %s: %v", regionName, changed.error()) << "\n";
        continue;
      }
      VEXA_CHECK(report(std::move(changed), false, "error applying observability: %w", false));
    } else if (kind == d::kExternalSecret) {
      VEXA_CHECK(
          report(applyExternalSecretDocument(doc, k8s, regional), true, "error applying external secret: %w", false));
    } else if (kind == d::kContainerRegistryConfig) {
      VEXA_CHECK(report(applyContainerRegistryConfigDocument(doc, k8s, regional), false,
                        "error applying container registry config %q: %w", true));
    }
  }
  return Ok();
}

Result<void> projectApplyOptions::apply() {
  VEXA_TRY(auto print, env().Print());
  VEXA_TRY(std::string input, readInput());
  auto parsed = d::Parse(input);
  if (!parsed.ok()) {
    if (file.empty() || file == "-") return Errorf("error parsing descriptor: %w", parsed.error());
    return Errorf("error parsing descriptor: %w", Errorf("%s: %w", file, parsed.error()));
  }
  std::vector<d::Document>& docs = *parsed;
  if (docs.empty()) {
    print->Infof("No resources found in descriptor");
    return Ok();
  }
  VEXA_CHECK(d::Validate(docs));
  const d::Document* projectDoc = nullptr;
  std::vector<d::Document> others;
  for (const d::Document& doc : docs) {
    if (doc.resource == d::kProject) {
      if (projectDoc != nullptr) return Error("only one Project resource is allowed per descriptor");
      projectDoc = &doc;
    } else {
      others.push_back(doc);
    }
  }
  if (projectDoc != nullptr && !projectIDOrFiendlyNameFlag.empty()) {
    return Error("cannot specify both --project flag and Project resource in descriptor; use one or the other");
  }

  if (dryRun) {
    if (!others.empty()) {
      if (projectDoc != nullptr) projectIDOrFiendlyNameFlag = projectDoc->Name();
      auto resolved = resolve();
      if (!resolved.ok() && projectDoc == nullptr) return resolved.error();
      if (!resolved.ok()) {
        print->Infof("Warning: could not resolve project %q; skipping server-side validation of secrets and service "
                     "configs",
                     projectDoc->Name());
      } else {
        Regions r;
        VEXA_TRY(r.sorted, getSortedRegions());
        VEXA_CHECK(resolveRegionGroups(others, r));
        VEXA_CHECK(validateRegionalReferences(env(), projectName, r));
      }
    }
    printDryRunSummary(*print, docs);
    return Ok();
  }

  print->Infof("Applying resources:");
  if (projectDoc != nullptr) {
    auto applied = applyProjectDocument(*projectDoc);
    if (!applied.ok()) return Errorf("error applying project: %w", applied.error());
    (applied->second ? created : updated)++;
    projectIDOrFiendlyNameFlag = names::ProjectName(applied->first).ID();
    if (others.empty()) {
      printApplySummary(*print, created, updated);
      return Ok();
    }
  }
  VEXA_CHECK(resolve());
  VEXA_CHECK(applyFederationPlaneResources(docs));
  Regions r;
  VEXA_TRY(r.sorted, getSortedRegions());
  VEXA_CHECK(resolveRegionGroups(others, r));
  VEXA_CHECK(validateRegionalReferences(env(), projectName, r));
  for (const command::Region& region : r.sorted) {
    VEXA_TRY(auto k8s, command::regionK8sClient(env(), projectName, region));
    VEXA_CHECK(applyExecutionClusterDocuments(*k8s, region, r.sorted, docs));
  }
  printApplySummary(*print, created, updated);
  return Ok();
}

}  // namespace apply_detail

cli::Command projectApplyCommand(command::Env& env) {
  auto o = std::make_shared<apply_detail::projectApplyOptions>(env);
  cli::Command cmd({
      .use = "apply",
      .short_help = "Apply a project descriptor.",
      .long_help = "\nThe `vexa project apply` command applies a project descriptor containing\n"
                   "multiple services, creating or updating them as appropriate.\n\n"
                   "If an observability document sets delta metrics temporality and a region does not support it "
                   "yet,\n"
                   "the document is saved there with cumulative metrics, a warning names the region, and the other\n"
                   "documents are still applied.\n",
      .example = "vexa project apply -f project.yaml",
      .args = cli::NoArgs(),
      .run = [o](cli::Command&, const cli::Args&) { return o->apply(); },
  });
  o->addFlags(cmd.Flags());
  return cmd;
}

}  // namespace vexa::projectscmd
