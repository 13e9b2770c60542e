// Console runs on ACP agents end to end: the agent-run API on a throwaway git project, with a
// fake ACP agent (fake_acp_agent, driven by a scenario file) linked under the agents' names in
// a temporary bin/ on PATH, a shell npx that runs it or fails like a download, and a local git
// repository as the command marketplace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/base/text.h"
#include "internal/companion/skills/api.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/visits.h"

namespace vexa::companion::skills::acp_run_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using record::store::testing_support::ReadAll;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The handshake every scenario starts with; `newSession` is session/new's answer.
json Opening(const json& newSession) {
  return json::array({
      {{"expect", "initialize"}, {"result", {{"protocolVersion", 1}}}},
      {{"expect", "session/new"}, {"result", newSession}},
  });
}

json Steps(json a, const json& b) {
  for (const auto& s : b) a.push_back(s);
  return a;
}

// Answers the prompt with `stop` after one line of text.
json Answer(const std::string& stop) {
  return json::array({
      {{"await", "session/prompt"}},
      {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Docs are written.\n"}}}}}},
      {{"answer", {{"stopReason", stop}}}},
  });
}

class ACPRunTest : public record::store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    dir_ = scratch_;
    bin_ = dir_ + "/bin";
    tmp_ = dir_ + "/tmp";
    fs::create_directories(bin_);
    fs::create_directories(tmp_);
    fake_ = fs::canonical("/proc/self/exe").parent_path().string() + "/fake_acp_agent";
    ASSERT_TRUE(fs::exists(fake_)) << fake_ << " is built with the tests";
    Save("PATH", bin_ + ":/usr/local/bin:/usr/bin:/bin");
    Save("TMPDIR", tmp_);
    Save("FAKE_ACP_SCENARIO", dir_ + "/scenario.json");
    Save("FAKE_ACP_LOG", dir_ + "/agent.log");
    Save("FAKE_NPX_FAIL", "");
    Write(root_ + "/.vexa/run-rules.yaml", "deny:\n  files: []\n");
    record::store::testing_support::Sh(
        root_, "git add -A && git -c user.name=t -c user.email=t@example.com commit -q -m rules");
  }
  void TearDown() override {
    api_.reset();
    ScratchProject::TearDown();
  }

  // The agent under `name` on PATH.
  void Agent(const std::string& name) { fs::create_symlink(fake_, bin_ + "/" + name); }
  void Npx() {
    Write(bin_ + "/npx",
          "#!/bin/sh\n"
          "echo \"npx $*\" >> \"$FAKE_ACP_LOG\"\n"
          "if [ -n \"$FAKE_NPX_FAIL\" ]; then echo 'npm ERR! code E404' >&2; echo 'npm ERR! 404 Not Found' >&2; "
          "exit 1; fi\n"
          "exec '" + fake_ + "'\n");
    ::chmod((bin_ + "/npx").c_str(), 0755);
  }
  // The product's plugin installed for Claude Code, with its docs command.
  void Plugin() {
    Write(dir_ + "/claude/settings.json", R"({"enabledPlugins":{"vexa@market":true}})");
    Write(dir_ + "/claude/plugins/installed_plugins.json",
          R"({"plugins":{"vexa@market":[{"scope":"user","installPath":")" + dir_ + R"(/plugin"}]}})");
    Write(dir_ + "/plugin/.mcp.json", R"({"mcpServers":{"vexa":{"command":"vexa","args":["mcp"]}}})");
    Write(dir_ + "/plugin/commands/docs.md", "---\nname: docs\n---\nWrite the docs for $ARGUMENTS.\n");
  }
  void Scenario(const json& steps) { Write(dir_ + "/scenario.json", steps.dump()); }
  void Engine(const std::string& engine) { Write(dir_ + "/profiles.json", json({{"ask", {{"engine", engine}}}}).dump()); }

  API& Api() {
    if (!api_) {
      Options o;
      o.ProfilesPath = dir_ + "/profiles.json";
      o.ClaudeConfig = dir_ + "/claude";
      o.ManagedSettings = dir_ + "/managed";
      o.PluginCache = cache_;
      o.Marketplace = marketplace_;
      o.System = [this](const std::string& id) -> std::optional<SystemInfo> {
        if (id != "shop") return std::nullopt;
        return SystemInfo{"Shop", root_};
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
  // Runs /vexa:docs to its end and gives the run.
  json Run() {
    auto w = Call("POST", "/systems/shop/skills/vexa:docs", "{}");
    EXPECT_EQ(w.status(), 200) << w.body();
    Api().WaitIdle();
    return json::parse(Call("GET", "/systems/shop/skills/vexa:docs").body());
  }
  std::vector<std::string> Log() { return record::store::testing_support::Lines(ReadAll(dir_ + "/agent.log")); }
  // The methods the agent received, in order.
  std::vector<std::string> Methods() {
    std::vector<std::string> out;
    for (const auto& line : Log()) {
      json m = json::parse(line, nullptr, false);
      if (m.is_object() && m.contains("method")) out.push_back(m["method"]);
    }
    return out;
  }
  json Received(const std::string& method) {
    for (const auto& line : Log()) {
      json m = json::parse(line, nullptr, false);
      if (m.is_object() && m.value("method", "") == method) return m;
    }
    return nullptr;
  }
  std::vector<std::string> TempFolders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path().filename());
    return out;
  }

  std::string dir_, bin_, tmp_, fake_, cache_;
  std::function<Result<sdd::MarketplaceBundle>(const sdd::MarketplaceSource&)> marketplace_;
  std::unique_ptr<API> api_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

TEST_F(ACPRunTest, CopilotSetsAllowAllOffOnlyWhenOfferedTakesItsModeAndEndsDone) {
  const std::string agentMode = "https://agentclientprotocol.com/protocol/session-modes#agent";
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered);
    api_.reset();
    fs::remove(dir_ + "/agent.log");
    fs::remove(bin_ + "/copilot");
    Agent("copilot");
    Plugin();
    Engine("copilot");
    json opened = {{"sessionId", "s1"}, {"configOptions", json::array()}};
    if (offered) opened["configOptions"].push_back({{"id", "allow_all"}, {"currentValue", "on"}});
    Scenario(Steps(Steps(Opening(opened), json::array({{{"expect", "session/set_mode"}}})), Answer("end_turn")));
    json run = Run();
    EXPECT_EQ(run["state"], "done") << run.dump();
    EXPECT_EQ(run["engine"], "acp:copilot");
    EXPECT_EQ(run["output"], "Docs are written.");
    std::vector<std::string> want = {"initialize", "session/new"};
    if (offered) want.push_back("session/set_config_option");
    want.insert(want.end(), {"session/set_mode", "session/prompt"});
    EXPECT_EQ(Methods(), want);
    if (offered) {
      EXPECT_EQ(Received("session/set_config_option")["params"],
                json({{"sessionId", "s1"}, {"configId", "allow_all"}, {"value", "off"}}));
    }
    EXPECT_EQ(Received("session/set_mode")["params"]["modeId"], agentMode);
    // The agent's own command line, in the project, with the product's server and the prompt.
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].substr(log[0].size() - 21), "copilot --acp --stdio") << log[0];
    EXPECT_EQ(log[1], "cwd: " + root_);
    json created = Received("session/new")["params"];
    EXPECT_EQ(created["cwd"], root_);
    EXPECT_EQ(created["mcpServers"][0]["name"], "vexa");
    EXPECT_EQ(created["mcpServers"][0]["args"], json({"mcp"}));
    std::string prompt = Received("session/prompt")["params"]["prompt"][0]["text"];
    EXPECT_NE(prompt.find("\nWrite the docs for .\n"), std::string::npos) << prompt;
    EXPECT_TRUE(TempFolders().empty());
  }
}

