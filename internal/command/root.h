// The program's root command: the global flags every command inherits, the root's own children
// (completion, version, the hidden reference-docs generator, docs) and the one pre-run step that
// runs before every command of the tree and fills the shared handles.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace vexa::config {
class Config;
}

namespace vexa::command {

// The documentation site, its home page and the platform's API host used when nothing names one.
inline constexpr std::string_view kDocsSite = "https://docs.vexa.io";
inline constexpr std::string_view kDefaultApiHost = "api.vexa.io:443";

// Builds the root with `use` as its name. The pre-run fills `env`, which must outlive the tree.
cli::Command InitRootCommand(std::string use, std::string short_help, std::string long_help,
                             Env& env);

// Opens the configuration and cache files named by --config and --cache-file in the context the
// environment token or --context names, ties the context to an environment token, and settles
// the host (flag, then VEXA_API_HOST, then the context, then the default).
Result<std::shared_ptr<config::Config>> LoadConfig(cli::Command& cmd, Env& env);

// Chooses how calls will be authenticated; the first rule that applies wins.
Result<TokenSource> ChooseTokenSource(const std::shared_ptr<config::Config>& conf, Env& env);

// What the control-plane client of the running command is made from.
Result<ClientParams> initClient(cli::Command& cmd, const cli::Args& args,
                                std::string_view programName, std::string_view version,
                                const std::shared_ptr<config::Config>& conf, Env& env);

// What the printer is made from: the --output flag, the context's project and the flags.
PrinterParams initPrinter(cli::Command& cmd, const std::shared_ptr<config::Config>& conf,
                          const Env& env);

// The command line as the user typed it: for each command from the root down the word it was
// invoked under when it is the running command and an empty word otherwise, joined by blanks,
// then a blank and the positional arguments.
std::string CommandLineAsCalled(cli::Command& cmd, const cli::Args& args);
std::vector<std::string> CalledWords(cli::Command& cmd);

// The `completion` command: scripts for bash, zsh, fish and PowerShell.
cli::Command completionCommand(std::string_view programName);

// Writes one Markdown page per available command of the tree under `cmd`'s root into `dir`,
// with links in their .html form, then an index.md listing them.
Result<void> generateMarkdownDocs(cli::Command& cmd, std::string_view programName,
                                  std::string_view version, const std::string& dir);

}  // namespace vexa::command
