// The `config` group, wired to the shared handles.
#include "cmd/vexa/tree.h"
#include "internal/configcmd/config_commands.h"
#include "internal/config/config.h"

namespace vexa::cmd {

cli::Command configCommand(command::Env& env) {
  configcmd::Deps deps;
  deps.conf = [&env]() { return env.conf.get(); };
  deps.print = [&env]() -> printer::Printer* {
    auto p = env.Print();
    return p.ok() ? *p : nullptr;
  };
  deps.track = [&env](cli::Command&) { env.Track(); };
  return configcmd::configCommand(std::move(deps));
}

}  // namespace vexa::cmd
