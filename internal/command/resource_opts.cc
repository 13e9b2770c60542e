// The project and region option records: their flags, resolution, resource clients and the
// multi-region sync checks.
#include "internal/command/resource_opts.h"

#include <cstdio>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/client/region_clients.h"
#include "internal/command/lookup.h"
#include "internal/command/prompt.h"
#include "internal/config/config.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "operators/deployment/api/pelmo/multiregionv1/multiregionv1.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::command {

namespace resource_opts_detail {

namespace mr = kinds::multiregionv1;

bool IsRegional(const mr::SyncableResource* r) {
  if (r == nullptr) return false;
  const mr::ResourceSync* s = r->GetResourceSync();
  return s != nullptr && s->mode == mr::kResourceSyncModeRegional;
}

// Notes go through the printer; without one (a test or a broken start) they are dropped.
template <typename... A>
void Note(Env& env, std::string_view format, const A&... args) {
  auto p = env.Print();
  if (p.ok()) (*p)->Infof(format, args...);
}

std::string Capitalised(std::string verb) {
  if (verb.empty()) return verb;
  return text::ToUpper(verb.substr(0, 1)) + verb.substr(1);
}

}  // namespace resource_opts_detail

Result<K8sClient> regionK8sClient(Env& env, const std::string& projectName, const Region& region,
                                  std::optional<int> timeoutSeconds) {
  VEXA_TRY(auto c, env.ManagementClient());
  if (region.insecure_skip_tls_verify()) {
    // Straight to standard error: --quiet must not hide that the token may be read on the way.
    std::fputs(Sprintf("Warning: region %s does not verify the TLS certificate of its resource API (%s); "
                       "your access token is sent over a connection that is not authenticated.\n",
                       RegionRealm(region), region.endpoint())
                   .c_str(),
               stderr);
  }
  return client::getK8sClientCommon(*c, projectName, &region, timeoutSeconds);
}

std::string RegionRealm(const Region& region) { return names::ProjectRealm(region.name()).Realm(); }

