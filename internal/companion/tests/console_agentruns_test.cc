// Agent runs through the real console: `local console` runs with a throwaway HOME, a registered
// project that is a git repository, Claude Code's settings holding the product's plugin, and a
// fake Claude Code (a /bin/sh script) named by ask.claude in profiles.json; requests are made
// with curl as the console's page makes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/sendback.h"
#include "internal/record/visits.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;
namespace testsupport = vexa::testsupport;
using nlohmann::json;
using namespace std::chrono_literals;

struct AgentReply {
  int status = 0;
  std::string body;
};

void PutAgentFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ConsoleAgentRunsTest : public ::testing::Test {
 protected:
  static void Sh(const std::string& dir, const std::string& script) {
    std::string cmd = "cd '" + dir + "' && (" + script + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
  }

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-console-agentruns-XXXXXX";
    home_ = new std::string(fs::canonical(::mkdtemp(tmpl)).string());
    const std::string& h = *home_;
    shop_ = new std::string(h + "/shop");
    // The fake Claude Code: its behaviour comes from the file "mode" beside it.
    PutAgentFile(h + "/fake-claude",
        "#!/bin/sh\nd='" + h + "'\ncat >> \"$d/prompts\"\necho >> \"$d/prompts\"\nenv >> \"$d/env\"\n"
        "say() { printf '%s\\n' '{\"type\":\"system\",\"subtype\":\"init\",\"model\":\"m\",\"slash_commands\":[\"/vexa:docs\",\"/vexa:plan\",\"/vexa:tasks\"]}' "
        "\"{\\\"type\\\":\\\"assistant\\\",\\\"message\\\":{\\\"id\\\":\\\"m1\\\",\\\"content\\\":[{\\\"type\\\":"
        "\\\"text\\\",\\\"text\\\":\\\"$1\\\"}]}}\" "
        "'{\"type\":\"result\",\"is_error\":false,\"result\":\"ok\",\"total_cost_usd\":0.1}'; }\n"
        "case \"$(cat \"$d/mode\")\" in\n"
        "  gate) while [ ! -e \"$d/go\" ]; do sleep 0.05; done; say 'Docs written.';;\n"
        "  sleep) sleep 60;;\n"
        "  govern) rm .vexa/run-rules.yaml; echo changed > .vexa/approvals/probe.json;"
        " echo more >> .vexa/approvals/big.json; say 'Changed.';;\n"
        "  station) case \"$(tail -n 2 \"$d/prompts\")\" in\n"
        "      *vexa:plan*) echo plan > specs/001-notices/plan.md; say 'Planned.';;\n"
        "      *) echo tasks > specs/001-notices/tasks.md; say 'Tasks listed.';;\n"
        "    esac;;\n"
        "esac\n");
    ::chmod((h + "/fake-claude").c_str(), 0755);
    PutAgentFile(h + "/claude/settings.json", R"({"enabledPlugins":{"vexa@market":true}})");
    PutAgentFile(h + "/claude/plugins/installed_plugins.json",
        R"({"plugins":{"vexa@market":[{"scope":"user","installPath":")" + h + R"(/plugin"}]}})");
    PutAgentFile(h + "/plugin/.mcp.json", R"({"mcpServers":{"vexa":{"command":"vexa","args":["mcp"]}}})");
    PutAgentFile(h + "/.vexa/local/canvas/profiles.json",
        "{\n  \"console\": {\n    \"modules\": {\n      \"specify\": true\n    }\n  },\n  \"ask\": {\n    \"claude\": \"" +
            h + "/fake-claude\",\n    \"model\": \"opus\"\n  },\n  \"theme\": \"dark\"\n}\n");
    const std::string& shop = *shop_;
    PutAgentFile(shop + "/pom.xml", "<project><artifactId>shop-api</artifactId></project>\n");
    PutAgentFile(shop + "/.vexa/run-rules.yaml", "deny:\n  files: []\n");
    PutAgentFile(shop + "/.vexa/approvals/probe.json", "{\"approved\":true}\n");
    PutAgentFile(shop + "/.vexa/approvals/big.json", std::string(70000, 'x'));
    PutAgentFile(shop + "/specs/001-notices/spec.md", "# Notices\n");
    fs::create_directories(shop + "/vexa-context");
    Sh(shop, "git init -q -b main . && git config user.email ann@example.com && git add -A && "
             "git -c user.name=t commit -q -m first");
    PutAgentFile(h + "/.vexa/local/console/projects.json",
        "{\n  \"projects\": [\n    {\"id\": \"shop\", \"path\": \"" + shop + "\", \"source\": \"added\"}\n  ]\n}\n");
    port_ = testsupport::FreePort();
    std::string out = h + "/console.out";
    pid_ = testsupport::SpawnWithHome(
        {VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_)}, h, out, h + "/console.err",
        {{"TZ", "UTC"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"},
         {"CLAUDE_CONFIG_DIR", h + "/claude"}, {"VEXA_LOCAL_DIR", h + "/.vexa/local"}});
    started_ = testsupport::WaitForOutput(pid_, out, "Local console: http://127.0.0.1:" + std::to_string(port_));
  }
  static void TearDownTestSuite() {
    testsupport::StopChild(pid_);
    std::error_code ec;
    fs::remove_all(*home_, ec);
    delete home_;
    delete shop_;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << testsupport::ReadFile(*home_ + "/console.out")
                          << testsupport::ReadFile(*home_ + "/console.err");
  }

  static void Mode(const std::string& mode) {
    PutAgentFile(*home_ + "/mode", mode);
    std::remove((*home_ + "/go").c_str());
  }

  static AgentReply Curl(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string cmd = "curl -s -w '\\n%{http_code}' -X " + method + " ";
    if (!body.empty()) cmd += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    cmd += "'http://127.0.0.1:" + std::to_string(port_) + "/api/companion" + path + "'";
    AgentReply out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.body.append(buf, n);
    ::pclose(p);
    size_t nl = out.body.rfind('\n');
    if (nl != std::string::npos) {
      out.status = std::atoi(out.body.c_str() + nl + 1);
      out.body.resize(nl);
    }
    return out;
  }

  // The run of /vexa:docs once it is no longer running.
  static json Ended(const std::string& skill = "vexa:docs") {
    json run;
    for (int i = 0; i < 400; ++i) {
      run = json::parse(Curl("GET", "/systems/shop/skills/" + skill).body);
      if (run.value("state", "") != "running") break;
      std::this_thread::sleep_for(50ms);
    }
    return run;
  }

  static inline std::string* home_ = nullptr;
  static inline std::string* shop_ = nullptr;
  static inline int port_ = 0;
  static inline pid_t pid_ = 0;
  static inline bool started_ = false;
};

