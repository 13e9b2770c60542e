// The `auth` group, wired to the shared handles, the browser and the terminal prompts.
#include "cmd/vexa/tree.h"
#include "internal/authcmd/auth_commands.h"
#include "internal/command/browser.h"
#include "internal/command/prompt.h"
#include "internal/command/root.h"
#include "internal/config/config.h"
#include "internal/registrycmd/registry.h"

namespace vexa::cmd {

cli::Command authCommand(command::Env& env) {
  authcmd::Deps deps;
  deps.conf = [&env]() { return env.conf.get(); };
  deps.print = [&env]() -> printer::Printer* {
    auto p = env.Print();
    return p.ok() ? *p : nullptr;
  };
  deps.client = [&env]() { return env.ManagementClient(); };
  deps.openBrowser = [](std::string_view url) { return command::OpenBrowser(url); };
  deps.confirm = [](std::string_view message, std::string_view label) {
    return command::PromptGetConfirmation(message, label);
  };
  // Password prompts stay on the group's own reader: they are written to standard output,
  // where the user reads the command's answers, and the general reader writes to standard error.
  deps.defaultApiHost = std::string(command::kDefaultApiHost);
  deps.containerRegistryCommand = [&env] { return registrycmd::containerRegistryAuthCommand(env); };
  return authcmd::authCommand(std::move(deps));
}

}  // namespace vexa::cmd
