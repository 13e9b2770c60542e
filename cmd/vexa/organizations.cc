// The `organizations` and project `roles` groups, wired to the shared handles and the project
// and organisation lookups.
#include <errno.h>

#include "cmd/vexa/tree.h"
#include "internal/command/lookup.h"
#include "internal/command/root.h"
#include "internal/organizationscmd/organizations_commands.h"

namespace vexa::cmd {
namespace organizations_impl {

organizationscmd::Deps Deps(command::Env& env) {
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
  deps.organizationIDLookup = [&env](const std::string& text) {
    return command::cachedOrganizationIDLookup(env, text);
  };
  deps.addProjectAndOwnerFlags = [](cli::FlagSet& flags) { command::addProjectAndOwnerFlags(flags); };
  deps.currentProject = [&env](cli::Command& cmd) { return command::currentProject(env, cmd); };
  deps.currentCachedProject = [&env](cli::Command& cmd) { return command::currentCachedProject(env, cmd); };
  deps.cachedProjectLookup = [&env](const std::string& project, const std::string& owner) {
    return command::cachedProjectLookup(env, project, owner);
  };
  deps.findUser = [&env](cli::Command& cmd, const std::string& userName, const std::string& username,
                         const std::string& email, const std::string& organization) {
    return command::findUser(env, cmd, userName, username, email, organization);
  };
  deps.projectCache = [&env]() {
    return env.conf ? env.conf->GetProjectCache() : std::vector<config::CachedProject>{};
  };
  deps.refreshProjectCache = [&env]() { return command::refreshProjectCache(env); };
  // Help shows the program as the user invoked it.
  deps.programName = program_invocation_name != nullptr ? program_invocation_name : "vexa";
  deps.docsSite = std::string(command::kDocsSite);
  return deps;
}

}  // namespace organizations_impl

cli::Command organizationCommand(command::Env& env) {
  std::string docs(command::kDocsSite);
  return organizationscmd::organizationCommand(
      organizations_impl::Deps(env), "Manage your organizations on Vexa",
      "The `vexa organizations` commands manage the organizations of your account.\n"
      "Organizations are the root of the management hierarchy: they contain all the projects "
      "in which services are deployed.\n\n"
      "For more information on organizations, see " +
          docs + "/operations/organizations/index.html\nand on access management, see " + docs +
          "/operations/organizations/manage-users.html");
}

cli::Command roleCommand(command::Env& env) {
  std::string docs(command::kDocsSite);
  return organizationscmd::roleCommand(
      organizations_impl::Deps(env),
      "The `vexa roles` commands associate user roles (authorizations) with the current project.\n"
      "Different roles grant different levels of access to the project.\n\n"
      "For more information on project roles, see " +
          docs + "/operations/projects/manage-project-access.html\nand on roles, role bindings and custom roles, see " +
          docs + "/operations/organizations/manage-users.html");
}

}  // namespace vexa::cmd
