// Span mapping: kinds, statuses, captures, attribute texts, times, the model exchanges of a
// trace and its summary.
#include <gtest/gtest.h>

#include "internal/base/json_writer.h"
#include "internal/companion/traces/spans/remembered.h"
#include "internal/companion/traces/spans/spans.h"
#include "internal/companion/traces/spans/tests/span_fixtures.h"

namespace vexa::companion::traces::spans {
namespace {

using spanstest::Msg;
using spanstest::S;
using spanstest::SpanHex;
using spanstest::Spans;
namespace ocommon = opentelemetry::proto::common::v1;

std::string SpanJSON(const StoredSpan& s) {
  json::Writer w;
  WriteSpan(w, s);
  return *w.Finish();
}

TEST(Spans, RepeatedSpanKeepsItsFirstOccurrenceAndEqualStartsKeepMessageOrder) {
  auto td = Msg({{.id = 2, .name = "b", .start = 10, .end = 20}, {.id = 3, .name = "c", .start = 5, .end = 9}});
  spanstest::AddSpans(td.add_resource_spans(), "vexa-runtime",
                      {{.id = 2, .name = "b again", .start = 1}, {.id = 4, .name = "d", .start = 10, .end = 11}});
  auto list = SpansOf(td);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "c");
  EXPECT_EQ(list[1].Name, "b");
  EXPECT_EQ(list[2].Name, "d");
  // The second fragment's resource names no service.
  EXPECT_EQ(list[2].Service, "");
  EXPECT_EQ(list[1].Service, "shop");
}

TEST(Spans, WritesEveryMemberInOrderWithContentOnlyWhenAnAttributeIsThere) {
  auto list = Spans({{.id = 1, .name = "LLM call: <x>", .start = 1741064767120000000, .end = 1741064767121234567,
                      .attrs = {{"gen_ai.input.messages", ""}, {"vexa.component.id", "a&b"}},
                      .events = {"exception"}},
                     {.id = 2, .parent = 9, .name = "child", .start = 1741064767130000000,
                      .end = 1741064767130000500}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(SpanJSON(list[0]),
            "{\"spanId\":\"0000000000000001\",\"parentSpanId\":null,\"name\":\"LLM call: \\u003cx\\u003e\","
            "\"kind\":\"model-call\",\"service\":\"shop\",\"component\":\"a\\u0026b\","
            "\"startedAt\":\"2025-03-04T05:06:07.12Z\",\"endedAt\":\"2025-03-04T05:06:07.121234567Z\","
            "\"durationMs\":1.235,\"status\":\"error\",\"capture\":\"runtime\","
            "\"attributes\":{\"vexa.component.id\":\"a\\u0026b\"},"
            "\"events\":[{\"name\":\"exception\",\"at\":\"1970-01-01T00:00:00Z\",\"attributes\":{}}],"
            "\"content\":{\"prompt\":\"\"}}");
  EXPECT_EQ(SpanJSON(list[1]),
            "{\"spanId\":\"0000000000000002\",\"parentSpanId\":\"0000000000000009\",\"name\":\"child\","
            "\"kind\":\"other\",\"service\":\"shop\",\"component\":null,"
            "\"startedAt\":\"2025-03-04T05:06:07.13Z\",\"endedAt\":\"2025-03-04T05:06:07.1300005Z\","
            "\"durationMs\":0.001,\"status\":\"ok\",\"capture\":\"runtime\",\"attributes\":{},\"events\":[]}");
}

TEST(Spans, KindsByRuntimeKindGatewayAttributesAndNames) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string kind;
  } cases[] = {
      {"LLM call: x", {{"vexa.span.kind", "something.new"}}, "other"},
      {"x", {{"vexa.span.kind", "view.update"}}, "view"},
      {"x", {{"vexa.span.kind", "entity.command"}, {"vexa.component.id", "vexa-session-memory"}}, "memory"},
      {"x", {{"vexa.span.kind", "entity.command"}}, "entity"},
      {"x", {{"vexa.span.kind", "agent.tool.call"}, {"gen_ai.tool.type", "mcp"}}, "mcp-call"},
      {"x", {{"vexa.span.kind", "agent.tool.call"}}, "tool-call"},
      {"x", {{"vexa.span.kind", "autonomous_agent.loop"}}, "agent"},
      {"x", {{"vexa.span.kind", "autonomous_agent.capability.tool"}}, "tool-call"},
      {"x", {{"agentgateway.outbound.kind", "Primary"}, {"agentgateway.outbound.subtype", "llm"}}, "model-call"},
      {"x", {{"agentgateway.outbound.kind", "Primary"}}, "destination"},
      {"x", {{"agentgateway.outbound.kind", "Side"}, {"agentgateway.outbound.subtype", "guardrail"}}, "guardrail"},
      {"x", {{"agentgateway.outbound.kind", "Side"}}, "gateway-stage"},
      {"x", {{"mcp.method.name", "tools/call"}}, "mcp-call"},
      {"x", {{"listener", "main"}}, "request"},
      {"x", {{"optimize.manifest.id", "m"}}, "classifier"},
      {"x", {{"optimize.ruleset", "r"}}, "rule"},
      {"x", {{"optimize.deny_status", "0"}}, "other"},
      {"x", {{"optimize.deny_status", "403"}}, "route"},
      {"x", {{"optimize.destination", "d"}}, "destination"},
      {"Agent: planner", {}, "agent"},
      {"MCP tool discovery", {}, "mcp-call"},
      {"Tool call search", {}, "tool-call"},
      {"Tool call search", {{"mcp.endpoint", "e"}}, "mcp-call"},
      {"Guardrail pii", {}, "guardrail"},
      {"x", {{"vexa.component.type", "autonomous-agent"}}, "agent"},
      {"x", {{"vexa.component.type", "grpc-endpoint"}}, "request"},
      {"x", {{"vexa.component.type", "event-sourced-entity"}}, "entity"},
  };
  for (const auto& c : cases) {
    auto list = Spans({{.id = 1, .name = c.name, .attrs = c.attrs}});
    EXPECT_EQ(list[0].Kind, c.kind) << c.name << " " << (c.attrs.empty() ? "" : c.attrs[0].second);
  }
}

TEST(Spans, StatusCaptureAndComponent) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> attrs;
    bool error;
    std::string name;
    std::string status;
  } cases[] = {
      {{{"optimize.deny_status", "0"}}, false, "x", "ok"},
      {{{"optimize.deny_status", "403"}}, false, "x", "blocked"},
      {{{"vexa.agent.guardrail.result", "pass"}}, true, "Guardrail", "error"},
      {{{"vexa.agent.guardrail.result", "fail"}}, true, "Guardrail", "blocked"},
      {{{"reason", "Guardrail"}, {"vexa.agent.guardrail.name", "g"}}, false, "x", "blocked"},
      {{{"http.status", "503"}}, false, "x", "error"},
      {{{"http.status", "5000"}}, false, "x", "ok"},
      {{{"http.response.status_code", "502"}}, false, "x", "error"},
      {{{"error.type", "timeout"}}, false, "x", "error"},
  };
  for (const auto& c : cases) {
    auto list = Spans({{.id = 1, .name = c.name, .attrs = c.attrs, .error = c.error}});
    EXPECT_EQ(list[0].Status, c.status) << c.attrs[0].first << "=" << c.attrs[0].second;
  }
  EXPECT_EQ(Spans({{.id = 1}}, "")[0].Capture, "gateway");
  EXPECT_EQ(Spans({{.id = 1, .attrs = {{"vexa.component.type", "view"}}}}, "")[0].Capture, "runtime");
  EXPECT_EQ(Spans({{.id = 1}}, "agentgateway")[0].Capture, "gateway");
  auto c = Spans({{.id = 1, .attrs = {{"listener", "l"}, {"mcp.target", "t"}}}});
  EXPECT_EQ(c[0].Component, "t");
}

