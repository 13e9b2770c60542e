// The `config` group, wired to the shared handles and the project and organisation lookups.
#include "cmd/vexa/tree.h"
#include "internal/command/lookup.h"
#include "internal/config/config.h"
#include "internal/configcmd/config_commands.h"
#include "internal/names/names.h"

namespace vexa::cmd {

cli::Command configCommand(command::Env& env) {
  configcmd::Deps deps;
  deps.conf = [&env]() { return env.conf.get(); };
  deps.print = [&env]() -> printer::Printer* {
    auto p = env.Print();
    return p.ok() ? *p : nullptr;
  };
  deps.track = [&env](cli::Command&) { env.Track(); };
  // The configuration stores ids, so that a renamed project or organisation stays selected.
  deps.projectIDLookup = [&env](cli::Command&, const std::string& value,
                                const std::string& owner) -> Result<std::string> {
    VEXA_TRY(std::string name, command::cachedProjectIDLookup(env, value, owner));
    return name.empty() ? std::string() : names::Project(name).ID();
  };
  deps.organizationIDLookup = [&env](cli::Command&, const std::string& value) -> Result<std::string> {
    VEXA_TRY(std::string name, command::cachedOrganizationIDLookup(env, value));
    return name.empty() ? std::string() : names::Organization(name).ID();
  };
  deps.configuredProject = [&env]() { return command::currentConfiguredProjectIDOrName(*env.conf); };
  deps.configuredOrganization = [&env]() {
    return command::currentConfiguredOrganizationIDOrName(*env.conf);
  };
  deps.refreshProjectCache = [&env]() { return command::refreshProjectCache(env); };
  deps.refreshOrganizationCache = [&env]() { return command::refreshOrganizationCache(env); };
  return configcmd::configCommand(std::move(deps));
}

}  // namespace vexa::cmd
