// Facts and turns derived from spans: replies, callers, tool calls, agents' shares and the
// trace's properties.
#include <gtest/gtest.h>

#include "internal/base/json_writer.h"
#include "internal/companion/traces/spans/tests/span_fixtures.h"
#include "internal/companion/traces/spans/turns.h"

namespace vexa::companion::traces::spans {
namespace {

using spanstest::S;
using spanstest::Spans;

Turn TurnOfSpans(const std::vector<StoredSpan>& list) { return TurnOf("t1", list, Summarize("t1", list)); }

std::string TurnJSON(const Turn& t) {
  json::Writer w;
  WriteTurn(w, t);
  return *w.Finish();
}

TEST(Turns, WithoutAModelCallThereIsNoReplyButToolCallsAreListed) {
  auto list = Spans({{.id = 1, .name = "Tool call lookup", .start = 1, .end = 2001,
                      .attrs = {{"gen_ai.tool.call.arguments", "not json <x>"}}},
                     {.id = 2, .name = "MCP tool call", .start = 2,
                      .attrs = {{"gen_ai.tool.name", "search"}, {"gen_ai.tool.call.result", " {\"a\": 1} "}}}});
  Turn t = TurnOfSpans(list);
  EXPECT_EQ(TurnJSON(t),
            "{\"index\":0,\"at\":\"1970-01-01T00:00:00.000000001Z\",\"flowId\":\"t1\",\"caller\":null,\"agent\":\"\","
            "\"reply\":null,\"calls\":["
            "{\"kind\":\"tool\",\"name\":\"Tool call lookup\",\"request\":\"not json \\u003cx\\u003e\","
            "\"response\":null,\"status\":\"ok\",\"durationMs\":0.002},"
            "{\"kind\":\"mcp\",\"name\":\"search\",\"request\":null,\"response\":{\"a\":1},\"status\":\"ok\","
            "\"durationMs\":0}],"
            "\"gateway\":[],\"evaluations\":[],\"classifications\":[],\"events\":[],\"properties\":{},"
            "\"intended\":null,\"actual\":null}");
}

TEST(Turns, TheLatestModelCallRepliesAndMessagesGiveCallerSystemPromptAndInput) {
  const std::string input = R"([
    {"role":"system","parts":[{"type":"text","content":"be brief"}]},
    {"role":"user","content":"first"},
    {"role":"assistant","parts":[{"type":"tool_call","content":{"name":"x"}}]},
    {"role":"tool","parts":[{"type":"tool_call_response","response":"","result":{"ok":true}}]},
    {"role":"tool","parts":[{"type":"tool_call_response","response":"done"}]},
    {"role":"user","parts":[{"type":"text","content":"second"}]}])";
  const std::string output =
      R"({"role":"assistant","parts":[{"type":"reasoning","content":"hmm"},{"type":"text","content":"hi"},{"type":"text","content":42}]})";
  auto list = Spans({
      {.id = 1, .name = "LLM call: early", .start = 5, .attrs = {{"gen_ai.request.model", "early"}}},
      {.id = 2, .name = "LLM call: late", .start = 9,
       .attrs = {{"gen_ai.request.model", "m1"}, {"gen_ai.usage.input_tokens", "7"}, {"gen_ai.usage.output_tokens", "2"},
                 {"gen_ai.input.messages", input}, {"gen_ai.output.messages", output}}},
      {.id = 3, .name = "LLM call: same start, later in the list", .start = 9,
       .attrs = {{"gen_ai.request.model", "m2"}, {"gen_ai.input.messages", input}, {"gen_ai.output.messages", output},
                 {"error.type", "overload"}}},
  });
  Turn t = TurnOfSpans(list);
  ASSERT_TRUE(t.Reply.has_value());
  EXPECT_EQ(t.Reply->Model, "m2");
  EXPECT_EQ(t.Caller, "second");
  EXPECT_EQ(t.Reply->SystemPrompt, "be brief");
  EXPECT_EQ(t.Reply->Text, "hi\n\n42");
  EXPECT_EQ(t.Reply->Thinking, "hmm");
  ASSERT_EQ(t.Reply->Input.size(), 5u);  // the tool-call-only message is not listed
  EXPECT_EQ(t.Reply->Input[0].Role, "system");
  EXPECT_EQ(t.Reply->Input[2].Text, "{\"ok\":true}");
  EXPECT_EQ(t.Reply->Input[3].Text, "done");
  ASSERT_TRUE(t.Reply->Failure.has_value());
  EXPECT_EQ(t.Reply->Failure->Reason, "overload");

  // A blocked reply without an error type fails for its status.
  auto blocked = Spans({{.id = 1, .attrs = {{"vexa.span.kind", "agent.model.call"}, {"optimize.deny_status", "403"}}}});
  EXPECT_EQ(TurnOfSpans(blocked).Reply->Failure->Reason, "blocked");
}

