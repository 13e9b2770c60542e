// The `regions` command group: the regions the user may deploy to, through the organisations
// the user belongs to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/printer/resources.h"

namespace vexa::printer {
class Printer;
}
namespace vexa::client {
class Client;
}
namespace pelmo::users::v1 {
class Region;
}
namespace pelmo::organizations::v1 {
class OrganizationAndRoles;
}

namespace vexa::regionscmd {

// What the commands reach when they run (after the root's pre-run has filled the handles).
struct Deps {
  std::function<printer::Printer*()> print;
  std::function<Result<std::shared_ptr<client::Client>>()> client;
  // "organizations/{id}" from an organisation id or friendly name.
  std::function<Result<std::string>(const std::string& idOrName)> organizationLookup;
  // Adds the --organization flag to a leaf command; resolves it to "organizations/{id}".
  std::function<void(cli::Command& cmd, std::string help)> addOrganizationFlag;
  std::function<Result<std::string>(cli::Command& cmd)> currentOrganization;
};

// One row per region, in the order given, with the friendly name of the offering organisation
// when it is among `organizations`.
std::vector<printer::RegionInfo> GenerateRegionsInfo(
    const std::vector<pelmo::users::v1::Region>& regions,
    const std::vector<pelmo::organizations::v1::OrganizationAndRoles>& organizations);

cli::Command regionCommand(Deps deps, std::string longHelp);

}  // namespace vexa::regionscmd
