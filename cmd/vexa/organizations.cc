// The `organizations` group, wired to the shared handles and the organisation lookups.
#include "cmd/vexa/tree.h"
#include "internal/command/lookup.h"
#include "internal/command/root.h"
#include "internal/organizationscmd/organizations_commands.h"

namespace vexa::cmd {

cli::Command organizationCommand(command::Env& env) {
  organizationscmd::Deps deps;
  deps.print = [&env]() -> printer::Printer* {
    auto p = env.Print();
    return p.ok() ? *p : nullptr;
  };
  deps.client = [&env]() { return env.ManagementClient(); };
  deps.addOrganizationFlag = [&env](cli::Command& cmd, std::string help) {
    command::addOrganizationFlag(cmd, std::move(help), env);
  };
  deps.currentOrganization = [&env](cli::Command& cmd) { return command::currentOrganization(env, cmd); };
  std::string docs(command::kDocsSite);
  return organizationscmd::organizationCommand(
      std::move(deps), "Manage your organizations on Vexa",
      "The `vexa organizations` commands manage the organizations of your account.\n"
      "Organizations are the root of the management hierarchy: they contain all the projects "
      "in which services are deployed.\n\n"
      "For more information on organizations, see " +
          docs + "/operations/organizations/index.html\nand on access management, see " + docs +
          "/operations/organizations/manage-users.html");
}

}  // namespace vexa::cmd
