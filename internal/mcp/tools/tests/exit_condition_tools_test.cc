// The exit-condition tools in this process on a throwaway git project with the real engine and
// record, auditors being small shell scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <thread>

#include "internal/exitconditions/state.h"
#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/mcp/tools/tests/call_tool.h"
#include "internal/record/ideas.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"
#include "internal/record/visits.h"

namespace vexa::mcp::tools {
namespace {

using nlohmann::json;
using record::store::testing_support::ReadAll;

class ECToolsTest : public record::store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    Save("VEXA_RUN_ID", "");
    ::unsetenv("VEXA_RUN_ID");
    Save("VEXA_CONSOLE_STARTED", "");
    ::unsetenv("VEXA_CONSOLE_STARTED");
  }
  ToolResult Call(const std::string& name, json args) {
    if (!args.contains("directory")) args["directory"] = root_;
    return testing_support::CallTool(ExitConditionTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }
  std::string Ok(const std::string& name, json args) {
    ToolResult r = Call(name, std::move(args));
    EXPECT_FALSE(r.is_error) << name << ": " << Text(r);
    return Text(r);
  }
  std::string Err(const std::string& name, json args) {
    ToolResult r = Call(name, std::move(args));
    EXPECT_TRUE(r.is_error) << name << ": " << Text(r);
    return Text(r);
  }
  exitconditions::ProjectState State() {
    auto s = exitconditions::LoadState(root_);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : exitconditions::ProjectState{};
  }
  void AddIdea(const std::string& id) {
    record::NewIdea n;
    n.words = "words";
    n.title = id;
    n.id = id;
    auto idea = record::Create(root_, record::Person{"ana", "vexa-login", ""}, n,
                               record::store::testing_support::At("2026-03-01T08:00:00Z"));
    ASSERT_TRUE(idea.ok()) << idea.error().message();
  }
  // A condition whose auditor is a shell script that ends with `code`.
  json Condition(const std::string& id, int code) {
    std::string script = scratch_ + "/" + id + ".sh";
    std::ofstream(script) << "#!/bin/sh\nexit " << code << "\n";
    ::chmod(script.c_str(), 0755);
    return {{"id", id},          {"tier", "project"},           {"dod_type", "functional"},
            {"provenance", "developer"}, {"invariant", "it holds"}, {"signal", "the script"},
            {"probe", "run it"}, {"pass", "exit 0"},            {"autonomy", "auto"},
            {"auditor", {{"run", {"/bin/sh", script}}}}};
  }
};

TEST_F(ECToolsTest, CaptureDecodesOneCondition) {
  EXPECT_EQ(Err("vexa_ec_capture", json::object()), "condition (JSON) is required");
  EXPECT_EQ(Err("vexa_ec_capture", {{"condition", "null"}}), "condition needs an id");
  EXPECT_EQ(Err("vexa_ec_capture", {{"condition", "[]"}}).rfind("invalid condition JSON: ", 0), 0u);
  EXPECT_EQ(Err("vexa_ec_capture", {{"condition", "{"}}).rfind("invalid condition JSON: ", 0), 0u);
  json bad = Condition("C-BAD", 0);
  bad["auditor"]["run"] = {"/bin/sh", "-c", "echo\tx"};
  EXPECT_EQ(Err("vexa_ec_capture", {{"condition", bad.dump()}}).rfind("condition C-BAD: auditor.run: the command cannot be approved", 0), 0u);

  json c = Condition("C-1", 0);
  c["unknown_member"] = 1;
  EXPECT_EQ(Ok("vexa_ec_capture", {{"condition", c.dump()}}), "captured C-1 (awaiting your approval to run its check)");
  c["invariant"] = "it still holds";
  Ok("vexa_ec_capture", {{"condition", c.dump()}});
  auto s = State();
  ASSERT_EQ(s.developer.size(), 1u);
  EXPECT_EQ(s.developer[0].invariant, "it still holds");
}

TEST_F(ECToolsTest, ApproveWaiveAndAttest) {
  EXPECT_EQ(Err("vexa_ec_approve", json::object()), "id is required");
  EXPECT_EQ(Err("vexa_ec_approve", {{"id", "C-9"}}), "no captured check with an auditor for id C-9");
  Ok("vexa_ec_capture", {{"condition", Condition("C-1", 0).dump()}});
  EXPECT_EQ(Ok("vexa_ec_approve", {{"id", "C-1"}}), "approved C-1");
  EXPECT_TRUE(std::filesystem::exists(exitconditions::CheckApprovalPath(root_, "C-1")));
  Ok("vexa_ec_capture", {{"condition", Condition("PROJECT-1", 0).dump()}});
  EXPECT_EQ(Err("vexa_ec_approve", {{"id", "PROJECT-1"}}),
            "PROJECT-1 is the project's own condition; a person approves its command with `vexa specify conditions "
            "approve PROJECT-1`");

  EXPECT_EQ(Err("vexa_ec_waive_surface", json::object()), "module is required");
  EXPECT_EQ(Ok("vexa_ec_waive_surface", {{"module", "tools/gen"}}), "waived surface tools/gen");
  Ok("vexa_ec_waive_surface", {{"module", "tools/gen"}});
  EXPECT_EQ(State().waivedSurfaces, std::vector<std::string>{"tools/gen"});

  EXPECT_EQ(Err("vexa_harness_attest", json::object()), "key is required");
  EXPECT_EQ(Ok("vexa_harness_attest", {{"key", "sast"}}), "attested sast");
  auto s = State();
  ASSERT_EQ(s.attestations.count("sast"), 1u);
  EXPECT_EQ(s.attestations["sast"].ref, "");
  EXPECT_EQ(s.attestations["sast"].by, "attest");

  EXPECT_EQ(Ok("vexa_ec_adequacy_submit", json::object()), "adversarial review recorded for the current checks");
  EXPECT_TRUE(std::filesystem::exists(root_ + "/.vexa/adequacy/review.json"));
}

// Each capture holds the state's lock across load, change and save, so none is lost.
TEST_F(ECToolsTest, ConcurrentCapturesAreAllKept) {
  constexpr int kEach = 6;
  std::vector<json> conditions[2];
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kEach; ++i) conditions[t].push_back(Condition("C-" + std::to_string(t) + "-" + std::to_string(i), 0));
  }
  auto capture = [&](int t) {
    for (const json& c : conditions[t]) {
      ToolResult r = testing_support::CallTool(ExitConditionTools(), "vexa_ec_capture",
                                               {{"directory", root_}, {"condition", c.dump()}});
      EXPECT_FALSE(r.is_error) << Text(r);
    }
  };
  std::thread a(capture, 0), b(capture, 1);
  a.join();
  b.join();
  std::set<std::string> ids;
  for (const auto& ec : State().developer) ids.insert(ec.id);
  EXPECT_EQ(ids.size(), 2u * kEach);
  std::string file = ReadAll(root_ + "/.vexa/exit-conditions.yaml");
  EXPECT_NE(file.find("C-0-5"), std::string::npos);
  EXPECT_NE(file.find("C-1-5"), std::string::npos);
}

