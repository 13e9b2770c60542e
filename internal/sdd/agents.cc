// The profile table of the coding-agent harnesses, the `--agent` reading, detection from
// marker files and the agent recorded in the project.
#include "internal/sdd/agents.h"

#include <sys/stat.h>

#include <array>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::sdd {

namespace agents_impl {

using SV = std::string_view;

constexpr std::array<SV, 1> kNeutralAliases{"neutral"};
constexpr std::array<SV, 3> kClaudeAliases{"claude-code", "claude", "claudecode"};
constexpr std::array<SV, 1> kCursorAliases{"cursor"};
constexpr std::array<SV, 2> kVSCodeCopilotAliases{"vscode-copilot", "copilot"};
constexpr std::array<SV, 1> kGenericAliases{"generic"};
constexpr std::array<SV, 2> kAgyAliases{"agy", "antigravity"};
constexpr std::array<SV, 2> kRooAliases{"roo", "roo-code"};
constexpr std::array<SV, 1> kTraeAliases{"trae"};
constexpr std::array<SV, 2> kVSCopilotAliases{"vs-copilot", "visual-studio-copilot"};
constexpr std::array<SV, 2> kFactoryAliases{"factory", "factory-droid"};
constexpr std::array<SV, 1> kDevinAliases{"devin"};
constexpr std::array<SV, 1> kJunieAliases{"junie"};
constexpr std::array<SV, 1> kWarpAliases{"warp"};
constexpr std::array<SV, 1> kJulesAliases{"jules"};
constexpr std::array<SV, 1> kZedAliases{"zed"};
constexpr std::array<SV, 1> kCopilotAgentAliases{"copilot-agent"};
constexpr std::array<SV, 2> kCodexAliases{"codex", "openai-codex"};

constexpr std::array<SV, 1> kClaudeMarkers{".claude"};
constexpr std::array<SV, 1> kCursorMarkers{".cursor"};
constexpr std::array<SV, 1> kVSCodeMarkers{".vscode/mcp.json"};
constexpr std::array<SV, 1> kRooMarkers{".roo"};
constexpr std::array<SV, 1> kTraeMarkers{".trae"};
constexpr std::array<SV, 1> kFactoryMarkers{".factory"};
constexpr std::array<SV, 1> kDevinMarkers{".devin"};
constexpr std::array<SV, 1> kJunieMarkers{".junie"};

constexpr std::array<SV, 6> kPendingAgents{"kilo", "cline", "replit", "jetbrains-copilot", "xcode-copilot",
                                           "nvim-copilot"};

constexpr auto kNone = MCPShape::MCPShapeNone;
constexpr auto kServers = MCPShape::MCPShapeMCPServers;
constexpr auto kVSCode = MCPShape::MCPShapeVSCodeServers;
constexpr auto kOwnAgentsMD = AssistantDownload::AssistantNone;
constexpr auto kClaude = AssistantDownload::AssistantClaude;
constexpr auto kAgentsMD = AssistantDownload::AssistantAgentsMD;

// Builds one row; the fields in the order of the struct.
constexpr AgentProfile Row(SV agent, std::span<const SV> aliases, SV subdir, SV prefix, SV suffix, bool skills,
                           SV label, SV noun, SV mcp, MCPShape shape, bool gitignore, SV hint, SV summary,
                           AssistantDownload assistant, bool copilot, std::span<const SV> markers, SV launch,
                           bool vscode_hint, ProfileCategory category) {
  AgentProfile p;
  p.Agent = agent;
  p.Aliases = aliases;
  p.CommandsSubdir = subdir;
  p.CommandsPrefix = prefix;
  p.CommandsSuffix = suffix;
  p.UsesAgySkillsLayout = skills;
  p.CommandsLabel = label;
  p.CommandsNoun = noun;
  p.MCPRelPath = mcp;
  p.MCPShape = shape;
  p.MCPGitignoreException = gitignore;
  p.MCPHint = hint;
  p.MCPSummarySuffix = summary;
  p.AssistantDownload = assistant;
  p.WritesCopilotInstructions = copilot;
  p.DetectMarkers = markers;
  p.LaunchCommand = launch;
  p.NeedsVSCodeMCPSetupHint = vscode_hint;
  p.Category = category;
  return p;
}

constexpr auto kNeutral = ProfileCategory::CategoryNeutral;
constexpr auto kVerified = ProfileCategory::CategoryVerified;
constexpr auto kNative = ProfileCategory::CategoryAgentsMDNative;
constexpr auto kAlias = ProfileCategory::CategoryAgentsMDAlias;
constexpr std::span<const SV> kNoMarkers;

const std::array<AgentProfile, 17>& Table() {
  static const std::array<AgentProfile, 17> table{
      Row("", kNeutralAliases, "", "", "", false, "", "", ".mcp.json", kServers, false, "", "", kOwnAgentsMD,
          false, kNoMarkers, "", false, kNeutral),
      Row("claude-code", kClaudeAliases, ".claude/commands", "vexa.", ".md", false, "Claude Code slash commands",
          "slash commands", ".mcp.json", kServers, false, "", "", kClaude, false, kClaudeMarkers, "claude", false,
          kVerified),
      Row("cursor", kCursorAliases, ".cursor/rules", "vexa-", ".md", false, "Cursor rules", "rules", ".mcp.json",
          kServers, false, "", "", kAgentsMD, false, kCursorMarkers, "cursor .", false, kVerified),
      Row("vscode-copilot", kVSCodeCopilotAliases, ".github/prompts", "vexa-", ".prompt.md", false,
          "Copilot prompt files", "prompt files", ".vscode/mcp.json", kVSCode, true, "", "", kAgentsMD, true,
          kVSCodeMarkers, "code .", true, kVerified),
      Row("generic", kGenericAliases, "", "", "", false, "", "", ".mcp.json", kServers, false, "", "",
          kOwnAgentsMD, false, kNoMarkers, "", false, kNative),
      Row("agy", kAgyAliases, ".agents/skills", "vexa-", "", true, "Agy skills", "skills",
          ".agents/mcp_config.json", kServers, true, "", "", kAgentsMD, false, kNoMarkers, "agy", false,
          kVerified),
      Row("roo", kRooAliases, ".roo/rules", "vexa-", ".md", false, "Roo rules", "rules", ".roo/mcp.json",
          kServers, true, "", "", kAgentsMD, false, kRooMarkers, "", false, kVerified),
      Row("trae", kTraeAliases, ".trae/rules", "vexa-", ".md", false, "Trae rules", "rules", ".trae/mcp.json",
          kServers, true, "", "", kAgentsMD, false, kTraeMarkers, "", false, kVerified),
      Row("vs-copilot", kVSCopilotAliases, ".github/prompts", "vexa-", ".prompt.md", false,
          "Copilot prompt files", "prompt files", ".mcp.json", kVSCode, false, "",
          " \u2014 VS Code servers shape", kAgentsMD, true, kNoMarkers, "", true, kVerified),
      Row("factory", kFactoryAliases, "", "", "", false, "", "", ".factory/mcp.json", kServers, true, "", "",
          kOwnAgentsMD, false, kFactoryMarkers, "", false, kNative),
      Row("devin", kDevinAliases, "", "", "", false, "", "", ".devin/mcp_config.json", kServers, true, "", "",
          kOwnAgentsMD, false, kDevinMarkers, "", false, kNative),
      Row("junie", kJunieAliases, "", "", "", false, "", "", ".junie/mcp/mcp.json", kServers, true, "", "",
          kOwnAgentsMD, false, kJunieMarkers, "", false, kNative),
      Row("warp", kWarpAliases, "", "", "", false, "", "", "", kNone, false,
          "note: Warp reads MCP configuration from Settings \u2192 MCP; add Vexa manually there.", "",
          kOwnAgentsMD, false, kNoMarkers, "", false, kAlias),
      Row("jules", kJulesAliases, "", "", "", false, "", "", "", kNone, false,
          "note: Google Jules configures MCP via its workspace settings; add Vexa manually there.", "",
          kOwnAgentsMD, false, kNoMarkers, "", false, kAlias),
      Row("zed", kZedAliases, "", "", "", false, "", "", "", kNone, false,
          "note: Zed reads MCP from .zed/settings.json under \"context_servers\"; add the Vexa entry manually.",
          "", kOwnAgentsMD, false, kNoMarkers, "", false, kAlias),
      Row("copilot-agent", kCopilotAgentAliases, "", "", "", false, "", "", "", kNone, false,
          "note: GitHub Copilot coding agent configures MCP in your repository/org settings on github.com; "
          "add the Vexa MCP server there.",
          "", kOwnAgentsMD, false, kNoMarkers, "", false, kAlias),
      Row("codex", kCodexAliases, "", "", "", false, "", "", "", kNone, false,
          "note: register the Vexa MCP server with `codex mcp add vexa -- vexa mcp serve`, or add an "
          "[mcp_servers.vexa] section to ~/.codex/config.toml (or, for trusted projects, .codex/config.toml).",
          "", kOwnAgentsMD, false, kNoMarkers, "", false, kAlias),
  };
  return table;
}

// Any kind of entry counts: a marker may be a folder or a plain file.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string InitAgentPath(const std::string& project) { return project + "/.vexa/init-agent"; }

}  // namespace agents_impl

