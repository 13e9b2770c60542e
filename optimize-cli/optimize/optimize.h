// The host hook of the optimisation command tree: what a host program lends it (flags,
// streams, addresses, an HTTP client factory, token functions) and the mounted root it gets.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/command/command.h"

namespace vexa::optimize {

using Target = command::Target;

// The address of a target as the environment gives it (a region is refused).
Result<std::string> EnvironmentAddress(const Target& t);
inline Result<std::string> DefaultAddress(std::string_view surface) {
  return optimizeenv::DefaultAddress(surface);
}

// The version of the optimisation tree: the one set at build time, else "devel".
std::string Version();

struct Lent {
  cli::FlagSet* host_flags = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  command::Hooks hooks;
};

// The tree, ready to be added under the host's root; call Mounted with its final place.
struct Tree {
  cli::Command root;
  std::shared_ptr<command::Env> env;
  // Records where the tree now lives and names that path in its help texts. Its commands
  // leave their errors to the host, which prints them through ErrorLine.
  void Mounted(cli::Command& at);
};

// The line a host prints for an error of the tree: service text in it reaches the terminal
// with its controls scrubbed, while the error value keeps the raw text.
std::string ErrorLine(const Error& err);

Result<Tree> Command(Lent lent);

}  // namespace vexa::optimize