TEST_F(ECToolsTest, ConformRecordsForTheIdeaAndEndsWithTheVerdict) {
  AddIdea("idea-1");
  // The project honours its own conditions, so the captured ones are evaluated.
  std::ofstream(root_ + "/.vexa/exit-conditions.yaml") << "ecs: honored\n";
  Ok("vexa_ec_capture", {{"condition", Condition("C-GREEN", 0).dump()}});
  Ok("vexa_ec_capture", {{"condition", Condition("C-RED", 3).dump()}});
  Ok("vexa_ec_approve", {{"id", "C-GREEN"}});
  Ok("vexa_ec_approve", {{"id", "C-RED"}});

  // Before any conform nothing is recorded: the checks are open.
  auto statuses = [&](const json& args) {
    std::map<std::string, std::string> out;
    for (const auto& rc : json::parse(Ok("vexa_ec_list", args))) out[rc["id"]] = rc["status"];
    return out;
  };
  EXPECT_EQ(statuses({{"idea", "idea-1"}})["C-GREEN"], "OPEN");

  std::string text = Ok("vexa_ec_conform", {{"idea", "idea-1"}});
  std::string last = text.substr(text.rfind("STATE: "));
  EXPECT_NE(last.find("TIER: release"), std::string::npos) << text;
  EXPECT_NE(last.find("\nWHY:"), std::string::npos) << text;
  EXPECT_NE(text.find("C-GREEN"), std::string::npos);
  EXPECT_NE(ReadAll(root_ + "/.vexa/exit-condition-results.json").find("idea-1"), std::string::npos);

  auto recorded = statuses({{"idea", "idea-1"}});
  EXPECT_EQ(recorded["C-GREEN"], "GREEN");
  EXPECT_EQ(recorded["C-RED"], "RED");

  json rollup = json::parse(Ok("vexa_ec_rollup", {{"idea", "idea-1"}}));
  EXPECT_TRUE(rollup["by_tier"].is_object());
  EXPECT_TRUE(rollup["by_type"].is_object());
  EXPECT_GE(rollup["total"]["green"].get<int>(), 1);
  EXPECT_GE(rollup["total"]["red"].get<int>(), 1);

  EXPECT_NE(Ok("vexa_ec_status", {{"idea", "idea-1"}, {"mode", "my-mode"}}).find("my-mode"), std::string::npos);
  EXPECT_FALSE(Ok("vexa_ec_summary", {{"idea", "idea-1"}}).empty());
  EXPECT_EQ(Err("vexa_ec_conform", {{"idea", "idea-9"}}), "no idea idea-9 in this project");
}

// A console run is evaluated for its own idea only.
TEST_F(ECToolsTest, ConsoleRunScopesTheEvaluationToItsIdea) {
  AddIdea("idea-1");
  AddIdea("idea-2");
  record::Receipt r;
  r.Idea = "idea-1";
  r.Station = "conform";
  r.Seq = 1;
  r.Runs = {record::testing_support::MakeRun("r-c", "/vexa:conform", "2026-03-01T10:00:00Z", nullptr, nullptr)};
  ASSERT_TRUE(record::writeReceipt(root_, r).ok());
  ::setenv("VEXA_RUN_ID", "r-c", 1);
  EXPECT_EQ(Err("vexa_ec_conform", {{"idea", "idea-2"}}),
            "a command the console started is evaluated only for its run's idea, idea-1, not idea-2");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/.vexa/exit-condition-results.json"));
  std::string text = Ok("vexa_ec_conform", json::object());
  EXPECT_NE(text.find("TIER: release"), std::string::npos);
  EXPECT_NE(ReadAll(root_ + "/.vexa/exit-condition-results.json").find("idea-1"), std::string::npos);
}

}  // namespace
}  // namespace vexa::mcp::tools
