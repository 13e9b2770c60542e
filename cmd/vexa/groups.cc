// The command groups of the root whose commands arrive with their own subsystems. Each builder
// returns its group with the name, aliases and help users will see, so help, completion and the
// reference pages already have the program's final shape.
#include "cmd/vexa/tree.h"
#include "internal/cli/flags.h"
#include "internal/codecmd/codecmd.h"
#include "internal/command/root.h"
#include "internal/routecmd/routes.h"
#include "internal/dockercmd/docker.h"
#include "internal/secretcmd/secrets.h"
#include "internal/registrycmd/registry.h"
#include "internal/specifycmd/conditions.h"
#include "internal/specifycmd/conform.h"
#include "internal/specifycmd/experience.h"
#include "internal/specifycmd/decisions.h"
#include "internal/specifycmd/fixtures.h"
#include "internal/specifycmd/ideas.h"
#include "internal/specifycmd/run.h"
#include "internal/specifycmd/extension.h"
#include "internal/specifycmd/governance.h"
#include "internal/specifycmd/init.h"
#include "internal/specifycmd/probes.h"
#include "internal/specifycmd/ship.h"

namespace vexa::cmd {
namespace groups_impl {

std::string Docs(std::string_view path) { return std::string(command::kDocsSite) + std::string(path); }

}  // namespace groups_impl

cli::Command dockerCommand(command::Env& env) { return dockercmd::dockerCommand(env); }

cli::Command secretCommand(command::Env& env) { return secretcmd::secretCommand(env); }

cli::Command modelCommand(command::Env&) {
  return PendingGroup({
      .use = "models",
      .aliases = {"model"},
      .short_help = "Deploy and serve models in Vexa's inference regions.",
  });
}

cli::Command routesCommand(command::Env& env) { return routecmd::routesCommand(env); }

cli::Command containerRegistryCommand(command::Env& env) { return registrycmd::containerRegistryCommand(env); }

cli::Command codeCommands(command::Env& env) { return codecmd::codeCommands(env, PendingGroup); }

cli::Command sddCommand(command::Env& env) {
  cli::Command group({
      .use = "specify",
      .short_help = "[Incubating] Initialize and manage AI-assisted Vexa development projects.",
      .long_help =
          "[Incubating] The 'vexa specify' commands set up Vexa projects for AI-assisted "
          "development.\nUse 'vexa specify init' to create a new project with all the resources "
          "needed\nfor AI coding agents, including slash commands, templates, and MCP "
          "configuration.",
  });
  group.keep_children_order = true;
  // The children in their fixed order; those whose commands are not part of this build yet show
  // their help.
  auto pending = [](std::string use, std::string help) {
    return PendingGroup({.use = std::move(use), .short_help = std::move(help)});
  };
  group.AddCommand(specifycmd::sddInitCommand(env));
  group.AddCommand(specifycmd::sddStatusCommand());
  group.AddCommand(specifycmd::sddConformCommand());
  group.AddCommand(specifycmd::sddSignoffCommand());
  group.AddCommand(specifycmd::sddStrikeCommand());
  group.AddCommand(specifycmd::sddWaiveCommand());
  group.AddCommand(specifycmd::sddShipCommand(env));
  group.AddCommand(specifycmd::sddModeCommand());
  group.AddCommand(specifycmd::sddDocsCommand());
  group.AddCommand(specifycmd::sddAttestCommand());
  group.AddLazyCommand("probes", {}, [&env] { return specifycmd::sddProbesCommand(env); });
  group.AddCommand(specifycmd::sddGovernanceCommand());
  group.AddCommand(specifycmd::auditorTestCommand());
  group.AddCommand(specifycmd::sddExtensionCommand());
  group.AddCommand(specifycmd::sddConditionsCommand());
  group.AddCommand(specifycmd::sddFixturesCommand());
  group.AddCommand(specifycmd::sddIdeaCommand(env));
  group.AddCommand(specifycmd::sddIdeasCommand(env));
  group.AddCommand(specifycmd::sddRunCommand(env));
  group.AddCommand(specifycmd::sddExperienceCommand());
  group.AddCommand(sddInstructionsCommand(env));
  return group;
}

}  // namespace vexa::cmd
