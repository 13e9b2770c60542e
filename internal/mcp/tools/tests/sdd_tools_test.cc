// The run, decision, task, thread, gate, mock and experience tools in this process, on a
// throwaway git project with the real idea record, outside and inside a console run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/mcp/tools/tests/call_tool.h"
#include "internal/record/gates.h"
#include "internal/record/ideas.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"
#include "internal/record/visits.h"

namespace vexa::mcp::tools {
namespace {

using record::store::testing_support::At;
using record::store::testing_support::Sh;
using record::testing_support::MakeRun;
using nlohmann::json;

class SDDToolsTest : public record::store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    Sh(root_, "git config user.email ana@example.com");
    for (const char* name : {"VEXA_RUN_ID", "VEXA_CONSOLE_STARTED"}) {
      Save(name, "");
      ::unsetenv(name);
    }
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    AddIdea("idea-1", "s1", "");
  }
  // An idea of ana's, linking `spec`, whose decisions are `decisions`'s.
  void AddIdea(const std::string& id, const std::string& spec, const std::string& decisions) {
    record::NewIdea n;
    n.words = "words";
    n.title = "Orders";
    n.id = id;
    n.spec = spec;
    n.decisions = decisions;
    auto idea = record::Create(root_, record::Person{"ana", "vexa-login", "ana@example.com"}, n,
                               At("2026-03-01T08:00:00Z"));
    ASSERT_TRUE(idea.ok()) << idea.error().message();
  }
  void TearDown() override {
    SetMakeupReader(nullptr);
    ASSERT_EQ(::chdir(cwd_.c_str()), 0);
    ScratchProject::TearDown();
  }

  ToolResult Call(const std::string& name, const json& args) {
    return testing_support::CallTool(SDDTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }
  // A success's JSON; a failure fails the test.
  json Ok(const std::string& name, const json& args) {
    ToolResult r = Call(name, args);
    EXPECT_FALSE(r.is_error) << name << ": " << Text(r);
    auto j = json::parse(Text(r), nullptr, false);
    return j.is_discarded() ? json() : j;
  }
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
    std::ofstream(root_ + "/" + path, std::ios::binary) << text;
  }
  // Visit `seq` of idea-1 at `station` with the open run `run`.
  void OpenVisit(int seq, const std::string& station, const std::string& run) {
    record::Receipt r;
    r.Idea = "idea-1";
    r.Station = station;
    r.Seq = seq;
    r.Runs = {MakeRun(run, "/vexa:" + station, "2026-03-01T10:00:00Z", nullptr, nullptr)};
    auto written = record::writeReceipt(root_, r);
    ASSERT_TRUE(written.ok()) << written.error().message();
  }
  std::vector<record::Visit> Visits() {
    auto v = record::ReadVisits(root_, "idea-1");
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : std::vector<record::Visit>{};
  }
  const record::Run* FindRun(const std::vector<record::Visit>& visits, const std::string& id) {
    for (const auto& v : visits) {
      for (const auto& r : v.Runs) {
        if (r.id == id) return &r;
      }
    }
    return nullptr;
  }

  std::string cwd_;
};

constexpr const char* kEmptyContext =
    R"({"console":false,"idea":null,"station":null,"run":null,"visit":null,"spec":null,"topic":null,)"
    R"("decisions":null,"questions":null,"agentDecisions":null,"sentBack":null,"sentBackMocks":null,"mocks":null,)"
    R"("mocksUnread":null,"gates":null,"gatesUnread":null,"experience":null})";

TEST_F(SDDToolsTest, Context_OutsideAConsoleRunIsAllNull) {
  ToolResult r = Call("vexa_run_context", json::object());
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(Text(r), kEmptyContext);
}

TEST_F(SDDToolsTest, Context_RunNotOpenNamesOnlyTheRun) {
  ::setenv("VEXA_RUN_ID", "r-gone", 1);
  std::string want = kEmptyContext;
  want.replace(want.find(R"("console":false)"), 15, R"("console":true)");
  want.replace(want.find(R"("run":null)"), 10, R"("run":"r-gone")");
  EXPECT_EQ(Text(Call("vexa_run_context", json::object())), want);
}

