#include "optimize-cli/optimize/optimize.h"

#include "internal/base/format.h"
#include "optimize-cli/internal/printer/styles.h"

#ifndef VEXA_OPTIMIZE_VERSION
#define VEXA_OPTIMIZE_VERSION ""
#endif

namespace vexa::optimize {

Result<std::string> EnvironmentAddress(const Target& t) {
  return optimizeenv::EnvironmentAddress(t.Surface, t.Region);
}

std::string Version() {
  std::string v = VEXA_OPTIMIZE_VERSION;
  return v.empty() ? "devel" : v;
}

namespace {

void SilenceErrors(cli::Command& cmd) {
  cmd.silence_errors = true;
  for (cli::Command* child : cmd.InsertionOrder()) SilenceErrors(*child);
}

}  // namespace

void Tree::Mounted(cli::Command& at) {
  env->top = &at;
  command::ResolveCommandNames(at);
  SilenceErrors(at);
}

std::string ErrorLine(const Error& err) { return "Error: " + printer::Scrub(err.message()); }

Result<Tree> Command(Lent lent) {
  if (!lent.hooks.address) {
    lent.hooks.address = [](const Target& t) -> Result<std::string> {
      return Errorf("no address for %s: the host supplied none", t.Surface);
    };
  }
  auto env = std::make_shared<command::Env>(lent.hooks);
  VEXA_TRY(cli::Command root, command::New(lent.host_flags, env));
  root.use = "optimize";
  root.version = Version();
  root.version_template = "{{.CommandPath}} version {{.Version}}\n";
  if (lent.out != nullptr) root.SetOut(*lent.out);
  if (lent.err != nullptr) root.SetErr(*lent.err);
  if (lent.in != nullptr) root.SetIn(*lent.in);
  return Tree{std::move(root), std::move(env)};
}

}  // namespace vexa::optimize
