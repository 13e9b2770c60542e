// The agent-run API through ServeHTTP and its operations, with a fake Claude Code (a /bin/sh
// script named by ask.claude in a real profiles.json), the real record store on a throwaway
// git project, and a user settings folder that holds the product's plugin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "internal/base/text.h"
#include "internal/companion/skills/api.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/visits.h"

namespace vexa::companion::skills {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* kApiInit = R"({"type":"system","subtype":"init","model":"opus-x","slash_commands":["/vexa:docs","/vexa:plan","/vexa:tasks"]})";
const char* kApiAssistant = R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"Writing the docs."}]}})";
const char* kApiResult = R"({"type":"result","is_error":false,"result":"ok","total_cost_usd":0.25,"usage":{"input_tokens":10,"output_tokens":4}})";

void Keep(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Slurped(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SkillsAPITest : public record::store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    dir_ = scratch_;
    project_ = root_;
    Keep(project_ + "/pom.xml", "<project><artifactId>shop-api</artifactId></project>\n");
    Keep(project_ + "/.vexa/run-rules.yaml", "deny:\n  files: []\n");
    Keep(project_ + "/.vexa/approvals/probe.json", "{\"approved\":true}\n");
    record::store::testing_support::Sh(
        project_, "git add -A && git -c user.name=t -c user.email=t@example.com commit -q -m second");
    // Claude Code's settings with the product's plugin enabled and installed for the user.
    Keep(dir_ + "/claude/settings.json", R"({"enabledPlugins":{"vexa@market":true}})");
    Keep(dir_ + "/claude/plugins/installed_plugins.json",
         R"({"plugins":{"vexa@market":[{"scope":"user","installPath":")" + dir_ + R"(/plugin"}]}})");
    Keep(dir_ + "/plugin/.mcp.json", R"({"mcpServers":{"vexa":{"command":"vexa","args":["mcp"]}}})");
    Keep(dir_ + "/profiles.json", R"({"ask":{"claude":")" + dir_ + R"(/fake-claude"}})");
  }
  void TearDown() override {
    api_.reset();
    ScratchProject::TearDown();
  }

  // The fake Claude Code: appends its prompt and environment to files, then runs `body` in the
  // project folder.
  void Fake(const std::string& body) {
    Keep(dir_ + "/fake-claude",
          "#!/bin/sh\nd='" + dir_ + "'\ncat >> \"$d/prompts\"\necho >> \"$d/prompts\"\nenv >> \"$d/env\"\n" + body + "\n");
    ::chmod((dir_ + "/fake-claude").c_str(), 0755);
  }
  static std::string Print(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "printf '%s\\n' '" + l + "'\n";
    return out;
  }
  std::string Gate() { return "while [ ! -e \"$d/go\" ]; do sleep 0.05; done\n"; }
  void Open() { Keep(dir_ + "/go", ""); }

  API& Api() {
    if (!api_) {
      Options o;
      o.ProfilesPath = dir_ + "/profiles.json";
      o.ClaudeConfig = dir_ + "/claude";
      o.ManagedSettings = dir_ + "/managed";
      o.System = [this](const std::string& id) -> std::optional<SystemInfo> {
        if (id != "shop") return std::nullopt;
        return SystemInfo{"Shop", project_};
      };
      o.Wrote = [this](const std::string& system, const std::string& summary, const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> g(mu_);
        wrote_.push_back(system + " " + summary + " " + text::Join(paths, ","));
      };
      o.Logf = [this](const std::string& line) {
        std::lock_guard<std::mutex> g(mu_);
        logs_.push_back(line);
      };
      api_ = std::make_unique<API>(std::move(o));
    }
    return *api_;
  }

  httpx::Recorder Call(const std::string& method, const std::string& path, const std::string& body = "") {
    httpx::Request r;
    r.method = method;
    r.path = path;
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    Api().ServeHTTP(w, r);
    return w;
  }
  json Get(const std::string& skill = "vexa:docs") {
    return json::parse(Call("GET", "/systems/shop/skills/" + skill).body());
  }
  std::string StartSkill(const std::string& skill = "vexa:docs", const std::string& body = "{}") {
    auto w = Call("POST", "/systems/shop/skills/" + skill, body);
    EXPECT_EQ(w.status(), 200) << w.body();
    return json::parse(w.body()).value("runId", "");
  }

  std::string dir_, project_;
  std::unique_ptr<API> api_;
  std::mutex mu_;
  std::vector<std::string> wrote_, logs_;
};

