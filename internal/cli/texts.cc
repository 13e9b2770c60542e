// Every text the command framework prints on its own: parse errors, argument-check errors,
// deprecation notices and the fixed help wording users of such tools already know.
#include "internal/cli/texts.h"

#include "internal/base/format.h"

namespace vexa::cli::texts {

std::string Quote(std::string_view s) { return vexa::Quote(s); }

std::string BracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

static std::string CharQuote(char c) { return std::string("'") + c + "'"; }

Error UnknownFlag(std::string_view name) {
  return Error("unknown flag: --" + std::string(name));
}
Error UnknownShorthandFlag(char c, std::string_view shorthands) {
  return Error("unknown shorthand flag: " + CharQuote(c) + " in -" + std::string(shorthands));
}
Error FlagNeedsArgument(std::string_view typed) {
  return Error("flag needs an argument: " + std::string(typed));
}
Error ShorthandFlagNeedsArgument(char c, std::string_view shorthands) {
  return Error("flag needs an argument: " + CharQuote(c) + " in -" + std::string(shorthands));
}
Error BadFlagSyntax(std::string_view typed) {
  return Error("bad flag syntax: " + std::string(typed));
}
Error InvalidFlagArgument(std::string_view value, std::string_view flag_name, const Error& cause) {
  return Error::Make("invalid argument " + Quote(value) + " for " + Quote(flag_name) +
                         " flag: " + cause.message(),
                     &cause);
}
Error NoSuchFlag(std::string_view name) {
  return Error("no such flag -" + std::string(name));
}
std::string FlagDeprecatedNotice(std::string_view name, std::string_view message) {
  return "Flag --" + std::string(name) + " has been deprecated, " + std::string(message) + "\n";
}
std::string ShorthandDeprecatedNotice(char shorthand, std::string_view message) {
  return std::string("Flag shorthand -") + shorthand + " has been deprecated, " +
         std::string(message) + "\n";
}

// The number and switch readers word their refusals alike: the reader, the text, the reason.
static Error ValueRefused(std::string_view reader, std::string_view text, std::string_view why) {
  return Error("strconv." + std::string(reader) + ": parsing " + Quote(text) + ": " +
               std::string(why));
}

Error InvalidBool(std::string_view text) {
  return ValueRefused("ParseBool", text, "invalid syntax");
}
Error InvalidInt(std::string_view text) {
  return ValueRefused("ParseInt", text, "invalid syntax");
}
Error IntOutOfRange(std::string_view text) {
  return ValueRefused("ParseInt", text, "value out of range");
}
Error InvalidFloat(std::string_view text) {
  return ValueRefused("ParseFloat", text, "invalid syntax");
}
Error FloatOutOfRange(std::string_view text) {
  return ValueRefused("ParseFloat", text, "value out of range");
}
Error FloatNotFinite(std::string_view text) {
  return ValueRefused("ParseFloat", text, "not a finite number");
}
Error NotKeyValue(std::string_view pair) {
  return Error(std::string(pair) + " must be formatted as key=value");
}
Error CsvBareQuote(int column) {
  return Error("parse error on line 1, column " + std::to_string(column) +
               ": bare \" in non-quoted-field");
}
Error CsvExtraneousQuote(int column) {
  return Error("parse error on line 1, column " + std::to_string(column) +
               ": extraneous or missing \" in quoted-field");
}

std::string CommandDeprecatedNotice(std::string_view name, std::string_view message) {
  return "Command " + Quote(name) + " is deprecated, " + std::string(message) + "\n";
}
std::string SuggestionsText(const std::vector<std::string>& suggestions) {
  if (suggestions.empty()) return {};
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& s : suggestions) out += "\t" + s + "\n";
  return out;
}
Error UnknownCommand(std::string_view arg, std::string_view command_path,
                     const std::vector<std::string>& suggestions) {
  return Error("unknown command " + Quote(arg) + " for " + Quote(command_path) +
               SuggestionsText(suggestions));
}
std::string RunHelpLine(std::string_view command_path) {
  return "Run '" + std::string(command_path) + " --help' for usage.\n";
}
Error AcceptsExactly(int n, int received) {
  return Error("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(received));
}
Error AcceptsAtMost(int n, int received) {
  return Error("accepts at most " + std::to_string(n) + " arg(s), received " +
               std::to_string(received));
}
Error RequiresAtLeast(int n, int received) {
  return Error("requires at least " + std::to_string(n) + " arg(s), only received " +
               std::to_string(received));
}
Error AcceptsBetween(int min, int max, int received) {
  return Error("accepts between " + std::to_string(min) + " and " + std::to_string(max) +
               " arg(s), received " + std::to_string(received));
}
Error InvalidArgumentFor(std::string_view arg, std::string_view command_path) {
  return Error("invalid argument " + Quote(arg) + " for " + Quote(command_path));
}
Error RequiredFlagsNotSet(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += "\", \"";
    joined += names[i];
  }
  return Error("required flag(s) \"" + joined + "\" not set");
}

Error MutuallyExclusiveFlagsSet(std::string_view group, const std::vector<std::string>& set) {
  return Error("if any flags in the group [" + std::string(group) +
               "] are set none of the others can be; " + BracketList(set) + " were all set");
}

std::string HelpFlagUsage(std::string_view name) {
  return name.empty() ? std::string("help for this command") : "help for " + std::string(name);
}
std::string VersionFlagUsage(std::string_view name) {
  if (name.empty()) return "version for this command";
  return "version for " + std::string(name);
}
std::string HelpCommandLong(std::string_view root_name) {
  return "Help provides help for any command in the application.\nSimply type " +
         std::string(root_name) + " help [path to command] for full details.";
}
std::string UnknownHelpTopic(const std::vector<std::string>& args) {
  std::string list = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += ' ';
    list += "`" + args[i] + "`";
  }
  return "Unknown help topic " + list + "]\n";
}
std::string MoreInformationLine(std::string_view command_path) {
  return "Use \"" + std::string(command_path) +
         " [command] --help\" for more information about a command.";
}

std::string CompleteCommandLong(std::string_view root_name) {
  return std::string(kCompleteCommandName) +
         " is a special command that is used by the shell completion logic\n"
         "to request completion choices for the specified command-line.\n"
         "Typically invoked as: " +
         std::string(root_name) + " " + std::string(kCompleteCommandName) + " <command-line>";
}
std::string CompletionEndedNotice(int directive) {
  static const char* const kNames[] = {
      "ShellCompDirectiveError",       "ShellCompDirectiveNoSpace",
      "ShellCompDirectiveNoFileComp",  "ShellCompDirectiveFilterFileExt",
      "ShellCompDirectiveFilterDirs",  "ShellCompDirectiveKeepOrder"};
  std::string names;
  for (int bit = 0; bit < 6; ++bit) {
    if ((directive & (1 << bit)) == 0) continue;
    if (!names.empty()) names += ", ";
    names += kNames[bit];
  }
  if (names.empty()) names = "ShellCompDirectiveDefault";
  return "Completion ended with directive: " + names + "\n";
}
Error NoCommandForArgs(const std::vector<std::string>& args) {
  return Error("unable to find a command for arguments: " + BracketList(args));
}
Error FlagNotSupported(std::string_view command, std::string_view flag) {
  return Error("Subcommand '" + std::string(command) + "' does not support flag '" +
               std::string(flag) + "'");
}
Error ParseErrorDuringCompletion(const std::vector<std::string>& args, const Error& cause) {
  return Error("Error while parsing flags from args " + BracketList(args) + ": " +
               cause.message());
}

}  // namespace vexa::cli::texts
