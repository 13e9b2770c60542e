// The `services` and `service-configs` groups and `logs`.
#include "cmd/vexa/tree.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::cmd {

cli::Command servicesCommand(command::Env& env) { return servicescmd::servicesCommand(env); }
cli::Command serviceConfigCommand(command::Env& env) { return servicescmd::serviceConfigCommand(env); }
cli::Command logsCommand(command::Env& env, bool local) { return servicescmd::logsCommand(env, local); }

}  // namespace vexa::cmd