TEST_F(SkillsAPITest, HandlesItsPathsAndRefusesBadRequests) {
  for (auto [path, handled] : std::vector<std::pair<std::string, bool>>{
           {"/engine", true}, {"/skills/available/", true}, {"/skills/other", true},
           {"/systems/s/skills/vexa:docs", true}, {"/systems/s/skills/vexa:docs/stop", true},
           {"/systems/s/skills", false}, {"/systems/s/skills/vexa:docs/go", false}, {"/specify/x", false}}) {
    EXPECT_EQ(API::Handles(path), handled) << path;
  }
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;  // the answer's "error", or the prefix of its first "errors"
  };
  std::string long4001(4001, 'a');
  for (const auto& c : std::vector<Case>{
           {"GET", "/skills/other", "", 404, "not found"},
           {"DELETE", "/systems/shop/skills/vexa:docs", "", 404, "not found"},
           {"GET", "/systems/shop/skills/vexa:ship", "", 404, "no skill 'vexa:ship'"},
           {"GET", "/systems/nowhere/skills/vexa:docs", "", 404, "no system 'nowhere'"},
           {"POST", "/systems/shop/skills/vexa:docs", "", 400, "invalid JSON body: "},
           {"POST", "/systems/shop/skills/vexa:docs", R"({"extra":1})", 400, "invalid JSON body: "},
           {"POST", "/systems/shop/skills/vexa:plan", R"({"description":"x"})", 400,
            "only /vexa:specify and /vexa:docs take a description"},
           {"POST", "/systems/shop/skills/vexa:docs", R"({"description":")" + long4001 + "\"}", 400,
            "the description is longer than 4000 characters"},
           {"POST", "/systems/shop/skills/vexa:docs", R"({"environment":{"kind":"remote","context":"prod"}})", 409,
            "a skill run writes to Local only, not prod: choose Local under Environment to run it"},
           {"POST", "/systems/shop/skills/vexa:docs", R"({"environment":{"kind":"cloud"}})", 400,
            "environment kind must be local or remote"},
           {"POST", "/systems/shop/skills/vexa:docs/stop", "", 404,
            "no run of /vexa:docs is running or queued in system 'shop'"},
       }) {
    auto w = Call(c.method, c.path, c.body);
    EXPECT_EQ(w.status(), c.status) << c.method << " " << c.path << " " << w.body();
    json body = json::parse(w.body());
    std::string got = body.contains("errors") ? body["errors"][0].get<std::string>() : body.value("error", "");
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.path << " " << c.body.substr(0, 40);
  }
  EXPECT_EQ(Get(), json({{"state", "none"}}));
  EXPECT_EQ(Api().SkillState("shop", "vexa:docs"), std::make_pair(std::string("none"), std::string()));
  EXPECT_EQ(json::parse(Call("GET", "/skills/available").body()), json({{"available", true}}));
}

TEST_F(SkillsAPITest, SkillRunAnswersItsIdRunsAndEndsDoneWithTheAgentsOutput) {
  Fake(Gate() + Print({kApiInit, kApiAssistant, kApiResult}));
  std::string id = StartSkill("vexa:docs", R"({"description":"story","environment":{"kind":"local"}})");
  ASSERT_EQ(id.substr(0, 1), "r");
  json running = Get();
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["runId"], id);
  EXPECT_EQ(running["engine"], "claude-code");
  EXPECT_EQ(running["sandbox"], "unknown");
  EXPECT_EQ(Api().SkillState("shop", "vexa:docs").first, "running");
  EXPECT_EQ(Api().LiveRun("shop", "vexa:docs"), "");  // a skill run belongs to no idea
  // A second run in the same system is refused while the first runs, never queued.
  auto second = Call("POST", "/systems/shop/skills/vexa:plan", "{}");
  EXPECT_EQ(second.status(), 409);
  EXPECT_EQ(json::parse(second.body())["errors"][0], "a console run is already open in Shop: /vexa:docs");
  Open();
  Api().WaitIdle();
  json done = Get();
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(done["output"], "Writing the docs.");
  EXPECT_FALSE(done.contains("error"));
  ASSERT_TRUE(done.contains("endedAt"));
  // The members keep their order in the answer.
  std::string raw = Call("GET", "/systems/shop/skills/vexa:docs").body();
  EXPECT_LT(raw.find("\"runId\""), raw.find("\"system\""));
  EXPECT_LT(raw.find("\"state\""), raw.find("\"output\""));
  EXPECT_LT(raw.find("\"at\""), raw.find("\"endedAt\""));
  EXPECT_EQ(Slurped(dir_ + "/prompts"), "/vexa:docs story\n");
  EXPECT_NE(Slurped(dir_ + "/env").find("VEXA_CONSOLE_STARTED=1\n"), std::string::npos);
  EXPECT_EQ(wrote_, std::vector<std::string>{"shop Ran /vexa:docs ./"});
}

