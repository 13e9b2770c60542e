// The ACP handler on its own (line assembly, remembered paths, the mode watch, permission
// answers), the engine's prompt, MCP server entry and session/new readers, and the marketplace
// command cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/companion/skills/acp_engine.h"
#include "internal/companion/skills/acp_handler.h"
#include "internal/companion/skills/api.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::skills::acp_handler_tests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void Put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-acp-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = *fsutil::ResolveLinks(tmpl);
    project_ = dir_ + "/project";
    plugin_ = dir_ + "/plugin";
    fs::create_directories(project_);
    fs::create_directories(plugin_ + "/commands");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_, project_, plugin_;
};

class HandlerTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    auto p = newPolicy(project_, plugin_, "vexa:docs", false, {}, {});
    ASSERT_TRUE(p.ok()) << p.error().message();
    policy_ = *p;
  }
  std::unique_ptr<ACPHandler> Make(std::vector<std::string> modes = {}) {
    auto h = std::make_unique<ACPHandler>(
        policy_, nullptr,
        [this](const std::string& what, const std::string& kind, const std::string& verdict, const std::string& rule) {
          recorded_.push_back(what + "|" + kind + "|" + verdict + "|" + rule);
        },
        std::move(modes), true, TokenSemantics{}, nullptr);
    h->out = [this](const std::vector<std::string>& lines) { out_.push_back(lines); };
    h->onLeave = [this] { ++left_; };
    return h;
  }
  static acp::SessionUpdate Chunk(const std::string& text) {
    acp::SessionUpdate u;
    u.Kind = "agent_message_chunk";
    u.Text = text;
    u.Raw = json({{"sessionUpdate", u.Kind}, {"content", {{"type", "text"}, {"text", text}}}}).dump();
    return u;
  }
  static acp::SessionUpdate Raw(const json& update) {
    acp::SessionUpdate u;
    u.Kind = update.value("sessionUpdate", "");
    u.Raw = update.dump();
    return u;
  }
  static acp::PermissionRequest Ask(const std::string& id, const std::string& kind,
                                    std::vector<acp::PermissionOption> options) {
    acp::PermissionRequest r;
    r.SessionID = "s1";
    r.ToolCall.ID = id;
    r.ToolCall.Kind = kind;
    r.ToolCall.Title = kind + " something";
    r.Options = std::move(options);
    return r;
  }
  static std::vector<acp::PermissionOption> Offered(const std::vector<std::string>& kinds) {
    std::vector<acp::PermissionOption> out;
    for (const auto& k : kinds) out.push_back({"opt-" + k, k, k});
    return out;
  }

  Policy policy_;
  std::vector<std::vector<std::string>> out_;
  std::vector<std::string> recorded_;
  int left_ = 0;
  Context ctx_ = Context::Background();
};

TEST_F(HandlerTest, MessageChunksBecomeWholeLines) {
  auto h = Make();
  h->Update(ctx_, Chunk("First li"));
  EXPECT_TRUE(out_.empty());
  h->Update(ctx_, Chunk("ne\n  second "));
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0], std::vector<std::string>{"First line"});
  h->Update(ctx_, Chunk("line"));
  h->Update(ctx_, Chunk("\n\n\n"));
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_EQ(out_[1], std::vector<std::string>{"second line"});
  // Only line feeds: nothing is sent.
  h->Update(ctx_, Chunk("\n\n"));
  EXPECT_EQ(out_.size(), 2u);
  // A partial line goes out when a tool call starts.
  h->Update(ctx_, Chunk("partial"));
  acp::SessionUpdate call = Raw({{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"status", "pending"}});
  call.ToolCall = acp::ToolCall{"c1", "Read the pom", "read", "pending", {{project_ + "/src/App.java", {}}}, "", {}};
  h->Update(ctx_, call);
  ASSERT_EQ(out_.size(), 4u);
  EXPECT_EQ(out_[2], std::vector<std::string>{"partial"});
  EXPECT_EQ(out_[3], std::vector<std::string>{"read src/App.java"});
}