std::span<const AgentProfile> AgentProfiles() { return agents_impl::Table(); }

std::span<const std::string_view> PendingAgents() { return agents_impl::kPendingAgents; }

const AgentProfile* LookupProfile(std::string_view agent) {
  for (const AgentProfile& p : AgentProfiles()) {
    if (p.Agent == agent) return &p;
  }
  return nullptr;
}

ParsedAgent ParseAgent(std::string_view value) {
  std::string v = text::ToLowerUnicode(text::TrimSpace(value));
  ParsedAgent out;
  if (v.empty()) return out;
  for (const AgentProfile& p : AgentProfiles()) {
    for (std::string_view alias : p.Aliases) {
      if (alias == v) {
        out.agent = std::string(p.Agent);
        return out;
      }
    }
  }
  for (std::string_view pending : PendingAgents()) {
    if (text::EqualFold(pending, v)) {
      out.notes.push_back(Sprintf(
          "--agent %q is scaffolded but not yet verified; installing agent-neutral files (AGENTS.md, .mcp.json). "
          "Contribute the harness's rules-file and MCP-config paths to complete this profile.",
          v));
      return out;
    }
  }
  out.notes.push_back(Sprintf("unknown --agent %q; installing agent-neutral files", v));
  return out;
}

Detection DetectAgent(const std::string& project) {
  std::vector<const AgentProfile*> hits;
  Detection out;
  for (const AgentProfile& p : AgentProfiles()) {
    for (std::string_view marker : p.DetectMarkers) {
      if (agents_impl::Exists(project + "/" + std::string(marker))) {
        hits.push_back(&p);
        out.markers.emplace_back(marker);
        break;
      }
    }
  }
  if (hits.size() == 1) out.agent = std::string(hits[0]->Agent);
  return out;
}

