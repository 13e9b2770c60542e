// The MCP registration in both shapes, the git-ignore exceptions, the Copilot instructions and
// the neutral AGENTS.md.
#include "internal/sdd/mcp.h"

#include <sys/stat.h>

#include <filesystem>

#include "internal/sdd/instructions.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/tests/workspace_fixture.h"

namespace vexa::sdd {
namespace {

using MCP = workspace_test::Scratch;

constexpr const char* kClaudeOnly =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"vexa\": {\n"
    "      \"command\": \"vexa\",\n"
    "      \"args\": [\n"
    "        \"mcp\",\n"
    "        \"serve\"\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}\n";

TEST_F(MCP, NoFile_ClaudeGetsOnlyItsEntry) {
  ASSERT_TRUE(WriteMCPConfig(project, "claude-code").ok());
  EXPECT_EQ(Get(".mcp.json"), kClaudeOnly);
  EXPECT_TRUE(MCPConfigInstalled(project, "claude-code"));
}

TEST_F(MCP, CommentsTrailingCommaAndOtherServer_OtherKept_VexaAdded) {
  Put(".mcp.json",
      "// servers of this project\n"
      "{\n"
      "  /* the linter */\n"
      "  \"mcpServers\": {\n"
      "    \"lint\": {\"command\": \"lint-mcp\", \"args\": [\"--url\", \"http://x//y\", 1.5e3], \"html\": \"<b>\"},\n"
      "  },\n"
      "  \"zeta\": true,\n"
      "}\n");
  ASSERT_TRUE(WriteMCPConfig(project, "claude-code").ok());
  EXPECT_EQ(Get(".mcp.json"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"lint\": {\n"
            "      \"command\": \"lint-mcp\",\n"
            "      \"args\": [\n"
            "        \"--url\",\n"
            "        \"http://x//y\",\n"
            "        1.5e3\n"
            "      ],\n"
            "      \"html\": \"\\u003cb\\u003e\"\n"
            "    },\n"
            "    \"vexa\": {\n"
            "      \"command\": \"vexa\",\n"
            "      \"args\": [\n"
            "        \"mcp\",\n"
            "        \"serve\"\n"
            "      ]\n"
            "    }\n"
            "  },\n"
            "  \"zeta\": true\n"
            "}\n");
}

TEST_F(MCP, OtherShape_RefusedAndLeftAsItWas) {
  const std::string vscode = "{\"servers\": {\"x\": {}}}\n";
  Put(".mcp.json", vscode);
  auto r = WriteMCPConfig(project, "claude-code");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            ".mcp.json already uses the \"servers\" shape; refusing to overwrite with the \"mcpServers\" shape "
            "(pass --agent vs-copilot if this is a Visual Studio 2022 or VS Code Copilot project)");
  EXPECT_EQ(Get(".mcp.json"), vscode);

  Put(".mcp.json", "{\"mcpServers\": {}}");
  auto back = WriteMCPConfig(project, "vs-copilot");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().message(),
            ".mcp.json already uses the \"mcpServers\" shape; refusing to overwrite with the \"servers\" shape "
            "(pass --agent claude-code if this is a Claude Code / Cursor / Roo / Trae / Factory / Devin / Junie / "
            "Agy project)");
}

TEST_F(MCP, BothMembers_UpdatedUnderThisShape_NullMemberBecomesAnObject) {
  Put(".mcp.json", "{\"servers\": {\"x\": {}}, \"mcpServers\": null}");
  ASSERT_TRUE(WriteMCPConfig(project, "vs-copilot").ok());
  EXPECT_EQ(Get(".mcp.json"),
            "{\n"
            "  \"mcpServers\": null,\n"
            "  \"servers\": {\n"
            "    \"vexa\": {\n"
            "      \"type\": \"stdio\",\n"
            "      \"command\": \"vexa\",\n"
            "      \"args\": [\n"
            "        \"mcp\",\n"
            "        \"serve\"\n"
            "      ]\n"
            "    },\n"
            "    \"x\": {}\n"
            "  }\n"
            "}\n");
  ASSERT_TRUE(WriteMCPConfig(project, "claude-code").ok());
  EXPECT_NE(Get(".mcp.json").find("\"mcpServers\": {\n    \"vexa\": {"), std::string::npos);
}

TEST_F(MCP, BrokenOrUnreadableFile_IsAnError_FileKept) {
  Put(".mcp.json", "{\"mcpServers\": [}");
  auto broken = WriteMCPConfig(project, "claude-code");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("parsing existing .mcp.json: ")) << broken.error().message();
  EXPECT_EQ(Get(".mcp.json"), "{\"mcpServers\": [}");

  Put(".mcp.json", "{\"mcpServers\": [1]}");
  auto member = WriteMCPConfig(project, "claude-code");
  ASSERT_FALSE(member.ok());
  EXPECT_TRUE(member.error().message().starts_with("parsing mcpServers in .mcp.json: "));

  // A file that exists but cannot be read is not replaced: the servers in it would be lost.
  std::filesystem::remove(Path(".mcp.json"));
  std::filesystem::create_directories(Path(".mcp.json"));
  auto unreadable = WriteMCPConfig(project, "claude-code");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().message().starts_with("reading existing .mcp.json: "))
      << unreadable.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(Path(".mcp.json")));
}

