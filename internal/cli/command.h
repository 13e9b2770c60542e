// Commands: a tree of named commands with help texts, argument checks, flags inherited down the
// tree and the run steps, and the one Execute that turns a command line into a run.
//
// A command is written by one function that returns it:
//
//   cli::Command NewProjectsListCommand(Env& env) {
//     return cli::WithOptions<ListOptions>(
//         {.use = "list", .aliases = {"ls"}, .short_help = "List projects", .args = cli::NoArgs()},
//         [&env](ListOptions& o, cli::Command&, const cli::Args&) { return o.Run(env); });
//   }
//
// The environment travels in the closures; the framework never sees it.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/cli/flags.h"
#include "internal/cli/types.h"

namespace vexa::cli {

using RunFunc = std::function<Result<void>(Command& cmd, const Args& args)>;
using ArgsCheck = std::function<Result<void>(Command& cmd, const Args& args)>;
// Shows the help of `cmd`; `args` are the words that asked for it (empty from the help command).
using HelpFunc = std::function<void(Command& cmd, const Args& args)>;

// Argument checks.
ArgsCheck NoArgs();         // any argument is "unknown command" for this command
ArgsCheck ArbitraryArgs();
ArgsCheck ExactArgs(int n);
ArgsCheck MinimumNArgs(int n);
ArgsCheck MaximumNArgs(int n);
ArgsCheck RangeArgs(int min, int max);
ArgsCheck OnlyValidArgs();  // every argument must be one of the command's valid_args
ArgsCheck MatchAll(std::vector<ArgsCheck> checks);

// The definition of a command, written with designated initialisers. Members keep this order.
struct CommandSpec {
  // "name [ARG]...": the first word is the command's name.
  std::string use;
  std::vector<std::string> aliases;
  std::string short_help;
  std::string long_help;
  std::string example;
  // Null: a command without subcommands takes any arguments; the root with subcommands refuses
  // a first word that names none of them.
  ArgsCheck args;
  // The steps in the order they run. Of the persistent ones only the nearest up the tree runs.
  RunFunc persistent_pre_run;
  RunFunc pre_run;
  RunFunc run;  // null: the command is a group that prints its help
  RunFunc post_run;
  RunFunc persistent_post_run;
  std::vector<std::string> valid_args;  // completion candidates for the first argument
  CompletionFunc valid_args_function;
  bool hidden = false;
  std::string deprecated;  // non-empty: "Command %q is deprecated, <this>" on use
  bool silence_usage = false;
  bool silence_errors = false;
  // Every word after the command is a positional argument (flags included).
  bool disable_flag_parsing = false;
  bool disable_flags_in_use_line = false;
  std::vector<std::string> suggest_for;  // extra words that suggest this command
  // Non-empty: the command gets a "--version" flag ("-v" too when no other flag has it) that
  // prints `version_template` and runs nothing else. The root's version flag is its own.
  std::string version;
  // "{{.CommandPath}}", "{{.Name}}" and "{{.Version}}" are filled in, nothing else is read.
  // Empty: the nearest ancestor's, else "{{.Name}} version {{.Version}}\n".
  std::string version_template;
  // Shows this command's help, and that of every descendant without a help function of its
  // own. Null: the help text on the output stream.
  HelpFunc help_func;
  // Listings (help, completion, reference pages) show the subcommands in the order they were
  // added rather than by name, for a group whose order tells the user how its commands follow
  // one another.
  bool keep_children_order = false;
};

class Command : public CommandSpec {
 public:
  Command() = default;
  explicit Command(CommandSpec spec);
  Command(Command&& other) noexcept;
  Command& operator=(Command&& other) noexcept;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // Adds a subcommand and returns it at its final address.
  Command& AddCommand(Command child);
  // Adds a subcommand that is built only when it is needed: when a command line names it (by
  // `name` or one of `aliases`, which must be the built command's own), or when anything looks
  // at the children as a whole (help, completion, reference pages, suggestions). A run reaches
  // one path of the tree, so it builds only that path.
  void AddLazyCommand(std::string name, std::vector<std::string> aliases,
                      std::function<Command()> build);
  // Removes and returns a subcommand.
  Command RemoveCommand(Command* child);

  // The command's own flags, and those it passes down to every subcommand.
  FlagSet& Flags() { return local_flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }

  // The tree.
  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine();
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command& Root();
  // Subcommands sorted by name (as added when keep_children_order is set); InsertionOrder() as
  // added. Both build the subcommands that were added lazily.
  std::vector<Command*> Commands() const;
  std::vector<Command*> InsertionOrder() const;
  bool HasAlias(std::string_view name) const;
  bool HasSubCommands() const { return !children_.empty(); }
  bool Runnable() const { return static_cast<bool>(run); }
  // Shown in listings: neither hidden nor deprecated, and runnable or with such children.
  bool IsAvailableCommand() const;
  // A non-runnable leaf that only carries help text.
  bool IsAdditionalHelpTopicCommand() const;
  bool HasAvailableSubCommands() const;
  bool HasHelpSubCommands() const;
  bool IsHelpCommand() const;
  // The word this command was invoked under (an alias when one was typed); empty when it was
  // not invoked.
  const std::string& CalledAs() const { return called_as_; }

