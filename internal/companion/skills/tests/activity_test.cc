// The live activity of a run from Claude Code's stream, shell command kinds, and the usage
// agents report.
#include <gtest/gtest.h>

#include <string>

#include "internal/base/format.h"
#include "internal/companion/skills/activity.h"

namespace vexa::companion::skills {
namespace {

using namespace std::chrono_literals;

// A clock the test moves.
struct FakeClock {
  Time now = Time(std::chrono::seconds(1800000000));
  std::function<Time()> fn() {
    return [this] { return now; };
  }
};

std::string Assistant(const std::string& parent, const std::string& id, const std::string& blocks) {
  std::string p = parent.empty() ? "null" : "\"" + parent + "\"";
  return R"({"type":"assistant","parent_tool_use_id":)" + p + R"(,"message":{"id":")" + id +
         R"(","content":[)" + blocks + "]}}";
}

std::string AgentCall(const std::string& id, const std::string& agent) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":"Agent","input":{"prompt":"[vexa-agent: )" +
         agent + R"(]\nwork"}})";
}

std::string Progress(const std::string& call, int total) {
  return R"({"type":"system","subtype":"task_progress","tool_use_id":")" + call +
         R"(","usage":{"total_tokens":)" + std::to_string(total) + "}}";
}

TEST(RunActivityTest, TenMinutesOldestFirstWithSubAgentTokens) {
  FakeClock clock;
  RunActivity a(clock.fn());
  a.claude(Assistant("", "m1", AgentCall("call1", "agent-1")));
  for (int total : {500, 800, 300}) {
    clock.now += 60s;
    a.claude(Progress("call1", total));
  }
  a.claude(Assistant("call1", "s1", R"({"type":"tool_use","id":"t1","name":"Read","input":{}})"));
  auto [run, agents] = a.served();
  ASSERT_EQ(run.minutes.size(), 10u);
  ASSERT_EQ(agents.count("agent-1"), 1u);
  const auto& sub = agents["agent-1"];
  ASSERT_EQ(sub.minutes.size(), 10u);
  std::vector<std::optional<int64_t>> tokens;
  for (const auto& m : sub.minutes) tokens.push_back(m.tokens);
  std::vector<std::optional<int64_t>> want(10, int64_t{0});
  want[7] = 500;
  want[8] = 300;
  want[9] = 300;
  EXPECT_EQ(tokens, want);
  // The run counts the call and its turn three minutes ago, and the sub-agent's turn now;
  // the run itself never shows tokens.
  EXPECT_EQ(run.minutes[6].turns, 1);
  EXPECT_EQ(run.minutes[6].toolCalls, 1);
  EXPECT_EQ(run.minutes[9].turns, 1);
  for (const auto& m : run.minutes) EXPECT_FALSE(m.tokens.has_value());
  EXPECT_EQ(*run.kind, "read");
  EXPECT_TRUE(run.open);
  EXPECT_EQ(*sub.kind, "read");
  EXPECT_EQ(sub.minutes[9].toolCalls, 1);
  auto json = record::store::encodeActivity(run);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->rfind(R"({"lastAt":"2027-01-15T08:03:00Z","kind":"read","what":null,"open":true,"minutes":[{"turns":0,)", 0), 0u) << *json;
}

TEST(RunActivityTest, TurnsToolResultsAndBounds) {
  FakeClock clock;
  RunActivity a(clock.fn());
  auto [empty, none] = a.served();
  EXPECT_EQ(*record::store::encodeActivity(empty),
            R"({"lastAt":null,"kind":null,"what":null,"open":false,"minutes":[)" +
                [] {
                  std::string s;
                  for (int i = 0; i < 10; ++i) s += std::string(i ? "," : "") + R"({"turns":0,"toolCalls":0,"tokens":null})";
                  return s;
                }() + "]}");
  // Same message id: one turn; no id: a turn each.
  a.claude(Assistant("", "m1", R"({"type":"text","text":"hi"})"));
  a.claude(Assistant("", "m1", R"({"type":"text","text":"more"})"));
  a.claude(Assistant("", "", R"({"type":"text","text":"x"})"));
  a.claude(Assistant("", "", R"({"type":"text","text":"y"})"));
  EXPECT_EQ(a.served().first.minutes[9].turns, 3);
  // A parent never seen: no turn, but the tool call counts for the run.
  a.claude(Assistant("unknown", "m9", R"({"type":"tool_use","id":"b1","name":"Bash","input":{"command":"./mvnw -q verify"}})"));
  auto run = a.served().first;
  EXPECT_EQ(run.minutes[9].turns, 3);
  EXPECT_EQ(run.minutes[9].toolCalls, 1);
  EXPECT_EQ(*run.kind, "test");
  EXPECT_EQ(*run.what, "mvnw verify");
  EXPECT_TRUE(run.open);
  a.claude(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b1"}]}})");
  EXPECT_FALSE(a.served().first.open);
  // A bucket from eleven minutes ago is reset before the current minute's first addition.
  clock.now += 11min;
  EXPECT_EQ(a.served().first.minutes[9].turns, 0);
  a.claude(Assistant("", "m2", R"({"type":"text","text":"z"})"));
  EXPECT_EQ(a.served().first.minutes[9].turns, 1);

  // The 101st marked sub-agent gets no activity of its own.
  for (int i = 0; i < 101; ++i) {
    a.claude(Assistant("", "", AgentCall(Sprintf("c%d", i), Sprintf("agent-%d", i + 1))));
  }
  EXPECT_EQ(a.served().second.size(), 100u);
  // After 1001 calls the first is forgotten: its frames count no turn.
  for (int i = 101; i < 1001; ++i) {
    a.claude(Assistant("", "", AgentCall(Sprintf("c%d", i), "")));
  }
  int before = static_cast<int>(a.served().first.minutes[9].turns);
  a.claude(Assistant("c0", "new", R"({"type":"text","text":"late"})"));
  EXPECT_EQ(a.served().first.minutes[9].turns, before);
  a.claude(Assistant("c1", "new", R"({"type":"text","text":"known"})"));
  EXPECT_EQ(a.served().first.minutes[9].turns, before + 1);
}