TEST_F(ACPRunTest, GeminiLeavingTheDefaultModeIsStopped) {
  Agent("gemini");
  Plugin();
  Engine("gemini");
  Scenario(Steps(Steps(Opening({{"sessionId", "s1"}}), json::array({{{"expect", "session/set_mode"}}})),
                 json::array({
                     {{"await", "session/prompt"}},
                     {{"update", {{"sessionUpdate", "current_mode_update"}, {"currentModeId", "yolo"}}}},
                     {{"notified", "session/cancel"}},
                     {{"answer", {{"stopReason", "cancelled"}}}},
                 })));
  json run = Run();
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["error"],
            "the agent left the default mode for yolo, in which it does not ask before every call, so the run was "
            "stopped");
  // Started with the setup that makes it ask, and its policy file in a folder of the run's own.
  ASSERT_FALSE(Log().empty());
  std::string argv = Log()[0];
  const std::string head = "gemini --acp --approval-mode default --allowed-tools  --policy " + tmp_ + "/vexa-acp-";
  EXPECT_NE(argv.find(head), std::string::npos) << argv;
  EXPECT_EQ(argv.substr(argv.size() - 12), "/policy.toml");
  EXPECT_TRUE(TempFolders().empty());
}

TEST_F(ACPRunTest, ClaudeThroughNpx) {
  Agent("claude");
  Npx();
  Plugin();
  Engine("claude");
  Scenario(Steps(Steps(Opening({{"sessionId", "s1"}}), json::array({{{"expect", "session/set_mode"}}})),
                 Answer("end_turn")));
  json run = Run();
  EXPECT_EQ(run["state"], "done") << run.dump();
  EXPECT_EQ(run["engine"], "acp:claude@npx");
  EXPECT_EQ(run["engineVersion"], "0.112.0");
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "npx -y @agentclientprotocol/claude-agent-acp@0.112.0");
  // npx runs in the run's own folder, which is gone afterwards.
  EXPECT_EQ(log[2].rfind("cwd: " + tmp_ + "/vexa-acp-", 0), 0u) << log[2];
  EXPECT_EQ(Received("session/new")["params"]["_meta"],
            json::parse(R"({"claudeCode":{"options":{"settingSources":[],"allowDangerouslySkipPermissions":false}}})"));
  EXPECT_TRUE(TempFolders().empty());

  ::setenv("FAKE_NPX_FAIL", "1", 1);
  run = Run();
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["error"],
            "the adapter @agentclientprotocol/claude-agent-acp@0.112.0 could not be downloaded or started through "
            "npx: npm ERR! code E404\nnpm ERR! 404 Not Found");
  EXPECT_TRUE(TempFolders().empty());
}

