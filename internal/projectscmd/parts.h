// The children of the `projects` group that live in their own files.
#pragma once

#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/command/resource_opts.h"

namespace vexa::projectscmd {

// `config` with its `set`, `unset` and `get` branches and their `broker` commands.
cli::Command configProjectCommands(command::Env& env);
cli::Command hostnamesCommand(command::Env& env);
cli::Command projectInstanceTypesCommand(command::Env& env);
cli::Command projectTokensCommand(command::Env& env);
cli::Command projectRegionsCommand(command::Env& env);
// The descriptor commands and the region take-down and bring-up.
cli::Command projectApplyCommand(command::Env& env);
cli::Command projectExportCommand(command::Env& env);
cli::Command settingsCommand(command::Env& env);
// The `object-storage` commands under `config get`, `config set` and `config unset`.
cli::Command getObjectStorageCommand(command::Env& env);
cli::Command setObjectStorageCommand(command::Env& env);
cli::Command unsetObjectStorageCommand(command::Env& env);
// Primary region first, then by resource name: the order apply and export visit regions in.
std::vector<command::Region> sortRegions(std::vector<command::Region> regions);

}  // namespace vexa::projectscmd
