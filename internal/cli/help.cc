// Help and usage texts: the long or short description, then the usage block with aliases,
// examples, subcommands, the command's own and its inherited flags.
#include <algorithm>
#include <cctype>

#include "internal/cli/command.h"
#include "internal/cli/texts.h"

namespace vexa::cli {

namespace {

std::string TrimRightSpace(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string PadRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Command names line up at least this wide, so short lists still look like a column.
constexpr size_t kMinNamePadding = 11;

}  // namespace

std::string Command::HelpText() {
  std::string out;
  const std::string& text = long_help.empty() ? short_help : long_help;
  if (!text.empty()) out += TrimRightSpace(text) + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

std::string Command::UsageText() {
  std::string out(texts::kUsageHeading);
  bool subcommands = HasAvailableSubCommands();
  if (Runnable()) out += "\n  " + UseLine();
  if (subcommands) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    out += "\n\n" + std::string(texts::kAliasesHeading) + "\n  " + Name();
    for (const auto& a : aliases) out += ", " + a;
  }
  if (!example.empty()) out += "\n\n" + std::string(texts::kExamplesHeading) + "\n" + example;
  std::vector<Command*> children = Commands();
  if (subcommands) {
    size_t pad = kMinNamePadding;
    for (Command* c : children) pad = std::max(pad, c->Name().size());
    out += "\n\n" + std::string(texts::kAvailableCommandsHeading);
    for (Command* c : children) {
      if (!c->IsAvailableCommand() && c->Name() != "help") continue;
      out += "\n  " + PadRight(c->Name(), pad) + " " + c->short_help;
    }
  }
  std::vector<Flag*> local = LocalFlags();
  if (std::any_of(local.begin(), local.end(), [](Flag* f) { return !f->hidden(); })) {
    out += "\n\n" + std::string(texts::kFlagsHeading) + "\n" + TrimRightSpace(FlagUsages(local));
  }
  std::vector<Flag*> inherited = InheritedFlags();
  if (std::any_of(inherited.begin(), inherited.end(), [](Flag* f) { return !f->hidden(); })) {
    out += "\n\n" + std::string(texts::kGlobalFlagsHeading) + "\n" +
           TrimRightSpace(FlagUsages(inherited));
  }
  if (HasHelpSubCommands()) {
    size_t pad = kMinNamePadding;
    for (Command* c : children) pad = std::max(pad, c->CommandPath().size());
    out += "\n\n" + std::string(texts::kHelpTopicsHeading);
    for (Command* c : children) {
      if (!c->IsAdditionalHelpTopicCommand()) continue;
      out += "\n  " + PadRight(c->CommandPath(), pad) + " " + c->short_help;
    }
  }
  if (subcommands) out += "\n\n" + texts::MoreInformationLine(CommandPath());
  out += "\n";
  return out;
}

}  // namespace vexa::cli