TEST_F(ACPRunTest, CommandsComeFromTheMarketplaceCacheOnceADay) {
  // A marketplace repository on this machine, fetched over git's file transport.
  const std::string market = dir_ + "/market";
  Write(market + "/plugins/vexa/commands/vexa.docs.md", "Docs from the marketplace.\n");
  Write(market + "/plugins/vexa/templates/spec.md", "# Spec\n");
  record::store::testing_support::Sh(
      market, "git init -q -b main . && git add -A && git -c user.name=t -c user.email=t@example.com commit -q -m m");
  Save("VEXA_MARKETPLACE_REPO", "file://" + market);
  Save("VEXA_MARKETPLACE_REF", "");
  int fetches = 0;
  marketplace_ = [&fetches](const sdd::MarketplaceSource& s) {
    ++fetches;
    return sdd::DownloadMarketplaceBundleFrom(s.Repo, s.Ref);
  };
  cache_ = dir_ + "/cache";
  Agent("copilot");
  Engine("copilot");
  Scenario(Steps(Opening({{"sessionId", "s1"}}), Answer("end_turn")));
  json run = Run();
  EXPECT_EQ(run["state"], "done") << run.dump();
  EXPECT_EQ(fetches, 1);
  std::string commit(text::TrimSpace(ReadAll(cache_ + "/current")));
  EXPECT_EQ(commit.size(), 40u);
  EXPECT_TRUE(fs::exists(cache_ + "/checked"));
  EXPECT_EQ(ReadAll(cache_ + "/" + commit + "/commands/docs.md"), "Docs from the marketplace.\n");
  std::string prompt = Received("session/prompt")["params"]["prompt"][0]["text"];
  EXPECT_NE(prompt.find("Docs from the marketplace."), std::string::npos);

  fs::remove(dir_ + "/agent.log");
  run = Run();
  EXPECT_EQ(run["state"], "done") << run.dump();
  EXPECT_EQ(fetches, 1);
}