TEST_F(HandlerTest, StepLines) {
  auto h = Make();
  acp::ToolCall think{"t", "Thinking", "think", "", {}, "", {}};
  EXPECT_EQ(h->step(think), "");
  acp::ToolCall outside{"o", "Read", "read", "", {{"/etc/hosts", {}}}, "", {}};
  EXPECT_EQ(h->step(outside), "read /etc/hosts");
  acp::ToolCall titled{"x", "  Fetch the page ", "fetch", "", {}, "", {}};
  // Only the whole line is trimmed.
  EXPECT_EQ(h->step(titled), "fetch   Fetch the page");
}

TEST_F(HandlerTest, PathsAreRememberedWithinBounds) {
  auto h = Make();
  json locations = json::array();
  for (int i = 0; i < 150; ++i) locations.push_back({{"path", "src/a" + std::to_string(i)}});
  json diffs = json::array();
  for (int i = 150; i < 300; ++i) diffs.push_back({{"type", "diff"}, {"path", "src/a" + std::to_string(i)}});
  diffs.push_back({{"type", "content"}, {"path", "ignored"}});
  h->Update(ctx_, Raw({{"sessionUpdate", "tool_call"}, {"toolCallId", "big"}, {"locations", locations}}));
  h->Update(ctx_, Raw({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "big"}, {"content", diffs}}));
  auto [paths, overflowed] = h->pathsOf("big");
  EXPECT_EQ(paths.size(), kMaxCallPaths);
  EXPECT_EQ(paths.back(), "src/a255");
  EXPECT_TRUE(overflowed);
  // Refused without asking the policy, which would allow a read inside the project.
  auto answer = h->RequestPermission(ctx_, Ask("big", "read", Offered({"allow_once", "reject_once"})));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->OptionID, "opt-reject_once");
  EXPECT_EQ(recorded_.back(), "read something|read|refused|the call names more paths than a console run checks");

  // A completed call is forgotten.
  h->Update(ctx_, Raw({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "big"}, {"status", "completed"}}));
  EXPECT_EQ(h->pathsOf("big"), std::make_pair(std::vector<std::string>{}, false));

  // The 1001st open call pushes the oldest out, with its overflow mark.
  json many = json::array();
  for (int i = 0; i < 257; ++i) many.push_back({{"path", "p" + std::to_string(i)}});
  h->Update(ctx_, Raw({{"sessionUpdate", "tool_call"}, {"toolCallId", "first"}, {"locations", many}}));
  EXPECT_TRUE(h->pathsOf("first").second);
  for (int i = 0; i < 1000; ++i) {
    h->Update(ctx_, Raw({{"sessionUpdate", "tool_call"}, {"toolCallId", "c" + std::to_string(i)}}));
  }
  EXPECT_EQ(h->pathsOf("first"), std::make_pair(std::vector<std::string>{}, false));
  EXPECT_EQ(h->pathsOf("c999").second, false);
}

TEST_F(HandlerTest, LeavingTheAskingModes) {
  auto h = Make({"default", "plan"});
  h->Update(ctx_, Raw({{"sessionUpdate", "current_mode_update"}, {"currentModeId", "plan"}}));
  EXPECT_EQ(left_, 0);
  EXPECT_EQ(h->leftMode(), "");
  h->Update(ctx_, Raw({{"sessionUpdate", "current_mode_update"}, {"currentModeId", "yolo"}}));
  h->Update(ctx_, Raw({{"sessionUpdate", "current_mode_update"}, {"currentModeId", "auto"}}));
  EXPECT_EQ(left_, 1);
  EXPECT_EQ(h->leftMode(), "auto");
  auto answer = h->RequestPermission(ctx_, Ask("r", "read", Offered({"allow_once", "reject_once"})));
  EXPECT_EQ(answer->OptionID, "opt-reject_once");
  EXPECT_EQ(out_.back(), std::vector<std::string>{
                             "permission rejected: read read something (the agent left the mode that asks before "
                             "every call, for auto)"});

  // A mode update that names no mode raises the signal but names nothing left for.
  auto quiet = Make({"default"});
  left_ = 0;
  quiet->Update(ctx_, Raw({{"sessionUpdate", "current_mode_update"}}));
  EXPECT_EQ(left_, 1);
  EXPECT_TRUE(quiet->leaving());
  EXPECT_EQ(quiet->leftMode(), "");
  // Without asking modes, mode changes never count.
  auto free = Make();
  left_ = 0;
  free->Update(ctx_, Raw({{"sessionUpdate", "current_mode_update"}, {"currentModeId", "yolo"}}));
  EXPECT_EQ(left_, 0);
}

