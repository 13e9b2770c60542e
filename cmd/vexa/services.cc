// The `services` group.
#include "cmd/vexa/tree.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::cmd {

cli::Command servicesCommand(command::Env& env) { return servicescmd::servicesCommand(env); }

}  // namespace vexa::cmd