TEST_F(ACPRunTest, StationRunRecordsPermissionAnswersAndTheModel) {
  Agent("copilot");
  Plugin();
  Write(dir_ + "/plugin/commands/plan.md", "Plan it.\n");
  Write(dir_ + "/profiles.json", R"({"ask":{"engine":"copilot","model":"gpt-x"}})");
  json permission = {
      {"sessionId", "s1"},
      {"toolCall", {{"toolCallId", "c1"}, {"title", "Read pom"}, {"kind", "read"}, {"locations", {{{"path", root_ + "/pom.xml"}}}}}},
      {"options", {{{"optionId", "yes"}, {"name", "Yes"}, {"kind", "allow_once"}},
                   {{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}}}}};
  Scenario(Steps(Steps(Opening({{"sessionId", "s1"}}), json::array({{{"expect", "session/set_mode"}}})),
                 json::array({
                     {{"await", "session/prompt"}},
                     {{"request", "session/request_permission"}, {"params", permission}},
                     {{"answer", {{"stopReason", "end_turn"}}}},
                 })));
  record::Person by{"ana", "vexa-login", "ana@example.com"};
  record::NewIdea n;
  n.words = "notify the owner of each order";
  n.title = "notices";
  auto idea = record::Create(root_, by, n, std::chrono::system_clock::now() - 1h);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  StationRun req;
  req.Idea = idea->id;
  req.Station = "plan";
  req.Command = "/vexa:plan";
  req.By = by;
  req.Acknowledged = true;
  auto started = Api().RunStation("shop", req);
  ASSERT_TRUE(started.ok()) << started.error().message();
  Api().WaitIdle();

  std::string prompt = Received("session/prompt")["params"]["prompt"][0]["text"];
  EXPECT_NE(prompt.find("It is the plan station of idea " + idea->id + ", run " + started->run.id + ". "),
            std::string::npos)
      << prompt;
  // The policy allowed the read, and the agent was given its allow-once option.
  bool answered = false;
  for (const auto& line : Log()) answered = answered || line.find(R"("optionId":"yes")") != std::string::npos;
  EXPECT_TRUE(answered);
  auto visits = record::ReadVisits(root_, idea->id);
  ASSERT_TRUE(visits.ok());
  std::vector<std::string> events;
  for (const auto& v : *visits) {
    for (const auto& e : v.Events) {
      if (e.kind == "permission" || e.kind == "model") {
        events.push_back(e.kind + "|" + e.what + "|" + e.note + "|" + e.toolKind + "|" + e.verdict + "|" + e.rule +
                         "|" + e.by.login);
      }
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "model|gpt-x|the agent offers no model choice over ACP, so it ran on its own default "
                        "model||||ana",
                        "permission|Read pom||read|allowed|the person confirmed the run|ana",
                    }));
  for (const auto& l : logs_) ADD_FAILURE() << l;
}

// Whether the process is gone (or only waits to be collected).
bool Gone(int pid) {
  for (int i = 0; i < 100; ++i) {
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(ACPRunTest, StopDuringSessionNewLeavesNoProcessAndNoFolder) {
  Agent("gemini");
  Plugin();
  Engine("gemini");
  // The agent starts a descendant that holds its output open, then never answers session/new.
  Scenario(json::array({
      {{"spawn", "echo $$ > '" + dir_ + "/descendant'; exec sleep 300"}},
      {{"expect", "initialize"}, {"result", {{"protocolVersion", 1}}}},
      {{"await", "session/new"}},
      {{"sleep", 600000}},
  }));
  auto w = Call("POST", "/systems/shop/skills/vexa:docs", "{}");
  ASSERT_EQ(w.status(), 200) << w.body();
  for (int i = 0; i < 500 && Received("session/new").is_null(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(Received("session/new").is_null());
  int descendant = std::stoi(ReadAll(dir_ + "/descendant"));
  auto stop = Call("POST", "/systems/shop/skills/vexa:docs/stop");
  EXPECT_EQ(stop.status(), 202) << stop.body();
  Api().WaitIdle();
  json run = json::parse(Call("GET", "/systems/shop/skills/vexa:docs").body());
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["error"], "stopped in the console");
  // No session id yet, so no session/cancel went out.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"initialize", "session/new"}));
  EXPECT_TRUE(Gone(descendant));
  EXPECT_TRUE(TempFolders().empty());
}

TEST_F(ACPRunTest, ADescendantHoldingTheOutputDoesNotHoldTheRun) {
  Agent("copilot");
  Plugin();
  Engine("copilot");
  Scenario(Steps(Steps(json::array({{{"spawn", "exec sleep 300"}}}), Opening({{"sessionId", "s1"}})),
                 Steps(json::array({{{"expect", "session/set_mode"}}}), Answer("max_tokens"))));
  auto started = std::chrono::steady_clock::now();
  json run = Run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["error"], "the agent ran out of tokens");
}

}  // namespace
}  // namespace vexa::companion::skills::acp_run_tests
