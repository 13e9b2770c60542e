// Building the root: the root command of the program with its eighteen groups in their fixed
// order, the console-run guard in front of the shared pre-run, and the optimisation group last.
#include "cmd/vexa/tree.h"

#include "internal/base/format.h"
#include "internal/command/root.h"

namespace vexa::cmd {

std::vector<cli::Command> commands(command::Env& env) {
  std::vector<cli::Command> groups;
  groups.reserve(18);
  groups.push_back(authCommand(env));
  groups.push_back(organizationCommand(env));
  groups.push_back(regionCommand(env));
  groups.push_back(projectCommand(env));
  groups.push_back(roleCommand(env));
  groups.push_back(configCommand(env));
  groups.push_back(dockerCommand(env));
  groups.push_back(secretCommand(env));
  groups.push_back(serviceConfigCommand(env));
  groups.push_back(servicesCommand(env));
  groups.push_back(modelCommand(env));
  groups.push_back(logsCommand(env, false));
  groups.push_back(routesCommand(env));
  groups.push_back(containerRegistryCommand(env));
  groups.push_back(localCommand(env));
  groups.push_back(codeCommands(env));
  groups.push_back(sddCommand(env));
  groups.push_back(mcpCommand(env));
  return groups;
}

cli::Command baseRootCommand(command::Env& env) {
  cli::Command root = command::InitRootCommand(
      "vexa", "Vexa control",
      Sprintf("Welcome to the Vexa CLI, for more information on its usage please visit the "
              "documentation %s/index.html.",
              command::kDocsSite),
      env);
  for (cli::Command& group : commands(env)) root.AddCommand(std::move(group));
  // The guard decides before anything is loaded: a refused command must leave no trace.
  cli::RunFunc shared = std::move(root.persistent_pre_run);
  root.persistent_pre_run = [shared = std::move(shared)](cli::Command& cmd,
                                                         const cli::Args& args) -> Result<void> {
    VEXA_CHECK(consoleGuard(cmd, args));
    return shared(cmd, args);
  };
  return root;
}

cli::Command createRootCommand(command::Env& env) {
  cli::Command root = baseRootCommand(env);
  mountOptimize(root);
  return root;
}

}  // namespace vexa::cmd
