// The `regions` group, wired to the shared handles and the organisation lookup.
#include "cmd/vexa/tree.h"
#include "internal/command/lookup.h"
#include "internal/command/root.h"
#include "internal/regionscmd/regions_commands.h"

namespace vexa::cmd {

cli::Command regionCommand(command::Env& env) {
  regionscmd::Deps deps;
  deps.print = [&env]() -> printer::Printer* {
    auto p = env.Print();
    return p.ok() ? *p : nullptr;
  };
  deps.client = [&env]() { return env.ManagementClient(); };
  deps.organizationLookup = [&env](const std::string& idOrName) {
    return command::getOrganizationByIDOrName(env, idOrName);
  };
  deps.addOrganizationFlag = [&env](cli::Command& cmd, std::string help) {
    command::addOrganizationFlag(cmd, std::move(help), env);
  };
  deps.currentOrganization = [&env](cli::Command& cmd) { return command::currentOrganization(env, cmd); };
  return regionscmd::regionCommand(
      std::move(deps),
      "The `vexa regions` commands manage the regions of your account.\n"
      "Regions are the locations to which services can be deployed; the regions available to you "
      "are those of the organizations you are part of.\n\n"
      "For more information on regions, see " +
          std::string(command::kDocsSite) + "/operations/regions/index.html");
}

}  // namespace vexa::cmd
