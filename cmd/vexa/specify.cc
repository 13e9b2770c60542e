// The commands of the `specify` group that prepare a project for coding agents.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cmd/vexa/tree.h"
#include "internal/base/result.h"
#include "internal/sdd/instructions.h"

namespace vexa::cmd {
namespace specify_impl {

bool IsFolder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder whose project files a command works on: the nearest folder from `dir` upwards
// that holds `.vexa/` and is either `dir` itself or a Maven project (never the home folder);
// otherwise `dir` as given. Never fails.
std::string projectDir(std::string dir) {
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::path start = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) return dir;
  if (start.has_relative_path() && start.filename().empty()) start = start.parent_path();
  const char* home_env = std::getenv("HOME");
  std::filesystem::path home = home_env == nullptr ? std::filesystem::path() : std::filesystem::path(home_env);
  for (std::filesystem::path p = start;; p = p.parent_path()) {
    bool counts = p == start || std::filesystem::exists(p / "pom.xml", ec);
    if (p != home && IsFolder(p / ".vexa") && counts) return p.string();
    if (p == p.parent_path()) break;
  }
  return dir;
}

}  // namespace specify_impl

cli::Command sddInstructionsCommand(command::Env&) {
  struct Options {
    std::string dir;
    bool json = false;
  };
  auto opts = std::make_shared<Options>();
  cli::Command cmd({
      .use = "instructions <name>",
      .short_help = "Write the instructions for one station (a slash command such as plan) and print the file's path.",
      .long_help =
          "Writes the instructions for one station to .vexa/instructions/<name>.md in the project and prints "
          "the absolute path of that file.\nThe text comes from the first source that exists: the project's "
          ".vexa/commands/<name>.md (a company override), the file under $VEXA_INSTRUCTIONS_DIR/commands/ (for "
          "plugin authors working on a checkout), and the copy built into the program.\nThe files are "
          "regenerated on every run and the folder is git-ignored. Templates and assets the text refers to "
          "are written beside them.",
      .example = "vexa specify instructions plan\nvexa specify instructions plan --json",
      .args = cli::ExactArgs(1),
      .run = [opts](cli::Command& c, const cli::Args& args) -> Result<void> {
        VEXA_TRY(sdd::InstructionResult result,
                 sdd::WriteInstruction(specify_impl::projectDir(opts->dir), args[0]));
        if (opts->json) {
          c.OutOrStdout() << result.Json() << "\n";
        } else {
          c.OutOrStdout() << result.path << "\n";
        }
        return Ok();
      },
  });
  cmd.Flags().String(&opts->dir, "dir", ".", "A folder in the project; the files are written under its root.");
  cmd.Flags().Bool(&opts->json, "json", false,
                   "Print the path, CLI version, source (embedded, override or instructions-dir) and name as JSON.");
  return cmd;
}

}  // namespace vexa::cmd
