// The `services jwts` and `services jwks` groups: the JWT keys and keysets with which a deployed
// service validates tokens, key generation, and the migration of keys to keysets.
#pragma once

#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::jwtcmd {

cli::Command jwtCommand(command::Env& env);
cli::Command jwksCommand(command::Env& env);

}  // namespace vexa::jwtcmd
