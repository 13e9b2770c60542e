// What `specify init` prints at its end: what it installed, how to start the agent and how
// the flow goes on from there.
#include <ostream>
#include <string>

#include "internal/base/format.h"
#include "internal/sdd/agents.h"
#include "internal/specifycmd/init.h"

namespace vexa::specifycmd {
namespace init_summary_impl {

// The line of the MCP file, or of the hint printed in its place; "" for neither.
std::string MCPLine(const sdd::AgentProfile& p) {
  if (!p.MCPRelPath.empty()) return Sprintf("    - MCP server config (%s%s)\n", p.MCPRelPath, p.MCPSummarySuffix);
  if (p.MCPHint.empty()) return "";
  std::string_view hint = p.MCPHint;
  if (hint.starts_with("note: ")) hint.remove_prefix(6);
  if (hint.ends_with(".")) hint.remove_suffix(1);
  return Sprintf("    - MCP server config: %s (not written)\n", hint);
}

void printInstalledResources(std::ostream& out, const SummaryFacts& f) {
  out << "    - Vexa AI context (vexa-context/)\n";
  out << "    - Vexa SDK constitution (.vexa/constitution/vexa-sdk-constitution.md)\n";
  if (f.additionalConstitution) out << "    - Additional constitution (.vexa/constitution/additional-constitution.md)\n";
  out << "    - SDD templates (.vexa/templates/)\n";
  const sdd::AgentProfile* p = sdd::LookupProfile(f.agent);
  if (p == nullptr) return;
  out << MCPLine(*p);
  if (p->AssistantDownload == sdd::AssistantDownload::AssistantClaude) {
    out << "    - CLAUDE.md and AGENTS.md\n";
  } else {
    out << (f.agentsMDKept ? "    - AGENTS.md (existing, kept)\n" : "    - AGENTS.md\n");
  }
  if (p->WritesCopilotInstructions) out << "    - Copilot custom instructions (.github/copilot-instructions.md)\n";
  if (!p->CommandsSubdir.empty()) {
    if (!f.skipCommands) {
      out << Sprintf("    - %s (%s/)\n", p->CommandsLabel, p->CommandsSubdir);
    } else {
      std::string noun(p->CommandsNoun);
      if (!noun.empty() && noun[0] >= 'a' && noun[0] <= 'z') noun[0] = static_cast<char>(noun[0] - 'a' + 'A');
      out << Sprintf("    - %s skipped (provided by plugin)\n", noun);
    }
  }
}

void printVSCodeMCPSetup(std::ostream& out) {
  out << "\n"
         "  VS Code MCP setup:\n"
         "    1. Open VS Code Settings (Cmd+, / Ctrl+,)\n"
         "    2. Search for 'chat.mcp.access' and ensure it is set to 'allowed'\n"
         "    3. Reload the window (Cmd+Shift+P \u2192 'Developer: Reload Window')\n"
         "    4. The 'vexa' MCP server should appear under MCP Servers in the sidebar\n"
         "\n"
         "  Note: In GitHub Enterprise/Business environments, MCP may be disabled\n"
         "  by your organization administrator. If 'chat.mcp.access' shows\n"
         "  'Managed by organization', contact your admin to enable\n"
         "  'MCP servers in Copilot' under AI Controls in the GitHub admin settings.\n";
}

void printAgentLaunchCommand(std::ostream& out, const SummaryFacts& f) {
  const sdd::AgentProfile* p = sdd::LookupProfile(f.agent);
  if (p == nullptr || p->LaunchCommand.empty()) {
    out << "    # Open your preferred AI coding agent\n";
    return;
  }
  out << Sprintf("    %s\n", p->LaunchCommand);
  if (p->NeedsVSCodeMCPSetupHint) printVSCodeMCPSetup(out);
}

void printWorkflowHelp(std::ostream& out, const SummaryFacts& f) {
  out << "\n  Workflow:\n";
  const sdd::AgentProfile* p = sdd::LookupProfile(f.agent);
  if (p != nullptr && (!p->CommandsSubdir.empty() || p->UsesAgySkillsLayout)) {
    // Skipped commands come from the plugin, under its own namespace.
    const std::string prefix = f.skipCommands ? "/vexa:" : "/" + std::string(p->CommandsPrefix);
    out << Sprintf("    %sspecify   Design your feature (spec \u2192 plan \u2192 tasks)\n", prefix);
    out << Sprintf("    %sbuild     Build, test, and run locally (no account needed)\n", prefix);
    out << Sprintf("    %sdeploy    Deploy to Vexa cloud (requires 'vexa' login\n", prefix);
    out << "                   and a container registry for Docker images)\n";
    return;
  }
  out << "    Use the Vexa MCP tools your agent exposes:\n"
         "      vexa_sdd_constitution   Read the Vexa SDK constitution\n"
         "      vexa_sdd_list_specs     List feature specs under specs/\n"
         "      vexa_sdd_create_spec    Create a new numbered feature spec\n"
         "      vexa_sdd_get_template   Fetch an SDD template by name (the tool lists every name)\n"
         "      vexa_refresh            Refresh all Vexa SDK resources\n"
         "    See AGENTS.md for the full spec \u2192 plan \u2192 build \u2192 deploy flow.\n";
}

}  // namespace init_summary_impl

void printSddSummary(std::ostream& out, const std::string& folder, const SummaryFacts& facts) {
  using namespace init_summary_impl;  // NOLINT: the summary reads as the list of its parts
  out << "\nProject initialized successfully!\n\n";
  out << Sprintf("  Project directory: ./%s\n", folder);
  out << "\n  Installed:\n";
  printInstalledResources(out, facts);
  out << "\n  Next steps:\n";
  out << Sprintf("    cd %s\n", folder);
  printAgentLaunchCommand(out, facts);
  printWorkflowHelp(out, facts);
}

void printSddInPlaceSummary(std::ostream& out, bool cloned, const SummaryFacts& facts) {
  using namespace init_summary_impl;  // NOLINT
  out << "\n"
      << (cloned ? "Project initialized in current directory." : "SDD resources installed in current directory.")
      << "\n\n  Installed:\n";
  if (cloned) out << "    - Vexa sample project (pom.xml, src/)\n";
  printInstalledResources(out, facts);
  out << "\n  Next steps:\n";
  printAgentLaunchCommand(out, facts);
  printWorkflowHelp(out, facts);
}

}  // namespace vexa::specifycmd
