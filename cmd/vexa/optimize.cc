// Mounting the optimisation group under the root, last, with its texts naming the command path
// under which it is reached.
#include <iostream>

#include "cmd/vexa/tree.h"
#include "internal/client/client.h"
#include "internal/command/env.h"
#include "optimize-cli/optimize/optimize.h"

namespace vexa::cmd {
namespace optimize_impl {

// The host's cached platform access token and its expiry, when the control-plane client exists
// and signs its requests; otherwise no token and no error.
Result<std::pair<std::string, std::optional<std::chrono::system_clock::time_point>>>
optimizeTokenExpiry(command::Env& env) {
  auto c = env.ManagementClient();
  if (!c.ok() || !c.value() || !c.value()->auth()) {
    return std::make_pair(std::string(), std::optional<std::chrono::system_clock::time_point>());
  }
  VEXA_TRY(auto got, c.value()->GetCachedAccessTokenContext(Context::Background()));
  return std::make_pair(got.first, std::optional<std::chrono::system_clock::time_point>(got.second));
}

// The group's HTTP clients: the host's settings with the time-out; every redirect is refused by
// the group itself.
optimize::client::HTTP optimizeHTTP(std::chrono::milliseconds timeout) {
  optimize::client::HTTP h;
  h.timeout = timeout;
  return h;
}

}  // namespace optimize_impl

void mountOptimize(cli::Command& root, command::Env& env) {
  optimize::Lent lent;
  lent.host_flags = &root.PersistentFlags();
  lent.out = &std::cout;
  lent.err = &std::cerr;
  lent.in = &std::cin;
  lent.hooks.address = optimize::EnvironmentAddress;
  lent.hooks.http_for = optimize_impl::optimizeHTTP;
  lent.hooks.token_expiry = [&env] { return optimize_impl::optimizeTokenExpiry(env); };
  auto tree = optimize::Command(std::move(lent));
  if (!tree.ok()) {
    // A fault of the program's assembly: the host and the tree disagree about a flag.
    std::cerr << "Error: " << tree.error().message() << "\n";
    std::abort();
  }
  cli::Command& mounted = root.AddCommand(std::move(tree.value().root));
  tree.value().Mounted(mounted);
}

bool printOptimizeError(cli::Command& cmd, const Error& err) {
  for (cli::Command* c = &cmd; c != nullptr && c->Parent() != nullptr; c = c->Parent()) {
    if (c->Parent()->Parent() == nullptr && c->Name() == "optimize") {
      // An empty message: the output has told the failure already; only the status is left.
      if (err.message().empty()) return true;
      cmd.ErrOrStderr() << optimize::ErrorLine(err) << "\n";
      return true;
    }
  }
  return false;
}

}  // namespace vexa::cmd