TEST_F(SkillsAPITest, StopDuringARunEndsItFailedStoppedInTheConsole) {
  Fake("sleep 30");
  StartSkill();
  auto w = Call("POST", "/systems/shop/skills/vexa:docs/stop");
  EXPECT_EQ(w.status(), 202);
  EXPECT_EQ(w.body(), "{\"stopping\":true,\"dropped\":false}\n");
  Api().WaitIdle();
  json done = Get();
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"], "stopped in the console");
  EXPECT_EQ(wrote_, std::vector<std::string>{"shop Ran /vexa:docs (failed: stopped in the console) ./"});
}

TEST_F(SkillsAPITest, RequestsQueueBehindARunningPairAndTheNewestDescriptionWaits) {
  Fake(Gate() + Print({kApiInit, kApiResult}));
  ASSERT_TRUE(Api().RequestSkill("shop", "vexa:docs", "first").ok());
  ASSERT_TRUE(Api().RequestSkill("shop", "vexa:docs", "story").ok());
  ASSERT_TRUE(Api().RequestSkill("shop", "vexa:docs", "plan").ok());
  EXPECT_EQ(Api().RequestSkill("shop", "vexa:ship", "").error().message(), "no skill 'vexa:ship'");
  Open();
  Api().WaitIdle();
  EXPECT_EQ(Slurped(dir_ + "/prompts"), "/vexa:docs first\n/vexa:docs plan\n");
  // Only a queued request: the stop drops it.
  std::remove((dir_ + "/go").c_str());
  ASSERT_TRUE(Api().RequestSkill("shop", "vexa:docs", "").ok());
  ASSERT_TRUE(Api().RequestSkill("shop", "vexa:docs", "again").ok());
  auto w = Call("POST", "/systems/shop/skills/vexa:docs/stop");
  EXPECT_EQ(w.body(), "{\"stopping\":true,\"dropped\":true}\n");
  Api().WaitIdle();
  // The stop may end the fake before it writes its prompt; the dropped request never ran.
  std::string prompts = Slurped(dir_ + "/prompts");
  EXPECT_EQ(prompts.substr(0, 33), "/vexa:docs first\n/vexa:docs plan\n");
  EXPECT_EQ(prompts.find("again"), std::string::npos);
  EXPECT_EQ(Api().SkillState("shop", "vexa:docs").first, "failed");
}

TEST_F(SkillsAPITest, GuardFailsARunThatChangedGovernedFilesAndPutsApprovalsBack) {
  // A large approval cannot be copied, so it is left as the agent left it and named.
  std::string big(70000, 'x');
  Keep(project_ + "/.vexa/approvals/big.json", big);
  Fake("rm .vexa/run-rules.yaml\necho changed > .vexa/approvals/probe.json\necho more >> .vexa/approvals/big.json\n"
       "echo new > .vexa/approvals/new.json\n" +
       Print({kApiInit, kApiResult}));
  StartSkill();
  Api().WaitIdle();
  json done = Get();
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"],
            "the run changed .vexa/approvals/big.json, .vexa/approvals/new.json, .vexa/approvals/probe.json, "
            ".vexa/run-rules.yaml, which a console run may not change; .vexa/approvals/big.json could not be put "
            "back as it was");
  EXPECT_EQ(Slurped(project_ + "/.vexa/approvals/probe.json"), "{\"approved\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(project_ + "/.vexa/approvals/new.json"));
  EXPECT_EQ(Slurped(project_ + "/.vexa/approvals/big.json"), big + "more\n");
  EXPECT_FALSE(std::filesystem::exists(project_ + "/.vexa/run-rules.yaml"));
}

