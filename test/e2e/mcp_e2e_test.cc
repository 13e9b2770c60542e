// `vexa mcp serve` as an agent meets it: the protocol over the program's standard streams, the
// toolset flag's checks, and nothing but protocol lines on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test/e2e/vexa_process.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace {

std::vector<nlohmann::json> Lines(const std::string& out) {
  std::vector<nlohmann::json> got;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) got.push_back(nlohmann::json::parse(line));
  return got;
}

TEST(McpServeE2E, FreshHomeServesContextAndIdentity) {
  Home home;
  ProcessRun version = RunVexa(home, {"version"});
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"0"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"vexa://context"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})"
      "\n";
  ProcessRun run = RunVexa(home, {"mcp", "serve"}, {}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0]["result"]["serverInfo"]["name"], "vexa");
  std::string v = lines[0]["result"]["serverInfo"]["version"];
  EXPECT_FALSE(v.empty());
  EXPECT_NE(version.out.find(v), std::string::npos) << version.out;
  EXPECT_EQ(lines[1]["result"]["contents"][0]["text"], R"({"organization":"","project":""})");
  EXPECT_EQ(lines[2]["result"]["resources"].size(), 2u);
}

TEST(McpServeE2E, ToolsetFlagAndArgumentsAreChecked) {
  Home home;
  ProcessRun bogus = RunVexa(home, {"mcp", "serve", "--toolsets", "projects,bogus"}, {}, "");
  EXPECT_EQ(bogus.status, 1);
  EXPECT_NE(bogus.err.find("unknown toolset \"bogus\"; available toolsets: [projects services routes descriptor sdd "
                           "local build git backoffice browser exit-conditions canvas]"),
            std::string::npos)
      << bogus.err;
  EXPECT_EQ(bogus.out, "");
  ProcessRun trailing = RunVexa(home, {"mcp", "serve", "--toolsets", "projects,"}, {}, "");
  EXPECT_EQ(trailing.status, 1);
  EXPECT_NE(trailing.err.find("unknown toolset \"\""), std::string::npos) << trailing.err;
  ProcessRun extra = RunVexa(home, {"mcp", "serve", "extra"}, {}, "");
  EXPECT_EQ(extra.status, 1);
  EXPECT_NE(extra.err.find("extra"), std::string::npos) << extra.err;
  ProcessRun all = RunVexa(home, {"mcp", "serve", "--toolsets", "projects, all"}, {},
                           R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  ProcessRun help = RunVexa(home, {"mcp", "serve", "--help"});
  EXPECT_NE(help.out.find("Available: projects, services, routes, descriptor, sdd, local, build, git, backoffice, "
                          "browser, exit-conditions, canvas"),
            std::string::npos)
      << help.out;
}

TEST(McpServeE2E, PlatformToolsMatchTheirDeclarations) {
  Home home;
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
      "\n";
  ProcessRun run = RunVexa(home, {"mcp", "serve", "--toolsets", "projects,services,routes,descriptor"}, {}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  std::ifstream f(std::string(VEXA_SOURCE_DIR) + "/internal/mcp/tools/tests/golden/platform_tools.json");
  nlohmann::json golden = nlohmann::json::parse(f);
  const auto& tools = lines[0]["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) {
    std::string name = t["name"];
    names.push_back(name);
    ASSERT_TRUE(golden.contains(name)) << name;
    EXPECT_EQ(t["inputSchema"], golden[name]["inputSchema"]) << name;
    EXPECT_EQ(t["annotations"], golden[name]["annotations"]) << name;
  }
  EXPECT_EQ(names.size(), golden.size());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  ProcessRun help = RunVexa(home, {"projects", "list", "--help"});
  for (const auto& t : tools) {
    if (t["name"] == "vexa_projects_list") {
      std::string description = t["description"];
      EXPECT_FALSE(description.empty());
      while (!description.empty() && std::isspace(static_cast<unsigned char>(description.back()))) description.pop_back();
      EXPECT_NE(help.out.find(description), std::string::npos) << description << "\n---\n" << help.out;
    }
    if (t["name"] == "vexa_projects_delete") {
      std::string description = t["description"];
      EXPECT_TRUE(description.starts_with("\nThe `vexa projects delete")) << description;
      EXPECT_TRUE(description.ends_with("\n\t\t")) << description;
    }
  }
}

TEST(McpServeE2E, BackofficeToolsAreServed) {
  Home home;
  WriteServiceFile(home, "billing", "9003");
  WriteServiceFile(home, "carts", "9002");
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"vexa_backoffice_list_components",)"
      R"("arguments":{"service":"orders","local":true}}})"
      "\n";
  ProcessRun run = RunVexa(home, {"mcp", "serve", "--toolsets", "backoffice"}, {}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // Calls may be answered out of order.
  if (lines[0]["id"] == 2) std::swap(lines[0], lines[1]);
  std::ifstream f(std::string(VEXA_SOURCE_DIR) + "/internal/mcp/tools/tests/golden/declared_tools.json");
  nlohmann::json golden = nlohmann::json::parse(f);
  const auto& tools = lines[0]["result"]["tools"];
  ASSERT_EQ(tools.size(), 14u);
  for (const auto& t : tools) {
    std::string name = t["name"];
    ASSERT_TRUE(golden.contains(name)) << name;
    EXPECT_EQ(t["description"], golden[name]["description"]) << name;
    EXPECT_EQ(t["inputSchema"], golden[name]["inputSchema"]) << name;
    EXPECT_EQ(t["annotations"], golden[name]["annotations"]) << name;
  }
  const auto& answer = lines[1]["result"];
  EXPECT_EQ(answer["isError"], true);
  EXPECT_EQ(answer["content"][0]["text"], "service \"orders\" not found locally; available services: billing, carts");
}

TEST(McpServeE2E, FlowToolsetsServeTheRunAndExitConditionTools) {
  Home home;
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"vexa_run_context","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"vexa_ec_waive_surface","arguments":{}}})"
      "\n";
  ProcessRun run = RunVexa(home, {"mcp", "serve", "--toolsets", "sdd,exit-conditions"}, {}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<int, nlohmann::json> byID;
  for (auto& line : Lines(run.out)) byID[line["id"].get<int>()] = line["result"];
  ASSERT_EQ(byID.size(), 3u) << run.out;
  std::vector<std::string> names;
  for (const auto& t : byID[1]["tools"]) names.push_back(t["name"]);
  // Served in name order.
  std::vector<std::string> want = {
      "vexa_ec_adequacy_submit", "vexa_ec_approve",       "vexa_ec_capture",      "vexa_ec_conform",
      "vexa_ec_list",            "vexa_ec_rollup",        "vexa_ec_status",       "vexa_ec_summary",
      "vexa_ec_waive_surface",   "vexa_harness_attest",   "vexa_idea_gate_declare", "vexa_idea_mock_propose",
      "vexa_refresh",            "vexa_run_close",        "vexa_run_context",     "vexa_run_decide",
      "vexa_run_start",          "vexa_run_task",         "vexa_run_thread",      "vexa_sdd_constitution",
      "vexa_sdd_create_spec",    "vexa_sdd_experience",   "vexa_sdd_get_template", "vexa_sdd_init",
      "vexa_sdd_instructions",   "vexa_sdd_list_specs",   "vexa_sdd_list_templates"};
  EXPECT_EQ(names, want);
  std::string context = byID[2]["content"][0]["text"];
  EXPECT_EQ(context.rfind(R"({"console":false,"idea":null,)", 0), 0u) << context;
  EXPECT_EQ(byID[3]["isError"], true);
  EXPECT_EQ(byID[3]["content"][0]["text"], "module is required");
}

TEST(McpServeE2E, SddAndCanvasToolsetsServeTheirWholeLists) {
  Home home;
  std::string input = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
  auto served = [&](const std::string& toolset) {
    ProcessRun run = RunVexa(home, {"mcp", "serve", "--toolsets", toolset}, {}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (auto& line : Lines(run.out)) {
      for (const auto& t : line["result"]["tools"]) names.push_back(t["name"]);
    }
    return names;
  };
  EXPECT_EQ(served("sdd"), (std::vector<std::string>{
                               "vexa_idea_gate_declare", "vexa_idea_mock_propose", "vexa_refresh",
                               "vexa_run_close", "vexa_run_context", "vexa_run_decide", "vexa_run_start",
                               "vexa_run_task", "vexa_run_thread", "vexa_sdd_constitution", "vexa_sdd_create_spec",
                               "vexa_sdd_experience", "vexa_sdd_get_template", "vexa_sdd_init",
                               "vexa_sdd_instructions", "vexa_sdd_list_specs", "vexa_sdd_list_templates"}));
  EXPECT_EQ(served("canvas"), (std::vector<std::string>{"vexa_canvas_catalog", "vexa_canvas_dashboards",
                                                        "vexa_canvas_pin", "vexa_canvas_query", "vexa_canvas_render",
                                                        "vexa_canvas_session", "vexa_canvas_sessions"}));
}

// A company policy the machine names but the project has not fetched is an error, never a fetch.
TEST(McpServeE2E, ExperienceNeedsTheFetchedCompanyPolicy) {
  Home home;
  home.Write("programdata/vexa/config.yml", "governance-policy-url: http://127.0.0.1:9/policy.yaml\n");
  home.Write("project/.vexa/.keep", "");
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vexa_sdd_experience","arguments":{"directory":")" +
      home.path() + R"(/project"}}})" + "\n";
  ProcessRun run = RunVexa(home, {"mcp", "serve", "--toolsets", "sdd"}, {{"ProgramData", home.path() + "/programdata"}},
                           input);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0]["result"]["isError"], true);
  EXPECT_EQ(lines[0]["result"]["content"][0]["text"],
            "the company's experience standard could not be read: the company's governance policy has not been "
            "fetched into .vexa/governance; vexa specify init fetches it");
  EXPECT_FALSE(std::ifstream(home.path() + "/project/.vexa/governance/policy.yaml").good());
}

}  // namespace
}  // namespace vexa::e2e
