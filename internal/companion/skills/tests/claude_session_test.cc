// Claude Code runs through the engine against a fake Claude Code: a /bin/sh script written
// into each test's folder that records its argv, standard input and environment, copies the
// run's two temporary files, prints scripted stream lines and exits with a chosen code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/text.h"
#include "internal/companion/skills/activity.h"
#include "internal/companion/skills/claude.h"

namespace vexa::companion::skills {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class ClaudeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-claude-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::mkdir((dir_ + "/project").c_str(), 0755);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The fake: records what it was given, then runs `body`.
  void Fake(const std::string& body, bool readInput = true) {
    std::string path = dir_ + "/claude";
    std::ofstream f(path);
    f << "#!/bin/sh\n"
         "d='" << dir_ << "'\n"
         "echo $$ > \"$d/pid\"\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/argv\"\n"
         "env > \"$d/env\"\n"
         "prev=\n"
         "for a in \"$@\"; do\n"
         "  case \"$prev\" in --mcp-config) cp \"$a\" \"$d/mcp.json\";; --settings) cp \"$a\" \"$d/settings.json\";; esac\n"
         "  prev=\"$a\"\n"
         "done\n"
      << (readInput ? "cat > \"$d/stdin\"\n" : "") << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
  }

  SessionInput Input(const std::string& skill, bool station) {
    SessionInput in;
    in.l.ask.Claude = dir_ + "/claude";
    in.l.plugin = dir_ + "/plugin";
    in.l.server = R"({"command":"vexa","args":["mcp"]})";
    in.l.user.Permissions.Ask = {"Bash(rm:*)"};
    in.l.subagents = true;
    in.skill = skill;
    if (station) {
      in.ir = std::make_shared<IdeaRun>();
      in.ir->by.login = "dev";
    }
    in.project = dir_ + "/project";
    in.env = {"PATH=/usr/bin:/bin", "VEXA_CONSOLE_STARTED=1"};
    in.activity = activity_;
    return in;
  }

  struct Run {
    Ending e;
    Lines output;
    std::chrono::steady_clock::time_point ended;
  };
  Run Follow(const SessionInput& in, const Context& ctx = Context::Background()) {
    ClaudeCodeEngine eng;
    auto s = eng.begin(ctx, in);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    Run r;
    if (!s.ok()) return r;
    r.e = (*s)->follow(ctx, [&](const Lines& l) { r.output.insert(r.output.end(), l.begin(), l.end()); });
    r.ended = std::chrono::steady_clock::now();
    return r;
  }