TEST_F(SkillsAPITest, AFailedStartLeavesTheEarlierRun) {
  Fake(Print({kApiInit, kApiResult}));
  std::string first = StartSkill();
  Api().WaitIdle();
  // The program is gone by the time it is started: the start answers 500 and leaves no run.
  std::filesystem::remove(dir_ + "/fake-claude");
  auto w = Call("POST", "/systems/shop/skills/vexa:docs", "{}");
  EXPECT_EQ(w.status(), 500) << w.body();
  EXPECT_TRUE(json::parse(w.body())["error"].get<std::string>().starts_with("claude: ")) << w.body();
  EXPECT_EQ(Get()["runId"], first);
}

TEST_F(SkillsAPITest, PluginProblemsAndTheOwnServer) {
  const std::string cfg = dir_ + "/claude";
  EXPECT_EQ(vexaPlugin(cfg).folder, dir_ + "/plugin");
  Keep(dir_ + "/plugin/.mcp.json", R"({"mcpServers":{"other":{}}})");
  EXPECT_EQ(vexaPlugin(cfg).problem, "The vexa plugin in " + dir_ + "/plugin has no vexa MCP server.");
  Keep(cfg + "/settings.json", R"({"enabledPlugins":{"vexa@market":false}})");
  EXPECT_EQ(vexaPlugin(cfg).problem,
            "The vexa plugin is not installed and enabled in Claude Code's user settings, so its /vexa:* skills "
            "cannot run.");
  Keep(cfg + "/settings.json", "{");
  EXPECT_TRUE(vexaPlugin(cfg).problem.starts_with(cfg + "/settings.json is not valid JSON: ")) << vexaPlugin(cfg).problem;
  EXPECT_EQ(json::parse(Call("GET", "/skills/available").body())["available"], false);
  // A failed engine choice is the reason, with a full stop.
  Keep(dir_ + "/profiles.json", R"({"ask":{"engine":"bogus"}})");
  EXPECT_EQ(json::parse(Call("GET", "/skills/available").body()),
            json({{"available", false},
                  {"reason",
                   "the ask engine \"bogus\" in profiles.json is not acp, claude-code or one of claude, copilot, "
                   "gemini, codex."}}));
  // The agent starts this very program as the product's MCP server.
  auto own = ownServer(R"({"command":"vexa","args":["mcp"],"env":{"A":"1"}})");
  ASSERT_TRUE(own.ok());
  json server = json::parse(*own);
  EXPECT_EQ(server["command"], std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(server["args"], json({"mcp"}));
  EXPECT_FALSE(ownServer("[1]").ok());
}

class StationRunTest : public SkillsAPITest {
 protected:
  std::string Idea(const std::string& advance) {
    record::NewIdea n;
    n.words = "notify the owner of each order";
    n.title = "notices";
    auto idea = record::Create(project_, by_, n, std::chrono::system_clock::now() - 1h);
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    if (!advance.empty()) {
      EXPECT_TRUE(record::SetAdvance(project_, idea->id, advance, std::chrono::system_clock::now(), by_).ok());
    }
    return idea->id;
  }
  StationRun Req(const std::string& idea, const std::string& station, const std::string& command) {
    StationRun r;
    r.Idea = idea;
    r.Station = station;
    r.Command = command;
    r.By = by_;
    return r;
  }
  std::vector<record::Run> Runs(const std::string& idea) {
    std::vector<record::Run> out;
    auto visits = record::ReadVisits(project_, idea);
    EXPECT_TRUE(visits.ok());
    if (!visits.ok()) return out;
    for (const auto& v : *visits) out.insert(out.end(), v.Runs.begin(), v.Runs.end());
    return out;
  }
  record::Person by_{"ana", "vexa-login", "ana@example.com"};
};

TEST_F(StationRunTest, RefusalsOfAStationRun) {
  Fake(Gate() + Print({kApiInit, kApiResult}));
  std::string idea = Idea("");
  struct Case {
    StationRun req;
    int status;
    std::string kind, message;
  };
  StationRun longArgs = Req(idea, "plan", "/vexa:plan");
  longArgs.Args = std::string(4001, 'a');
  StationRun exact = Req(idea, "plan", "/vexa:plan");
  exact.Args = std::string(4000, 'a');
  for (const auto& c : std::vector<Case>{
           {Req(idea, "plan", "vexa:plan"), 400, "", "vexa:plan is not a station command"},
           {longArgs, 400, "too-long", "the input to /vexa:plan is longer than the 4000 characters a command takes"},
           {Req(idea, "implement", "/vexa:implement"), 409, "needs-confirmation",
            "The implement run is not contained: it can reach your files, credentials and network."},
       }) {
    auto got = Api().RunStation("shop", c.req);
    ASSERT_FALSE(got.ok()) << c.message;
    const auto* e = record::store::AsRecordError(got.error());
    ASSERT_NE(e, nullptr) << got.error().message();
    EXPECT_EQ(e->Status, c.status);
    EXPECT_EQ(e->Kind, c.kind);
    EXPECT_EQ(e->Msg, c.message);
  }
  EXPECT_EQ(Api().RunStation("nowhere", Req(idea, "plan", "/vexa:plan")).error().message(), "no system 'nowhere'");
  EXPECT_TRUE(Api().Unconfirmed("implement", "/vexa:implement").error().message().starts_with("The implement run"));
  EXPECT_TRUE(Api().Unconfirmed("plan", "/vexa:plan").ok());

  auto started = Api().RunStation("shop", exact);
  ASSERT_TRUE(started.ok()) << started.error().message();
  // The same idea again, and another idea, while its console run is open.
  auto again = Api().RunStation("shop", Req(idea, "plan", "/vexa:plan"));
  EXPECT_EQ(record::store::AsRecordError(again.error())->Kind, "running");
  std::string other = Idea("");
  auto busy = Api().RunStation("shop", Req(other, "plan", "/vexa:plan"));
  ASSERT_FALSE(busy.ok());
  const auto* b = As<Busy>(busy.error());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Run, started->run.id);
  EXPECT_EQ(b->Idea, idea);
  EXPECT_EQ(busy.error().message(), "Shop has a console run open: run " + started->run.id + " for idea " + idea);
  EXPECT_EQ(record::store::AsRecordError(busy.error())->Kind, "busy");
  // A station run is stopped through the idea's route, not the skill route.
  auto w = Call("POST", "/systems/shop/skills/vexa:plan/stop");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(json::parse(w.body())["error"],
            "/vexa:plan is running for idea " + idea + ", not as a skill run; stop it with POST ideas/" + idea +
                "/runs/" + started->run.id + "/stop");
  EXPECT_EQ(Api().LiveRun("shop", "vexa:plan"), started->run.id);
  EXPECT_TRUE(Api().Activity("shop", started->run.id).has_value());
  ASSERT_TRUE(Api().StopRun("shop", started->run.id, "stopped by ana").ok());
  EXPECT_TRUE(Is(Api().StopRun("shop", "r-none", "x").error(), kErrNoSuchRun));
  Api().WaitIdle();
  auto runs = Runs(idea);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcomeText(), "stopped");
  EXPECT_EQ(Get("vexa:plan")["state"], "failed");
}

