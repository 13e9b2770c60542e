// The command-line bridge: platform tools run this program as a child, as a person would in a
// terminal, and hand what it printed back to the agent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/mcp/mcp.h"

namespace vexa::mcp {

// Output kept from one child; more is read and dropped.
inline constexpr size_t kMaxChildOutput = size_t{16} << 20;

// Runs `vexa` (found on PATH) with `args` and "--disable-prompt", in the server's working
// folder and with serverEnv of the server's environment; `input` (when given) is its standard
// input, otherwise it reads nothing. Both outputs are kept in the order written and trimmed.
// A failed start or a non-zero exit is an error result (the output, else the failure); a
// success without output is "{}". The child's group is ended when the call is cancelled.
// Never fails at the protocol level.
Result<ToolResult> ExecVexa(const CallContext& call, std::vector<std::string> args,
                            const std::optional<std::string>& input = std::nullopt);

// The environment without VEXA_CONSOLE_STARTED (names compared without letter case).
std::vector<std::string> ChildEnv(const std::vector<std::string>& env);
// ChildEnv, and without VEXA_RUN_ID as well.
std::vector<std::string> ServerEnv(const std::vector<std::string>& env);
// This process's environment as "NAME=value" entries.
std::vector<std::string> ProcessEnv();

}  // namespace vexa::mcp
