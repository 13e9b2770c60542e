// The profile table, the `--agent` reading, detection from marker files and the recorded
// agent.
#include "internal/sdd/agents.h"

#include <filesystem>

#include "internal/sdd/tests/workspace_fixture.h"

namespace vexa::sdd {
namespace {

using workspace_test::Scratch;

TEST(ParseAgent, GivesTheProfileOrTheNeutralOneWithANote) {
  struct Case {
    std::string in;
    std::string agent;
    std::vector<std::string> notes;
  } cases[] = {
      {"  Claude ", "claude-code", {}},
      {"claudecode", "claude-code", {}},
      {"CLAUDE", "claude-code", {}},
      {"copilot", "vscode-copilot", {}},
      {"openai-codex", "codex", {}},
      {"neutral", "", {}},
      {"", "", {}},
      {"  ", "", {}},
      {"Cline",
       "",
       {"--agent \"cline\" is scaffolded but not yet verified; installing agent-neutral files (AGENTS.md, "
        ".mcp.json). Contribute the harness's rules-file and MCP-config paths to complete this profile."}},
      {" Mystery\t", "", {"unknown --agent \"mystery\"; installing agent-neutral files"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ParsedAgent got = ParseAgent(c.in);
    EXPECT_EQ(got.agent, c.agent);
    EXPECT_EQ(got.notes, c.notes);
  }
}

class Detect : public Scratch {};

TEST_F(Detect, MarkersGiveTheHarnessOnlyWhenThereIsOne) {
  struct Case {
    std::string name;
    std::vector<std::string> files;    // created as plain files
    std::vector<std::string> folders;  // created as folders
    std::string agent;
    std::vector<std::string> markers;
    std::string described;
  } cases[] = {
      {"nothing", {}, {}, "", {}, ""},
      {"claude folder", {}, {".claude"}, "claude-code", {".claude"},
       "no agent specified; detected .claude and installed the claude-code profile"},
      {"claude as a plain file", {".claude"}, {}, "claude-code", {".claude"},
       "no agent specified; detected .claude and installed the claude-code profile"},
      {"vscode mcp file", {".vscode/mcp.json"}, {}, "vscode-copilot", {".vscode/mcp.json"},
       "no agent specified; detected .vscode/mcp.json and installed the vscode-copilot profile"},
      {"vscode folder alone", {}, {".vscode"}, "", {}, ""},
      {"two harnesses", {}, {".cursor", ".claude"}, "", {".claude", ".cursor"},
       "no agent specified; multiple harness markers found (.claude, .cursor); installed the neutral profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = project + "/" + std::to_string(&c - cases);
    for (const auto& f : c.folders) std::filesystem::create_directories(dir + "/" + f);
    for (const auto& f : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + f).parent_path());
      std::ofstream(dir + "/" + f) << "{}";
    }
    Detection got = DetectAgent(dir);
    EXPECT_EQ(got.agent, c.agent);
    EXPECT_EQ(got.markers, c.markers);
    EXPECT_EQ(DescribeDetection(got.agent, got.markers, "installed"), c.described);
  }
}

TEST(DescribeDetection, TakesTheCallersVerb) {
  EXPECT_EQ(DescribeDetection("cursor", {".cursor"}, "refreshed"),
            "no agent specified; detected .cursor and refreshed the cursor profile");
  EXPECT_EQ(DescribeDetection("cursor", {}, "refreshed"), "");
  EXPECT_EQ(DescribeDetection("", {".roo"}, "refreshed"), "");
}

TEST(Profiles, CategoriesListTheFirstAliasInTableOrder) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(ProfileNamesByCategory(ProfileCategory::CategoryVerified),
            (V{"claude-code", "cursor", "vscode-copilot", "agy", "roo", "trae", "vs-copilot"}));
  EXPECT_EQ(ProfileNamesByCategory(ProfileCategory::CategoryAgentsMDNative), (V{"generic", "factory", "devin", "junie"}));
  EXPECT_EQ(ProfileNamesByCategory(ProfileCategory::CategoryAgentsMDAlias),
            (V{"warp", "jules", "zed", "copilot-agent", "codex"}));
  EXPECT_EQ(ProfileNamesByCategory(ProfileCategory::CategoryNeutral), (V{"neutral"}));
  EXPECT_EQ(Heading(ProfileCategory::CategoryVerified), "Verified profiles");
  EXPECT_EQ(Heading(ProfileCategory::CategoryAgentsMDNative), "AGENTS.md-native (writes a project MCP file)");
  EXPECT_EQ(Heading(ProfileCategory::CategoryAgentsMDAlias),
            "AGENTS.md-native aliases (MCP registered outside the workspace \u2014 CLI prints the vendor-specific "
            "hint)");
  EXPECT_EQ(Heading(ProfileCategory::CategoryNeutral), "");
  EXPECT_EQ(AgentProfiles().size(), 17u);
  EXPECT_EQ(PendingAgents().size(), 6u);
}

TEST(Profiles, LookupIsByNameNotByAlias) {
  const AgentProfile* neutral = LookupProfile("");
  ASSERT_NE(neutral, nullptr);
  EXPECT_EQ(neutral->MCPRelPath, ".mcp.json");
  EXPECT_EQ(LookupProfile("neutral"), nullptr);
  EXPECT_EQ(LookupProfile("claude"), nullptr);
  const AgentProfile* claude = LookupProfile("claude-code");
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->LaunchCommand, "claude");
  EXPECT_EQ(claude->CommandsPrefix, "vexa.");
  const AgentProfile* vs = LookupProfile("vs-copilot");
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->MCPShape, MCPShape::MCPShapeVSCodeServers);
  EXPECT_EQ(vs->MCPSummarySuffix, " \u2014 VS Code servers shape");
}