TEST_F(StationRunTest, AConsoleRunLeftOpenForADayNoLongerBlocks) {
  Fake(Print({kApiInit, kApiResult}));
  std::string old = Idea("");
  record::RunStart left;
  left.Idea = old;
  left.Station = "plan";
  left.Command = "/vexa:plan";
  left.Where = "console";
  left.By = by_;
  left.Now = std::chrono::system_clock::now() - 25h;
  auto stale = record::StartRun(project_, left);
  ASSERT_TRUE(stale.ok()) << stale.error().message();
  auto started = Api().RunStation("shop", Req(Idea(""), "plan", "/vexa:plan"));
  ASSERT_TRUE(started.ok()) << started.error().message();
  Api().WaitIdle();
  auto runs = Runs(old);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcomeText(), "failed");
}

TEST_F(StationRunTest, StationRunClosesWithTheAgentsReportAndStartsTheNextStation) {
  // The plan run writes the plan; the tasks run writes the tasks.
  Fake("case \"$(tail -n 2 \"$d/prompts\")\" in\n"
       "  *vexa:plan*) mkdir -p specs/001-notices && echo plan > specs/001-notices/plan.md;;\n"
       "  *vexa:tasks*) mkdir -p specs/001-notices && echo tasks > specs/001-notices/tasks.md;;\n"
       "esac\n" +
       Print({kApiInit, kApiAssistant, kApiResult}));
  std::string idea = Idea("continue");
  Keep(project_ + "/specs/001-notices/spec.md", "# Notices\n");
  ASSERT_TRUE(record::Link(project_, idea, "001-notices", std::chrono::system_clock::now(), by_).ok());
  auto started = Api().RunStation("shop", Req(idea, "plan", "/vexa:plan"));
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_EQ(started->run.service, "shop-api");
  Api().WaitIdle();
  auto runs = Runs(idea);
  ASSERT_GE(runs.size(), 1u);
  EXPECT_EQ(runs[0].command, "/vexa:plan");
  EXPECT_EQ(runs[0].outcomeText(), "ok") << runs[0].error.value_or("");
  ASSERT_TRUE(runs[0].usage);
  EXPECT_EQ(runs[0].usage->costUsd, 0.25);
  std::string env = Slurped(dir_ + "/env");
  EXPECT_NE(env.find("VEXA_CONSOLE_STARTED=1\n"), std::string::npos);
  EXPECT_NE(env.find("VEXA_RUN_ID=" + started->run.id + "\n"), std::string::npos);
  EXPECT_NE(env.find("VEXA_RUN_SERVICE=shop-api\n"), std::string::npos);
  for (const auto& l : logs_) ADD_FAILURE() << l;
  ASSERT_EQ(runs.size(), 2u) << "the next station did not start";
  EXPECT_EQ(runs[1].command, "/vexa:tasks");
  EXPECT_EQ(runs[1].where, "console");
  EXPECT_NE(env.find("VEXA_RUN_ID=" + runs[1].id + "\n"), std::string::npos);
  EXPECT_EQ(Slurped(dir_ + "/prompts").substr(0, 11), "/vexa:plan\n");
}

