// Runs on Agent Client Protocol agents: the prompt read from the product's command file, the
// product's MCP server handed to the agent, the readers of the agent's session/new answer, and
// the cache of the marketplace's commands used when the product's plugin is not installed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/acp/acp.h"
#include "internal/base/result.h"
#include "internal/companion/skills/contract.h"
#include "internal/sdd/instructions.h"

namespace vexa::companion::skills {

// The largest command file read.
inline constexpr size_t kMaxCommandBytes = 1048576;

// The prompt of an ACP run: what it runs and for whom, then the command's text with the
// request in place of "$ARGUMENTS".
Result<std::string> commandPrompt(const SessionInput& in);
// The product's MCP server as the agent is to start it, from the server entry (raw JSON) and
// the run's environment, of which only the console's run variables are taken.
Result<std::vector<acp::MCPServer>> mcpServers(const std::string& server, const std::vector<std::string>& env);

// Readers of the raw session/new answer; an answer that does not decode offers nothing.
bool offersOption(std::string_view answer, const std::string& id);
// The model option's id, and (when there is none) whether the answer holds "models" at all.
std::pair<std::string, bool> modelChoice(std::string_view answer);
std::string currentModel(std::string_view answer);

// The marketplace command cache. `option` is the configured cache folder (empty for the
// default under VEXA_LOCAL_DIR or the home folder).
Result<std::string> pluginCache(const std::string& option);
// The folder of the commit named in the cache's "current", or empty when there is none.
std::string currentCommands(const std::string& cache);
// Stores the bundle's commands under its commit and makes it current; gives its folder.
Result<std::string> storeCommands(const std::string& cache, const sdd::MarketplaceBundle& bundle);

// Whether `name` may name a command: a lower-case letter, then lower-case letters, digits and
// hyphens. Only such names become file names, so a name can never lead out of a folder.
bool commandName(std::string_view name);

// Writes a new owner-only file (0600), never through a link and never over an existing file.
Result<void> writeNew(const std::string& path, std::string_view content);

// How long cached commands are used before the marketplace is asked again.
inline constexpr std::chrono::hours kCommandsFresh{24};

}  // namespace vexa::companion::skills
