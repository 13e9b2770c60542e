// The command tree and Execute: finding the command a line names, then parse, help, argument
// check, pre-runs, required flags and the run step, in that order.
#include "internal/cli/command.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <iostream>
#include <map>
#include <utility>

#include "internal/cli/completion.h"
#include "internal/cli/texts.h"

namespace vexa::cli {

// Argument checks.

ArgsCheck NoArgs() {
  return [](Command& cmd, const Args& args) -> Result<void> {
    if (!args.empty()) return texts::UnknownCommand(args[0], cmd.CommandPath(), {});
    return Ok();
  };
}
ArgsCheck ArbitraryArgs() {
  return [](Command&, const Args&) -> Result<void> { return Ok(); };
}
ArgsCheck ExactArgs(int n) {
  return [n](Command&, const Args& args) -> Result<void> {
    if (static_cast<int>(args.size()) != n) return texts::AcceptsExactly(n, args.size());
    return Ok();
  };
}
ArgsCheck MinimumNArgs(int n) {
  return [n](Command&, const Args& args) -> Result<void> {
    if (static_cast<int>(args.size()) < n) return texts::RequiresAtLeast(n, args.size());
    return Ok();
  };
}
ArgsCheck MaximumNArgs(int n) {
  return [n](Command&, const Args& args) -> Result<void> {
    if (static_cast<int>(args.size()) > n) return texts::AcceptsAtMost(n, args.size());
    return Ok();
  };
}
ArgsCheck RangeArgs(int min, int max) {
  return [min, max](Command&, const Args& args) -> Result<void> {
    int got = static_cast<int>(args.size());
    if (got < min || got > max) return texts::AcceptsBetween(min, max, got);
    return Ok();
  };
}
ArgsCheck OnlyValidArgs() {
  return [](Command& cmd, const Args& args) -> Result<void> {
    if (cmd.valid_args.empty()) return Ok();
    for (const auto& a : args) {
      // A valid argument may carry a description after a tab.
      bool ok = std::any_of(cmd.valid_args.begin(), cmd.valid_args.end(), [&](const auto& v) {
        return v.substr(0, v.find('\t')) == a;
      });
      if (!ok) return texts::InvalidArgumentFor(a, cmd.CommandPath());
    }
    return Ok();
  };
}
ArgsCheck MatchAll(std::vector<ArgsCheck> checks) {
  return [checks = std::move(checks)](Command& cmd, const Args& args) -> Result<void> {
    for (const auto& c : checks) VEXA_CHECK(c(cmd, args));
    return Ok();
  };
}

// The tree.

Command::Command(CommandSpec spec) : CommandSpec(std::move(spec)) {}

Command::Command(Command&& other) noexcept
    : CommandSpec(std::move(other)),
      parent_(other.parent_),
      build_(std::move(other.build_)),
      children_(std::move(other.children_)),
      help_command_(other.help_command_),
      local_flags_(std::move(other.local_flags_)),
      persistent_flags_(std::move(other.persistent_flags_)),
      out_(other.out_),
      err_(other.err_),
      in_(other.in_),
      ctx_(std::move(other.ctx_)),
      exclusive_groups_(std::move(other.exclusive_groups_)),
      err_prefix_(std::move(other.err_prefix_)),
      called_as_(std::move(other.called_as_)),
      parsed_args_(std::move(other.parsed_args_)),
      args_len_at_dash_(other.args_len_at_dash_),
      args_(std::move(other.args_)) {
  Reparent();
}

Command& Command::operator=(Command&& other) noexcept {
  if (this == &other) return *this;
  static_cast<CommandSpec&>(*this) = std::move(other);
  parent_ = other.parent_;
  build_ = std::move(other.build_);
  children_ = std::move(other.children_);
  help_command_ = other.help_command_;
  local_flags_ = std::move(other.local_flags_);
  persistent_flags_ = std::move(other.persistent_flags_);
  out_ = other.out_;
  err_ = other.err_;
  in_ = other.in_;
  ctx_ = std::move(other.ctx_);
  exclusive_groups_ = std::move(other.exclusive_groups_);
  err_prefix_ = std::move(other.err_prefix_);
  called_as_ = std::move(other.called_as_);
  parsed_args_ = std::move(other.parsed_args_);
  args_len_at_dash_ = other.args_len_at_dash_;
  args_ = std::move(other.args_);
  Reparent();
  return *this;
}

Command::~Command() = default;

void Command::Reparent() {
  for (auto& c : children_) c->parent_ = this;
}

Command& Command::AddCommand(Command child) {
  children_.push_back(std::make_unique<Command>(std::move(child)));
  children_.back()->parent_ = this;
  return *children_.back();
}

void Command::AddLazyCommand(std::string name, std::vector<std::string> aliases,
                             std::function<Command()> build) {
  Command& placeholder = AddCommand(Command({.use = std::move(name), .aliases = std::move(aliases)}));
  placeholder.build_ = std::move(build);
}

void Command::Materialize(Command& child) {
  if (!child.build_) return;
  std::function<Command()> build = std::move(child.build_);
  child.build_ = nullptr;
  Command* parent = child.parent_;
  std::string called_as = std::move(child.called_as_);
  [[maybe_unused]] std::string name = child.Name();
  [[maybe_unused]] std::vector<std::string> aliases = child.aliases;
  child = build();
  // The words a line was matched against must be the built command's own.
  assert(child.Name() == name && child.aliases == aliases);
  child.parent_ = parent;
  if (!called_as.empty()) child.called_as_ = std::move(called_as);
}

const std::vector<std::unique_ptr<Command>>& Command::Children() const {
  // Building a child changes what the command shows, not what it is: the placeholder already
  // stood for the built command.
  for (const auto& c : children_) Materialize(*c);
  return children_;
}

Command Command::RemoveCommand(Command* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() != child) continue;
    Command removed(std::move(**it));
    children_.erase(it);
    removed.parent_ = nullptr;
    if (help_command_ == child) help_command_ = nullptr;
    return removed;
  }
  return Command();
}

