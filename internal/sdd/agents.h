// The coding-agent harnesses the workspace setup knows: where each expects its command files
// and its MCP configuration, which guidance files it gets, how its presence in a project is
// recognised and how it is started. Also the reading of the `--agent` value, the detection of
// a project's harness from marker files, and the agent recorded in the project.
//
// The table is constant and walked top to bottom: detection, help listings and alias matching
// all depend on its order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sdd {

// The canonical name of a profile; "" is the neutral profile.
using Agent = std::string;

enum class MCPShape {
  MCPShapeNone = 0,         // no project MCP file
  MCPShapeMCPServers = 1,   // top-level "mcpServers"
  MCPShapeVSCodeServers = 2,  // top-level "servers"
};

enum class AssistantDownload {
  AssistantNone = 0,      // the setup writes the neutral AGENTS.md itself
  AssistantClaude = 1,    // CLAUDE.md and AGENTS.md are downloaded
  AssistantAgentsMD = 2,  // AGENTS.md is downloaded
};

enum class ProfileCategory {
  CategoryNeutral = 0,
  CategoryVerified = 1,
  CategoryAgentsMDNative = 2,
  CategoryAgentsMDAlias = 3,
};

struct AgentProfile {
  std::string_view Agent;
  std::span<const std::string_view> Aliases;  // the first is the name shown in help listings
  std::string_view CommandsSubdir;
  std::string_view CommandsPrefix;
  std::string_view CommandsSuffix;
  bool UsesAgySkillsLayout = false;
  std::string_view CommandsLabel;
  std::string_view CommandsNoun;
  std::string_view MCPRelPath;
  sdd::MCPShape MCPShape = sdd::MCPShape::MCPShapeNone;
  bool MCPGitignoreException = false;
  std::string_view MCPHint;
  std::string_view MCPSummarySuffix;
  sdd::AssistantDownload AssistantDownload = sdd::AssistantDownload::AssistantNone;
  bool WritesCopilotInstructions = false;
  std::span<const std::string_view> DetectMarkers;
  std::string_view LaunchCommand;
  bool NeedsVSCodeMCPSetupHint = false;
  sdd::ProfileCategory Category = sdd::ProfileCategory::CategoryNeutral;
};

// Every profile, in table order.
std::span<const AgentProfile> AgentProfiles();

// Harnesses accepted but not verified yet; they get the agent-neutral files.
std::span<const std::string_view> PendingAgents();

// The profile of `agent`, or null for a name that is not a profile (aliases are not names).
const AgentProfile* LookupProfile(std::string_view agent);

struct ParsedAgent {
  Agent agent;
  std::vector<std::string> notes;  // printed as warnings; never more than one
};
// Reads an `--agent` value. Never fails: a name it does not know gives the neutral profile and
// a note saying so.
ParsedAgent ParseAgent(std::string_view value);

struct Detection {
  Agent agent;
  std::vector<std::string> markers;  // as written in the table, in table order
};
// The harness a project uses, judged by its marker files; the neutral profile when none or
// more than one harness is found.
Detection DetectAgent(const std::string& project);

// One line explaining a detection ("" when there is nothing to explain). `verb` is a past
// participle such as "installed" or "refreshed".
std::string DescribeDetection(std::string_view agent, const std::vector<std::string>& markers,
                              std::string_view verb);

// The heading profiles of a category are listed under; "" for the neutral category.
std::string_view Heading(ProfileCategory category);
// The first alias of every profile of the category, in table order.
std::vector<std::string_view> ProfileNamesByCategory(ProfileCategory category);

// The note telling the user how to register the MCP server by hand ("" when none).
std::string_view ManualMCPRegistrationNote(std::string_view agent);
// True when the profile writes no project MCP file and prints its note instead.
bool SkipsProjectMCPConfig(std::string_view agent);
// True when the setup writes the neutral AGENTS.md itself.
bool InstallsAgentsMDDirectly(std::string_view agent);

// Records the agent chosen at setup in `.vexa/init-agent`; failures are ignored, as the record
// only spares a later refresh the question.
void SaveInitAgent(const std::string& project, std::string_view agent);
// The recorded agent, or nothing when none is recorded ("" is the neutral profile, recorded).
std::optional<Agent> ReadInitAgent(const std::string& project);

}  // namespace vexa::sdd
