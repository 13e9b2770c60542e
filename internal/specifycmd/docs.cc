// `specify docs`: where the project's rendered documentation is, and opening it.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/base/format.h"
#include "internal/command/browser.h"
#include "internal/specifycmd/decisions.h"
#include "internal/specifycmd/project.h"

namespace vexa::specifycmd {

cli::Command sddDocsCommand() {
  struct Flags {
    std::string dir;
    bool open = false;
  };
  auto f = std::make_shared<Flags>();
  cli::Command cmd({
      .use = "docs",
      .short_help = "Show where the generated project documentation is, and optionally open it.",
      .long_help =
          "The /vexa:docs slash command of your AI coding assistant generates a self-contained docs/index.html "
          "(a component reference with entity and interaction diagrams) into the project's docs/ folder.\nThis "
          "command prints its location and, with --open, opens it in your default browser.",
      .args = cli::NoArgs(),
      .run = [f](cli::Command& c, const cli::Args&) -> Result<void> {
        std::ostream& out = c.OutOrStdout();
        const std::string rel = "docs/index.html";
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(projectDir(f->dir), ec);
        if (ec) return Errorf("%s", ec.message());
        std::string base = abs.lexically_normal().string();
        if (base.size() > 1 && base.ends_with("/")) base.pop_back();
        std::string full = base + "/" + rel;
        struct stat st;
        if (::stat(full.c_str(), &st) != 0) {
          out << Sprintf("No rendered documentation found at %s\n", rel);
          out << "Run /vexa:docs in your AI coding assistant to generate it.\n";
          return Ok();
        }
        std::string address = full;
        for (char& ch : address) ch = ch == '\\' ? '/' : ch;
        if (!address.starts_with("/")) address = "/" + address;
        address = "file://" + address;
        out << "Rendered documentation:\n" << Sprintf("  %s\n", rel) << Sprintf("  %s\n", address)
            << "Open it in your browser to view the component reference and diagrams.\n";
        if (f->open) {
          // Only the plain file found here is handed to the opener: a link could point anywhere.
          struct stat lst;
          Result<void> opened = ::lstat(full.c_str(), &lst) == 0 && S_ISREG(lst.st_mode)
                                    ? command::OpenFileAddress(address)
                                    : Result<void>(Errorf("%s is not a regular file", rel));
          if (!opened.ok()) c.ErrOrStderr() << Sprintf("could not open browser: %v\n", opened.error());
        }
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&f->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().Bool(&f->open, "open", false, "open the documentation in your default browser");
  return cmd;
}

}  // namespace vexa::specifycmd