TEST(RunActivityTest, ACPUpdates) {
  FakeClock clock;
  RunActivity a(clock.fn());
  a.acp("agent_message_chunk", nullptr);
  a.acp("agent_message_chunk", nullptr);
  ACPToolCall call{"t1", "`mvn test`", "execute", ""};
  a.acp("tool_call", &call);
  auto run = a.served().first;
  EXPECT_EQ(run.minutes[9].turns, 1);
  EXPECT_EQ(*run.kind, "test");
  EXPECT_EQ(*run.what, "mvn test");
  call.status = "completed";
  a.acp("tool_call_update", &call);
  EXPECT_FALSE(a.served().first.open);
}

TEST(CommandKindTest, Table) {
  struct {
    std::string command, kind, detail;
  } cases[] = {
      {"./mvnw -q verify", "test", "mvnw verify"},
      {"mvn clean install", "command", "mvn clean install"},
      {"mvn test && git push", "test", "mvn test"},
      {"mvn clean && mvn test", "command", "mvn clean"},
      {"C:\\tools\\MVN.CMD test", "command", ""},
      {"git log --oneline -5", "command", "git log"},
      {"  ls -la\nrm -rf /", "command", "ls"},
      {"", "command", ""},
      {"npm run build-all now please", "command", "npm run build-all now"},
  };
  for (const auto& c : cases) {
    auto [kind, detail] = commandKind(c.command);
    EXPECT_EQ(kind, c.kind) << c.command;
    EXPECT_EQ(detail, c.detail) << c.command;
  }
  EXPECT_EQ(claudeKind("Bash", "not json"), (std::pair<std::string, std::string>{"command", ""}));
  EXPECT_EQ(claudeKind("NotebookEdit", "{}").first, "edit");
  EXPECT_EQ(claudeKind("mcp__vexa__vexa_run_start", "{}"),
            (std::pair<std::string, std::string>{"tool", "mcp__vexa__vexa_run_start"}));
  EXPECT_EQ(oneLine(std::string(199, 'a') + "é"), std::string(199, 'a'));
}

TEST(UsageTest, ClaudeCode) {
  EXPECT_FALSE(claudeCodeUsage(std::nullopt, "m").has_value());
  const std::string models =
      R"("modelUsage":{"b-model":{"inputTokens":10,"costUSD":0},"a-model":{"outputTokens":5,"cache_read_input_tokens":2,"costUSD":0.5},"zero":{"costUSD":1}})";
  auto u = claudeCodeUsage("{" + models + "}", "init");
  ASSERT_TRUE(u.has_value());
  ASSERT_EQ(u->models.size(), 2u);
  EXPECT_EQ(u->models[0].model, "a-model");
  EXPECT_EQ(u->models[0].outputTokens, 5);
  EXPECT_EQ(u->models[0].cacheReadTokens, 2);
  EXPECT_EQ(u->costUsd, 0.5);
  EXPECT_EQ(u->unpricedModels, (std::vector<std::string>{"b-model"}));
  EXPECT_EQ(u->source, "agent");
  u = claudeCodeUsage(R"({"total_cost_usd":0.7,)" + models + "}", "init");
  EXPECT_EQ(u->costUsd, 0.7);
  // Only the overall usage: one row under the init frame's model.
  u = claudeCodeUsage(R"({"usage":{"input_tokens":3},"total_cost_usd":0})", "opus");
  ASSERT_EQ(u->models.size(), 1u);
  EXPECT_EQ(u->models[0].model, "opus");
  EXPECT_EQ(u->unpricedModels, (std::vector<std::string>{"opus"}));
  EXPECT_FALSE(u->costUsd.has_value());
  u = claudeCodeUsage(R"({"type":"result"})", "opus");
  EXPECT_EQ(u->reason, "the agent reported no usage");
  EXPECT_TRUE(u->models.empty());
  u = claudeCodeUsage("{broken", "opus");
  EXPECT_EQ(u->reason.rfind("the agent's usage report could not be read: ", 0), 0u);
}

TEST(UsageTest, ACP) {
  auto u = agentUsage("{}", ReportedCost{1.5, "EUR"}, "m", false, false);
  EXPECT_FALSE(u.costUsd.has_value());
  EXPECT_EQ(u.reason, "the agent reported no usage");
  u = agentUsage(R"({"usage":{"inputTokens":100,"cachedReadTokens":30,"thoughtTokens":7,"outputTokens":1}})",
                 ReportedCost{0.25, ""}, "gem", true, true);
  ASSERT_EQ(u.models.size(), 1u);
  EXPECT_EQ(u.models[0].model, "gem");
  EXPECT_EQ(u.models[0].inputTokens, 70);
  EXPECT_EQ(u.models[0].outputTokens, 8);
  EXPECT_EQ(u.costUsd, 0.25);
  u = agentUsage(R"({"usage":{"inputTokens":1},"_meta":{"quota":{"model_usage":[
      {"model":"b","token_count":{"inputTokens":2}},{"model":"a","token_count":{"outputTokens":3}}]}}})",
                 std::nullopt, "m", false, false);
  ASSERT_EQ(u.models.size(), 2u);
  EXPECT_EQ(u.models[0].model, "a");
}

}  // namespace
}  // namespace vexa::companion::skills
