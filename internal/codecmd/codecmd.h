// The `code` command group: tools for developing services on the platform.
#pragma once

#include <functional>

#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::codecmd {

// Builds a child whose commands are not part of this build yet: it shows its help.
using PendingFunc = std::function<cli::Command(cli::CommandSpec)>;

// The group with `init`, `token`, `context-update` and `check`, in that order.
cli::Command codeCommands(command::Env& env, const PendingFunc& pending);
// `code context-update DIR`: replaces the SDK context of a project, keeping the old one until
// the new one is in place, and optionally refreshes the assistant files.
cli::Command contextUpdateCommand();

}  // namespace vexa::codecmd
