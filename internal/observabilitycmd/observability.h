// The `projects observability` group (alias `o11y`): where a project's metrics, logs and traces
// are exported, how traces are sampled and which runtime logs are exported, edited through the
// region's one PelmoObservability resource "default", flag by flag or as a whole document.
#pragma once

#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::observabilitycmd {

cli::Command observabilityCommand(command::Env& env);

}  // namespace vexa::observabilitycmd