TEST_F(SDDToolsTest, Context_InADiscoverRunListsSentBackMocksEvenWhenNone) {
  OpenVisit(1, "discover", "r-d");
  ::setenv("VEXA_RUN_ID", "r-d", 1);
  json c = Ok("vexa_run_context", json::object());
  EXPECT_EQ(c["station"], "discover");
  EXPECT_EQ(c["sentBackMocks"], json::array());
  EXPECT_EQ(c["gates"], json::array());
  EXPECT_EQ(c["spec"], "s1");
  EXPECT_EQ(c["questions"], json::array());
}

// An agent outside a console run opens a Plan run, declares a gate and closes waiting on it.
TEST_F(SDDToolsTest, PlanRun_DeclaresAGateAndClosesWaitingOnIt) {
  ToolResult started = Call("vexa_run_start", {{"idea", "idea-1"}, {"station", "plan"}, {"command", "/vexa:plan"}});
  ASSERT_FALSE(started.is_error) << Text(started);
  EXPECT_NE(Text(started).find("{\n  \"recorded\": true,\n"), std::string::npos) << Text(started);
  json opened = json::parse(Text(started));
  std::string run = opened["run"]["id"];
  EXPECT_EQ(opened["station"], "plan");
  Write("specs/s1/data-model.md", "# Data model\n");

  // A phase that is not a whole number is refused before the record is touched.
  for (const json& phase : {json(2.5), json("2"), json()}) {
    json args = {{"run", run}, {"gate", "G-1"}, {"kind", "data-model"}, {"what", "the data model"},
                 {"artifact", "specs/s1/data-model.md"}, {"approver", "ana"}};
    if (!phase.is_null()) args["phase"] = phase;
    ToolResult r = Call("vexa_idea_gate_declare", args);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(Text(r), "phase is the number of a delivery phase");
  }
  EXPECT_FALSE(std::filesystem::exists(record::gatesDir(root_, "idea-1")));

  json declare = {{"run", run}, {"gate", "G-1"}, {"phase", 2.0}, {"kind", "data-model"}, {"what", "the data model"},
                  {"artifact", "specs/s1/data-model.md"}, {"approver", "ana"}};
  json gate = Ok("vexa_idea_gate_declare", declare);
  EXPECT_EQ(gate["id"], "G-1");
  EXPECT_EQ(gate["phase"], 2);
  EXPECT_EQ(gate["version"], 1);
  EXPECT_EQ(Ok("vexa_idea_gate_declare", declare)["version"], 1);

  ToolResult closed = Call("vexa_run_close", {{"run", run}, {"outcome", "waiting"}, {"gate", "G-1"}});
  ASSERT_FALSE(closed.is_error) << Text(closed);
  EXPECT_EQ(Text(closed).rfind("{\n  \"idea\": \"idea-1\",", 0), 0u) << Text(closed);

  auto gates = record::ReadGates(root_, "idea-1");
  ASSERT_TRUE(gates.ok());
  ASSERT_EQ(gates->size(), 1u);
  EXPECT_EQ((*gates)[0].id, "G-1");
  std::vector<record::Visit> visits = Visits();
  const record::Run* r = FindRun(visits, run);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->outcomeText(), "waiting");
  EXPECT_EQ(r->gate, "G-1");
}