bool isLocal(const cli::Command& cmd) {
  for (const cli::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    if (c->Name() == "local") return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

projectOpts::~projectOpts() = default;

void projectOpts::addFlags(cli::FlagSet& flags) {
  flags.String(&projectIDOrFiendlyNameFlag, "project", "", "project to use if not using the default configured project");
  flags.String(&ownerIDOrFriendlyNameFlag, "owner", "",
               "the owner of the project to use, needed if you have two projects with the same name from different "
               "owners");
}

Result<void> projectOpts::resolve() {
  Env& e = env();
  if (!e.conf) return Error("the configuration is not loaded");
  std::string project = projectIDOrFiendlyNameFlag;
  const std::string& owner = ownerIDOrFriendlyNameFlag;
  if (project.empty()) {
    if (!owner.empty()) return Errorf("--%s flag requires --%s flag to be specified too", "owner", "project");
    project = currentConfiguredProjectIDOrName(*e.conf);
  }
  if (project.empty()) {
    return Error("project is unset - set with `vexa config set project <project>` or pass using the --project flag");
  }
  VEXA_TRY(config::CachedProject entry, cachedProjectLookup(e, project, owner));
  if (entry.ownerType != "organization") return Error("No support for user owned projects");
  organizationName = entry.ownerId.empty() ? std::string() : names::OrganizationFromID(entry.ownerId).String();
  VEXA_TRY(projectName, cachedProjectIDLookup(e, project, owner));
  return Ok();
}

// ---------------------------------------------------------------------------------------------

multiRegionResourceOpts::multiRegionResourceOpts(Env& env) : projectOpts(env) {}
multiRegionResourceOpts::~multiRegionResourceOpts() = default;

const Region& multiRegionResourceOpts::region() const { return allRegions.at(regionIndex); }

void multiRegionResourceOpts::addFlags(cli::FlagSet& flags) {
  projectOpts::addFlags(flags);
  flags.String(&regionFlag, "region", "", "region to use if project has more than one region");
}

Result<void> multiRegionResourceOpts::resolve() {
  VEXA_CHECK(projectOpts::resolve());
  VEXA_TRY(auto c, env().ManagementClient());
  VEXA_TRY(allRegions, c->GetCachedRegions(projectName));
  if (allRegions.empty()) return Error("no regions configured for project");
  if (!regionFlag.empty()) {
    isRegional = true;
    std::string wanted = names::Project(projectName).Realm(regionFlag).String();
    bool found = false;
    for (std::size_t i = 0; i < allRegions.size(); ++i) {
      if (allRegions[i].name() == wanted) {
        regionIndex = i;
        isPrimary = allRegions[i].primary();
        found = true;
        break;
      }
    }
    if (!found) return Errorf("region %s not found for project", regionFlag);
    bool anyPrimary = false;
    for (const auto& r : allRegions) anyPrimary = anyPrimary || r.primary();
    if (!anyPrimary) isPrimary = wanted == allRegions.front().name();
  } else {
    isPrimary = true;
    regionIndex = 0;
    for (std::size_t i = 0; i < allRegions.size(); ++i) {
      if (allRegions[i].primary()) {
        regionIndex = i;
        break;
      }
    }
  }
  regionID = RegionRealm(region());
  return Ok();
}

Result<K8sClient> multiRegionResourceOpts::getK8sClient() { return regionK8sClient(env(), projectName, region()); }

Result<K8sClient> multiRegionResourceOpts::getStreamingK8sClient() {
  return regionK8sClient(env(), projectName, region(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------

void allRegionsResourceOpts::addFlags(cli::FlagSet& flags) {
  multiRegionResourceOpts::addFlags(flags);
  flags.Bool(&allRegionsFlag, "all-regions", false, "run the command on all regions");
}

Result<void> allRegionsResourceOpts::resolve() {
  VEXA_CHECK(multiRegionResourceOpts::resolve());
  if (!regionFlag.empty() && allRegionsFlag) {
    return Errorf("--%s and --%s cannot be used together", "region", "all-regions");
  }
  return Ok();
}

Result<void> allRegionsResourceOpts::validate(cli::Command& cmd, const cli::Args&) {
  if (isLocal(cmd)) return Ok();
  return resolve();
}

Result<void> allRegionsResourceOpts::withK8sClient(
    const std::function<Result<void>(client::region::ConfiguredK8sClient&)>& step) {
  if (!allRegionsFlag) {
    VEXA_TRY(auto k, getK8sClient());
    return step(*k);
  }
  for (std::size_t i = 0; i < allRegions.size(); ++i) {
    VEXA_TRY(auto k, regionK8sClient(env(), projectName, allRegions[i]));
    regionIndex = i;
    isPrimary = allRegions[i].primary();
    regionID = RegionRealm(allRegions[i]);
    resource_opts_detail::Note(env(), "Region: %s", regionID);
    auto done = step(*k);
    if (!done.ok()) resource_opts_detail::Note(env(), "Error running command in region %s: %v", regionID, done.error());
    resource_opts_detail::Note(env(), "");
  }
  return Ok();
}

Result<void> allRegionsResourceOpts::validateAllRegionsResourceSync(
    const kinds::multiregionv1::SyncableResource* resource, const std::string& verb) {
  namespace d = resource_opts_detail;
  if (d::IsRegional(resource)) {
    if (isRegional || allRegionsFlag) return Ok();
    return Errorf("this is an existing regional resource, either --region is required to specify which region to %s "
                  "the resource in, or --all-regions is necessary to %s the resource in all regions",
                  verb, verb);
  }
  if (!isRegional) return Ok();
  if (isPrimary) {
    d::Note(env(), "You are attempting to %s a global resource in the primary region using the --region flag.", verb);
    d::Note(env(), "This operation will be synced to all regions.");
  } else {
    d::Note(env(), "You are attempting to %s a global resource in the non primary region using the --region flag.",
            verb);
    d::Note(env(), "This operation will likely be undone by the resource sync process.");
  }
  if (!PromptGetConfirmation("Are you sure you want to continue?", Sprintf("%s resource", d::Capitalised(verb)))) {
    return Error("cancelled");
  }
  return Ok();
}

Result<void> allRegionsResourceOpts::validateDeleteResourceSync(const kinds::multiregionv1::SyncableResource* resource) {
  return validateAllRegionsResourceSync(resource, "delete");
}

// ---------------------------------------------------------------------------------------------

void singleRegionResourceOpts::addFlags(cli::FlagSet& flags) {
  multiRegionResourceOpts::addFlags(flags);
  flags.Bool(&forceGlobalFlag, "force-global", false, "force an existing regional resource to be configured as a global resource");
  flags.Bool(&forceRegionalFlag, "force-regional", false,
             "force an existing global resource to be configured as a regional resource");
}

Result<void> singleRegionResourceOpts::resolve() {
  VEXA_CHECK(multiRegionResourceOpts::resolve());
  if (!regionFlag.empty() && forceGlobalFlag) return Errorf("--%s and --force-global cannot be used together", "region");
  if (forceRegionalFlag && regionFlag.empty()) return Errorf("--force-regional requires --%s to also be set", "region");
  return Ok();
}

Result<void> singleRegionResourceOpts::validate(cli::Command&, const cli::Args&) { return resolve(); }

Result<void> singleRegionResourceOpts::withK8sClient(
    const std::function<Result<void>(client::region::ConfiguredK8sClient&)>& step) {
  VEXA_TRY(auto k, getK8sClient());
  return step(*k);
}

std::string singleRegionResourceOpts::getPrimaryRegionName() const {
  for (const auto& r : allRegions) {
    if (r.primary()) return RegionRealm(r);
  }
  return allRegions.empty() ? std::string() : RegionRealm(allRegions.front());
}

Result<void> singleRegionResourceOpts::validateAndUpdateResourceSync(kinds::multiregionv1::SyncableResource* resource) {
  namespace d = resource_opts_detail;
  namespace mr = kinds::multiregionv1;
  if (resource == nullptr) return Ok();
  if (d::IsRegional(resource)) {
    if (isRegional) return Ok();
    if (!forceGlobalFlag) {
      return Error("this is an existing regional resource, either --region is required to specify which region to "
                   "configure it in, or --force-global is required to change it to a global resource");
    }
    resource->SetResourceSync(mr::ResourceSync{std::string(mr::kResourceSyncModeGlobal), {}});
    return Ok();
  }
  if (!isRegional) return Ok();
  if (!forceRegionalFlag) {
    return Error("this is an existing global resource, you cannot use --region to specify a region to update it on. "
                 "If you wish to change it to a regional resource, use --force-regional");
  }
  if (!isPrimary) {
    d::Note(env(), "You are attempting to convert a global resource to a regional resource on the non primary region.");
    d::Note(env(), "Your changes are likely to be overwritten by the sync process from the primary region.");
    d::Note(env(),
            "The recommended process for converting from a global resource to a regional resource is to make the "
            "change on the primary region first, so that the change to regional can be synced to each region. The "
            "primary region is %s.",
            getPrimaryRegionName());
    if (!PromptGetConfirmation("Are you sure you want to continue?", "Update regional resource")) {
      return Error("cancelled");
    }
  }
  resource->SetResourceSync(mr::ResourceSync{std::string(mr::kResourceSyncModeRegional), {}});
  return Ok();
}

void singleRegionResourceOpts::initResourceSync(kinds::multiregionv1::SyncableResource* resource) const {
  namespace mr = kinds::multiregionv1;
  if (resource != nullptr && !regionFlag.empty()) {
    resource->SetResourceSync(mr::ResourceSync{std::string(mr::kResourceSyncModeRegional), {}});
  }
}

}  // namespace vexa::command
