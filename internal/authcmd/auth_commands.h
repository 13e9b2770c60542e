// The `auth` command group (sign-in and out, the signed-in account, a token given by hand,
// account e-mail and password operations) and its `tokens` group, with the results they print.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"

namespace vexa::config {
class Config;
}
namespace vexa::printer {
class Printer;
}
namespace vexa::client {
class Client;
}

namespace vexa::authcmd {

// What the commands reach when they run (after the root's pre-run has filled the handles).
struct Deps {
  std::function<config::Config*()> conf;
  std::function<printer::Printer*()> print;
  std::function<Result<std::shared_ptr<client::Client>>()> client;
  // Opens a page in the user's browser.
  std::function<Result<void>(std::string_view url)> openBrowser;
  // A yes/no question; true when prompts are switched off.
  std::function<bool(std::string_view message, std::string_view label)> confirm;
  // Reads one line from the terminal without echo; defaults to ReadPasswordNoEcho.
  std::function<Result<std::string>(std::string_view prompt)> readPassword;
  // The platform's API address, which a sign-in does not store.
  std::string defaultApiHost = "api.vexa.io:443";
  // The container-registry group of the `auth` group, when the program has one.
  std::function<cli::Command()> containerRegistryCommand;
};

cli::Command authCommand(Deps deps);
cli::Command tokensCommand(std::shared_ptr<const Deps> deps);

// The token-scope names in lower case, sorted: all, container_registry, execution, ...
const std::vector<std::string>& validTokenScopes();

// Writes `prompt` to standard output, reads a line from standard input with echo off (when
// standard input is a terminal) and writes a line feed after it.
Result<std::string> ReadPasswordNoEcho(std::string_view prompt);

// Registers the text views of what these commands print (current user, current project and
// the token table). Safe to call more than once.
void RegisterViews();

}  // namespace vexa::authcmd