TEST_F(HandlerTest, PermissionOptionKinds) {
  struct Case {
    std::string kind;  // "read" is allowed, "fetch" refused
    std::vector<std::string> offered;
    std::string chosen;  // empty: cancelled
    std::string line;
    std::string recorded;
  };
  const std::vector<Case> cases = {
      {"read", {"allow_always", "allow_once", "reject_once"}, "opt-allow_once",
       "permission allowed: read read something (the person confirmed the run)", "allowed"},
      {"read", {"allow_always", "reject_once"}, "",
       "permission not allowed, since the agent offered no allow-once option: read read something (the agent "
       "offered no allow-once option)",
       "refused"},
      {"fetch", {"allow_once", "reject_always"}, "opt-reject_always",
       "permission rejected: fetch fetch something (a console run has no network tool)", "refused"},
      {"fetch", {"reject_always", "reject_once"}, "opt-reject_once",
       "permission rejected: fetch fetch something (a console run has no network tool)", "refused"},
      {"fetch", {"allow_once", "allow_always"}, "",
       "permission rejected: fetch fetch something (a console run has no network tool)", "refused"},
  };
  for (const auto& c : cases) {
    auto h = Make();
    out_.clear();
    auto answer = h->RequestPermission(ctx_, Ask("p", c.kind, Offered(c.offered)));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->OptionID, c.chosen) << c.line;
    EXPECT_EQ(answer->Cancelled, c.chosen.empty()) << c.line;
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_EQ(out_[0][0], c.line);
    EXPECT_NE(recorded_.back().find("|" + c.recorded + "|"), std::string::npos) << recorded_.back();
  }
}

TEST_F(HandlerTest, UsageKeepsTheLastReportedCost) {
  auto h = Make();
  h->Update(ctx_, Raw({{"sessionUpdate", "usage_update"}, {"cost", {{"amount", 0.5}, {"currency", "USD"}}}}));
  h->Update(ctx_, Raw({{"sessionUpdate", "usage_update"}, {"used", 10}}));
  h->answered(R"({"stopReason":"end_turn"})");
  record::store::Usage u = h->usage();
  EXPECT_TRUE(u.final);
  ASSERT_TRUE(u.costUsd.has_value());
  EXPECT_DOUBLE_EQ(*u.costUsd, 0.5);
}

class PromptTest : public ScratchDir {
 protected:
  Result<std::string> Prompt(const std::string& skill, const std::string& description = "",
                             std::shared_ptr<IdeaRun> ir = nullptr) {
    SessionInput in;
    in.l.plugin = plugin_;
    in.skill = skill;
    in.description = description;
    in.ir = std::move(ir);
    return commandPrompt(in);
  }
};

TEST_F(PromptTest, NamesAndFrontMatter) {
  Put(plugin_ + "/commands/docs.md", "---\r\ndescription: docs\r\n---\r\nWrite the docs.\r\n");
  auto a = Prompt("vexa:docs");
  auto b = Prompt("docs");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a,
            "You are running the vexa command docs as a console run in the project folder. Follow the command "
            "below, using the vexa tools it names.\n\nWrite the docs.\n");
  for (std::string bad : {"vexa:Docs", "vexa:1docs", "vexa:-docs", "vexa:", "vexa:do_cs"}) {
    auto r = Prompt(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "/" + bad + " is not an vexa command name");
  }
  // An unclosed front matter, and one closed on the very next line, stay whole.
  Put(plugin_ + "/commands/open.md", "---\nkeep: me\nbody\n");
  EXPECT_NE(Prompt("open")->find("\n---\nkeep: me\nbody\n"), std::string::npos);
  Put(plugin_ + "/commands/tight.md", "---\n---\nbody\n");
  EXPECT_NE(Prompt("tight")->find("\n---\n---\nbody\n"), std::string::npos);
}

