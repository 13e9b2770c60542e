// The principals of a role binding other than users and groups: a service of a project (in one
// region or in every region of the project's region group) and a workload identity of an
// identity provider. Project and organisation role bindings both take these flags.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/flags.h"
#include "internal/config/config.h"
#include "internal/organizationscmd/organizations_commands.h"

namespace pelmo::projects::v1 {
class Region;
}

namespace vexa::organizationscmd {

struct principalRefOpts {
  std::string service;
  std::string serviceProject;
  std::string serviceProjectOwner;
  std::string serviceRegion;
  bool serviceRegionGroup = false;
  std::string workloadIdentitySubject;
  std::string workloadIdentityClaim;
  std::string identityProvider;
  std::string identityProviderOrg;

  void addFlags(cli::FlagSet& flags);
  // How many principals the flags select (0, 1 or 2), or why they contradict each other.
  Result<int> count() const;
  // A service or a workload identity is selected.
  bool set() const;
  // The principal's name; `organization` yields the organisation that owns the identity
  // provider when --identity-provider-org is not given.
  Result<std::string> resolve(const Deps& d, client::Client& client,
                              const std::function<Result<std::string>()>& organization) const;

  Result<std::string> resolveServicePrincipal(const Deps& d, client::Client& client) const;
  Result<std::string> resolveWorkloadIdentityPrincipal(const Deps& d,
                                                       const std::function<Result<std::string>()>& organization) const;
};

// The user and group principals both kinds of role binding take besides principalRefOpts, and
// the check that exactly one principal is named in all.
struct userPrincipalOpts {
  std::string userID;
  std::string email;
  std::string userName;
  std::string group;

  void addFlags(cli::FlagSet& flags);
  Result<void> checkOnePrincipal(const principalRefOpts& others) const;
};

// The realms of the regions, in order.
std::vector<std::string> projectRegionNames(const std::vector<pelmo::projects::v1::Region>& regions);
// The wanted realm when the project has it; without one, the project's only realm.
Result<std::string> resolveProjectRegion(const config::CachedProject& entry,
                                         const std::vector<pelmo::projects::v1::Region>& regions,
                                         const std::string& wanted);
// The region group of the first of the project's regions that its organisation puts in one.
Result<std::string> resolveProjectRegionGroup(client::Client& client, const config::CachedProject& entry,
                                              const std::vector<pelmo::projects::v1::Region>& regions);

}  // namespace vexa::organizationscmd
