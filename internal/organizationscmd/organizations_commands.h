// The `organizations` command group: the organisations of the user's account and what they
// hold (custom roles so far).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/base/result.h"
#include "internal/cli/command.h"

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
};

// The group with its children; `shortHelp` and `longHelp` are the group's own.
cli::Command organizationCommand(Deps deps, std::string shortHelp, std::string longHelp);

}  // namespace vexa::organizationscmd
