// The `secrets` command group: a project's secrets (generic data, TLS certificates and CAs,
// symmetric and asymmetric keys) and, under `external`, references into cloud secret stores.
#pragma once

#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::secretcmd {

cli::Command secretCommand(command::Env& env);

}  // namespace vexa::secretcmd
