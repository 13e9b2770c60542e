// The service and workload-identity principals of role bindings: their flags, the checks that
// they do not contradict each other, and the names they stand for.
#include "internal/organizationscmd/principal_ref.h"

#include <map>

#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/names/names.h"
#include "internal/organizationscmd/common.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::organizationscmd {

void principalRefOpts::addFlags(cli::FlagSet& flags) {
  flags.String(&service, "service", "", "The Vexa service name. Use to grant a role to an Vexa service.");
  flags.String(&serviceProject, "service-project", "",
               "The name or id of the project that the service specified by --service belongs to.");
  flags.String(&serviceProjectOwner, "service-project-owner", "",
               "The owner of the project specified by --service-project, needed if you have two projects with "
               "the same name from different owners.");
  flags.String(&serviceRegion, "service-region", "",
               "The region the service specified by --service is running in. Only needed if the project has "
               "more than one region.");
  flags.Bool(&serviceRegionGroup, "service-region-group", false,
             "Grant the role to the service specified by --service in every region belonging to the project's "
             "region group, rather than to a single region.");
  flags.String(&workloadIdentitySubject, "workload-identity-subject", "",
               "The subject claim of a workload identity JWT. Use to grant a role to any workload authenticated "
               "with this subject via a workload identity provider.");
  flags.String(&workloadIdentityClaim, "workload-identity-claim", "",
               "A claim of a workload identity JWT, in the form claim-name=claim-value. Use to grant a role to "
               "any workload authenticated with this claim via a workload identity provider.");
  flags.String(&identityProvider, "identity-provider", "",
               "The id of the workload identity provider that --workload-identity-subject or "
               "--workload-identity-claim refers to.");
  flags.String(&identityProviderOrg, "identity-provider-org", "",
               "The name or id of the organization that owns the workload identity provider, if not the "
               "organization that owns this role binding (or the project it belongs to).");
}

Result<int> principalRefOpts::count() const {
  int n = 0;
  if (!service.empty()) {
    if (serviceProject.empty()) return Error("--service-project is required when --service is specified");
    if (!serviceRegion.empty() && serviceRegionGroup) {
      return Error("only one of --service-region or --service-region-group may be specified");
    }
    VEXA_CHECK(checkSegment("--service", service));
    ++n;
  } else if (!serviceProject.empty() || !serviceProjectOwner.empty() || !serviceRegion.empty() ||
             serviceRegionGroup) {
    return Error(
        "--service-project, --service-project-owner, --service-region and --service-region-group can only be "
        "used with --service");
  }
  if (!workloadIdentitySubject.empty() && !workloadIdentityClaim.empty()) {
    return Error("only one of --workload-identity-subject or --workload-identity-claim may be specified");
  }
  if (!workloadIdentitySubject.empty() || !workloadIdentityClaim.empty()) {
    if (identityProvider.empty()) {
      return Error(
          "--identity-provider is required when --workload-identity-subject or --workload-identity-claim is "
          "specified");
    }
    VEXA_CHECK(checkSegment("--identity-provider", identityProvider));
    ++n;
  } else if (!identityProvider.empty() || !identityProviderOrg.empty()) {
    return Error(
        "--identity-provider and --identity-provider-org can only be used with --workload-identity-subject or "
        "--workload-identity-claim");
  }
  return n;
}

bool principalRefOpts::set() const {
  return !service.empty() || !workloadIdentitySubject.empty() || !workloadIdentityClaim.empty();
}

Result<std::string> principalRefOpts::resolve(const Deps& d, client::Client& client,
                                              const std::function<Result<std::string>()>& organization) const {
  if (!service.empty()) return resolveServicePrincipal(d, client);
  if (!workloadIdentitySubject.empty() || !workloadIdentityClaim.empty()) {
    return resolveWorkloadIdentityPrincipal(d, organization);
  }
  return Error("no principal selected");
}

Result<std::string> principalRefOpts::resolveServicePrincipal(const Deps& d, client::Client& client) const {
  if (!d.cachedProjectLookup) return Error("the configuration is not loaded");
  VEXA_TRY(config::CachedProject entry, d.cachedProjectLookup(serviceProject, serviceProjectOwner));
  VEXA_TRY(auto regions, client.GetCachedRegions(names::ProjectFromID(entry.id).String()));
  if (regions.empty()) return Errorf("project %s has no regions assigned to it", entry.friendlyName);
  if (serviceRegionGroup) {
    VEXA_TRY(std::string group, resolveProjectRegionGroup(client, entry, regions));
    return names::RegionGroupService(group, entry.id, service);
  }
  VEXA_TRY(std::string region, resolveProjectRegion(entry, regions, serviceRegion));
  return names::RegionService(region, entry.id, service);
}