TEST(Profiles, MCPAndAgentsMDQuestions) {
  struct Case {
    std::string agent;
    bool skips_mcp;
    bool own_agents_md;
    std::string note;
  } cases[] = {
      {"", false, true, ""},
      {"claude-code", false, false, ""},
      {"junie", false, true, ""},
      {"warp", true, true, "note: Warp reads MCP configuration from Settings \u2192 MCP; add Vexa manually there."},
      {"zed", true, true,
       "note: Zed reads MCP from .zed/settings.json under \"context_servers\"; add the Vexa entry manually."},
      {"codex", true, true,
       "note: register the Vexa MCP server with `codex mcp add vexa -- vexa mcp serve`, or add an "
       "[mcp_servers.vexa] section to ~/.codex/config.toml (or, for trusted projects, .codex/config.toml)."},
      {"no-such", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(SkipsProjectMCPConfig(c.agent), c.skips_mcp);
    EXPECT_EQ(InstallsAgentsMDDirectly(c.agent), c.own_agents_md);
    EXPECT_EQ(ManualMCPRegistrationNote(c.agent), c.note);
  }
}

class InitAgent : public Scratch {};

TEST_F(InitAgent, RecordedAndReadBack) {
  EXPECT_EQ(ReadInitAgent(project), std::nullopt);
  SaveInitAgent(project, "");
  EXPECT_EQ(Get(".vexa/init-agent"), "\n");
  EXPECT_EQ(ReadInitAgent(project), std::optional<Agent>(""));
  SaveInitAgent(project, "cursor");
  EXPECT_EQ(Get(".vexa/init-agent"), "cursor\n");
  EXPECT_EQ(ReadInitAgent(project), std::optional<Agent>("cursor"));
}

// A link planted where the record goes is replaced, never written through.
TEST_F(InitAgent, PlantedLinkIsReplaced) {
  std::ofstream(home + "/precious") << "keep";
  std::filesystem::create_directories(project + "/.vexa");
  std::filesystem::create_symlink(home + "/precious", project + "/.vexa/init-agent");
  SaveInitAgent(project, "roo");
  EXPECT_EQ(workspace_test::ReadText(home + "/precious"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(project + "/.vexa/init-agent"));
  EXPECT_EQ(Get(".vexa/init-agent"), "roo\n");
}

}  // namespace
}  // namespace vexa::sdd
