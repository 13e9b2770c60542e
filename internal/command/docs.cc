// The reference pages: one Markdown page per command, links in their published .html form, and
// an index page listing them all.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "internal/base/format.h"
#include "internal/cli/markdown.h"
#include "internal/command/root.h"

namespace vexa::command {
namespace docs_impl {

std::string HtmlLink(const std::string& page) {
  std::string name = page;
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0) name.resize(name.size() - 3);
  return name + ".html";
}

std::string GenerationTime() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d %b %y %H:%M UTC", &utc);
  return buf;
}

}  // namespace docs_impl

Result<void> generateMarkdownDocs(cli::Command& cmd, std::string_view programName,
                                  std::string_view version, const std::string& dir) {
  std::vector<std::string> pages;
  VEXA_CHECK(cli::GenMarkdownTree(
      cmd.Root(), dir,
      [&pages](const std::string& path) {
        pages.push_back(path);
        return std::string();
      },
      docs_impl::HtmlLink));
  std::sort(pages.begin(), pages.end());

  std::string text;
  text += Sprintf("# %s reference documentation\n\n", programName);
  text += Sprintf("This is the reference documentation for the `%s` command.\n\n", programName);
  text += "@@toc { depth=1 }\n\n";
  text += Sprintf("*This documentation was generated on %s for version %s of `%s`*.\n\n",
                  docs_impl::GenerationTime(), version, programName);
  text += "@@@index\n\n";
  for (const auto& path : pages) {
    std::string title = path;
    if (title.size() >= 3 && title.compare(title.size() - 3, 3, ".md") == 0) {
      title.resize(title.size() - 3);
    }
    std::replace(title.begin(), title.end(), '_', ' ');
    text += Sprintf("* [%s](%s)\n", title, path);
  }
  text += "\n@@@\n";

  std::string index = dir + "/index.md";
  std::FILE* f = std::fopen(index.c_str(), "w");
  if (f == nullptr) return SysError(errno, "open", index);
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int writeErrno = errno;
  if (std::fclose(f) != 0) {
    std::fprintf(stderr, "%s\n", SysError(errno, "close", index).message().c_str());
  }
  if (!written) return SysError(writeErrno, "write", index);
  return Ok();
}

}  // namespace vexa::command
