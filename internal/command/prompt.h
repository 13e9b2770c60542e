// Interactive questions on the terminal: a yes/no choice, a typed confirmation and a line read
// without echo. With prompts off every confirmation counts as given and nothing is asked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::command {

// Prints the message and a line break, then lets the user choose between "No" and "Yes" with
// the arrow keys (cursor on "No"). True exactly when "Yes" was chosen. When the terminal
// interaction fails (interrupt, no terminal) it prints "Prompt failed: <error>" and ends the
// process with status 1.
bool PromptGetConfirmation(std::string_view message, std::string_view label);

// Prints the message (no line break) and asks for a line until it equals `expected` exactly;
// other entries are refused with "invalid name entered". Fails like PromptGetConfirmation.
bool PromptGetTypedConfirmation(std::string_view message, std::string_view label,
                                std::string_view expected);

// Lets the user choose one of `items` with the arrow keys under `label`, the cursor on the first;
// returns the chosen index. A failure of the terminal is returned to the caller.
Result<int> Select(std::string_view label, const std::vector<std::string>& items);

// Reads one line from the terminal with echo off, after writing `prompt` to standard error.
// The terminal's settings are restored on every path.
Result<std::string> ReadPassword(std::string_view prompt);

// The terminal steps under the prompts, on explicit descriptors so that tests can drive them
// through a pseudo-terminal. Both fail with "^C" on an interrupt and "^D" at the end of input.
namespace prompt_terminal {

// Arrow keys (or j/k) move, Enter chooses; returns the chosen index.
Result<int> Select(int in_fd, int out_fd, std::string_view label,
                   const std::vector<std::string>& items, int cursor);

// A line typed after "label: "; an entry for which `accept` is false shows `refusal` and the
// prompt stays open.
Result<std::string> ValidatedLine(int in_fd, int out_fd, std::string_view label,
                                  const std::function<bool(const std::string&)>& accept,
                                  std::string_view refusal);

// A line read with echo off; the terminal is restored afterwards.
Result<std::string> SecretLine(int in_fd);

}  // namespace prompt_terminal

}  // namespace vexa::command