  std::string Slurp(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Lines ArgvLines() { return text::Split(text::TrimSpace(Slurp("argv")), "\n"); }
  // The arguments after `flag` up to the next argument that begins "--".
  Lines After(const std::string& flag) {
    Lines a = ArgvLines();
    Lines out;
    auto it = std::find(a.begin(), a.end(), flag);
    if (it == a.end()) return out;
    for (++it; it != a.end() && it->rfind("--", 0) != 0; ++it) out.push_back(*it);
    return out;
  }

  std::string dir_;
  std::shared_ptr<RunActivity> activity_ = std::make_shared<RunActivity>(nullptr);
};

const char* kInit = R"({"type":"system","subtype":"init","model":"opus-x","slash_commands":["/vexa:implement","/vexa:plan"]})";
const char* kAssistant = R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":" Working. "},{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"pom.xml"}}]}})";
const char* kResult = R"({"type":"result","is_error":false,"result":"ok","total_cost_usd":0.25,"usage":{"input_tokens":10,"output_tokens":4}})";

std::string Print(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "printf '%s\\n' '" + l + "'\n";
  return out;
}

TEST_F(ClaudeSessionTest, StationRunOfImplementWithSubagents) {
  Fake(Print({kInit, kAssistant, kResult}));
  SessionInput in = Input("/vexa:implement", true);
  in.description = "  the login page  ";
  Run r = Follow(in);
  EXPECT_EQ(r.e.state, "done");
  EXPECT_EQ(r.e.outcome, "ok");
  EXPECT_EQ(r.e.reason, "");
  EXPECT_EQ(r.output, (Lines{"Working.", "read pom.xml"}));
  EXPECT_EQ(Slurp("stdin"), "/vexa:implement the login page");

  EXPECT_EQ(After("--tools"), (Lines{"Skill,Read,Grep,Glob,Write,Edit,Bash,Agent"}));
  Lines allowed = After("--allowedTools");
  ASSERT_EQ(allowed.size(), 10u + 5u + 10u + 1u + 3u);
  EXPECT_EQ(Lines(allowed.begin() + 15, allowed.begin() + 25),
            (Lines{"Bash(mvn:*)", "Bash(vexa specify run start:*)", "Bash(vexa specify run close:*)",
                   "Bash(vexa specify idea show:*)", "Bash(vexa specify idea next:*)",
                   "Bash(vexa specify mode --allows:*)", "Bash(vexa specify status:*)",
                   "Bash(vexa local services:*)", "Bash(vexa local status:*)",
                   "Bash(vexa specify run task:*)"}));
  EXPECT_EQ(allowed[25], "Agent(general-purpose)");
  Lines denied = After("--disallowedTools");
  ASSERT_EQ(denied.size(), 13u + 30u + 7u);
  EXPECT_EQ(denied[13], "Bash(git push:*)");
  EXPECT_EQ(denied[20], "Bash(git status:*)");
  EXPECT_EQ(denied[42], "Bash(vexa specify conditions approve:*)");
  EXPECT_EQ(Lines(denied.begin() + 43, denied.end()),
            (Lines{"Agent(Explore)", "Agent(Plan)", "Agent(statusline-setup)", "Agent(claude-code-guide)",
                   "Agent(claude)", "Agent(web-fetch)", "Agent(fork)"}));
  // The settings file is the last argument; both files held what the run needed and are gone.
  Lines argv = ArgvLines();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[argv.size() - 2], "--settings");
  EXPECT_NE(::access(argv.back().c_str(), F_OK), 0);
  EXPECT_NE(::access(After("--mcp-config")[0].c_str(), F_OK), 0);
  EXPECT_EQ(Slurp("mcp.json"), R"({"mcpServers":{"vexa":{"command":"vexa","args":["mcp"]}}})");
  EXPECT_EQ(Slurp("settings.json"), R"J({"permissions":{"deny":["Bash(rm:*)"]}})J");
  EXPECT_NE(Slurp("env").find("VEXA_CONSOLE_STARTED=1\n"), std::string::npos);
  // Usage from the result frame under the init frame's model; activity from the stream.
  ASSERT_TRUE(r.e.usage.has_value());
  ASSERT_EQ(r.e.usage->models.size(), 1u);
  EXPECT_EQ(r.e.usage->models[0].model, "opus-x");
  EXPECT_EQ(r.e.usage->costUsd, 0.25);
  EXPECT_EQ(*activity_->served().first.kind, "read");
}

TEST_F(ClaudeSessionTest, Endings) {
  struct {
    std::string name, body, state, outcome, reason;
  } cases[] = {
      {"error result", Print({kInit, R"({"type":"result","is_error":true,"result":"the model refused"})"}),
       "failed", "failed", "the model refused"},
      {"error result despite exit 0 and a later good stderr",
       Print({R"({"type":"result","is_error":true,"result":{"n":1}})"}) + "echo noise >&2", "failed",
       "failed", "{\"n\":1}"},
      {"exit 3 without a result", "exit 3", "failed", "failed", "claude exited 3"},
      {"stderr tail", "echo '  first' >&2; echo 'last words  ' >&2; exit 1", "failed", "failed",
       "first\nlast words"},
      {"missing command", Print({R"({"type":"system","subtype":"init","slash_commands":[]})", kResult}),
       "failed", "failed",
       "the agent has no /vexa:plan command, so the run did nothing: the vexa plugin it loaded does "
       "not provide it; update the plugin"},
      {"no command list", Print({R"({"type":"system","subtype":"init"})", kResult}), "done", "ok", ""},
      {"good result, failed exit", Print({kResult}) + "exit 2", "failed", "failed", "ok"},
  };
  for (const auto& c : cases) {
    Fake(c.body);
    Run r = Follow(Input("vexa:plan", false));
    EXPECT_EQ(r.e.state, c.state) << c.name;
    EXPECT_EQ(r.e.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.e.reason, c.reason) << c.name;
  }
}

