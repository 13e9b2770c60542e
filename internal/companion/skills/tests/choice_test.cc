// Choosing the run engine from the ask settings, with the programs found on a fake search
// path, and the per-agent setup and environment.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "internal/companion/skills/choice.h"

namespace vexa::companion::skills {
namespace {

LookPathFn Found(std::set<std::string> programs) {
  return [programs](const std::string& p) -> Result<std::string> {
    if (programs.count(p) != 0) return "/bin/" + p;
    return Error("executable file not found in $PATH");
  };
}

profilesfile::AskSettings Ask(std::string engine) {
  profilesfile::AskSettings a;
  a.Engine = std::move(engine);
  a.Claude = "claude";
  return a;
}

std::string Chosen(const profilesfile::AskSettings& ask, const std::vector<std::string>& agent,
                   const LookPathFn& look) {
  auto e = chooseEngine(ask, agent, look);
  return e.ok() ? (*e)->name() : "error: " + e.error().message();
}

TEST(ChooseEngineTest, Table) {
  struct {
    std::string engine;
    std::vector<std::string> agent;
    std::set<std::string> found;
    std::string want;
  } cases[] = {
      {"", {}, {"claude"}, "claude-code"},
      {"", {}, {}, "error: Claude Code (claude) was not found on this machine"},
      {"claude-code", {"gemini", "--acp"}, {"claude", "gemini"}, "claude-code"},
      {"gemini", {}, {"gemini"}, "acp:gemini"},
      {"gemini", {}, {}, "error: Gemini CLI (gemini) was not found on this machine"},
      {"claude", {}, {}, "error: Claude Code was not found on this machine: neither its ACP adapter "
                         "claude-agent-acp nor claude is installed"},
      {"claude", {}, {"claude", "npx"}, "acp:claude@npx"},
      {"claude", {}, {"claude"}, "error: npm is not installed, so the Claude Code adapter cannot run"},
      {"claude", {}, {"claude-agent-acp"}, "acp:claude"},
      {"", {"C:\\Tools\\Gemini.cmd", "--acp"}, {"C:\\Tools\\Gemini.cmd"}, "acp:Gemini"},
      {"", {"/opt/my-agent", "--stdio"}, {}, "error: the ACP agent my-agent was not found on this machine"},
      {"acp", {}, {}, "error: the ask engine acp in profiles.json names no agent: set ask.agent, or set "
                      "ask.engine to one of claude, copilot, gemini, codex"},
      {"auto", {}, {"claude"}, "error: the ask engine \"auto\" in profiles.json is not acp, claude-code or "
                               "one of claude, copilot, gemini, codex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Chosen(Ask(c.engine), c.agent, Found(c.found)), c.want) << c.engine;
  }
}

TEST(ChooseEngineTest, KindsVersionsAndHeaders) {
  auto g = acpAgent({"C:\\Tools\\Gemini.cmd", "--acp"}, "", Found({"C:\\Tools\\Gemini.cmd"}));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->kind, "gemini");
  EXPECT_EQ((*g)->start.via, "path");
  EXPECT_EQ((*g)->headersVar(), "");
  auto c = acpAgent({"claude"}, "", Found({"claude", "npx"}));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->start.argv,
            (std::vector<std::string>{"npx", "-y", "@agentclientprotocol/claude-agent-acp@0.112.0"}));
  EXPECT_EQ((*c)->version(), "0.112.0");
  EXPECT_EQ((*c)->headersVar(), "ANTHROPIC_CUSTOM_HEADERS");
  auto npx = acpAgent({"npx", "-y", "some-agent"}, "", Found({"npx"}));
  ASSERT_TRUE(npx.ok());
  EXPECT_EQ((*npx)->kind, "");
  EXPECT_FALSE((*npx)->begin(Context::Background(), SessionInput{}).ok());
}

TEST(AgentSetupTest, EnvironmentAndCustomAgents) {
  AgentSetup s;
  s.env = {"PATH=/agent/bin"};
  s.unset = {"SECRET"};
  // Names are compared exactly: a lower-case "path" is another variable here.
  EXPECT_EQ(agentEnv({"path=/x", "PATH=/usr/bin", "SECRET=1", "HOME=/h"}, s),
            (std::vector<std::string>{"path=/x", "HOME=/h", "PATH=/agent/bin"}));
  AgentSetup custom = setupOf("my-agent");
  EXPECT_TRUE(custom.args.empty());
  EXPECT_TRUE(custom.modes.empty());
  EXPECT_EQ(custom.mode, "");
  AgentSetup gemini = setupOf("gemini");
  EXPECT_TRUE(gemini.usage.inputHoldsCached);
  EXPECT_TRUE(gemini.usage.thoughtsApart);
  EXPECT_EQ(gemini.policy.back(), '\n');
  EXPECT_EQ(setupOf("copilot").modes[1], "https://agentclientprotocol.com/protocol/session-modes#plan");
}

}  // namespace
}  // namespace vexa::companion::skills
