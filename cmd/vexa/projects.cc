// The `projects` group.
#include "cmd/vexa/tree.h"
#include "internal/netpolcmd/netpol.h"
#include "internal/observabilitycmd/observability.h"
#include "internal/projectscmd/projects_commands.h"

namespace vexa::cmd {

cli::Command projectCommand(command::Env& env) {
  projectscmd::Deps deps;
  deps.networkPolicy = [&env] { return netpolcmd::networkPolicyCommand(env); };
  deps.observability = [&env] { return observabilitycmd::observabilityCommand(env); };
  return projectscmd::projectCommand(env, std::move(deps));
}

}  // namespace vexa::cmd
