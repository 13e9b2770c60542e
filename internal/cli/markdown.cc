// Markdown reference pages: the page layout and the tree walk that writes one file per command.
#include "internal/cli/markdown.h"

#include <cerrno>
#include <cstdio>

#include "internal/cli/flags.h"

namespace vexa::cli {

namespace {

std::string PageName(const std::string& command_path) {
  std::string name = command_path;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name + ".md";
}

bool Listed(const Command& c) { return c.IsAvailableCommand() && !c.IsAdditionalHelpTopicCommand(); }

}  // namespace

std::string GenMarkdown(Command& cmd, const LinkHandler& link) {
  cmd.InitDefaultHelpCmd();
  cmd.InitDefaultHelpFlag();
  cmd.InitDefaultVersionFlag();
  std::string name = cmd.CommandPath();
  std::string out = "## " + name + "\n\n" + cmd.short_help + "\n\n";
  if (!cmd.long_help.empty()) out += "### Synopsis\n\n" + cmd.long_help + "\n\n";
  if (cmd.Runnable()) out += "```\n" + cmd.UseLine() + "\n```\n\n";
  if (!cmd.example.empty()) out += "### Examples\n\n```\n" + cmd.example + "\n```\n\n";

  std::vector<Flag*> local = cmd.LocalFlags();
  std::string local_text = FlagUsages(local);
  if (!local_text.empty()) out += "### Options\n\n```\n" + local_text + "```\n\n";
  std::string inherited_text = FlagUsages(cmd.InheritedFlags());
  if (!inherited_text.empty()) {
    out += "### Options inherited from parent commands\n\n```\n" + inherited_text + "```\n\n";
  }

  std::vector<Command*> children = cmd.Commands();
  bool see_also = cmd.HasParent();
  for (Command* c : children) see_also = see_also || Listed(*c);
  if (see_also) {
    out += "### SEE ALSO\n\n";
    if (Command* parent = cmd.Parent(); parent != nullptr) {
      std::string pname = parent->CommandPath();
      out += "* [" + pname + "](" + link(PageName(pname)) + ")\t - " + parent->short_help + "\n";
    }
    for (Command* c : children) {
      if (!Listed(*c)) continue;
      std::string cname = name + " " + c->Name();
      out += "* [" + cname + "](" + link(PageName(cname)) + ")\t - " + c->short_help + "\n";
    }
    out += "\n";
  }
  return out;
}

Result<void> GenMarkdownTree(Command& cmd, const std::string& dir, const FilePrepender& prepend,
                             const LinkHandler& link) {
  cmd.InitDefaultHelpCmd();
  for (Command* c : cmd.Commands()) {
    if (!Listed(*c)) continue;
    VEXA_CHECK(GenMarkdownTree(*c, dir, prepend, link));
  }
  std::string path = dir + "/" + PageName(cmd.CommandPath());
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return SysError(errno, "open", path);
  std::string text = prepend(path) + GenMarkdown(cmd, link);
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int write_errno = errno;
  if (std::fclose(f) != 0 && written) return SysError(errno, "close", path);
  if (!written) return SysError(write_errno, "write", path);
  return Ok();
}

}  // namespace vexa::cli