std::string Command::Name() const {
  size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  if (AllFlags().HasAvailable() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out = InsertionOrder();
  if (keep_children_order) return out;
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::vector<Command*> Command::InsertionOrder() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : Children()) out.push_back(c.get());
  return out;
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

bool Command::IsHelpCommand() const {
  return parent_ != nullptr && parent_->help_command_ == this;
}

bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  if (IsHelpCommand()) return false;
  return Runnable() || HasAvailableSubCommands();
}

template <typename Pred>
bool Command::AnyChild(Pred pred) const {
  // Children are built one at a time and only until the answer is known: whether a group shows
  // in a listing is settled by its first runnable child, without building its other subgroups.
  for (const auto& c : children_) {
    Materialize(*c);
    if (pred(*c)) return true;
  }
  return false;
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !deprecated.empty() || hidden) return false;
  return !AnyChild([](const Command& c) { return !c.IsAdditionalHelpTopicCommand(); });
}

bool Command::HasAvailableSubCommands() const {
  return AnyChild([](const Command& c) { return c.IsAvailableCommand(); });
}

bool Command::HasHelpSubCommands() const {
  return AnyChild([](const Command& c) { return c.IsAdditionalHelpTopicCommand(); });
}

// Flags.

FlagView Command::AllFlags() {
  FlagView view;
  for (const auto& f : local_flags_.flags()) view.Add(f.get());
  for (const auto& f : persistent_flags_.flags()) view.Add(f.get());
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_flags_.flags()) view.Add(f.get());
  }
  return view;
}

std::vector<Flag*> Command::LocalFlags() {
  FlagView view;
  for (const auto& f : local_flags_.flags()) view.Add(f.get());
  for (const auto& f : persistent_flags_.flags()) view.Add(f.get());
  return view.Sorted();
}

std::vector<Flag*> Command::InheritedFlags() {
  FlagView local;
  for (const auto& f : local_flags_.flags()) local.Add(f.get());
  for (const auto& f : persistent_flags_.flags()) local.Add(f.get());
  FlagView view;
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_flags_.flags()) {
      if (local.Lookup(f->name()) == nullptr) view.Add(f.get());
    }
  }
  return view.Sorted();
}

Flag* Command::LookupFlag(std::string_view name) { return AllFlags().Lookup(name); }

std::string Command::GetString(std::string_view name) {
  Flag* f = LookupFlag(name);
  const std::string* v = f != nullptr ? f->Get<std::string>() : nullptr;
  return v != nullptr ? *v : std::string();
}

bool Command::GetBool(std::string_view name) {
  Flag* f = LookupFlag(name);
  const bool* v = f != nullptr ? f->Get<bool>() : nullptr;
  return v != nullptr && *v;
}