TEST_F(PromptTest, RequestAndIdeaRun) {
  Put(plugin_ + "/commands/specify.md", "Specify: $ARGUMENTS.");
  Put(plugin_ + "/commands/plan.md", "Plan it.");
  EXPECT_NE(Prompt("vexa:specify", "  a shop  ")->find("\nSpecify: a shop.\n"), std::string::npos);
  auto empty = Prompt("vexa:specify", "");
  EXPECT_NE(empty->find("\nSpecify: .\n"), std::string::npos);
  EXPECT_EQ(empty->find("Request:"), std::string::npos);
  auto ir = std::make_shared<IdeaRun>();
  ir->idea = "i1";
  ir->station = "plan";
  ir->run = "r9";
  EXPECT_EQ(*Prompt("vexa:plan", "fast", ir),
            "You are running the vexa command plan as a console run in the project folder. It is the plan station "
            "of idea i1, run r9. Follow the command below, using the vexa tools it names.\n\nRequest: fast\n\nPlan "
            "it.\n");
}

TEST_F(PromptTest, TheCommandFileStaysInsideThePlugin) {
  Put(dir_ + "/outside.md", "secret");
  fs::create_symlink(dir_ + "/outside.md", plugin_ + "/commands/leak.md");
  auto leak = Prompt("leak");
  ASSERT_FALSE(leak.ok());
  EXPECT_EQ(leak.error().message().rfind("the vexa plugin has no command for /leak (" + plugin_ + "/commands/leak.md): ", 0),
            0u)
      << leak.error().message();
  EXPECT_FALSE(Prompt("missing").ok());
  ASSERT_EQ(::mkfifo((plugin_ + "/commands/fifo.md").c_str(), 0600), 0);
  EXPECT_FALSE(Prompt("fifo").ok());
  Put(plugin_ + "/commands/big.md", std::string(kMaxCommandBytes + 1, 'x'));
  EXPECT_EQ(Prompt("vexa:big").error().message(),
            "the vexa plugin's command for /vexa:big cannot be read within 1048576 bytes");
  Put(plugin_ + "/commands/fits.md", std::string(kMaxCommandBytes, 'x'));
  EXPECT_TRUE(Prompt("fits").ok());
}

TEST(MCPServersTest, RunVariablesWinAndOthersStayOut) {
  auto s = mcpServers(R"({"command":"/bin/vexa","args":["mcp","serve"],"env":{"VEXA_RUN_ID":"plugin","B":"2"}})",
                      {"VEXA_RUN_SERVICE=svc", "HOME=/home/x", "VEXA_CONSOLE_STARTED", "VEXA_RUN_SERVICE=later"});
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->size(), 1u);
  const acp::MCPServer& m = s->front();
  EXPECT_EQ(m.Name, "vexa");
  EXPECT_EQ(m.Command, "/bin/vexa");
  EXPECT_EQ(m.Args, (std::vector<std::string>{"mcp", "serve"}));
  std::vector<std::string> env;
  for (const auto& e : m.Env) env.push_back(e.name + "=" + e.value);
  EXPECT_EQ(env, (std::vector<std::string>{"B=2", "VEXA_CONSOLE_STARTED=", "VEXA_RUN_ID=plugin",
                                           "VEXA_RUN_SERVICE=later"}));
  auto replaced = mcpServers(R"({"command":"v","env":{"VEXA_RUN_ID":"plugin"}})", {"VEXA_RUN_ID=r1"});
  EXPECT_EQ(replaced->front().Env[0].value, "r1");
  for (std::string bad : {"", "[]", R"({"args":[]})", R"({"command":""})", R"({"command":"v","args":[1]})"}) {
    auto r = mcpServers(bad, {});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "the vexa MCP server in the plugin is not a command, which ACP agents start it with");
  }
}

