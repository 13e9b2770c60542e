// The answer to a completion request: which command a partial line names, and which
// subcommands, flags, flag values or arguments may come next.
#include "internal/cli/completion.h"

#include <ostream>

#include "internal/cli/texts.h"

namespace vexa::cli {

namespace {

bool IsFlagArg(const std::string& a) {
  return (a.size() >= 3 && a[0] == '-' && a[1] == '-') ||
         (a.size() >= 2 && a[0] == '-' && a[1] != '-');
}

Flag* FindCompletionFlag(Command& cmd, const std::string& name) {
  FlagView all = cmd.AllFlags();
  if (name.size() == 1) return all.ShorthandLookup(name[0]);
  return all.Lookup(name);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void AddFlagNameCompletions(const Flag& f, const std::string& to_complete,
                            std::vector<std::string>& out) {
  if (f.hidden() || !f.deprecated().empty()) return;
  std::string long_name = "--" + f.name();
  if (StartsWith(long_name, to_complete)) out.push_back(long_name + "\t" + f.usage());
  if (f.shorthand() != 0) {
    std::string short_name = std::string("-") + f.shorthand();
    if (StartsWith(short_name, to_complete)) out.push_back(short_name + "\t" + f.usage());
  }
}

std::vector<std::string> RequiredFlagCompletions(Command& cmd, const std::string& to_complete) {
  std::vector<std::string> out;
  for (Flag* f : cmd.InheritedFlags()) {
    if (f->required() && !f->changed()) AddFlagNameCompletions(*f, to_complete, out);
  }
  for (Flag* f : cmd.LocalFlags()) {
    if (f->required() && !f->changed()) AddFlagNameCompletions(*f, to_complete, out);
  }
  return out;
}

struct FlagCheck {
  Flag* flag = nullptr;
  std::vector<std::string> args;
  std::string to_complete;
  std::string error;
  bool unsupported_flag = false;
};

// Decides whether the word under the cursor is a flag's value ("--output <TAB>",
// "--output=<TAB>", "-o <TAB>"), and if so which flag.
FlagCheck CheckFlagCompletion(Command& cmd, const std::vector<std::string>& args,
                              const std::string& last) {
  FlagCheck out{nullptr, args, last, {}, false};
  if (cmd.disable_flag_parsing) return out;
  std::string name;
  bool with_equal = false;
  if (!last.empty() && last[0] == '-') {
    size_t eq = last.find('=');
    if (eq == std::string::npos) return out;  // a flag name is being typed
    name = StartsWith(last, "--") ? last.substr(2, eq - 2) : last.substr(eq - 1, 1);
    out.to_complete = last.substr(eq + 1);
    with_equal = true;
  }
  if (name.empty() && !args.empty()) {
    const std::string& prev = args.back();
    if (IsFlagArg(prev) && prev.find('=') == std::string::npos) {
      name = StartsWith(prev, "--") ? prev.substr(2) : prev.substr(prev.size() - 1);
      out.args.pop_back();  // the flag waits for its value; parsing it now would fail
    }
  }
  if (name.empty()) return out;
  Flag* flag = FindCompletionFlag(cmd, name);
  if (flag == nullptr) {
    out.args = args;
    out.to_complete = last;
    out.error = texts::FlagNotSupported(cmd.Name(), name).message();
    out.unsupported_flag = true;
    return out;
  }
  if (!with_equal && !flag->no_opt_def_val().empty()) {
    // A switch takes no value: the word is an argument after all.
    out.args = args;
    return out;
  }
  out.flag = flag;
  return out;
}

}  // namespace

CompletionAnswer GetCompletions(Command& root, const std::vector<std::string>& line) {
  CompletionAnswer ans;
  ans.command = &root;
  std::vector<std::string> args = line;
  if (args.empty()) args.emplace_back();
  std::string to_complete = args.back();
  args.pop_back();

  Command::Found found;
  if (!root.Find(args, &found).ok()) {
    ans.error = texts::NoCommandForArgs(args).message();
    return ans;
  }
  Command& cmd = *found.command;
  ans.command = &cmd;
  if (!cmd.disable_flag_parsing) {
    cmd.InitDefaultHelpFlag();
    cmd.InitDefaultVersionFlag();
  }

  FlagCheck check = CheckFlagCompletion(cmd, found.args, to_complete);
  to_complete = check.to_complete;

  // After "--" every word is an argument: an extra "--" then counts as one more positional.
  bool flag_completion = true;
  std::vector<std::string> with_dash = check.args;
  with_dash.push_back("--");
  (void)cmd.ParseFlagsOnly(with_dash);
  size_t count_with_dash = cmd.ParsedArgs().size();
  auto parsed = cmd.ParseFlagsOnly(check.args);
  if (!parsed.ok()) {
    ans.error = texts::ParseErrorDuringCompletion(check.args, parsed.error()).message();
    return ans;
  }
  if (count_with_dash > cmd.ParsedArgs().size()) flag_completion = false;
  if (!check.error.empty() && !(check.unsupported_flag && !flag_completion)) {
    ans.error = check.error;
    return ans;
  }
  if (!cmd.disable_flag_parsing && cmd.GetBool("help")) {
    ans.completions.directive = kShellCompDirectiveNoFileComp;
    return ans;
  }
  std::vector<std::string> final_args = cmd.disable_flag_parsing ? check.args : cmd.ParsedArgs();
  Flag* flag = flag_completion ? check.flag : nullptr;
  if (flag != nullptr) {
    if (!flag->file_extensions().empty()) {
      ans.completions = {flag->file_extensions(), kShellCompDirectiveFilterFileExt};
      return ans;
    }
    if (flag->directories_only()) {
      ans.completions.directive = kShellCompDirectiveFilterDirs;
      if (!flag->directories_subdir().empty()) {
        ans.completions.items.push_back(flag->directories_subdir());
      }
      return ans;
    }
  }

  std::vector<std::string>& items = ans.completions.items;
  int directive = kShellCompDirectiveDefault;
  if (check.flag == nullptr && !to_complete.empty() && to_complete[0] == '-' &&
      to_complete.find('=') == std::string::npos && flag_completion) {
    items = RequiredFlagCompletions(cmd, to_complete);
    if (items.empty()) {
      auto offer = [&](Flag* f) {
        std::string_view type = f->value().Type();
        bool repeatable = type.find("Slice") != std::string_view::npos ||
                          type.find("Array") != std::string_view::npos;
        if (!f->changed() || repeatable) AddFlagNameCompletions(*f, to_complete, items);
      };
      for (Flag* f : cmd.InheritedFlags()) offer(f);
      for (Flag* f : cmd.LocalFlags()) offer(f);
    }
    directive = kShellCompDirectiveNoFileComp;
    if (items.size() == 1 && !items[0].empty() && items[0].back() == '=') {
      directive = kShellCompDirectiveNoSpace;
    }
    if (!cmd.disable_flag_parsing) {
      ans.completions.directive = directive;
      return ans;
    }
  } else if (flag == nullptr) {
    bool local_flag_given = false;
    for (const auto& f : cmd.Flags().flags()) local_flag_given = local_flag_given || f->changed();
    if (final_args.empty() && !local_flag_given) {
      for (Command* sub : cmd.Commands()) {
        if (!sub->IsAvailableCommand() && !sub->IsHelpCommand()) continue;
        if (StartsWith(sub->Name(), to_complete)) {
          items.push_back(sub->Name() + "\t" + sub->short_help);
        }
        directive = kShellCompDirectiveNoFileComp;
      }
    }
    auto required = RequiredFlagCompletions(cmd, to_complete);
    items.insert(items.end(), required.begin(), required.end());
    if (!cmd.valid_args.empty()) {
      // Valid arguments name the first argument only, and stop any further completion.
      if (final_args.empty()) {
        for (const auto& v : cmd.valid_args) {
          if (StartsWith(v, to_complete)) items.push_back(v);
        }
        if (!items.empty()) directive = kShellCompDirectiveNoFileComp;
      }
      ans.completions.directive = directive;
      return ans;
    }
  }

  const CompletionFunc& fn = flag != nullptr ? flag->completion() : cmd.valid_args_function;
  if (fn) {
    Completions more = fn(cmd, final_args, to_complete);
    items.insert(items.end(), more.items.begin(), more.items.end());
    directive = more.directive;
  }
  ans.completions.directive = directive;
  return ans;
}

Command NewCompleteCommand() {
  Command c({
      .use = std::string(texts::kCompleteCommandName) + " [command-line]",
      .aliases = {std::string(texts::kCompleteNoDescCommandName)},
      .short_help = std::string(texts::kCompleteCommandShort),
      .args = MinimumNArgs(1),
      .run = [](Command& cmd, const Args& args) -> Result<void> {
        CompletionAnswer ans = GetCompletions(cmd.Root(), args);
        if (!ans.error.empty()) cmd.ErrOrStderr() << "[Error] " << ans.error << "\n";
        bool descriptions = cmd.CalledAs() != texts::kCompleteNoDescCommandName;
        std::ostream& out = ans.command->OutOrStdout();
        for (std::string comp : ans.completions.items) {
          if (!descriptions) comp = comp.substr(0, comp.find('\t'));
          // Only the first line: the scripts read one candidate per line.
          comp = comp.substr(0, comp.find('\n'));
          size_t b = comp.find_first_not_of(" \t\r\v\f");
          size_t e = comp.find_last_not_of(" \t\r\v\f");
          comp = b == std::string::npos ? std::string() : comp.substr(b, e - b + 1);
          out << comp << "\n";
        }
        out << ":" << ans.completions.directive << "\n";
        ans.command->ErrOrStderr() << texts::CompletionEndedNotice(ans.completions.directive);
        return Ok();
      },
      .hidden = true,
      .disable_flag_parsing = true,
  });
  c.long_help = texts::CompleteCommandLong("the program");
  return c;
}

}  // namespace vexa::cli