TEST_F(ClaudeSessionTest, LongStderrGivesItsLast400Characters) {
  Fake("i=0; while [ $i -lt 100 ]; do printf 'é123456789' >&2; i=$((i+1)); done; exit 1");
  Run r = Follow(Input("vexa:plan", false));
  EXPECT_EQ(text::RuneCount(r.e.reason), 400u);
  EXPECT_EQ(r.e.reason.substr(0, 2), "é");
}

TEST_F(ClaudeSessionTest, StopCauseStopsTheRun) {
  Fake(Print({kInit}) + "sleep 30");
  auto [ctx, cancel] = WithCancelCause(Context::Background());
  std::thread stopper([&, c = cancel] {
    std::this_thread::sleep_for(300ms);
    c(StopCause("stopped in the console"));
  });
  auto start = std::chrono::steady_clock::now();
  Run r = Follow(Input("vexa:plan", false), ctx);
  stopper.join();
  EXPECT_EQ(r.e.state, "failed");
  EXPECT_EQ(r.e.outcome, "stopped");
  EXPECT_EQ(r.e.reason, "stopped in the console");
  EXPECT_LT(r.ended - start, 10s);

  // Without a stop cause the console itself stopped.
  auto [plain, cancelPlain] = WithCancel(Context::Background());
  cancelPlain();
  EXPECT_EQ(stopped(plain).reason, "the console stopped");
}

TEST_F(ClaudeSessionTest, BackgroundChildHoldingOutputDoesNotHoldTheRun) {
  Fake("sleep 300 &\n" + Print({kResult}) + "date +%s%N > \"$d/exited\"");
  Run r = Follow(Input("vexa:plan", false));
  EXPECT_EQ(r.e.state, "done");
  auto exited = std::chrono::steady_clock::now();
  // The fake's exit is known from the wall clock it wrote; the run ends within 6 s of it.
  long long exitedNs = std::stoll(Slurp("exited"));
  long long endedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count() -
                      std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - r.ended).count();
  (void)exited;
  EXPECT_LT(endedNs - exitedNs, 6'000'000'000LL);
  // No process of its group is left (the killed sleep may take a moment to be reaped).
  pid_t pgid = std::stoi(Slurp("pid"));
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = ::kill(-pgid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(ClaudeSessionTest, AgentThatNeverReadsItsPromptFailsAndTheConsoleLivesOn) {
  Fake("exit 0", /*readInput=*/false);
  SessionInput in = Input("vexa:specify", false);
  // Far more than a pipe holds, so the writer meets the closed pipe.
  in.description = std::string(1 << 20, 'x');
  Run r = Follow(in);
  EXPECT_EQ(r.e.state, "failed");
  EXPECT_EQ(r.e.reason, "claude exited 0");
}

TEST_F(ClaudeSessionTest, ProgramThatCannotStart) {
  SessionInput in = Input("vexa:plan", false);
  in.l.ask.Claude = dir_ + "/missing-claude";
  ClaudeCodeEngine eng;
  auto s = eng.begin(Context::Background(), in);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("claude: ", 0), 0u);
}

TEST(ClaudePromptTest, BlankDescription) {
  EXPECT_EQ(claudePrompt("vexa:docs", "   "), "/vexa:docs");
  EXPECT_EQ(claudePrompt("vexa:docs", " a b "), "/vexa:docs a b");
}

}  // namespace
}  // namespace vexa::companion::skills
