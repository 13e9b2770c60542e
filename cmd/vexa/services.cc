// The `services` and `service-configs` groups and `logs`.
#include "cmd/vexa/tree.h"
#include "internal/jwtcmd/jwt_commands.h"
#include "internal/registrycmd/registry.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::cmd {

cli::Command servicesCommand(command::Env& env) {
  servicescmd::Deps deps;
  deps.children["jwts"] = [&env] { return jwtcmd::jwtCommand(env); };
  deps.children["jwks"] = [&env] { return jwtcmd::jwksCommand(env); };
  // Deploy pushes the same way `container-registry push` does, without its closing hint.
  deps.pushImage = [&env](cli::Command& cmd, const std::string& image, const config::CachedProject& project) {
    return registrycmd::pushProjectImageNameInternal(env, cmd, image, project, false);
  };
  return servicescmd::servicesCommand(env, deps);
}
cli::Command serviceConfigCommand(command::Env& env) { return servicescmd::serviceConfigCommand(env); }
cli::Command logsCommand(command::Env& env, bool local) { return servicescmd::logsCommand(env, local); }

}  // namespace vexa::cmd
