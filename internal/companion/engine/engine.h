// Claude Code as the agent of a console run: the settings file a run is started with, made of
// the user's own settings and the project's run rules.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/companion/usersettings/usersettings.h"
#include "internal/runrules/runrules.h"

namespace vexa::companion::engine {

struct ClaudeCode {
  // Writes the run settings file and gives its path. The run rules become deny rules, in
  // order: Read(pattern) and Edit(pattern) for each file pattern, Bash(command:*) for each
  // command, and the MCP tool of this program for each tool; they follow the user's own deny
  // and ask rules.
  Result<std::string> Settings(const usersettings::Settings& user, const runrules::Rules& rules) const;
};

}  // namespace vexa::companion::engine