std::chrono::nanoseconds Command::GetDuration(std::string_view name) {
  Flag* f = LookupFlag(name);
  const auto* v = f != nullptr ? f->Get<std::chrono::nanoseconds>() : nullptr;
  return v != nullptr ? *v : std::chrono::nanoseconds(0);
}

bool Command::FlagChanged(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f != nullptr && f->changed();
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_groups_.push_back(std::move(names));
}

Result<void> Command::ValidateFlagGroups() {
  if (disable_flag_parsing) return Ok();
  FlagView flags = AllFlags();
  // Keyed by the names as declared, so that a group declared twice is checked once and the
  // first refusal is the same whatever order the groups were declared in.
  std::map<std::string, std::vector<std::string>> groups;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& names : c->exclusive_groups_) {
      bool all_known = std::all_of(names.begin(), names.end(), [&](const std::string& n) {
        return flags.Lookup(n) != nullptr;
      });
      if (!all_known) continue;
      std::string key;
      for (const auto& n : names) key += (key.empty() ? "" : " ") + n;
      groups.emplace(std::move(key), names);
    }
  }
  for (const auto& [key, names] : groups) {
    std::vector<std::string> set;
    for (const auto& n : names) {
      if (flags.Lookup(n)->changed()) set.push_back(n);
    }
    if (set.size() < 2) continue;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    if (set.size() > 1) return texts::MutuallyExclusiveFlagsSet(key, set);
  }
  return Ok();
}

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

std::istream& Command::InOrStdin() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_ != nullptr) return *c->in_;
  }
  return std::cin;
}

vexa::Context Command::Context() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->ctx_) return *c->ctx_;
  }
  return vexa::Context::Background();
}

HelpFunc Command::HelpFunction() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_func) return c->help_func;
  }
  return [](Command& cmd, const Args&) { cmd.OutOrStdout() << cmd.HelpText(); };
}

void Command::PrintHelp(const Args& args) { HelpFunction()(*this, args); }

std::string Command::VersionText() const {
  std::string_view templ = texts::kDefaultVersionTemplate;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (!c->version_template.empty()) {
      templ = c->version_template;
      break;
    }
  }
  const std::pair<std::string_view, std::string> fields[] = {
      {"{{.CommandPath}}", CommandPath()}, {"{{.Name}}", Name()}, {"{{.Version}}", version}};
  std::string out;
  while (!templ.empty()) {
    size_t at = templ.find("{{");
    out.append(templ.substr(0, at));
    if (at == std::string_view::npos) break;
    templ.remove_prefix(at);
    auto field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) {
      return templ.substr(0, f.first.size()) == f.first;
    });
    if (field == std::end(fields)) {
      out.append("{{");
      templ.remove_prefix(2);
      continue;
    }
    out.append(field->second);
    templ.remove_prefix(field->first.size());
  }
  return out;
}

void Command::InitDefaultVersionFlag() {
  if (version.empty()) return;
  FlagView all = AllFlags();
  if (all.Lookup("version") != nullptr) return;
  Flag& f = local_flags_.Bool(nullptr, "version", false, texts::VersionFlagUsage(Name()));
  if (all.ShorthandLookup('v') == nullptr) f.Short('v');
}

void Command::InitDefaultHelpFlag() {
  FlagView all = AllFlags();
  if (all.Lookup("help") != nullptr) return;
  Flag& f = local_flags_.Bool(nullptr, "help", false, texts::HelpFlagUsage(Name()));
  if (all.ShorthandLookup('h') == nullptr) f.Short('h');
}

void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands()) return;
  if (help_command_ != nullptr) {
    // Moved to the end so that it is listed after the commands added since.
    Command help = RemoveCommand(help_command_);
    help_command_ = &AddCommand(std::move(help));
    return;
  }
  Command help({
      .use = std::string(texts::kHelpCommandUse),
      .short_help = std::string(texts::kHelpCommandShort),
      .long_help = texts::HelpCommandLong(Name()),
      .run = [](Command& c, const Args& args) -> Result<void> {
        Command& root = c.Root();
        Found found;
        if (!root.Find(args, &found).ok() || found.command == nullptr) {
          c.ErrOrStderr() << texts::UnknownHelpTopic(args);
          root.ErrOrStderr() << root.UsageText();
          return Ok();
        }
        found.command->InitDefaultHelpFlag();
        found.command->InitDefaultVersionFlag();
        found.command->PrintHelp();
        return Ok();
      },
      .valid_args_function = [](Command& c, const Args& args, const std::string& to_complete) {
        Completions out;
        out.directive = kShellCompDirectiveNoFileComp;
        Found found;
        if (!c.Root().Find(args, &found).ok()) return out;
        Command* cmd = found.command != nullptr ? found.command : &c.Root();
        for (Command* sub : cmd->Commands()) {
          if (!sub->IsAvailableCommand() && !sub->IsHelpCommand()) continue;
          if (sub->Name().rfind(to_complete, 0) == 0) {
            out.items.push_back(sub->Name() + "\t" + sub->short_help);
          }
        }
        return out;
      },
  });
  help_command_ = &AddCommand(std::move(help));
}