TEST(SessionAnswerTest, OptionsAndModels) {
  const std::string answer =
      R"({"sessionId":"s","configOptions":[{"id":"allow_all"},{"id":"mdl","category":"model","currentValue":7},)"
      R"({"id":"model","currentValue":"m2"}],"models":{"currentModelId":"m3"}})";
  EXPECT_TRUE(offersOption(answer, "allow_all"));
  EXPECT_FALSE(offersOption(answer, "mode"));
  EXPECT_EQ(modelChoice(answer), std::make_pair(std::string("mdl"), false));
  EXPECT_EQ(currentModel(answer), "m2");
  EXPECT_EQ(modelChoice(R"({"models":{"availableModels":[]}})"), std::make_pair(std::string(), true));
  EXPECT_EQ(currentModel(R"({"models":{"currentModelId":"m3"}})"), "m3");
  EXPECT_EQ(modelChoice("not json"), std::make_pair(std::string(), false));
  EXPECT_EQ(currentModel("{}"), "");
}

class CacheTest : public ScratchDir {
 protected:
  static sdd::MarketplaceBundle Bundle(const std::string& commit) {
    sdd::MarketplaceBundle b;
    b.CommitSHA = commit;
    b.Commands = {{"plan", "Plan."}, {"run-2", "Run."}, {"Plan", "x"}, {"2run", "x"}, {"my_cmd", "x"}, {"../up", "x"}};
    return b;
  }
};

TEST_F(CacheTest, StoresACheckedCommitAndOnlyPlainNames) {
  const std::string cache = dir_ + "/cache";
  EXPECT_EQ(storeCommands(cache, Bundle("ABC1234")).error().message(), "the marketplace answered the commit \"ABC1234\"");
  EXPECT_FALSE(fs::exists(cache + "/current"));
  auto stored = storeCommands(cache, Bundle("abc1234"));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(*stored, cache + "/abc1234");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache + "/abc1234/commands")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plan.md", "run-2.md"}));
  EXPECT_EQ(*fsutil::ReadFile(cache + "/current"), "abc1234\n");
  EXPECT_EQ(fs::status(cache + "/abc1234/commands/plan.md").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(currentCommands(cache), cache + "/abc1234");
  for (const auto& e : fs::directory_iterator(cache)) EXPECT_NE(e.path().filename().string().rfind("commit-", 0), 0u);

  // A commit stored already: only "current" is written.
  Put(cache + "/abc1234/commands/plan.md", "kept");
  Put(cache + "/current", "fedcba9\n");
  ASSERT_TRUE(storeCommands(cache, Bundle("abc1234")).ok());
  EXPECT_EQ(*fsutil::ReadFile(cache + "/abc1234/commands/plan.md"), "kept");
  EXPECT_EQ(*fsutil::ReadFile(cache + "/current"), "abc1234\n");
}

TEST_F(CacheTest, WhatCountsAsNoCache) {
  const std::string cache = dir_ + "/cache";
  EXPECT_EQ(currentCommands(cache), "");
  fs::create_directories(dir_ + "/elsewhere/commands");
  fs::create_directories(cache);
  fs::create_symlink(dir_ + "/elsewhere", cache + "/abcdef1");
  Put(cache + "/current", "abcdef1\n");
  EXPECT_EQ(currentCommands(cache), "");
  Put(cache + "/current", "../../x\n");
  EXPECT_EQ(currentCommands(cache), "");
}