TEST(Spans, AttributeValuesAsText) {
  ocommon::AnyValue v;
  v.set_double_value(1e6);
  EXPECT_EQ(ValueString(v), "1e+06");
  v.set_double_value(123456.0);
  EXPECT_EQ(ValueString(v), "123456");
  v.set_double_value(0.5);
  EXPECT_EQ(ValueString(v), "0.5");
  v.set_int_value(-42);
  EXPECT_EQ(ValueString(v), "-42");
  v.set_bool_value(false);
  EXPECT_EQ(ValueString(v), "false");
  v.set_bytes_value(std::string("\x01\xab", 2));
  EXPECT_EQ(ValueString(v), "01ab");
  ocommon::AnyValue arr;
  arr.mutable_array_value()->add_values()->set_string_value("<a>");
  arr.mutable_array_value()->add_values()->set_int_value(7);
  EXPECT_EQ(ValueString(arr), "[\"\\u003ca\\u003e\",\"7\"]");
  ocommon::AnyValue kv;
  auto* list = kv.mutable_kvlist_value();
  auto* b = list->add_values();
  b->set_key("b");
  b->mutable_value()->set_string_value("1");
  auto* a = list->add_values();
  a->set_key("a");
  *a->mutable_value() = arr;
  auto* again = list->add_values();
  again->set_key("b");
  again->mutable_value()->set_string_value("&");
  EXPECT_EQ(ValueString(kv), "{\"a\":\"[\\\"\\\\u003ca\\\\u003e\\\",\\\"7\\\"]\",\"b\":\"\\u0026\"}");
  EXPECT_EQ(ValueString(ocommon::AnyValue()), "");
}