TEST_F(ConsoleAgentRunsTest, EngineRouteShowsTheAgentsAndWritesTheChoiceUnderAsk) {
  AgentReply got = Curl("GET", "/engine");
  ASSERT_EQ(got.status, 200) << got.body;
  json doc = json::parse(got.body);
  ASSERT_EQ(doc["agents"].size(), 4u);
  for (const auto& a : doc["agents"]) {
    EXPECT_TRUE(a.contains("found") && a.contains("via")) << a.dump();
  }
  EXPECT_EQ(doc["choice"], "auto");
  AgentReply put = Curl("PUT", "/engine", R"({"choice":"claude-code"})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(json::parse(put.body)["choice"], "claude-code");
  std::string profiles = testsupport::ReadFile(*home_ + "/.vexa/local/canvas/profiles.json");
  json saved = json::parse(profiles);
  EXPECT_EQ(saved["ask"]["engine"], "claude-code");
  // The other members stay where they were.
  EXPECT_LT(profiles.find("\"console\""), profiles.find("\"ask\""));
  EXPECT_LT(profiles.find("\"ask\""), profiles.find("\"theme\""));
  EXPECT_LT(profiles.find("\"claude\""), profiles.find("\"model\""));
  EXPECT_LT(profiles.find("\"model\""), profiles.find("\"engine\""));
}

TEST_F(ConsoleAgentRunsTest, SkillRunRunsToDoneAndAStoppedOneEndsFailed) {
  Mode("gate");
  AgentReply post = Curl("POST", "/systems/shop/skills/vexa:docs", "{}");
  ASSERT_EQ(post.status, 200) << post.body;
  std::string id = json::parse(post.body)["runId"];
  json running = json::parse(Curl("GET", "/systems/shop/skills/vexa:docs").body);
  EXPECT_EQ(running["runId"], id);
  EXPECT_EQ(running["state"], "running");
  PutAgentFile(*home_ + "/go", "");
  json done = Ended();
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(done["output"], "Docs written.");

  Mode("sleep");
  ASSERT_EQ(Curl("POST", "/systems/shop/skills/vexa:docs", "{}").status, 200);
  AgentReply stop = Curl("POST", "/systems/shop/skills/vexa:docs/stop", "{}");
  EXPECT_EQ(stop.status, 202) << stop.body;
  json stopped = Ended();
  EXPECT_EQ(stopped["state"], "failed");
  EXPECT_EQ(stopped["error"], "stopped in the console");
}

TEST_F(ConsoleAgentRunsTest, RunThatChangesGovernedFilesFailsAndApprovalsComeBack) {
  Mode("govern");
  ASSERT_EQ(Curl("POST", "/systems/shop/skills/vexa:docs", "{}").status, 200);
  json done = Ended();
  EXPECT_EQ(done["state"], "failed");
  std::string error = done.value("error", "");
  EXPECT_NE(error.find(".vexa/run-rules.yaml"), std::string::npos) << error;
  EXPECT_NE(error.find("; .vexa/approvals/big.json could not be put back as it was"), std::string::npos) << error;
  EXPECT_EQ(testsupport::ReadFile(*shop_ + "/.vexa/approvals/probe.json"), "{\"approved\":true}\n");
  EXPECT_EQ(testsupport::ReadFile(*shop_ + "/.vexa/approvals/big.json"), std::string(70000, 'x') + "more\n");
  PutAgentFile(*shop_ + "/.vexa/run-rules.yaml", "deny:\n  files: []\n");
}

TEST_F(ConsoleAgentRunsTest, StationRunIsRecordedClosedAndAdvancesToTheNextStation) {
  Mode("station");
  const record::store::Person ann{"ann@example.com", "git", ""};
  record::NewIdea n;
  n.words = "notify the owner of each order";
  n.spec = "001-notices";
  auto idea = record::Create(*shop_, ann, n, std::chrono::system_clock::now() - 1h);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  ASSERT_TRUE(record::SetAdvance(*shop_, idea->id, "continue", std::chrono::system_clock::now(), ann).ok());
  // The stations before Plan were run on the developer's laptop, and the feature document is approved.
  auto at = std::chrono::system_clock::now() - 50min;
  for (auto [station, command] : std::vector<std::pair<std::string, std::string>>{
           {"discover", "/vexa:discover"}, {"specify", "/vexa:specify"}, {"clarify", "/vexa:clarify"}}) {
    record::RunStart start;
    start.Idea = idea->id;
    start.Station = station;
    start.Command = command;
    start.By = ann;
    start.Now = at;
    auto s = record::StartRun(*shop_, start);
    ASSERT_TRUE(s.ok()) << s.error().message();
    record::CloseRequest close;
    close.Idea = idea->id;
    close.Run = s->run.id;
    close.Outcome = "ok";
    close.At = at + 1min;
    ASSERT_FALSE(record::CloseRun(*shop_, close).error);
    at += 5min;
  }
  ASSERT_TRUE(record::Approve(*shop_, idea->id, "spec", "", ann, at).ok());
  AgentReply run = Curl("POST", "/specify/shop/ideas/" + idea->id + "/stations/plan/run", R"({"command":"/vexa:plan"})");
  ASSERT_EQ(run.status, 202) << run.body;
  std::string runID = json::parse(run.body)["run"]["id"];
  std::vector<record::Run> runs;
  for (int i = 0; i < 400; ++i) {
    runs.clear();
    auto visits = record::ReadVisits(*shop_, idea->id);
    ASSERT_TRUE(visits.ok());
    for (const auto& v : *visits) runs.insert(runs.end(), v.Runs.begin(), v.Runs.end());
    if (runs.size() == 5 && runs[4].ended()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(runs.size(), 5u) << testsupport::ReadFile(*home_ + "/console.err");
  runs.erase(runs.begin(), runs.begin() + 3);
  EXPECT_EQ(runs[0].id, runID);
  EXPECT_EQ(runs[0].outcomeText(), "ok") << runs[0].error.value_or("");
  EXPECT_EQ(runs[0].where, "console");
  ASSERT_TRUE(runs[0].usage);
  EXPECT_EQ(runs[0].usage->costUsd, 0.1);
  EXPECT_EQ(runs[1].command, "/vexa:tasks");
  std::string env = testsupport::ReadFile(*home_ + "/env");
  EXPECT_NE(env.find("VEXA_CONSOLE_STARTED=1\n"), std::string::npos);
  EXPECT_NE(env.find("VEXA_RUN_ID=" + runID + "\n"), std::string::npos);
  EXPECT_NE(env.find("VEXA_RUN_SERVICE=shop-api\n"), std::string::npos);
}

}  // namespace
}  // namespace vexa::companion
