// Workflow steps and settings, an agent's system message resolved through literals and
// constants, and the pruning of hand-written examples by kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/companion/specify/design/sources.h"
#include "internal/companion/specify/design/workflow.h"

namespace vexa::companion::specify::design {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;

TEST(WorkflowReaders, Steps) {
  const std::string source = R"(public class Flow extends Workflow<S> {
  public Effect start() { return effects().transitionTo(Flow::reserve); }
  private StepEffect reserve() { return stepEffects().thenTransitionTo(this::charge); }
  @StepName("pay-now") StepEffect charge() { return null; }
  StepEffect helper() { return null; }
  @StepName("pay-now") StepEffect chargeAgain() { return null; }
  StepEffect failed() { return null; }
  Settings settings() { return settings().failoverTo(Flow::failed); }
})";
  EXPECT_EQ(workflowSteps(source, "Flow"),
            (std::vector<codeStep>{{"reserve", "reserve"}, {"pay-now", "charge"}, {"failed", "failed"}}));
  // Another class's method references name no steps of this one.
  EXPECT_TRUE(workflowSteps("StepEffect a() {} x(OtherFlow::a);", "Flow").empty());
}

TEST(WorkflowReaders, Durations) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"Duration.ofSeconds(30)", "30 s"},  {"ofSeconds( 30L )", "30 s"}, {"java.time.Duration.ofSeconds(30)", "30 s"},
      {"ofMillis(500)", "500 ms"},         {"ofMinutes(5L)", "5 min"},   {"ofHours(2)", "2 h"},
      {"ofDays(1)", std::nullopt},         {"ofSeconds(n)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(duration(c.text), c.want) << c.text;
}

TEST(WorkflowReaders, Settings) {
  const std::string source = R"(
  StepEffect reserve() {}
  StepEffect charge() {}
  WorkflowSettings settings() {
    return WorkflowSettings.builder()
      .defaultStepTimeout(Duration.ofSeconds(10))
      .defaultStepTimeout(Duration.ofMinutes(2))
      .defaultStepRecovery(maxRetries(2).failoverTo(Flow::charge))
      .stepTimeout(Flow::reserve, ofSeconds(30))
      .stepTimeout(ofSeconds(40))
      .stepTimeout(Flow::other, ofSeconds(50))
      .stepRecovery(Flow::charge, maxRetries(3).failoverTo(Flow::reserve))
      .build();
  })";
  const std::vector<codeStep> steps = {{"reserve", "reserve"}, {"pay", "charge"}};
  auto [settings, perStep] = workflowSettings(source, steps);
  EXPECT_EQ(settings, json({{"defaultStepTimeout", "2 min"}, {"defaultRetries", 2}, {"failover", "pay"}}));
  EXPECT_EQ(perStep["reserve"], json({{"timeout", "30 s"}}));
  EXPECT_EQ(perStep["pay"], json({{"retries", 3}}));
  EXPECT_EQ(perStep.size(), 2u);
  auto [none, _] = workflowSettings(".defaultStepRecovery(maxRetries(1).failoverTo(Flow::notAStep))", steps);
  EXPECT_EQ(none, json({{"defaultRetries", 1}}));
}

anatomyBuilder agentBuilder() {
  anatomyBuilder b;
  b.src.rels = {"shop/Prompts.java"};
  b.src.text["shop/Prompts.java"] =
      "class Prompts { static final String TONE = \"Be brief.\"; static final String CHAIN = Prompts.TONE + \" \" + LINK; "
      "static final String LINK = \"Linked;\"; }";
  return b;
}

