// Environment variables read as switches, and the switch that turns every prompt off.
#pragma once

#include <string_view>

#include "internal/base/result.h"

namespace vexa::command {

// The variable is unset or empty.
inline constexpr ErrorId kErrEnvVarEmpty{"getenv: environment variable empty"};

// The variable read as a boolean: 1, t, T, TRUE, true, True and their false counterparts.
// Unset or empty gives kErrEnvVarEmpty; any other text a parse error; both with false.
Result<bool> GetenvBool(std::string_view name);

// The --disable-prompt flag; bound by the root command. Prompts are reached from code that
// has no handle on the command that runs, so the switch is process-wide.
extern bool DisablePrompt;

// True when prompts are off: --disable-prompt, or VEXA_DISABLE_PROMPTS reading as true.
// Commands that must decide for themselves (skip a question, use a default, refuse) ask this.
bool PromptsDisabled();

}  // namespace vexa::command
