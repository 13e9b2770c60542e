// The `routes` command group (alias `route`): a project's routes, which map the requests for
// one host name to the project's services by path prefix, with CORS, TLS and request checks.
#pragma once

#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::routecmd {

cli::Command routesCommand(command::Env& env);

}  // namespace vexa::routecmd
