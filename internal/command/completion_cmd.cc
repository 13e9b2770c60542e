// The `completion` command: prints the completion script of one shell for the whole tree.
#include <cctype>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/cli/completion.h"
#include "internal/command/root.h"

namespace vexa::command {
namespace completion_impl {

std::string LongHelp(std::string_view p) {
  std::string docs = std::string(kDocsSite) + "/operations/cli/command-completion.html";
  std::string out;
  out += Sprintf("The `%s completion` command generates completion scripts for Bash, Zsh, fish "
                 "and PowerShell.\n",
                 p);
  out += "On Linux or macOS the shell is detected when the 'SHELL' environment variable is set; "
         "on Windows, or to override the shell type, give the shell type as an argument.\n\n";
  out += "See " + docs + " for more on command completion.\n\n";
  out += "Bash:\n\n";
  out += "  To load completions in the running shell:\n\n";
  out += Sprintf("  ```\n  $ source <(%s completion bash)\n  ```\n\n", p);
  out += "  To load completions for every new session, run once:\n\n";
  out += Sprintf("  ```\n  # Linux:\n  $ %s completion bash > /etc/bash_completion.d/%s\n", p, p);
  out += Sprintf("  # macOS:\n  $ %s completion bash > /usr/local/etc/bash_completion.d/%s\n  ```\n\n",
                 p, p);
  out += "Zsh:\n\n";
  out += "  If shell completion is not already enabled in your environment, enable it once:\n\n";
  out += "  ```\n  $ echo \"autoload -U compinit; compinit\" >> ~/.zshrc\n  ```\n\n";
  out += "  To load completions for every new session, run once:\n\n";
  out += Sprintf("  ```\n  $ %s completion zsh > \"${fpath[1]}/_%s\"\n", p, p);
  out += "  # or, when permissions require it:\n";
  out += Sprintf("  $ %s completion zsh | sudo tee \"${fpath[1]}/_%s\" > /dev/null\n  ```\n\n", p, p);
  out += "  Start a new shell for this setup to take effect.\n\n";
  out += "fish:\n\n";
  out += Sprintf("  ```\n  $ %s completion fish | source\n  ```\n\n", p);
  out += "  To load completions for every new session, run once:\n\n";
  out += Sprintf("  ```\n  $ %s completion fish > ~/.config/fish/completions/%s.fish\n  ```\n\n", p, p);
  out += "PowerShell:\n\n";
  out += Sprintf("  ```\n  PS> %s completion powershell | Out-String | Invoke-Expression\n  ```\n\n", p);
  out += "  To load completions for every new session, run:\n\n";
  out += Sprintf("  ```\n  PS> %s completion powershell > %s.ps1\n  ```\n\n", p, p);
  out += "  and source this file from your PowerShell profile.\n";
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace completion_impl

cli::Command completionCommand(std::string_view programName) {
  auto shell = std::make_shared<std::string>();
  cli::Command cmd({
      .use = "completion",
      .short_help = "Generate shell completion scripts",
      .long_help = completion_impl::LongHelp(programName),
      .args = cli::ArbitraryArgs(),
      .run = [shell](cli::Command& c, const cli::Args& args) -> Result<void> {
        std::string chosen = *shell;
        if (chosen.empty() && !args.empty()) chosen = args[0];
        if (chosen.empty()) {
          const char* env = std::getenv("SHELL");
          std::string path = env != nullptr ? env : "";
          if (path.empty()) return Error("valid arguments 'bash', 'zsh', 'fish' or 'powershell'");
          size_t slash = path.rfind('/');
          chosen = slash == std::string::npos ? path : path.substr(slash + 1);
          if (chosen == "powershell.exe") chosen = "powershell";
        }
        std::string lower = completion_impl::Lower(chosen);
        cli::Command& root = c.Root();
        std::ostream& out = c.OutOrStdout();
        if (lower == "bash") {
          out << cli::BashCompletionScript(root);
        } else if (lower == "zsh") {
          out << cli::ZshCompletionScript(root, true);
        } else if (lower == "fish") {
          out << cli::FishCompletionScript(root, true);
        } else if (lower == "powershell") {
          out << cli::PowerShellCompletionScript(root, false);
        } else {
          return Errorf("unknown shell: %s", chosen);
        }
        return Ok();
      },
  });
  cmd.Flags()
      .String(shell.get(), "shell", "", "")
      .Deprecated("for more information, please visit the change notification page in the "
                  "documentation.");
  return cmd;
}

}  // namespace vexa::command
