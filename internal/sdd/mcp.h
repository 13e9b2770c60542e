// What a coding agent's harness needs beyond the station commands: this program registered as
// an MCP server in the project's MCP file (without disturbing other servers, and without
// switching the file to the other harness family's shape), the Copilot instructions file, and
// the agent-neutral AGENTS.md.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/sdd/agents.h"

namespace vexa::sdd {

// The name this program is registered under.
inline constexpr std::string_view kMCPServerName = "vexa";

// Writes or updates the registration in the profile's MCP file; nothing for a profile without
// one. A file of the other shape is refused and left as it was.
Result<void> WriteMCPConfig(const std::string& project, const Agent& agent);
// Whether the registration is present (true for a profile without a project MCP file).
bool MCPConfigInstalled(const std::string& project, const Agent& agent);
// Writes `.github/copilot-instructions.md` naming the installed prompt files.
Result<void> WriteCopilotInstructions(const std::string& project, const Agent& agent);
// Downloads AGENTS.md unless the project has one (or `force`); true when it was written.
Result<bool> WriteNeutralAgentsMD(const std::string& project, bool force);

// JSON with comments and trailing commas, as harnesses accept it, made plain JSON.
std::string stripJSONC(std::string_view text);

}  // namespace vexa::sdd