// Finding the command.

Command* Command::FindNext(std::string_view word) {
  for (const auto& c : children_) {
    if (c->Name() == word || c->HasAlias(word)) {
      Materialize(*c);
      c->called_as_ = std::string(word);
      return c.get();
    }
  }
  return nullptr;
}

namespace {

bool TakesNoValue(const Flag* f) { return f != nullptr && !f->no_opt_def_val().empty(); }

// True when `s` is a flag that consumes the following word as its value.
bool ConsumesNext(const FlagView& flags, const std::string& s) {
  if (s.find('=') != std::string::npos) return false;
  if (s.size() > 2 && s[0] == '-' && s[1] == '-') return !TakesNoValue(flags.Lookup(s.substr(2)));
  if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
    return !TakesNoValue(flags.ShorthandLookup(s[1]));
  }
  return false;
}

}  // namespace

std::vector<std::string> Command::StripFlags(const std::vector<std::string>& args) {
  if (args.empty()) return args;
  FlagView flags = AllFlags();
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (ConsumesNext(flags, s)) {
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

std::vector<std::string> Command::ArgsMinusFirst(const std::vector<std::string>& args,
                                                 std::string_view word) {
  FlagView flags = AllFlags();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (ConsumesNext(flags, s)) {
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-' && s == word) {
      std::vector<std::string> out(args.begin(), args.begin() + i);
      out.insert(out.end(), args.begin() + i + 1, args.end());
      return out;
    }
  }
  return args;
}

Result<void> Command::Find(const std::vector<std::string>& args, Found* found) {
  Command* c = this;
  std::vector<std::string> rest = args;
  while (true) {
    std::vector<std::string> words = c->StripFlags(rest);
    if (words.empty()) break;
    Command* next = c->FindNext(words[0]);
    if (next == nullptr) break;
    rest = c->ArgsMinusFirst(rest, words[0]);
    c = next;
  }
  found->command = c;
  found->args = rest;
  if (c->args) return Ok();
  // Without an argument check, only the root with subcommands refuses an unknown first word.
  // The completion request command does not count: it must not turn a root that takes
  // arguments into a group while it completes them.
  bool only_request_command = c->children_.size() == 1 &&
                              c->children_[0]->Name() == texts::kCompleteCommandName;
  if (!c->HasSubCommands() || c->HasParent() || only_request_command) return Ok();
  std::vector<std::string> words = c->StripFlags(rest);
  if (words.empty()) return Ok();
  return texts::UnknownCommand(words[0], c->CommandPath(), c->SuggestionsFor(words[0]));
}

namespace {

int LevenshteinIgnoreCase(std::string_view a, std::string_view b) {
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                  std::tolower(static_cast<unsigned char>(b[j - 1]));
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  constexpr int kMaxDistance = 2;
  std::vector<std::string> out;
  std::string lower_typed = LowerAscii(typed);
  for (const auto& c : Children()) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = c->Name();
    bool by_distance = LevenshteinIgnoreCase(typed, name) <= kMaxDistance;
    bool by_prefix = LowerAscii(name).rfind(lower_typed, 0) == 0;
    if (by_distance || by_prefix) out.push_back(name);
    for (const auto& extra : c->suggest_for) {
      if (LowerAscii(extra) == lower_typed) out.push_back(name);
    }
  }
  return out;
}

// Running.

Result<void> Command::ParseFlagsOnly(const std::vector<std::string>& args) {
  if (disable_flag_parsing) {
    parsed_args_ = args;
    args_len_at_dash_ = -1;
    return Ok();
  }
  VEXA_TRY(ParsedFlags parsed, ParseFlags(AllFlags(), args));
  parsed_args_ = std::move(parsed.args);
  args_len_at_dash_ = parsed.args_len_at_dash;
  if (!parsed.notices.empty()) ErrOrStderr() << parsed.notices;
  return Ok();
}

Result<void> Command::ValidateRequiredFlags() {
  if (disable_flag_parsing) return Ok();
  std::vector<std::string> missing;
  for (Flag* f : AllFlags().Sorted()) {
    if (f->required() && !f->changed()) missing.push_back(f->name());
  }
  if (!missing.empty()) return texts::RequiredFlagsNotSet(missing);
  return Ok();
}

Result<void> Command::RunSteps(const std::vector<std::string>& args) {
  if (!deprecated.empty()) ErrOrStderr() << texts::CommandDeprecatedNotice(Name(), deprecated);
  InitDefaultHelpFlag();
  InitDefaultVersionFlag();
  VEXA_CHECK(ParseFlagsOnly(args));
  if (!disable_flag_parsing && GetBool("help")) return Error(kErrHelp);
  if (!version.empty() && !disable_flag_parsing) {
    // Only the flag this command was given for its version; a "version" flag it defines
    // itself means something else.
    const Flag* asked = local_flags_.Lookup("version");
    const bool* on = asked != nullptr ? asked->Get<bool>() : nullptr;
    if (on != nullptr && *on) {
      OutOrStdout() << VersionText();
      return Ok();
    }
  }
  // A group without a run step of its own answers with its help, before any pre-run.
  if (!Runnable()) return Error(kErrHelp);
  const Args& positional = parsed_args_;
  if (this->args) VEXA_CHECK(this->args(*this, positional));
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistent_pre_run) {
      VEXA_CHECK(c->persistent_pre_run(*this, positional));
      break;
    }
  }
  if (pre_run) VEXA_CHECK(pre_run(*this, positional));
  VEXA_CHECK(ValidateRequiredFlags());
  VEXA_CHECK(ValidateFlagGroups());
  VEXA_CHECK(run(*this, positional));
  if (post_run) VEXA_CHECK(post_run(*this, positional));
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistent_post_run) {
      VEXA_CHECK(c->persistent_post_run(*this, positional));
      break;
    }
  }
  return Ok();
}

