// The program's command tree: the root with its global flags and pre-run, the eighteen command
// groups in their fixed order, and the optimisation group mounted last.
#pragma once

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::cmd {

// The complete root: baseRootCommand, then mountOptimize on it.
cli::Command createRootCommand(command::Env& env);
// The root with its own children and the eighteen groups; its pre-run passes the console-run
// guard first.
cli::Command baseRootCommand(command::Env& env);
// The eighteen groups in the order the root shows them.
std::vector<cli::Command> commands(command::Env& env);
// Adds the optimisation group as the root's last child, its texts naming where it is mounted.
void mountOptimize(cli::Command& root, command::Env& env);
// Prints the error of a command of the optimisation group, which leaves its errors to the
// host; false for any other command.
bool printOptimizeError(cli::Command& cmd, const Error& err);

// Refuses what a process started by the local console may not run; allows everything else.
Result<void> consoleGuard(cli::Command& cmd, const cli::Args& args);

// The groups.
cli::Command authCommand(command::Env& env);
cli::Command organizationCommand(command::Env& env);
cli::Command regionCommand(command::Env& env);
cli::Command projectCommand(command::Env& env);
cli::Command roleCommand(command::Env& env);
cli::Command configCommand(command::Env& env);
cli::Command dockerCommand(command::Env& env);
cli::Command secretCommand(command::Env& env);
cli::Command serviceConfigCommand(command::Env& env);
cli::Command servicesCommand(command::Env& env);
cli::Command modelCommand(command::Env& env);
cli::Command logsCommand(command::Env& env, bool local);
cli::Command routesCommand(command::Env& env);
cli::Command containerRegistryCommand(command::Env& env);
cli::Command localCommand(command::Env& env);
cli::Command codeCommands(command::Env& env);
cli::Command sddCommand(command::Env& env);
cli::Command sddInstructionsCommand(command::Env& env);
cli::Command mcpCommand(command::Env& env);

// A group whose commands are not part of this build yet (see cli::PendingGroup).
using cli::PendingGroup;

}  // namespace vexa::cmd