TEST(Turns, MessageTextsAndRawValues) {
  EXPECT_EQ(ReadMessages(R"({"role":"user","content":"one"})").size(), 1u);
  EXPECT_TRUE(ReadMessages("not json").empty());
  EXPECT_TRUE(ReadMessages(R"([{"role":5}])").empty());
  EXPECT_TRUE(ReadMessages("").empty());
  EXPECT_EQ(RawText(""), "");
  EXPECT_EQ(RawText("null"), "");
  EXPECT_EQ(RawText("\"a\\nb\""), "a\nb");
  EXPECT_EQ(RawText("{\"a\": 1}"), "{\"a\": 1}");
  EXPECT_EQ(RawText("12.50"), "12.50");
  EXPECT_EQ(AsJSON(""), "null");
  EXPECT_EQ(AsJSON("[1, 2]"), "[1, 2]");
  EXPECT_EQ(AsJSON("a&b"), "\"a\\u0026b\"");
}

TEST(Facts, AgentsSharesToolsAndProperties) {
  auto list = Spans({
      {.id = 1, .name = "Agent: planner", .start = 100, .end = 900,
       .attrs = {{"vexa.component.type", "agent"}, {"vexa.component.id", "planner"}, {"app.tier", "gold"},
                 {"agent.region", "eu"}, {"gen_ai.conversation.id", "c1"}}},
      {.id = 2, .parent = 1, .name = "client call", .start = 200, .end = 300,
       .attrs = {{"gen_ai.request.model", "m"}, {"gen_ai.usage.input_tokens", "10"},
                 {"gen_ai.usage.output_tokens", "5"}, {"app.tier", "bronze"}}},
      {.id = 3, .parent = 1, .name = "Tool call find", .start = 400, .end = 500, .attrs = {{"gen_ai.tool.name", "find"}}},
      {.id = 4, .parent = 1, .name = "Tool call find again", .start = 450, .end = 460, .attrs = {{"gen_ai.tool.name", "find"}}},
      {.id = 5, .name = "request", .start = 50, .end = 60, .attrs = {{"listener", "main"}}},
  }, "");
  Facts f = Derive("t1", list);
  EXPECT_EQ(f.row.ModelCalls, 1);
  EXPECT_EQ(f.row.ToolCalls, 2);
  EXPECT_EQ(f.tools, std::vector<std::string>{"find"});
  ASSERT_TRUE(f.row.Gateway.has_value());
  EXPECT_EQ(f.row.Gateway->Exchanges, 1);
  EXPECT_EQ(f.start, 50);
  auto agent = f.agents.at({"shop", "planner"});
  EXPECT_EQ(agent.calls, 1);
  EXPECT_EQ(agent.models, std::vector<std::string>{"m"});
  EXPECT_EQ(agent.tokens.Input, 10);
  EXPECT_EQ(agent.tokens.Output, 5);
  EXPECT_EQ(agent.first, 100);
  EXPECT_EQ(agent.last, 900);
  EXPECT_EQ(f.shares.at("c1").at("m").Total, 15);
  Properties want = {{"tier", {"bronze", "gold"}}, {"agent.region", {"eu"}}};
  EXPECT_EQ(f.row.Properties, want);
  json::Writer w;
  WriteFlowRow(w, f.row);
  std::string row = *w.Finish();
  EXPECT_NE(row.find("\"gateway\":{\"exchanges\":1,\"transforms\":0,\"cacheHits\":0}"), std::string::npos) << row;
  EXPECT_NE(row.find("\"tokens\":{\"input\":10,\"output\":5,\"total\":15,\"cached\":0}"), std::string::npos) << row;
}

TEST(Facts, UsageOutsideAnyConversationCountsOnlyWhenTheTraceNamesExactlyOne) {
  auto one = Spans({{.id = 1, .start = 1, .attrs = {{"gen_ai.conversation.id", "c1"}}},
                    {.id = 2, .start = 2, .attrs = {{"gen_ai.usage.input_tokens", "3"}}}});
  EXPECT_EQ(Derive("t", one).shares.at("c1").at("").Input, 3);
  auto two = Spans({{.id = 1, .start = 1, .attrs = {{"gen_ai.conversation.id", "c1"}}},
                    {.id = 3, .start = 1, .attrs = {{"gen_ai.conversation.id", "c2"}}},
                    {.id = 2, .start = 2, .attrs = {{"gen_ai.usage.input_tokens", "3"}}}});
  EXPECT_TRUE(Derive("t", two).shares.empty());
}

TEST(Facts, ParentIdsInACycleEndTheWalk) {
  auto list = Spans({{.id = 1, .parent = 2, .start = 1, .attrs = {{"gen_ai.usage.input_tokens", "1"}}},
                     {.id = 2, .parent = 1, .start = 2, .attrs = {{"gen_ai.usage.output_tokens", "1"}}},
                     {.id = 3, .parent = 3, .name = "LLM call: self", .start = 3}});
  Facts f = Derive("t", list);
  EXPECT_TRUE(f.agents.empty());
  EXPECT_EQ(f.summary.Entry, list[0].Name);  // every span has a parent in the trace
  EXPECT_GT(FactsSize(f), 2047);
}

}  // namespace
}  // namespace vexa::companion::traces::spans