Command::Outcome Command::ExecuteC() {
  if (parent_ != nullptr) return Root().ExecuteC();
  InitDefaultHelpCmd();

  // The completion request command exists only while the line asks for it, so that it never
  // shows in help or turns a leaf root into a group.
  Command* request = &AddCommand(NewCompleteCommand());
  {
    Found probe;
    if (!Find(args_, &probe).ok() || probe.command != request) {
      RemoveCommand(request);
      request = nullptr;
    }
  }
  Outcome outcome = ExecuteFound();
  if (request != nullptr) {
    if (outcome.command == request) outcome.command = this;
    RemoveCommand(request);
  }
  return outcome;
}

Command::Outcome Command::ExecuteFound() {

  Found found;
  auto found_result = Find(args_, &found);
  Command* cmd = found.command != nullptr ? found.command : this;
  if (!found_result.ok()) {
    if (!cmd->silence_errors) {
      cmd->ErrOrStderr() << err_prefix_ << " " << found_result.error().message() << "\n"
                         << texts::RunHelpLine(cmd->CommandPath());
    }
    return {cmd, found_result};
  }
  if (cmd->called_as_.empty()) cmd->called_as_ = cmd->Name();

  Result<void> result = cmd->RunSteps(found.args);
  if (!result.ok()) {
    if (Is(result.error(), kErrHelp)) {
      cmd->PrintHelp(found.args);
      return {cmd, Ok()};
    }
    if (!cmd->silence_errors && !silence_errors) {
      cmd->ErrOrStderr() << err_prefix_ << " " << result.error().message() << "\n";
    }
    if (!cmd->silence_usage && !silence_usage) {
      cmd->ErrOrStderr() << cmd->UsageText() << "\n";
    }
  }
  return {cmd, result};
}

int Command::Execute() { return ExecuteC().result.ok() ? 0 : 1; }

Command PendingGroup(CommandSpec spec) {
  Command group(std::move(spec));
  // A run step makes the group show in listings and completion; the group's own pre-run stands
  // in front of the root's, so running it prints its help before anything is loaded.
  group.run = [](Command& cmd, const Args&) -> Result<void> {
    cmd.PrintHelp();
    return Ok();
  };
  group.persistent_pre_run = [](Command&, const Args&) -> Result<void> {
    return Error(kErrHelp);
  };
  return group;
}

}  // namespace vexa::cli