TEST_F(CacheTest, TheCacheFolder) {
  EXPECT_EQ(*pluginCache("/set/here"), "/set/here");
  const char* old = std::getenv("VEXA_LOCAL_DIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("VEXA_LOCAL_DIR", "rel/local", 1);
  auto relative = pluginCache("");
  EXPECT_EQ(*relative, fs::current_path().string() + "/rel/local/plugin");
  if (saved) {
    ::setenv("VEXA_LOCAL_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("VEXA_LOCAL_DIR");
  }
}

class CachedCommandsTest : public ScratchDir {
 protected:
  std::unique_ptr<API> Api(std::string answer) {
    Options o;
    o.ClaudeConfig = dir_ + "/claude";
    o.PluginCache = dir_ + "/cache";
    o.Logf = [this](const std::string& line) { logs_.push_back(line); };
    o.Marketplace = [this, answer](const sdd::MarketplaceSource&) -> Result<sdd::MarketplaceBundle> {
      ++fetches_;
      if (answer.empty()) return Error("git is gone");
      sdd::MarketplaceBundle b;
      b.CommitSHA = answer;
      b.Commands = {{"docs", "Docs."}};
      return b;
    };
    return std::make_unique<API>(std::move(o));
  }
  void Age(const std::string& path, std::chrono::hours by) {
    auto t = fs::last_write_time(path);
    fs::last_write_time(path, t - by);
  }
  int fetches_ = 0;
  std::vector<std::string> logs_;
};

TEST_F(CachedCommandsTest, RefreshesOnceADayAndFallsBackToTheCache) {
  const std::string cache = dir_ + "/cache";
  ::setenv("VEXA_MARKETPLACE_REPO", "https://user:pw@example.com/market.git?token=1", 1);
  auto first = Api("1111111")->cachedCommands();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, cache + "/1111111");
  EXPECT_EQ(fetches_, 1);
  // Fresh: nothing is fetched.
  EXPECT_EQ(*Api("2222222")->cachedCommands(), cache + "/1111111");
  EXPECT_EQ(fetches_, 1);
  // A day old: fetched; a failure keeps the cache, notes it and checks again a day later.
  Age(cache + "/checked", std::chrono::hours(25));
  auto failed = Api("")->cachedCommands();
  EXPECT_EQ(*failed, cache + "/1111111");
  EXPECT_EQ(fetches_, 2);
  ASSERT_EQ(logs_.size(), 1u);
  // The address is shown without its credential.
  EXPECT_EQ(logs_[0],
            "the vexa marketplace (https://example.com/market.git) could not be downloaded; the cached commands are "
            "used: git is gone");
  EXPECT_EQ(*Api("")->cachedCommands(), cache + "/1111111");
  EXPECT_EQ(fetches_, 2);
  Age(cache + "/checked", std::chrono::hours(25));
  EXPECT_EQ(*Api("3333333")->cachedCommands(), cache + "/3333333");
  ::unsetenv("VEXA_MARKETPLACE_REPO");
}

TEST_F(CachedCommandsTest, NoCacheAndNoMarketplace) {
  ::setenv("VEXA_MARKETPLACE_REPO", "ext::sh -c touch% /tmp/pwned", 1);
  auto r = Api("")->cachedCommands();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the vexa commands are not installed for Claude Code and the vexa marketplace ((an address)) could not "
            "be downloaded: git is gone");
  ::setenv("VEXA_MARKETPLACE_REPO", "https://example.com/market.git", 1);
  EXPECT_NE(Api("")->acpPlugin().error().message().find("marketplace (https://example.com/market.git) could not"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/cache/checked"));
  ::unsetenv("VEXA_MARKETPLACE_REPO");
}

TEST_F(CachedCommandsTest, TheInstalledPluginServesEveryAgent) {
  Put(dir_ + "/claude/settings.json", R"({"enabledPlugins":{"vexa@market":true}})");
  Put(dir_ + "/claude/plugins/installed_plugins.json",
      R"({"plugins":{"vexa@market":[{"scope":"user","installPath":")" + plugin_ + R"("}]}})");
  const std::string self = fs::canonical("/proc/self/exe").string();
  struct Case {
    std::string entry;
    json want;
  };
  const std::vector<Case> cases = {
      {R"({"command":"vexa","args":[]})", {{"args", {"mcp", "serve", "--disable-prompt"}}, {"command", self}, {"env", nullptr}}},
      {R"({"command":"vexa","args":["mcp"],"env":{"A":"1"}})", {{"args", {"mcp"}}, {"command", self}, {"env", {{"A", "1"}}}}},
      {R"({"command":"vexa","args":"mcp"})", {{"args", {"mcp", "serve", "--disable-prompt"}}, {"command", self}, {"env", nullptr}}},
  };
  for (const auto& c : cases) {
    Put(plugin_ + "/.mcp.json", R"({"mcpServers":{"vexa":)" + c.entry + "}}");
    auto got = Api("")->acpPlugin();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->first, plugin_);
    EXPECT_EQ(json::parse(got->second), c.want) << c.entry;
    // Members in the order args, command, env.
    EXPECT_EQ(got->second.rfind("{\"args\":", 0), 0u) << got->second;
  }
  EXPECT_EQ(fetches_, 0);
}

}  // namespace
}  // namespace vexa::companion::skills::acp_handler_tests