std::string DescribeDetection(std::string_view agent, const std::vector<std::string>& markers,
                              std::string_view verb) {
  if (!agent.empty()) {
    if (markers.empty()) return {};
    return Sprintf("no agent specified; detected %s and %s the %s profile", markers[0], verb, agent);
  }
  if (markers.size() < 2) return {};
  std::string joined;
  for (const auto& m : markers) {
    if (!joined.empty()) joined += ", ";
    joined += m;
  }
  return Sprintf("no agent specified; multiple harness markers found (%s); %s the neutral profile", joined, verb);
}

std::string_view Heading(ProfileCategory category) {
  switch (category) {
    case ProfileCategory::CategoryVerified: return "Verified profiles";
    case ProfileCategory::CategoryAgentsMDNative: return "AGENTS.md-native (writes a project MCP file)";
    case ProfileCategory::CategoryAgentsMDAlias:
      return "AGENTS.md-native aliases (MCP registered outside the workspace \u2014 CLI prints the "
             "vendor-specific hint)";
    default: return {};
  }
}

std::vector<std::string_view> ProfileNamesByCategory(ProfileCategory category) {
  std::vector<std::string_view> names;
  for (const AgentProfile& p : AgentProfiles()) {
    if (p.Category == category && !p.Aliases.empty()) names.push_back(p.Aliases[0]);
  }
  return names;
}

std::string_view ManualMCPRegistrationNote(std::string_view agent) {
  const AgentProfile* p = LookupProfile(agent);
  return p == nullptr ? std::string_view() : p->MCPHint;
}

bool SkipsProjectMCPConfig(std::string_view agent) {
  const AgentProfile* p = LookupProfile(agent);
  return p != nullptr && p->MCPRelPath.empty();
}

bool InstallsAgentsMDDirectly(std::string_view agent) {
  const AgentProfile* p = LookupProfile(agent);
  return p != nullptr && p->AssistantDownload == AssistantDownload::AssistantNone;
}

void SaveInitAgent(const std::string& project, std::string_view agent) {
  // Replaced whole, so that a link planted at the path is replaced rather than written through.
  (void)fsutil::WriteAtomic(agents_impl::InitAgentPath(project), std::string(agent) + "\n", 0644);
}

std::optional<Agent> ReadInitAgent(const std::string& project) {
  auto text = fsutil::ReadFile(agents_impl::InitAgentPath(project));
  if (!text.ok()) return std::nullopt;
  return std::string(text::TrimSpace(*text));
}

}  // namespace vexa::sdd
