// `vexa code context-update DIR`: the SDK context of a project replaced by the latest one, the
// old context kept under a backup name until the new one is in place.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <ostream>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/codecmd/codecmd.h"
#include "internal/codetool/codetool.h"
#include "internal/config/system_config.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::codecmd {
namespace context_update_impl {

struct Options {
  std::string assistant;
  std::string claude_md_name = "CLAUDE.md";
  std::string agents_md_name = "AGENTS.md";
  bool force = false;

  void AddFlags(cli::FlagSet& f) {
    f.String(&assistant, "assistant", "", "AI assistant tool to update files for (claude-code, generic)");
    f.String(&claude_md_name, "claude-md-name", "CLAUDE.md", "Custom filename for CLAUDE.md (e.g., CLAUDE-VEXA.md)");
    f.String(&agents_md_name, "agents-md-name", "AGENTS.md", "Custom filename for AGENTS.md");
    f.Bool(&force, "force", false, "Overwrite existing files without prompting");
  }
};

Result<void> PreRun(const cli::Args& args) {
  if (args.size() != 1) return Error("please provide the target directory as an argument");
  if (!config::GetSystemConfig().ContextEnabled()) return Error("context download is disabled in system configuration");
  std::string context_dir = codetool::formatAndCleanDirectory(fsutil::CleanPath(args[0]));
  struct stat st {};
  if (::stat(context_dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return Errorf("the specified directory does not exist or is not a directory: %s", context_dir);
  }
  return Ok();
}

// Puts the backup back under the context folder's name. What a failed download left at that
// name holds only downloaded files and goes first, so the old context always comes back.
void Restore(const std::string& context_dir, const std::string& backup, std::ostream& out) {
  std::error_code ec;
  struct stat st {};
  if (::lstat(context_dir.c_str(), &st) == 0) std::filesystem::remove_all(context_dir, ec);
  if (::rename(backup.c_str(), context_dir.c_str()) != 0) {
    out << Sprintf("Warning: failed to restore backup from '%s': %v\n", backup,
                   SysError(errno, "rename", backup));
    return;
  }
  out << Sprintf("Restored context directory from backup '%s'\n", backup);
}

std::optional<codetool::assistantTool> ToolNamed(std::string_view typed) {
  std::string lower = text::ToLower(typed);
  if (lower == "claude" || lower == "claude-code" || lower == "claudecode") return codetool::assistantTool::ClaudeCode;
  if (lower == "generic") return codetool::assistantTool::Generic;
  return std::nullopt;
}

Result<void> Run(const Options& o, cli::Command& cmd, const cli::Args& args) {
  std::ostream& out = cmd.OutOrStdout();
  std::istream& in = cmd.InOrStdin();
  const std::string project = fsutil::CleanPath(args[0]);
  const std::string context_dir = codetool::formatAndCleanDirectory(project);
  auto backup = codetool::cleanContextDirectory(context_dir);
  if (!backup.ok()) return Errorf("failed to prepare context directory: %w", backup.error());
  if (auto got = codetool::downloadVexaAIContext(context_dir); !got.ok()) {
    if (!backup->empty()) Restore(context_dir, *backup, out);
    return Errorf("failed to download Vexa AI Context: %w", got.error());
  }
  // From here on the new context is in place: the backup goes however the rest ends.
  struct DropBackup {
    const std::string& path;
    std::ostream& out;
    ~DropBackup() {
      if (path.empty()) return;
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      if (ec) out << Sprintf("Warning: failed to remove backup directory '%s': %v\n", path, SysError(ec.value(), "remove", path));
    }
  } drop{*backup, out};
  out << Sprintf("AI Assistance context updated in directory '%s'.\n", context_dir);

  std::optional<codetool::assistantTool> tool;
  if (!o.assistant.empty()) {
    tool = ToolNamed(o.assistant);
    if (!tool) out << Sprintf("Warning: unknown assistant tool '%s', skipping assistant file updates\n", o.assistant);
  } else if (codetool::promptDownloadAssistantFiles(in, out)) {
    tool = codetool::assistantTool::ClaudeCode;
  }
  if (tool) {
    auto updated = codetool::updateAssistantFiles(project, *tool, o.claude_md_name, o.agents_md_name, o.force, in, out);
    if (!updated.ok()) return Errorf("failed to update assistant files: %w", updated.error());
  }
  return Ok();
}

}  // namespace context_update_impl

cli::Command contextUpdateCommand() {
  auto opts = std::make_shared<context_update_impl::Options>();
  cli::Command cmd({
      .use = "context-update",
      .aliases = {"ai-assistance-update"},
      .short_help = "Updates the Vexa SDK context directory and optionally AI assistant files.",
      .long_help =
          "Updates the Vexa SDK context in the given project directory by downloading the latest version\n"
          "from the official source:\n\n"
          "  vexa code context-update <directory>\n\n"
          "It updates the vexa-context subdirectory and can optionally update the AI assistant files\n"
          "(CLAUDE.md, AGENTS.md) when --assistant is given. The existing context directory is backed up\n"
          "before it is replaced.",
  });
  cmd.pre_run = [](cli::Command&, const cli::Args& args) { return context_update_impl::PreRun(args); };
  cmd.run = [opts](cli::Command& c, const cli::Args& args) { return context_update_impl::Run(*opts, c, args); };
  opts->AddFlags(cmd.Flags());
  return cmd;
}

cli::Command codeCommands(command::Env&, const PendingFunc& pending) {
  cli::Command group({
      .use = "code",
      .short_help = "Develop Vexa services",
      .long_help = "The 'code' command provides tools for developing Vexa services, including AI "
                   "assistance configuration and Vexa samples downloading.",
  });
  group.keep_children_order = true;
  group.AddCommand(pending({.use = "init", .short_help = "Initialize a new Vexa SDK project."}));
  group.AddCommand(pending({.use = "token",
                            .short_help = "The token command allow you to provision a resolver for Vexa "
                                          "dependency downloads."}));
  group.AddCommand(contextUpdateCommand());
  group.AddCommand(pending({.use = "check", .short_help = "Check if your environment is ready for Vexa development"}));
  return group;
}

}  // namespace vexa::codecmd