TEST(Spans, TimesAndDurations) {
  EXPECT_EQ(DurationMs(0, 1234567), 1.235);
  EXPECT_EQ(DurationMs(0, 500), 0.001);
  EXPECT_EQ(DurationMs(0, 499), 0);
  EXPECT_EQ(DurationMs(1500, 0), -0.002);
  EXPECT_EQ(StampNano(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(StampNano(1741064767120000000), "2025-03-04T05:06:07.12Z");
  EXPECT_EQ(TokenCount("+12"), 12);
  EXPECT_EQ(TokenCount("1.5"), 0);
  EXPECT_EQ(TokenCount("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(TokenCount("-99999999999999999999"), INT64_MIN);
}

TEST(Spans, OnlyTheInnermostModelCallIsAnExchangeAndOnlyInnerUsageIsSummed) {
  auto list = Spans({
      {.id = 1, .name = "LLM call: a", .start = 1, .attrs = {{"gen_ai.request.model", "outer"}}},
      {.id = 2, .parent = 1, .name = "client", .start = 2,
       .attrs = {{"gen_ai.response.model", "inner"}, {"gen_ai.usage.input_tokens", "10"},
                 {"gen_ai.usage.output_tokens", "3"}}},
      {.id = 3, .parent = 2, .name = "deeper", .start = 3, .attrs = {{"gen_ai.usage.input_tokens", "4"}}},
  });
  Exchanges ex = ExchangesOf(list);
  ASSERT_EQ(ex.exchange.size(), 1u);
  EXPECT_EQ(list[ex.exchange[0]].Name, "deeper");
  ASSERT_EQ(ex.usage.size(), 1u);
  EXPECT_EQ(list[ex.usage[0]].Name, "deeper");
  TraceSummary s = Summarize("t", list);
  EXPECT_EQ(s.Tokens.Input, 4);
  EXPECT_EQ(s.Tokens.Total, 4);
  EXPECT_EQ(s.Models, std::vector<std::string>{});  // the inner span names no model
  EXPECT_FALSE(s.Destination.has_value());
}

TEST(Spans, SummaryStatusEntryCallerAndDestination) {
  auto list = Spans({
      {.id = 1, .parent = 77, .name = "entry", .start = 1, .end = 50,
       .attrs = {{"jwt.sub", "ann"}, {"client.address", "1.2.3.4"}, {"gen_ai.conversation.id", "c1"}}},
      {.id = 2, .parent = 1, .name = "", .start = 2, .end = 90000001, .attrs = {{"agentgateway.outbound.kind", "Primary"}}},
      {.id = 3, .parent = 1, .name = "g", .start = 3, .end = 4,
       .attrs = {{"vexa.agent.guardrail.result", "fail"}, {"vexa.agent.guardrail.name", "x"}}},
      {.id = 4, .parent = 1, .name = "e", .start = 5, .end = 6, .error = true},
      {.id = 5, .parent = 1, .name = "a", .start = 7, .end = 8,
       .attrs = {{"gen_ai.agent.id", "planner"}, {"gen_ai.conversation.id", "c1"}}},
  });
  TraceSummary s = Summarize("t", list);
  EXPECT_EQ(s.Entry, "entry");
  EXPECT_EQ(s.Caller, "ann");
  EXPECT_EQ(s.Status, "blocked");
  EXPECT_EQ(s.Destination, "");
  EXPECT_EQ(s.Agents, std::vector<std::string>{"planner"});
  EXPECT_EQ(s.Sessions, std::vector<std::string>{"c1"});
  EXPECT_EQ(s.Captures, std::vector<std::string>{"runtime"});
  EXPECT_EQ(s.DurationMs, 90);
  EXPECT_EQ(s.SpanCount, 5);
  auto refused = Spans({{.id = 1, .start = 1, .attrs = {{"optimize.deny_status", "429"}}},
                        {.id = 2, .start = 2, .attrs = {{"error.type", "x"}}}});
  EXPECT_EQ(Summarize("t", refused).Status, "refused");
}

TEST(Remembered, EvictsTheLeastRecentlyUsedByCountAndByBytes) {
  int64_t budget = 1000;
  Remembered<int> cache([&] { return budget; }, [](const int& v) { return static_cast<int64_t>(v); });
  auto at = std::chrono::system_clock::time_point(std::chrono::seconds(5));
  for (int i = 0; i < 10000; ++i) cache.Put({"t" + std::to_string(i), at, 1}, 0);
  ASSERT_TRUE(cache.Get({"t0", at, 1}).has_value());  // now the most recently used
  cache.Put({"new", at, 1}, 0);
  EXPECT_EQ(cache.entries(), 10000u);
  EXPECT_FALSE(cache.Get({"t1", at, 1}).has_value());
  EXPECT_TRUE(cache.Get({"t0", at, 1}).has_value());
  // A trace that gained spans, or was stamped anew, is not found.
  EXPECT_FALSE(cache.Get({"t0", at, 2}).has_value());
  EXPECT_FALSE(cache.Get({"t0", at + std::chrono::nanoseconds(1), 1}).has_value());

  Remembered<int> small([&] { return budget; }, [](const int& v) { return static_cast<int64_t>(v); });
  small.Put({"a", at, 1}, 600);
  small.Put({"b", at, 1}, 300);
  small.Put({"c", at, 1}, 300);  // over the budget: "a" goes
  EXPECT_FALSE(small.Get({"a", at, 1}).has_value());
  EXPECT_EQ(small.bytes(), 600);
  small.Put({"b", at, 1}, 2000);  // larger than the whole budget: nothing stored, the old one gone
  EXPECT_FALSE(small.Get({"b", at, 1}).has_value());
  EXPECT_EQ(small.bytes(), 300);
}

}  // namespace
}  // namespace vexa::companion::traces::spans
