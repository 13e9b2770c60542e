// The commands of the `specify` group that prepare a project for coding agents.
#include <memory>

#include "cmd/vexa/tree.h"
#include "internal/base/result.h"
#include "internal/sdd/instructions.h"
#include "internal/specifycmd/project.h"

namespace vexa::cmd {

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
                 sdd::WriteInstruction(specifycmd::projectDir(opts->dir), args[0]));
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