Result<std::string> principalRefOpts::resolveWorkloadIdentityPrincipal(
    const Deps& d, const std::function<Result<std::string>()>& organization) const {
  std::string org;
  if (!identityProviderOrg.empty()) {
    if (!d.organizationIDLookup) return Error("the configuration is not loaded");
    VEXA_TRY(org, d.organizationIDLookup(identityProviderOrg));
  } else {
    VEXA_TRY(org, organization());
  }
  names::OrganizationIdentityProviderName provider = names::OrganizationName(org).IdentityProvider(identityProvider);
  if (!workloadIdentitySubject.empty()) return provider.Subject(workloadIdentitySubject).String();
  size_t eq = workloadIdentityClaim.find('=');
  if (eq == std::string::npos) return Error("--workload-identity-claim must be in the form claim-name=claim-value");
  return provider.Claim(workloadIdentityClaim.substr(0, eq), workloadIdentityClaim.substr(eq + 1)).String();
}

void userPrincipalOpts::addFlags(cli::FlagSet& f) {
  f.String(&userID, "user-id", "", "The user ID. Use to grant a role to a user identified by their given UUID.");
  f.String(&email, "email", "", "The email. Use to grant a role to a user identified by the given email address.");
  f.String(&userName, "username", "", "The username. Use to grant a role to a user identified by the given username.");
  f.String(&group, "group", "", "The group. Use to grant a role to a group in the specified organization with this name.");
}

Result<void> userPrincipalOpts::checkOnePrincipal(const principalRefOpts& others) const {
  VEXA_TRY(int n, others.count());
  for (const std::string* v : {&group, &userID, &email, &userName}) {
    if (!v->empty()) ++n;
  }
  if (n == 0) {
    return Error(
        "one of --user-id, --username, --email, --group, --service, --workload-identity-subject or "
        "--workload-identity-claim must be specified");
  }
  if (n > 1) {
    return Error(
        "only one of --user-id, --username, --email, --group, --service, --workload-identity-subject or "
        "--workload-identity-claim may be specified");
  }
  return Ok();
}

std::vector<std::string> projectRegionNames(const std::vector<pelmo::projects::v1::Region>& regions) {
  std::vector<std::string> realms;
  realms.reserve(regions.size());
  for (const auto& r : regions) realms.push_back(names::ProjectRealm(r.name()).Realm());
  return realms;
}

Result<std::string> resolveProjectRegion(const config::CachedProject& entry,
                                         const std::vector<pelmo::projects::v1::Region>& regions,
                                         const std::string& wanted) {
  std::vector<std::string> realms = projectRegionNames(regions);
  if (!wanted.empty()) {
    for (const auto& realm : realms) {
      if (realm == wanted) return wanted;
    }
    return Errorf("region %s is not one of the regions assigned to project %s (available regions: %s)", wanted,
                  entry.friendlyName, text::Join(realms, ", "));
  }
  if (realms.size() == 1) return realms[0];
  return Errorf(
      "project %s has more than one region, --service-region is required to select which one to use (available "
      "regions: %s)",
      entry.friendlyName, text::Join(realms, ", "));
}

Result<std::string> resolveProjectRegionGroup(client::Client& client, const config::CachedProject& entry,
                                              const std::vector<pelmo::projects::v1::Region>& regions) {
  if (entry.ownerType != config::kCachedProjectOwnerOrganization) {
    return Errorf("project %s is not owned by an organization", entry.friendlyName);
  }
  VEXA_TRY(auto org, client.GetOrganization(names::OrganizationFromID(entry.ownerId).String()));
  std::map<std::string, std::string> groups;
  for (const auto& r : org.regions()) groups[r.name()] = r.group();
  for (const auto& realm : projectRegionNames(regions)) {
    auto it = groups.find(realm);
    if (it != groups.end() && !it->second.empty()) return it->second;
  }
  return Errorf("none of the regions assigned to project %s belong to a region group", entry.friendlyName);
}

}  // namespace vexa::organizationscmd
