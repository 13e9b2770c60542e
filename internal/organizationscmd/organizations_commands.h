// The account commands of organisations and projects: the `organizations` group (members,
// invitations, role bindings, custom roles, authentication domains, identity providers,
// configuration and stores) and the project `roles` group, which share the principals a role
// binding can name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/config/config.h"

namespace vexa::printer {
class Printer;
}
namespace vexa::client {
class Client;
}

namespace vexa::organizationscmd {

// What the commands reach when they run (after the root's pre-run has filled the handles).
struct Deps {
  std::function<printer::Printer*()> print;
  std::function<Result<std::shared_ptr<client::Client>>()> client;
  // Adds the --organization flag to a leaf command; resolves it to "organizations/{id}".
  std::function<void(cli::Command& cmd, std::string help)> addOrganizationFlag;
  std::function<Result<std::string>(cli::Command& cmd)> currentOrganization;
  // "organizations/{id}" from an organisation id or friendly name, through the cache.
  std::function<Result<std::string>(const std::string& idOrName)> organizationIDLookup;
  // The project of the --project and --owner flags (or the configured one).
  std::function<void(cli::FlagSet& flags)> addProjectAndOwnerFlags;
  std::function<Result<std::string>(cli::Command& cmd)> currentProject;
  std::function<Result<config::CachedProject>(cli::Command& cmd)> currentCachedProject;
  // A project by id or friendly name, optionally of one owner (id or friendly name).
  std::function<Result<config::CachedProject>(const std::string& project, const std::string& owner)>
      cachedProjectLookup;
  // The principal "users/{id}" of a user given by user name, username or e-mail.
  std::function<Result<std::string>(cli::Command& cmd, const std::string& userName, const std::string& username,
                                    const std::string& email, const std::string& organization)>
      findUser;
  // The stored project cache, and the cache refreshed from the control plane.
  std::function<std::vector<config::CachedProject>()> projectCache;
  std::function<Result<std::vector<config::CachedProject>>()> refreshProjectCache;
  // The program as it was invoked, for help texts that show a command line.
  std::string programName = "vexa";
  // The documentation site the long help texts point to.
  std::string docsSite;
};

// The group with its children; `shortHelp` and `longHelp` are the group's own.
cli::Command organizationCommand(Deps deps, std::string shortHelp, std::string longHelp);

// The project `roles` group; `longHelp` is the group's own.
cli::Command roleCommand(Deps deps, std::string longHelp);

// Prints the store clusters the organisation may pin a project to, restricted to `regions`
// when any are given.
Result<void> listOrganizationStores(printer::Printer& print, client::Client& client,
                                    const std::string& organization, const std::vector<std::string>& regions);

}  // namespace vexa::organizationscmd
