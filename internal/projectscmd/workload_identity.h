// The cloud-side set-up a user needs so that a project's services act under their own cloud
// identity in a region: one fixed text per cloud with the region's and the user's values filled in.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/cli/flags.h"
#include "internal/command/resource_opts.h"

namespace pelmo::projects::v1 {
class WorkloadIdentity;
}

namespace vexa::projectscmd {

struct WorkloadIdentityValues {
  std::string region;  // the region's short name
  std::string projectId;
  std::string serviceName;
  std::string awsAccountId;
};

// The text for the region's cloud; empty for a cloud this program does not know.
std::string RenderWorkloadIdentity(const pelmo::projects::v1::WorkloadIdentity& identity,
                                   const WorkloadIdentityValues& values);

// The issuer as AWS names its OIDC provider: without "https://" when the issuer has more than it.
std::string OidcProvider(const std::string& issuer);

// The options of the commands that show this set-up (`projects regions workload-identity-info`,
// `secrets external info`): the project, the region and the values filled into the texts. `run`
// prints the set-up of one region in text output (the only region, or the one --region names),
// else the table of every region's workload identity.
struct workloadIdentityInfoOpts : command::projectOpts {
  using projectOpts::projectOpts;
  std::string region;
  std::string serviceName;
  std::string awsAccountID;

  void addFlags(cli::FlagSet& f);
  Result<void> run();
};

}  // namespace vexa::projectscmd