TEST(TaggedEnvTest, ReplacesTheTaggingLinesAndKeepsOtherHeaders) {
  IdeaRun ir;
  ir.idea = "notices";
  ir.station = "plan";
  ir.run = "r-1";
  ir.service = "shop-api";
  std::vector<std::string> env = {"PATH=/bin", "ANTHROPIC_CUSTOM_HEADERS=x-team: a\r\nX-Vexa-Run: old\nbad line",
                                  "vexa_run_id=old", "HOME=/h"};
  std::string headers =
      "x-team: a\nx-vexa-idea: notices\nx-vexa-station: plan\nx-vexa-run: r-1\nx-optimize-vexa-idea: notices\n"
      "x-optimize-vexa-station: plan\nx-optimize-vexa-run: r-1";
  EXPECT_EQ(taggedEnv(env, ir, "ANTHROPIC_CUSTOM_HEADERS"),
            (std::vector<std::string>{"PATH=/bin", "HOME=/h", "ANTHROPIC_CUSTOM_HEADERS=" + headers,
                                      "VEXA_GATEWAY_HEADERS=" + headers, "VEXA_RUN_ID=r-1",
                                      "VEXA_RUN_SERVICE=shop-api"}));
  // Without a headers variable the engine's entry is an ordinary one.
  auto plain = taggedEnv({"ANTHROPIC_CUSTOM_HEADERS=x: y"}, ir, "");
  EXPECT_EQ(plain.front(), "ANTHROPIC_CUSTOM_HEADERS=x: y");
}

}  // namespace
}  // namespace vexa::companion::skills

namespace vexa::companion::skills {
namespace {

TEST_F(SkillsAPITest, ServiceIsTheArtifactOfThePomAtTheRevision) {
  EXPECT_EQ(*serviceAt(project_, "HEAD"), "shop-api");
  EXPECT_EQ(*serviceAt(project_, ""), "");
  EXPECT_EQ(*serviceAt(project_, "HEAD~1"), "");  // the first commit has no pom.xml
  EXPECT_EQ(*serviceAt(dir_ + "/home", "HEAD"), "");  // no repository
  Keep(project_ + "/pom.xml", "<project><artifactId>" + std::string(1048577, 'a') + "</artifactId></project>");
  record::store::testing_support::Sh(project_, "git -c user.name=t -c user.email=t@example.com commit -qam big");
  auto big = serviceAt(project_, "HEAD");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "pom.xml at HEAD is larger than 1048576 bytes");
}

}  // namespace
}  // namespace vexa::companion::skills
