// Building the root: the root command of the program with its eighteen groups in their fixed
// order (each built when first needed), the console-run guard in front of the shared pre-run,
// and the optimisation group last.
#include "cmd/vexa/tree.h"

#include "internal/base/format.h"
#include "internal/command/root.h"

namespace vexa::cmd {

namespace tree_impl {

// A group of the root: the words that name it, and its builder.
struct Group {
  std::string_view name;
  std::vector<std::string> aliases;
  cli::Command (*build)(command::Env& env);
};

// The eighteen groups in the order the root shows them. Their names and aliases are repeated
// here so that a command line finds its group without building the others; building a group
// checks that they match.
const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {"auth", {}, authCommand},
      {"organizations", {"organization", "org"}, organizationCommand},
      {"regions", {"region"}, regionCommand},
      {"projects", {"project"}, projectCommand},
      {"roles", {"role"}, roleCommand},
      {"config", {}, configCommand},
      {"docker", {}, dockerCommand},
      {"secrets", {"secret"}, secretCommand},
      {"service-configs", {"service-config"}, serviceConfigCommand},
      {"services", {"service", "svc"}, servicesCommand},
      {"models", {"model"}, modelCommand},
      {"logs", {}, [](command::Env& env) { return logsCommand(env, false); }},
      {"routes", {"route"}, routesCommand},
      {"container-registry", {"cr"}, containerRegistryCommand},
      {"local", {}, localCommand},
      {"code", {}, codeCommands},
      {"specify", {}, sddCommand},
      {"mcp", {}, mcpCommand},
  };
  return groups;
}

}  // namespace tree_impl

std::vector<cli::Command> commands(command::Env& env) {
  std::vector<cli::Command> groups;
  groups.reserve(tree_impl::Groups().size());
  for (const auto& g : tree_impl::Groups()) groups.push_back(g.build(env));
  return groups;
}

cli::Command baseRootCommand(command::Env& env) {
  cli::Command root = command::InitRootCommand(
      "vexa", "Vexa control",
      Sprintf("Welcome to the Vexa CLI, for more information on its usage please visit the "
              "documentation %s/index.html.",
              command::kDocsSite),
      env);
  // Only the group a command line names is built; help, completion and the reference pages
  // build them all when they list the root's children.
  for (const auto& g : tree_impl::Groups()) {
    root.AddLazyCommand(std::string(g.name), g.aliases, [&env, build = g.build] { return build(env); });
  }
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
  mountOptimize(root, env);
  return root;
}

}  // namespace vexa::cmd
