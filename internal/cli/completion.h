// Shell completion: the hidden request command that completion scripts call, the answer it
// computes for a partial command line, and the bash, zsh, fish and PowerShell scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command.h"

namespace vexa::cli {

// The hidden "__complete" command (alias "__completeNoDesc", which drops descriptions). Execute
// adds it to the root only when the command line asks for it.
Command NewCompleteCommand();

// The completions for `args` (the words after the program name, the last one being the word
// under the cursor, possibly empty), computed from the root `root`. `error` receives a message
// when the line cannot be completed; completions and directive are still meaningful.
struct CompletionAnswer {
  Command* command = nullptr;
  Completions completions;
  std::string error;
};
CompletionAnswer GetCompletions(Command& root, const std::vector<std::string>& args);

// Scripts for the whole tree under `root`, named after the root's name. Each script asks the
// program itself for completions, so it never goes stale as commands are added.
std::string BashCompletionScript(Command& root);
std::string ZshCompletionScript(Command& root, bool descriptions = true);
std::string FishCompletionScript(Command& root, bool descriptions = true);
std::string PowerShellCompletionScript(Command& root, bool descriptions = false);

}  // namespace vexa::cli