  // Flags: everything the command accepts, then the two halves help shows separately.
  FlagView AllFlags();
  std::vector<Flag*> LocalFlags();      // own local and own persistent, sorted
  std::vector<Flag*> InheritedFlags();  // persistent flags of the ancestors, sorted
  Flag* LookupFlag(std::string_view name);
  // Among the named flags, at most one may be given. Checked after the pre-runs, with the
  // required flags, for this command and its descendants, and only where every one of the
  // names is a flag the running command accepts.
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  // Values of flags read by name (empty / false / zero when the flag is absent or of another type).
  std::string GetString(std::string_view name);
  bool GetBool(std::string_view name);
  std::chrono::nanoseconds GetDuration(std::string_view name);
  bool FlagChanged(std::string_view name);
  // The positional arguments of the last parse, and how many came before "--" (-1: none).
  const Args& ParsedArgs() const { return parsed_args_; }
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  // Output. Each command writes where the nearest ancestor with a stream set says; by default
  // help to standard output and errors to standard error.
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  // Input, found the same way; standard input by default.
  void SetIn(std::istream& in) { in_ = &in; }
  std::istream& InOrStdin() const;
  // What ends the command's work early (an interrupt, a caller's deadline), found the same way;
  // a background context, which never ends, by default.
  void SetContext(vexa::Context ctx) { ctx_ = std::move(ctx); }
  vexa::Context Context() const;
  void SetErrPrefix(std::string prefix) { err_prefix_ = std::move(prefix); }

  std::string HelpText();
  std::string UsageText();
  // The help function in force: the nearest one up from this command, else the built-in one.
  HelpFunc HelpFunction() const;
  // Shows this command's help through the help function in force.
  void PrintHelp(const Args& args = {});
  // The version template in force with this command filled in.
  std::string VersionText() const;

  // Adds the "-h, --help" flag and, on a command with subcommands, the "help" command; Execute
  // does this itself, help and doc generators call it on what they render.
  void InitDefaultHelpFlag();
  void InitDefaultHelpCmd();
  // Adds the "--version" flag to a command with a version that has no such flag yet.
  void InitDefaultVersionFlag();

  // Running. The arguments exclude the program name.
  void SetArgs(std::vector<std::string> args) { args_ = std::move(args); }
  struct Outcome {
    // The command that ran or failed (never null; the root for a completion request).
    Command* command = nullptr;
    Result<void> result;
  };
  // Finds the command the arguments name, parses its flags and runs it. Errors are printed
  // as "Error: <text>" on the error stream unless silenced; the caller decides the exit status.
  Outcome ExecuteC();
  // 0 on success, 1 on error.
  int Execute();

  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

  // The command (and the remaining arguments) that a command line names, as Execute sees it.
  struct Found {
    Command* command = nullptr;
    std::vector<std::string> args;
  };
  // On an error `found` still names the command reached.
  Result<void> Find(const std::vector<std::string>& args, Found* found);

  // Parses flags as Execute does; exposed for completion.
  Result<void> ParseFlagsOnly(const std::vector<std::string>& args);

 private:
  void Reparent();
  // Builds a lazily added command in place (its address stays); nothing for a built one.
  static void Materialize(Command& child);
  // The children, every one built.
  const std::vector<std::unique_ptr<Command>>& Children() const;
  // Whether `pred` holds for a child, building children in order only until one does.
  template <typename Pred>
  bool AnyChild(Pred pred) const;
  Command* FindNext(std::string_view word);
  std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args,
                                          std::string_view word);
  std::vector<std::string> StripFlags(const std::vector<std::string>& args);
  Outcome ExecuteFound();
  Result<void> RunSteps(const std::vector<std::string>& args);
  Result<void> ValidateRequiredFlags();
  Result<void> ValidateFlagGroups();

  Command* parent_ = nullptr;
  // Set while this command is a placeholder added by AddLazyCommand.
  std::function<Command()> build_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* help_command_ = nullptr;
  FlagSet local_flags_;
  FlagSet persistent_flags_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  std::optional<vexa::Context> ctx_;
  std::vector<std::vector<std::string>> exclusive_groups_;
  std::string err_prefix_ = "Error:";
  std::string called_as_;
  Args parsed_args_;
  int args_len_at_dash_ = -1;
  std::vector<std::string> args_;
};

// A command whose flags fill an options record: Options::AddFlags(FlagSet&) binds the flags,
// Options::Validate(const Args&) (when the record has one) runs first in the run step, then
// `step(options, cmd, args)`. The record lives as long as the command.
template <typename Options, typename Step>
Command WithOptions(CommandSpec spec, Step step) {
  auto options = std::make_shared<Options>();
  Command cmd(std::move(spec));
  options->AddFlags(cmd.Flags());
  cmd.run = [options, step = std::move(step)](Command& c, const Args& args) -> Result<void> {
    if constexpr (requires(const Options& o, const Args& a) { o.Validate(a); }) {
      VEXA_CHECK(options->Validate(args));
    }
    return step(*options, c, args);
  };
  return cmd;
}

// A group whose commands are not part of this build yet: it is listed, completed and
// documented with its help, and prints that help when run, without touching any file.
Command PendingGroup(CommandSpec spec);

}  // namespace vexa::cli