TEST(WorkflowReaders, SystemMessage) {
  const anatomyBuilder b = agentBuilder();
  struct Case {
    std::string name, source;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {"method call", "effects().systemMessage(prompt()).done();", std::nullopt},
      {"no call", "effects().done();", std::nullopt},
      {"literal and another file's constant", "effects().systemMessage(\"You help. \" + Prompts.TONE)",
       std::vector<std::string>{"You help. Be brief."}},
      {"same-file constant", "private static final String SYS = \"Hi\\tthere\\n\\nbye\";\n .systemMessage(SYS)",
       std::vector<std::string>{"Hi there", "bye"}},
      {"text block",
       ".systemMessage(\"\"\"\n    You are\n    a shop \\\n      assistant.\n\n    Say \\\"hi\\\".\n    \"\"\")",
       std::vector<std::string>{"You are", "a shop assistant.", "Say \"hi\"."}},
      {"constants in a chain", ".systemMessage(Prompts.CHAIN)", std::vector<std::string>{"Be brief. Linked;"}},
      {"unclosed literal", ".systemMessage(\"open)", std::nullopt},
      {"blank message", ".systemMessage(\"  \\n \")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(b.systemMessage(c.source), c.want) << c.name;
}

TEST(WorkflowReaders, ConstantDepth) {
  anatomyBuilder b;
  // Four constants resolve; a fifth is one too many.
  const std::string four = "String A = B; String B = C; String C = D; String D = \"deep\";";
  EXPECT_EQ(b.systemMessage(four + ".systemMessage(A)"), std::vector<std::string>{"deep"});
  const std::string five = "String A = B; String B = C; String C = D; String D = E; String E = \"deep\";";
  EXPECT_EQ(b.systemMessage(five + ".systemMessage(A)"), std::nullopt);
  EXPECT_EQ(unescape("a\\nb\\tc\\\"d\\\\e\\u0041\\"), "a\nb c\"d\\eu0041\\");
}

anatomyBuilder kindBuilder(const std::string& kind) {
  anatomyBuilder b;
  b.comp.kind = kind;
  b.src.records["Row"]["a/Row.java"] = {{"id", "String", ""}, {"total", "int", ""}};
  b.src.records["Row"]["b/Row.java"] = {{"name", "String", ""}};
  return b;
}

TEST(ExampleChecks, ByKind) {
  struct Case {
    std::string name, kind;
    json anatomy, want;
  } cases[] = {
      {"view columns and cells", "View",
       {{"row", "Row"}, {"example", {{"columns", {"id", "gone", "name"}}, {"rows", {{1, 2, 3}, {4}, "x"}}, {"k", 1}}}},
       {{"row", "Row"}, {"example", {{"columns", {"id", "name"}}, {"rows", {{1, 3}, {4}, json::array()}}, {"k", 1}}}}},
      {"view without a record", "View",
       {{"row", "Nope"}, {"example", {{"columns", {"id"}}, {"rows", {{1}}}}}},
       {{"row", "Nope"}, {"example", {{"columns", json::array()}, {"rows", {json::array()}}}}}},
      {"view without columns", "View", {{"example", {{"columns", "id"}}}}, {{"example", {{"columns", "id"}}}}},
      {"endpoint fits a route", "HTTP endpoint",
       {{"routes", {{{"verb", "GET"}, {"path", "/orders/{id}"}}}}, {"example", {{"method", "get"}, {"path", "/orders/42"}}}},
       {{"routes", {{{"verb", "GET"}, {"path", "/orders/{id}"}}}}, {"example", {{"method", "get"}, {"path", "/orders/42"}}}}},
      {"endpoint path too long", "HTTP endpoint",
       {{"routes", {{{"verb", "GET"}, {"path", "/orders/{id}"}}}}, {"example", {{"method", "get"}, {"path", "/orders/4/2"}}}},
       {{"routes", {{{"verb", "GET"}, {"path", "/orders/{id}"}}}}}},
      {"endpoint literal dot", "HTTP endpoint",
       {{"routes", {{{"verb", "GET"}, {"path", "/a.b"}}}}, {"example", {{"method", "GET"}, {"path", "/axb"}}}},
       {{"routes", {{{"verb", "GET"}, {"path", "/a.b"}}}}}},
      {"endpoint without routes", "HTTP endpoint", {{"example", json::object()}}, json::object()},
      {"journal", "Event sourced entity",
       {{"eventList", {{{"name", "Placed"}}}}, {"example", {{"journal", {{{"type", "Placed"}}, {{"type", "Gone"}}, 3}}}}},
       {{"eventList", {{{"name", "Placed"}}}}, {"example", {{"journal", {{{"type", "Placed"}}}}}}}},
      {"journal missing", "Event sourced entity", {{"example", {{"x", 1}}}}, {{"example", {{"x", 1}}}}},
      {"timers", "Timed action",
       {{"method", "tick"}, {"example", {{"timers", {{{"command", "tick"}}, {{"command", "tock"}}}}}}},
       {{"method", "tick"}, {"example", {{"timers", {{{"command", "tick"}}}}}}}},
      {"timers without a method", "Timed action", {{"example", {{"timers", {{{"command", "tick"}}}}}}},
       {{"example", {{"timers", json::array()}}}}},
      {"example not an object", "HTTP endpoint", {{"example", 1}}, {{"example", 1}}},
      {"other kinds", "Agent", {{"example", {{"toolCalls", 1}}}}, {{"example", {{"toolCalls", 1}}}}},
  };
  for (Case& c : cases) {
    kindBuilder(c.kind).checkExample(c.anatomy);
    EXPECT_EQ(c.anatomy, c.want) << c.name << "\n" << c.anatomy.dump();
  }
  // The cleaned overlay's method stands in for a timed action's.
  anatomyBuilder b = kindBuilder("Timed action");
  b.hand = std::make_shared<const json>(json{{"method", "tock"}});
  json anatomy = {{"example", {{"timers", {{{"command", "tick"}}, {{"command", "tock"}}}}}}};
  b.checkExample(anatomy);
  EXPECT_EQ(anatomy["example"]["timers"], json::array({{{"command", "tock"}}}));
}

TEST(ExampleChecks, FilterExample) {
  json anatomy = {{"example", {{"steps", {{{"name", "a"}}, {{"name", "b"}}, {{"name", 1}}}}, {"other", 1}}}};
  filterExample(anatomy, "steps", "name", {"b"});
  EXPECT_EQ(anatomy, json({{"example", {{"steps", {{{"name", "b"}}}}, {"other", 1}}}}));
  json notList = {{"example", {{"toolCalls", "x"}}}};
  filterExample(notList, "toolCalls", "name", {"x"});
  EXPECT_EQ(notList, json({{"example", {{"toolCalls", json::array()}}}}));
  json without = {{"example", {{"other", 1}}}};
  filterExample(without, "steps", "name", {});
  EXPECT_EQ(without, json({{"example", {{"other", 1}}}}));
}

}  // namespace
}  // namespace vexa::companion::specify::design
