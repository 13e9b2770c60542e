// The declarations of the back-office, flow and local-development toolsets against golden
// schemas, and the facts about them that an agent relies on.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/tools.h"
#include "test/support/paths.h"

namespace vexa::mcp::tools {
namespace {

const char* const kDeclaredToolsets[] = {"backoffice", "sdd",   "exit-conditions", "canvas",
                                         "local",      "build", "git",             "browser"};

nlohmann::ordered_json Rendered(const ToolDecl& d) {
  nlohmann::ordered_json j;
  j["description"] = d.description;
  j["inputSchema"] = nlohmann::ordered_json::parse(d.input_schema);
  j["annotations"] = {{"readOnlyHint", d.hints.read_only},
                      {"destructiveHint", d.hints.destructive},
                      {"idempotentHint", d.hints.idempotent},
                      {"openWorldHint", d.hints.open_world}};
  return j;
}

nlohmann::ordered_json Schema(std::string_view tool) {
  for (const char* set : kDeclaredToolsets) {
    for (const ToolDecl& d : ToolsetDeclarations(set)) {
      if (d.name == tool) return nlohmann::ordered_json::parse(d.input_schema);
    }
  }
  ADD_FAILURE() << "no declaration " << tool;
  return {};
}

// The golden file is written by hand review from the tool tables; VEXA_UPDATE_GOLDEN=1 rewrites
// it from the declarations, for a change that is meant.
TEST(Declarations, MatchTheGoldenSchemas) {
  nlohmann::ordered_json got = nlohmann::ordered_json::object();
  size_t flow_and_local = 0;
  for (const char* set : kDeclaredToolsets) {
    for (const ToolDecl& d : ToolsetDeclarations(set)) {
      ASSERT_FALSE(got.contains(d.name)) << d.name;
      got[d.name] = Rendered(d);
      if (std::string_view(set) != "backoffice") ++flow_and_local;
    }
  }
  EXPECT_EQ(flow_and_local, 64u);
  EXPECT_EQ(got.size(), 78u);
  std::string path = std::string(VEXA_SOURCE_DIR) + "/internal/mcp/tools/tests/golden/declared_tools.json";
  if (const char* update = std::getenv("VEXA_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    std::ofstream(path) << got.dump(2) << "\n";
  }
  std::ifstream f(path);
  ASSERT_TRUE(f.good()) << path;
  nlohmann::ordered_json golden = nlohmann::ordered_json::parse(f);
  ASSERT_EQ(golden.size(), got.size());
  for (const auto& [name, want] : golden.items()) {
    ASSERT_TRUE(got.contains(name)) << name;
    // Property order is declaration order, so the schemas compare as ordered documents.
    EXPECT_EQ(got[name].dump(2), want.dump(2)) << name;
  }
}

TEST(Declarations, TemplateDescriptionsNameTheBuiltInTemplates) {
  const ToolDecl& d = Declared().sddGetTemplateTool;
  const std::string names =
      "behaviour, checklist, concepts, constitution, docs-story-chapter-template.html, docs-story-template.html, "
      "docs-template.html, landscape, materials, mock-index, models, notes, plan, plan-visualize, research, "
      "review-checklist, scan, spec, spec-visualize, system-map, tasks, topic, understanding, vexa-style-guide";
  EXPECT_EQ(d.description, "Get the content of an SDD template by name. Available templates: " + names + ".");
  auto schema = nlohmann::json::parse(d.input_schema);
  EXPECT_EQ(schema["properties"]["name"]["description"], "Template name (" + names + ")");
  EXPECT_EQ(schema["required"], nlohmann::json::array({"name"}));
}

TEST(Declarations, RequiredListsChoicesAndTypes) {
  struct Case {
    std::string tool;
    std::vector<std::string> required;
  };
  const std::vector<Case> cases = {
      {"vexa_run_start", {}},
      {"vexa_run_close", {"run"}},
      {"vexa_run_decide", {"decision"}},
      {"vexa_idea_gate_declare", {"run", "gate", "phase", "kind", "what", "approver"}},
      {"vexa_idea_mock_propose", {"run", "screen", "change"}},
      {"vexa_run_task", {"run", "task", "agent", "action"}},
      {"vexa_run_thread", {"run", "agent", "action"}},
      {"vexa_ec_capture", {}},
      {"vexa_ec_approve", {}},
      {"vexa_harness_attest", {}},
      {"vexa_canvas_render", {"session", "screen"}},
      {"vexa_canvas_pin", {"session"}},
      {"vexa_local_request", {"method", "path"}},
      {"vexa_local_cluster_node_stop", {"node_id"}},
      {"vexa_browser_fill", {"selector", "value"}},
      {"vexa_local_stop", {}},
      {"vexa_backoffice_get_view_state", {"service", "view_id", "subject"}},
      {"vexa_backoffice_list_entity_ids", {"service", "component"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Schema(c.tool)["required"], nlohmann::json(c.required)) << c.tool;

  // Three choices explain themselves by their values.
  for (auto [tool, param] : {std::pair{"vexa_run_decide", "decision"}, std::pair{"vexa_run_task", "action"},
                             std::pair{"vexa_run_thread", "action"}}) {
    auto p = Schema(tool)["properties"][param];
    EXPECT_FALSE(p.contains("description")) << tool;
    EXPECT_TRUE(p.contains("enum")) << tool;
  }
  EXPECT_EQ(Schema("vexa_idea_gate_declare")["properties"]["kind"]["enum"],
            nlohmann::json::array({"mock", "data-model", "storyboard", "cutover-plan"}));
  EXPECT_FALSE(Schema("vexa_run_close")["properties"]["outcome"].contains("enum"));
  EXPECT_TRUE(Schema("vexa_run_thread")["properties"]["outcome"].contains("enum"));
  EXPECT_FALSE(Schema("vexa_ec_status")["properties"]["mode"].contains("enum"));

  EXPECT_EQ(Schema("vexa_local_start")["properties"]["port"]["type"], "string");
  EXPECT_EQ(Schema("vexa_local_request")["properties"]["port"]["type"], "string");
  EXPECT_EQ(Schema("vexa_git_add")["properties"]["paths"]["type"], "string");
  EXPECT_EQ(Schema("vexa_canvas_render")["properties"]["screen"]["type"], "object");
  EXPECT_EQ(Schema("vexa_canvas_pin")["properties"]["screen"]["type"], "number");
  EXPECT_FALSE(Schema("vexa_maven_verify")["properties"].contains("test_method"));
  auto session = Schema("vexa_canvas_render")["properties"]["session"];
  EXPECT_EQ(Schema("vexa_canvas_pin")["properties"]["session"], session);
  EXPECT_EQ(Schema("vexa_canvas_session")["properties"]["session"], session);
  for (const char* empty : {"vexa_local_stop", "vexa_local_status", "vexa_browser_close", "vexa_run_context"}) {
    EXPECT_EQ(Schema(empty)["properties"], nlohmann::json::object()) << empty;
  }
}

TEST(Declarations, Hints) {
  const Declarations& d = Declared();
  struct Case {
    const ToolDecl* decl;
    bool read_only, idempotent;
  };
  for (const Case& c : std::vector<Case>{{&d.runContextTool, true, false},
                                         {&d.ecSummaryTool, false, false},
                                         {&d.canvasSessionTool, false, false},
                                         {&d.canvasQueryTool, true, false},
                                         {&d.localStartTool, false, false},
                                         {&d.gitDiffTool, true, false},
                                         {&d.gitStatusTool, true, true},
                                         {&d.browserCloseTool, false, false},
                                         {&d.boDiscoveryTool, true, true}}) {
    EXPECT_EQ(c.decl->hints.read_only, c.read_only) << c.decl->name;
    EXPECT_EQ(c.decl->hints.idempotent, c.idempotent) << c.decl->name;
  }
  for (const char* set : kDeclaredToolsets) {
    for (const ToolDecl& t : ToolsetDeclarations(set)) {
      EXPECT_TRUE(t.hints.destructive && t.hints.open_world) << t.name;
      EXPECT_TRUE(t.name.starts_with("vexa_")) << t.name;
      if (std::string_view(set) == "backoffice") EXPECT_TRUE(t.hints.read_only && t.hints.idempotent) << t.name;
    }
  }
  EXPECT_TRUE(ToolsetDeclarations("projects").empty());
}

TEST(Declarations, TestNamePatterns) {
  struct Case {
    std::string name;
    bool as_class, as_method;
  };
  for (const Case& c : std::vector<Case>{{"com.example.MyTest", true, false},
                                         {"*IntegrationTest", true, true},
                                         {"shouldHandleDeposit", true, true},
                                         {"My$Inner_1", true, true},
                                         {"1Test", false, false},
                                         {"My Test", false, false},
                                         {"my-test", false, false},
                                         {"com..Test", false, false},
                                         {"", false, false}}) {
    EXPECT_EQ(re2::RE2::FullMatch(c.name, testClassName()), c.as_class) << c.name;
    EXPECT_EQ(re2::RE2::FullMatch(c.name, testMethodName()), c.as_method) << c.name;
  }
  std::string number, feature;
  EXPECT_TRUE(re2::RE2::FullMatch("002-user-auth", specNumber(), &number, &feature));
  EXPECT_EQ(number, "002");
  EXPECT_EQ(feature, "user-auth");
  EXPECT_FALSE(re2::RE2::FullMatch("02-user-auth", specNumber()));
}

}  // namespace
}  // namespace vexa::mcp::tools
