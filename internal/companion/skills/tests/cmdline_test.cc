// Claude Code's command line for console runs and the readers of its stream output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/companion/skills/cmdline.h"
#include "internal/companion/skills/stream_detail.h"

namespace vexa::companion::skills {
namespace {

using Args = std::vector<std::string>;

// The arguments after `flag` up to the next argument that begins "--".
Args After(const Args& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  Args out;
  if (it == args.end()) return out;
  for (++it; it != args.end() && it->rfind("--", 0) != 0; ++it) out.push_back(*it);
  return out;
}

bool Has(const Args& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

const Args kSkillAllowed = {"Skill",
                            "Read(./**)",
                            "Grep(./**)",
                            "Glob(./**)",
                            "Edit(./**)",
                            "mcp__vexa__vexa_run_start",
                            "mcp__vexa__vexa_run_close",
                            "mcp__vexa__vexa_run_context",
                            "mcp__vexa__vexa_run_decide",
                            "mcp__vexa__vexa_git_status"};

TEST(SkillArgsTest, SkillRunOfDocsGetsTheBaseTablesOnly) {
  Args a = skillArgs("", "/home/dev/plugin", false, "/tmp/mcp.json", "vexa:docs", true);
  Args head(a.begin(), a.begin() + 13);
  EXPECT_EQ(head, (Args{"-p", "--output-format", "stream-json", "--verbose", "--setting-sources", "",
                        "--plugin-dir", "/home/dev/plugin", "--permission-mode", "dontAsk",
                        "--strict-mcp-config", "--mcp-config", "/tmp/mcp.json"}));
  EXPECT_EQ(After(a, "--tools"), (Args{"Skill,Read,Grep,Glob,Write,Edit"}));
  Args allowed = kSkillAllowed;
  for (auto t : {"Read", "Grep", "Glob"}) allowed.push_back(std::string(t) + "(//home/dev/plugin/**)");
  EXPECT_EQ(After(a, "--allowedTools"), allowed);
  EXPECT_EQ(After(a, "--disallowedTools").size(), 13u);
  EXPECT_FALSE(Has(a, "--model"));
}

TEST(SkillArgsTest, StationImplementWithSubagents) {
  Args a = skillArgs("opus", "/p", true, "/m", "vexa:implement", true);
  EXPECT_EQ(After(a, "--tools"), (Args{"Skill,Read,Grep,Glob,Write,Edit,Bash,Agent"}));
  Args allowed = After(a, "--allowedTools");
  Args want = kSkillAllowed;
  for (auto t : {"vexa_sdd_list_specs", "vexa_run_task", "vexa_git_diff", "vexa_git_add", "vexa_git_commit"}) {
    want.push_back(std::string("mcp__vexa__") + t);
  }
  for (auto r : {"Bash(mvn:*)", "Bash(vexa specify run start:*)", "Bash(vexa specify run close:*)",
                 "Bash(vexa specify idea show:*)", "Bash(vexa specify idea next:*)",
                 "Bash(vexa specify mode --allows:*)", "Bash(vexa specify status:*)",
                 "Bash(vexa local services:*)", "Bash(vexa local status:*)",
                 "Bash(vexa specify run task:*)", "Agent(general-purpose)", "Read(//p/**)",
                 "Grep(//p/**)", "Glob(//p/**)"}) {
    want.push_back(r);
  }
  EXPECT_EQ(allowed, want);
  Args denied = After(a, "--disallowedTools");
  ASSERT_EQ(denied.size(), 13u + 30u + 7u);
  EXPECT_EQ(denied[13], "Bash(git push:*)");
  EXPECT_EQ(denied[42], "Bash(vexa specify conditions approve:*)");
  EXPECT_EQ(denied[43], "Agent(Explore)");
  EXPECT_EQ(denied[49], "Agent(fork)");
  EXPECT_EQ(Args(a.end() - 2, a.end()), (Args{"--model", "opus"}));
}

TEST(SkillArgsTest, Cases) {
  // Without sub-agents: no Agent tool and no sub-agent denials.
  Args a = skillArgs("", "/p", true, "/m", "vexa:implement", false);
  EXPECT_EQ(After(a, "--tools"), (Args{"Skill,Read,Grep,Glob,Write,Edit,Bash"}));
  EXPECT_FALSE(Has(a, "Agent(fork)"));
  EXPECT_FALSE(Has(a, "Agent(general-purpose)"));
  // A skill run never gets the shell, even for a command that has one.
  a = skillArgs("", "/p", false, "/m", "vexa:implement", true);
  EXPECT_FALSE(Has(After(a, "--tools"), "Bash"));
  EXPECT_EQ(After(a, "--tools"), (Args{"Skill,Read,Grep,Glob,Write,Edit,Agent"}));
  EXPECT_FALSE(Has(a, "Bash(git push:*)"));
  // Deploy may use its own MCP tool; every other command keeps it denied.
  a = skillArgs("", "/p", true, "/m", "vexa:deploy", false);
  EXPECT_TRUE(Has(After(a, "--allowedTools"), "mcp__vexa__vexa_services_deploy"));
  EXPECT_FALSE(Has(After(a, "--disallowedTools"), "mcp__vexa__vexa_services_deploy"));
  a = skillArgs("", "/p", true, "/m", "vexa:plan", false);
  EXPECT_TRUE(Has(After(a, "--disallowedTools"), "mcp__vexa__vexa_services_deploy"));
  // A leading "/" is removed before the lookup.
  EXPECT_EQ(skillArgs("", "/p", true, "/m", "/vexa:plan", false), a);
  EXPECT_TRUE(Has(After(a, "--allowedTools"), "mcp__vexa__vexa_idea_gate_declare"));
}

TEST(SkillArgsTest, ShellForAndPathRule) {
  EXPECT_TRUE(shellFor("vexa:plan", true).empty());
  EXPECT_TRUE(shellFor("vexa:ship", false).empty());
  EXPECT_EQ(shellFor("/vexa:ship", true).back(), "Bash(vexa specify ship:*)");
  EXPECT_EQ(shellFor("vexa:ship", true).size(), 8u);
  struct {
    std::string folder, want;
  } cases[] = {
      {"C:\\Users\\dev\\plugin", "Read(//c/Users/dev/plugin/**)"},
      {"C:\\Users\\dev\\plugin\\", "Read(//c/Users/dev/plugin/**)"},
      {"/home/dev/plugin", "Read(//home/dev/plugin/**)"},
      {"/home/dev/plugin/", "Read(//home/dev/plugin/**)"},
  };
  for (const auto& c : cases) EXPECT_EQ(pathRule("Read", c.folder), c.want) << c.folder;
}

TEST(LineWriterTest, OverlongLineComesBackEmptyAndTheNextIsRead) {
  std::vector<std::string> lines;
  LineWriter w([&](std::string_view l) { lines.emplace_back(l); });
  std::string big(5u << 20, 'x');
  // Written in pieces, as a pipe delivers it.
  for (size_t i = 0; i < big.size(); i += 65536) w.Write(std::string_view(big).substr(i, 65536));
  w.Write("\n{\"type\":\"x\"}\nlast");
  w.Finish();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "{\"type\":\"x\"}\n");
  EXPECT_EQ(lines[2], "last");
  // A line of exactly the limit with its line feed is kept.
  lines.clear();
  w.Write(std::string(kMaxStreamLine - 1, 'y') + "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kMaxStreamLine);
}

TEST(StreamTest, ParseAndAssistantLines) {
  for (const char* none : {"null", "[1]", "   ", "", "\"x\"", "{bad"}) {
    EXPECT_FALSE(parseStreamLine(none).has_value()) << none;
  }
  auto f = parseStreamLine(R"(  {"type":"assistant","message":{"content":[
    {"type":"text","text":"  two\nlines  "},{"type":"text","text":"  "},{"type":"text","text":5},
    {"type":"tool_use","name":"Skill","input":{}},
    {"type":"tool_use","name":"Read","input":{"file_path":"src/App.java"}},
    {"type":"tool_use","name":"Glob"},
    {"type":"tool_use","name":"Grep","input":{"pattern":"TODO"}},
    {"type":"tool_use","name":"Bash","input":{"command":"ls"}},
    {"type":"tool_use","input":{}}]}}
)");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(assistantLines(*f),
            (std::vector<std::string>{"two\nlines", "read src/App.java", "glob", "grep TODO", "Bash"}));
  auto init = parseStreamLine(R"({"type":"system","subtype":"init","slash_commands":["/vexa:plan",3,"x"]})");
  EXPECT_EQ(initCommands(*init), (std::vector<std::string>{"vexa:plan", "x"}));
  EXPECT_FALSE(initCommands(*parseStreamLine(R"({"type":"system"})")).has_value());
  EXPECT_TRUE(initCommands(*parseStreamLine(R"({"slash_commands":[]})"))->empty());
}

}  // namespace
}  // namespace vexa::companion::skills