TEST_F(SDDToolsTest, Close_ArgumentsDecodedAsStated) {
  // An option with a key outside key, text, effect, to and reason is refused whole.
  ToolResult r = Call("vexa_run_close", {{"run", "r-x"},
                                         {"outcome", "waiting"},
                                         {"question", "Which?"},
                                         {"options", {{{"key", "a"}, {"text", "A"}, {"effect", "go-on"}, {"x", 1}}}}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(Text(r), "options must be an array of {key, text, effect, to, reason}");
  EXPECT_EQ(Text(Call("vexa_run_close", {{"run", 7}})), "parameter \"run\" must be a string");

  // Outputs keep only their strings; the number is skipped rather than refused.
  json opened = Ok("vexa_run_start", {{"idea", "idea-1"}, {"station", "specify"}, {"command", "/vexa:specify"}});
  Write("specs/s1/spec.md", "# Spec\n");
  json closed = Ok("vexa_run_close", {{"run", opened["run"]["id"]}, {"outputs", {7, "specs/s1/spec.md"}}});
  EXPECT_EQ(closed["run"]["outcome"], "ok");
  ASSERT_TRUE(closed["run"]["outputs"].is_array());
  ASSERT_EQ(closed["run"]["outputs"].size(), 1u);
  EXPECT_EQ(closed["run"]["outputs"][0]["path"], "specs/s1/spec.md");
}

class ConsoleRunTest : public SDDToolsTest {
 protected:
  void SetUp() override {
    SDDToolsTest::SetUp();
    OpenVisit(1, "plan", "r-open");
    ::setenv("VEXA_RUN_ID", "r-open", 1);
    ::setenv("VEXA_CONSOLE_STARTED", "1", 1);
  }
};

// Inside a console run the start joins the console's run, and the context names it.
TEST_F(ConsoleRunTest, StartJoinsTheConsolesRunAndContextNamesIt) {
  json opened = Ok("vexa_run_start", json::object());
  EXPECT_EQ(opened["recorded"], true);
  EXPECT_EQ(opened["run"]["id"], "r-open");
  EXPECT_EQ(opened["idea"], "idea-1");
  Write("specs/s1/data-model.md", "# Data model\n");
  Ok("vexa_idea_gate_declare", {{"run", "r-open"}, {"gate", "G-1"}, {"phase", 1}, {"kind", "data-model"},
                                {"what", "the data model"}, {"artifact", "specs/s1/data-model.md"}, {"approver", "ana"}});

  json c = Ok("vexa_run_context", json::object());
  EXPECT_EQ(c["console"], true);
  EXPECT_EQ(c["idea"], "idea-1");
  EXPECT_EQ(c["station"], "plan");
  EXPECT_EQ(c["visit"], 1);
  EXPECT_EQ(c["run"], "r-open");
  ASSERT_EQ(c["gates"].size(), 1u);
  EXPECT_EQ(c["gates"][0]["id"], "G-1");
  EXPECT_TRUE(c["gatesUnread"].is_null());
  EXPECT_EQ(c["mocks"], json::array());
  EXPECT_TRUE(c["sentBackMocks"].is_null());
  EXPECT_FALSE(c.contains("problems"));
}

TEST_F(ConsoleRunTest, RefusalsReachTheAgentAsTheirJSON) {
  const std::string refusal =
      R"({"refused":"console-run","message":"a command the console started records only its own run, r-open, )"
      R"(open at its station in this project","remedy":"start the station from the console"})";
  // Another idea than the console run's.
  ToolResult r = Call("vexa_run_start", {{"idea", "idea-2"}, {"station", "plan"}, {"command", "/vexa:plan"}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(Text(r), refusal);
  // Another folder than the console run's project, refused before the record is read.
  std::filesystem::create_directories(scratch_ + "/other");
  r = Call("vexa_run_start", {{"directory", scratch_ + "/other"}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(Text(r), refusal);
  // A directory of another JSON type counts as the working folder.
  EXPECT_FALSE(Call("vexa_run_start", {{"directory", 3}}).is_error);
  // Marked as console-started without a run id: plain text, and no gate or mock at all.
  ::unsetenv("VEXA_RUN_ID");
  r = Call("vexa_run_start", {{"directory", scratch_ + "/other"}});
  EXPECT_EQ(Text(r), "console-run: a command the console started works only in its project; leave directory out");
  r = Call("vexa_idea_gate_declare", {{"run", "r-open"}, {"gate", "G-1"}, {"phase", 1}});
  EXPECT_EQ(Text(r), "console-run: a command the console started declares a review gate only in its own Plan run");
  r = Call("vexa_idea_mock_propose", {{"run", "r-open"}, {"screen", "home"}, {"change", "new"}});
  EXPECT_EQ(Text(r), "console-run: a command the console started proposes a mock only in its own Discover run");
}

TEST_F(SDDToolsTest, Decide_OutsideAConsoleRunIsRefused) {
  ToolResult r = Call("vexa_run_decide", {{"decision", "approve-spec"}, {"subject", "s1"}, {"reason", "fine"}});
  EXPECT_TRUE(r.is_error);
  json refusal = json::parse(Text(r));
  EXPECT_EQ(refusal["refused"], "not-console-run");
  EXPECT_EQ(refusal["remedy"], "ask a person");
}

// `ask` counts only as a JSON boolean: asking records nothing, the text "true" records.
TEST_F(SDDToolsTest, Decide_AskIsABooleanOnly) {
  AddIdea("idea-2", "", "agent");
  record::Receipt r;
  r.Idea = "idea-2";
  r.Station = "tasks";
  r.Seq = 1;
  r.Runs = {MakeRun("r-t", "/vexa:tasks", "2026-03-01T10:00:00Z", nullptr, nullptr)};
  r.Runs[0].where = "console";
  ASSERT_TRUE(record::writeReceipt(root_, r).ok());
  ::setenv("VEXA_RUN_ID", "r-t", 1);
  json decide = {{"decision", "approve-tasks"}, {"reason", "the tasks cover the feature"}};

  json asked = decide;
  asked["ask"] = true;
  ToolResult first = Call("vexa_run_decide", asked);
  ASSERT_FALSE(first.is_error) << Text(first);
  EXPECT_EQ(Text(first), R"({"allowed":true,"decision":null})");

  json recorded = decide;
  recorded["ask"] = "true";
  json made = Ok("vexa_run_decide", recorded);
  EXPECT_EQ(made["run"], "r-t");
  EXPECT_EQ(made["decision"], "approve-tasks");

  json again = Ok("vexa_run_decide", asked);
  EXPECT_EQ(again["allowed"], true);
  EXPECT_EQ(again["decision"]["id"], made["id"]);
  // Another run than the console's is refused.
  json other = decide;
  other["run"] = "r-other";
  EXPECT_EQ(json::parse(Text(Call("vexa_run_decide", other)))["refused"], "console-run");
}

class ImplementRunTest : public SDDToolsTest {
 protected:
  void SetUp() override {
    SDDToolsTest::SetUp();
    Write("specs/s1/tasks.md", "## Phase 1: Build\n- [ ] T1 [P] One\n- [ ] T2 [P] Two\n");
    Write("specs/s1/plan.md", "# Plan\n\nSome prose.\n");
    OpenVisit(1, "implement", "r-1");
  }
  json Task(const std::string& action, const std::string& task, json more = json::object()) {
    more["run"] = "r-1";
    more["task"] = task;
    more["agent"] = "agent-1";
    more["action"] = action;
    return Ok("vexa_run_task", more);
  }
};

TEST_F(ImplementRunTest, TaskStartTickAndRaise) {
  json started = Task("start", "T1");
  EXPECT_EQ(started["task"], "T1");
  EXPECT_TRUE(started["instructions"].is_array());
  EXPECT_FALSE(started.contains("decision"));
  Task("tick", "T1");
  EXPECT_NE(record::store::testing_support::ReadAll(root_ + "/specs/s1/tasks.md").find("- [X] T1"), std::string::npos);

  Task("start", "T2");
  json raised = Task("raise", "T2",
                     {{"text", "Which store?"},
                      {"owner", "ana"},
                      {"recommended", "A"},
                      {"options", {{{"label", "A"}, {"text", "Files"}, {"extra", true}}, {{"label", "B"}, {"text", "A DB"}}}}});
  ASSERT_TRUE(raised.contains("decision")) << raised.dump();
  std::string id = raised["decision"]["id"];
  EXPECT_EQ(id.rfind("Q-", 0), 0u) << raised.dump();
  std::string plan = record::store::testing_support::ReadAll(root_ + "/specs/s1/plan.md");
  EXPECT_NE(plan.find(id), std::string::npos) << plan;
  EXPECT_NE(plan.find("Files"), std::string::npos) << plan;

  // A single object is not a list of choices.
  ToolResult r = Call("vexa_run_task", {{"run", "r-1"}, {"task", "T2"}, {"agent", "agent-1"}, {"action", "raise"},
                                        {"options", {{"label", "A"}, {"text", "Files"}}}});
  EXPECT_EQ(Text(r), "options must be an array of labelled text choices");
}

TEST_F(ImplementRunTest, ThreadStartAndEnd) {
  json t = Ok("vexa_run_thread", {{"run", "r-1"}, {"agent", "agent-1"}, {"action", "start"}, {"title", "Tax rules"}});
  EXPECT_EQ(t["id"], "TH-1");
  // An end without a thread id is the record's refusal, not the handler's.
  ToolResult r = Call("vexa_run_thread", {{"run", "r-1"}, {"agent", "agent-1"}, {"action", "end"}, {"outcome", "done"}});
  EXPECT_TRUE(r.is_error);
  EXPECT_FALSE(Text(r).empty());
  json ended = Ok("vexa_run_thread",
                  {{"run", "r-1"}, {"agent", "agent-1"}, {"action", "end"}, {"thread", "TH-1"}, {"outcome", "done"}});
  EXPECT_EQ(ended["outcome"], "done");
}

// The first Implement run snapshots the project's makeup through the reader the program set;
// without one the record keeps the reason instead.
TEST_F(SDDToolsTest, ImplementStart_RecordsTheMakeupBefore) {
  struct Case {
    bool reader;
    std::string want_note;
  };
  for (const Case& c : {Case{true, ""}, Case{false, "no service's makeup was read: no service makeup reader is part of this build"}}) {
    SCOPED_TRACE(c.reader);
    std::chrono::milliseconds seen{0};
    if (c.reader) {
      SetMakeupReader([&seen](std::chrono::milliseconds budget) -> record::MakeupReader {
        seen = budget;
        return [](const std::string&) -> Result<makeup::Facts> { return makeup::Facts{"component Orders"}; };
      });
    } else {
      SetMakeupReader(nullptr);
      std::filesystem::remove_all(root_ + "/.vexa/record/idea-1");
      AddIdea("idea-1", "s1", "");
    }
    Sh(root_, "git add -A && git -c user.name=t commit -q --allow-empty -m record");
    json opened = Ok("vexa_run_start", {{"idea", "idea-1"}, {"station", "implement"}, {"command", "/vexa:implement"}});
    ASSERT_EQ(opened["recorded"], true);
    const record::Event* makeup = nullptr;
    std::vector<record::Visit> visits = Visits();
    for (const auto& v : visits) {
      for (const auto& e : v.Events) {
        if (e.kind == "makeup" && e.what == "before") makeup = &e;
      }
    }
    ASSERT_NE(makeup, nullptr);
    if (c.reader) {
      EXPECT_EQ(seen, std::chrono::seconds(5));
      EXPECT_NE(makeup->makeupJSON.find("component Orders"), std::string::npos) << makeup->note;
    } else {
      EXPECT_EQ(makeup->note, c.want_note);
    }
    ASSERT_FALSE(Call("vexa_run_close", {{"run", opened["run"]["id"]}, {"outcome", "stopped"}, {"error", "test"}}).is_error);
  }
}

TEST_F(SDDToolsTest, Experience_WithoutTopicAnswersNoIdea) {
  for (const json& args : {json::object(), json{{"topic", ""}}}) {
    json got = Ok("vexa_sdd_experience", args);
    EXPECT_TRUE(got["standard"].is_object()) << got.dump();
    EXPECT_TRUE(got.contains("idea"));
    EXPECT_TRUE(got["idea"].is_null());
  }
}

}  // namespace
}  // namespace vexa::mcp::tools
