// The small vocabulary shared by commands, flags and completion, kept apart so that each of
// those headers can include it without including the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vexa::cli {

class Command;

// Positional arguments of a command, flags removed.
using Args = std::vector<std::string>;

// How the shell should treat a list of completions. The numbers are part of the protocol
// between the completion scripts and the hidden completion request command, so they never
// change.
enum ShellCompDirective : int {
  kShellCompDirectiveDefault = 0,
  kShellCompDirectiveError = 1,
  kShellCompDirectiveNoSpace = 2,
  kShellCompDirectiveNoFileComp = 4,
  kShellCompDirectiveFilterFileExt = 8,
  kShellCompDirectiveFilterDirs = 16,
  kShellCompDirectiveKeepOrder = 32,
};

// What a dynamic completion function answers: candidates, each optionally followed by a tab
// and a description, and the directive for the shell.
struct Completions {
  std::vector<std::string> items;
  int directive = kShellCompDirectiveDefault;
};

// Completes the word being typed (`to_complete`) for a command or a flag value; `args` are the
// positional arguments already typed.
using CompletionFunc =
    std::function<Completions(Command& cmd, const Args& args, const std::string& to_complete)>;

}  // namespace vexa::cli
