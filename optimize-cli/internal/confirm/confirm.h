// Confirmations of the optimisation commands: `--force` skips every question; with prompts
// disabled a question counts as answered yes, except an irreversible one, which only --force
// confirms; without a terminal to ask on, the command fails with a message naming the flag
// that lets it go on. The question goes to standard error and one line is read as the answer.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::optimize::confirm {

enum class Kind { kDefaultYes = 1, kDefaultNo = 2, kIrreversible = 3 };

// The input ended before the answer's line did.
inline constexpr ErrorId kErrEndOfInput{"EOF"};

struct Input {
  std::istream* in = nullptr;
  // The descriptor behind `in` when it is an operating-system file (0 for standard input);
  // -1 for a reader the program made itself, which can always be answered from.
  int fd = -1;
};

struct Prompter {
  Input In;
  std::ostream* Out = nullptr;
  bool Force = false;
  bool Disabled = false;

  // Yes or no, or why the question could not be put or answered. `subject` names what would
  // change (and, for an irreversible action, is what the user must type); `context` lines are
  // printed before the question.
  Result<bool> Ask(Kind kind, std::string_view subject,
                   const std::vector<std::string>& context = {}) const;
  // Whether Ask would put the question to a person.
  bool WillAsk(Kind kind) const;
  bool answerable() const;
};

// "y" or "yes", whatever the case and the blanks around it.
bool Affirmative(std::string_view answer);

// Prompts are disabled by the flag, or by VEXA_DISABLE_PROMPTS set to exactly "true".
bool PromptsDisabled(bool flag);

}  // namespace vexa::optimize::confirm