TEST_F(MCP, Installed_PlainJsonOnly) {
  EXPECT_FALSE(MCPConfigInstalled(project, "claude-code"));
  EXPECT_TRUE(MCPConfigInstalled(project, "codex"));  // no project MCP file
  EXPECT_FALSE(MCPConfigInstalled(project, "nobody"));
  Put(".mcp.json", "// c\n{\"mcpServers\": {\"vexa\": {}}}");
  EXPECT_FALSE(MCPConfigInstalled(project, "claude-code"));
  Put(".mcp.json", "{\"mcpServers\": {\"vexa\": {}}}");
  EXPECT_TRUE(MCPConfigInstalled(project, "claude-code"));
  EXPECT_FALSE(MCPConfigInstalled(project, "vs-copilot"));
}

TEST_F(MCP, StripJSONC_Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\": \"x//y\", \"b\": \"/*z*/\"}", "{\"a\": \"x//y\", \"b\": \"/*z*/\"}"},
      {"{\"a\": \"q\\\"//\"} // tail\n", "{\"a\": \"q\\\"//\"} \n"},
      {"[1, 2 ,\n ]", "[1, 2 \n ]"},
      {"{\"a\": 1, /* c */ }", "{\"a\": 1,  }"},  // comments are not skipped when looking past a comma
      {"/* never closed", ""},
      {"[1,", "[1,"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripJSONC(in), want) << in;
}

TEST_F(MCP, Gitignore_ExceptionsAddedOnce_NeverCreated_LinkNotFollowed) {
  ASSERT_TRUE(WriteMCPConfig(project, "junie").ok());
  EXPECT_FALSE(Exists(".gitignore"));

  Put(".gitignore", "node_modules/");
  ASSERT_TRUE(WriteMCPConfig(project, "junie").ok());
  EXPECT_EQ(Get(".gitignore"),
            "node_modules/\n!.junie/\n.junie/*\n!.junie/mcp/\n.junie/mcp/*\n!.junie/mcp/mcp.json\n");
  ASSERT_TRUE(WriteMCPConfig(project, "junie").ok());
  EXPECT_EQ(Get(".gitignore"),
            "node_modules/\n!.junie/\n.junie/*\n!.junie/mcp/\n.junie/mcp/*\n!.junie/mcp/mcp.json\n");

  Put(".gitignore", "  !.vscode/  \n.vscode/*\n!.vscode/mcp.json\n");
  ASSERT_TRUE(WriteMCPConfig(project, "vscode-copilot").ok());
  EXPECT_EQ(Get(".gitignore"), "  !.vscode/  \n.vscode/*\n!.vscode/mcp.json\n");

  std::filesystem::remove(Path(".gitignore"));
  std::ofstream(home + "/elsewhere") << "x\n";
  std::filesystem::create_symlink(home + "/elsewhere", Path(".gitignore"));
  ASSERT_TRUE(WriteMCPConfig(project, "roo").ok());
  EXPECT_EQ(workspace_test::ReadText(home + "/elsewhere"), "x\n");
}

TEST_F(MCP, CopilotInstructions_ListTheInstalledPromptFiles) {
  ASSERT_TRUE(InstallResources(project, "vscode-copilot", true).ok());
  ASSERT_TRUE(WriteCopilotInstructions(project, "vscode-copilot").ok());
  const std::string empty_list =
      "# Vexa SDK Development\n\nThis project uses the Vexa SDK for building cloud-native services.\n\n"
      "## Resources\n\n"
      "- **AGENTS.md** \u2014 Vexa SDK development guidelines and conventions\n"
      "- **.vexa/constitution/** \u2014 Vexa SDK constitution and project conventions\n"
      "- **.vexa/templates/** \u2014 SDD (Spec-Driven Development) templates\n\n"
      "## Available Commands\n\nThe following prompt files are available for the SDD workflow:\n\n\n\n"
      "## MCP Server\n\n"
      "The Vexa MCP server provides tools for compiling, testing, running, and deploying\n"
      "Vexa services. Use the vexa_sdd_constitution tool to read the project constitution\n"
      "before starting implementation work.\n";
  EXPECT_EQ(Get(".github/copilot-instructions.md"), empty_list);
  ASSERT_TRUE(InstallResources(project, "vscode-copilot").ok());
  ASSERT_TRUE(WriteCopilotInstructions(project, "vscode-copilot").ok());
  EXPECT_NE(Get(".github/copilot-instructions.md")
                .find("workflow:\n\n- `/vexa-analyze`\n- `/vexa-build`\n"),
            std::string::npos);
}

TEST_F(MCP, NeutralAgentsMD_ExistingFileLeftAlone_NothingRecorded) {
  Put("AGENTS.md", "ours\n");
  auto r = WriteNeutralAgentsMD(project, false);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(Get("AGENTS.md"), "ours\n");
  EXPECT_FALSE(Exists(".vexa/download-metadata.json"));
}

}  // namespace
}  // namespace vexa::sdd
