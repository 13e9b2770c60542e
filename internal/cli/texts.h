// The parser's own texts (errors, notices, help headings), declared here and kept together in
// texts.cc so that every message users may grep for is in one place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vexa::cli::texts {

// The double-quoted, escaped form of a text, as error messages quote user input.
std::string Quote(std::string_view s);
// A list of texts in brackets separated by blanks: [a b c].
std::string BracketList(const std::vector<std::string>& items);

// Flag parsing.
Error UnknownFlag(std::string_view name);
Error UnknownShorthandFlag(char c, std::string_view shorthands);
Error FlagNeedsArgument(std::string_view typed);
Error ShorthandFlagNeedsArgument(char c, std::string_view shorthands);
Error BadFlagSyntax(std::string_view typed);
Error InvalidFlagArgument(std::string_view value, std::string_view flag_name, const Error& cause);
Error NoSuchFlag(std::string_view name);
std::string FlagDeprecatedNotice(std::string_view name, std::string_view message);
std::string ShorthandDeprecatedNotice(char shorthand, std::string_view message);

// Value texts.
Error InvalidBool(std::string_view text);
Error InvalidInt(std::string_view text);
Error IntOutOfRange(std::string_view text);
Error InvalidFloat(std::string_view text);
Error FloatOutOfRange(std::string_view text);
Error FloatNotFinite(std::string_view text);
Error NotKeyValue(std::string_view pair);
Error CsvBareQuote(int column);
Error CsvExtraneousQuote(int column);

// Commands and arguments.
std::string CommandDeprecatedNotice(std::string_view name, std::string_view message);
Error UnknownCommand(std::string_view arg, std::string_view command_path,
                     const std::vector<std::string>& suggestions);
std::string SuggestionsText(const std::vector<std::string>& suggestions);
std::string RunHelpLine(std::string_view command_path);
Error AcceptsExactly(int n, int received);
Error AcceptsAtMost(int n, int received);
Error RequiresAtLeast(int n, int received);
Error AcceptsBetween(int min, int max, int received);
Error InvalidArgumentFor(std::string_view arg, std::string_view command_path);
Error RequiredFlagsNotSet(const std::vector<std::string>& names);
// `group` is the group's names in the order they were declared, joined by blanks; `set` the
// names given together, sorted.
Error MutuallyExclusiveFlagsSet(std::string_view group, const std::vector<std::string>& set);
inline constexpr std::string_view kErrorPrefix = "Error:";

// Help and version.
std::string HelpFlagUsage(std::string_view name);
std::string VersionFlagUsage(std::string_view name);
inline constexpr std::string_view kDefaultVersionTemplate = "{{.Name}} version {{.Version}}\n";
inline constexpr std::string_view kHelpCommandUse = "help [command]";
inline constexpr std::string_view kHelpCommandShort = "Help about any command";
std::string HelpCommandLong(std::string_view root_name);
std::string UnknownHelpTopic(const std::vector<std::string>& args);
inline constexpr std::string_view kUsageHeading = "Usage:";
inline constexpr std::string_view kAliasesHeading = "Aliases:";
inline constexpr std::string_view kExamplesHeading = "Examples:";
inline constexpr std::string_view kAvailableCommandsHeading = "Available Commands:";
inline constexpr std::string_view kFlagsHeading = "Flags:";
inline constexpr std::string_view kGlobalFlagsHeading = "Global Flags:";
inline constexpr std::string_view kHelpTopicsHeading = "Additional help topics:";
std::string MoreInformationLine(std::string_view command_path);

// Completion.
inline constexpr std::string_view kCompleteCommandName = "__complete";
inline constexpr std::string_view kCompleteNoDescCommandName = "__completeNoDesc";
inline constexpr std::string_view kCompleteCommandShort =
    "Request shell completion choices for the specified command-line";
std::string CompleteCommandLong(std::string_view root_name);
std::string CompletionEndedNotice(int directive);
Error NoCommandForArgs(const std::vector<std::string>& args);
Error FlagNotSupported(std::string_view command, std::string_view flag);
Error ParseErrorDuringCompletion(const std::vector<std::string>& args, const Error& cause);

}  // namespace vexa::cli::texts
