// The children of the `projects` group that live in their own files.
#pragma once

#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::projectscmd {

// `config` with its `set`, `unset` and `get` branches and their `broker` commands.
cli::Command configProjectCommands(command::Env& env);
cli::Command hostnamesCommand(command::Env& env);
cli::Command projectInstanceTypesCommand(command::Env& env);
cli::Command projectTokensCommand(command::Env& env);
cli::Command projectRegionsCommand(command::Env& env);

}  // namespace vexa::projectscmd
