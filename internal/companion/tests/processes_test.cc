// The console's child processes as real processes: output tails, a context that ends a whole
// process group, the manager's keys and stops, Maven's wrapper choice, free ports, and the
// uncommitted paths of a work tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/companion/processes/command.h"
#include "internal/companion/processes/manager.h"
#include "internal/companion/systems/systems.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::companion::processes {
namespace {

namespace fs = std::filesystem;

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-processes-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST(Tail, KeepsTheLastBytesAndLines) {
  Tail t;
  t.Write(std::string(8000, 'a'));
  t.Write(std::string(300, 'b'));
  std::string kept = t.String();
  ASSERT_EQ(kept.size(), Tail::kKeep);
  EXPECT_EQ(kept.substr(kept.size() - 300), std::string(300, 'b'));
  Tail big;
  big.Write(std::string(9000, 'x') + "end");
  EXPECT_EQ(big.String().size(), Tail::kKeep);
  EXPECT_TRUE(big.String().ends_with("end"));

  Tail lines;
  lines.Write("\n one\ntwo\nthree\nfour \n\n");
  EXPECT_EQ(lines.LastLines(2), "three\nfour");
  EXPECT_EQ(lines.LastLines(10), "one\ntwo\nthree\nfour");
}

TEST_F(ProcessesTest, Command_OutputAndExitStatus) {
  auto out = std::make_shared<Tail>();
  Cmd ok = Command(Context::Background(), "sh", {"-c", "echo out; echo err >&2"});
  ok.Stdout = out;
  ok.Stderr = out;
  ASSERT_TRUE(ok.Run().ok());
  EXPECT_NE(out->String().find("out\n"), std::string::npos);
  EXPECT_NE(out->String().find("err\n"), std::string::npos);

  Cmd bad = Command(Context::Background(), "sh", {"-c", "exit 3"});
  auto r = bad.Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "exit status 3");
  ASSERT_NE(ExitStatusOf(r.error()), nullptr);
  EXPECT_EQ(ExitStatusOf(r.error())->code, 3);

  Cmd missing = Command(Context::Background(), "no-such-program-here", {});
  auto m = missing.Run();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(ExitStatusOf(m.error()), nullptr);
}

TEST_F(ProcessesTest, Command_StdinText) {
  auto out = std::make_shared<Tail>();
  Cmd cat = Command(Context::Background(), "cat", {});
  cat.Stdin = "line one\nline two";
  cat.Stdout = out;
  ASSERT_TRUE(cat.Run().ok());
  EXPECT_EQ(out->String(), "line one\nline two");

  // A child that never reads a text larger than a pipe holds: the write fails quietly (no
  // SIGPIPE ends this program) and the command reports the child's own exit.
  Cmd deaf = Command(Context::Background(), "sh", {"-c", "exit 4"});
  deaf.Stdin = std::string(1 << 20, 'x');
  auto r = deaf.Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "exit status 4");

  // Without a text the child reads an empty standard input.
  auto empty = std::make_shared<Tail>();
  Cmd none = Command(Context::Background(), "sh", {"-c", "cat; echo end"});
  none.Stdout = empty;
  ASSERT_TRUE(none.Run().ok());
  EXPECT_EQ(empty->String(), "end\n");
}

TEST_F(ProcessesTest, Command_ContextEndKillsTheWholeGroup) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::string pidfile = dir_ + "/grandchild";
  // The grandchild keeps the output pipe open; the wait delay stops waiting for it.
  Cmd cmd = Command(ctx, "sh", {"-c", "sleep 300 & echo $! > " + pidfile + "; wait"});
  cmd.Stdout = std::make_shared<Tail>();
  ASSERT_TRUE(cmd.Start().ok());
  while (!fs::exists(pidfile) || fs::file_size(pidfile) == 0) ::usleep(10000);
  int grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  cancel();
  auto r = cmd.Wait();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrCanceled));
  EXPECT_TRUE(process::WaitForExit(grandchild, std::chrono::seconds(10)));
}

TEST_F(ProcessesTest, Manager_KeysStartsStopsAndReplaces) {
  Manager m;
  auto started = m.Start("agent1", "proxy", Command(Context::Background(), "sleep", {"300"}));
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_TRUE(started->Running);
  auto again = m.Start("agent1", "proxy", Command(Context::Background(), "sleep", {"300"}));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "proxy of agent1 is already running as process " + std::to_string(started->PID));

  auto done = m.Start("agent1", "agent", Command(Context::Background(), "sh", {"-c", "echo hello; exit 4"}));
  ASSERT_TRUE(done.ok());
  done->Exited->Wait();
  auto [snap, found] = m.Get("agent1", "agent");
  ASSERT_TRUE(found);
  EXPECT_FALSE(snap.Running);
  EXPECT_EQ(snap.ExitCode, 4);
  EXPECT_EQ(snap.Output, "hello\n");
  // An ended child is replaced by a new start.
  auto replaced = m.Start("agent1", "agent", Command(Context::Background(), "true", {}));
  EXPECT_TRUE(replaced.ok());

  ASSERT_TRUE(m.Start("agent2", "proxy", Command(Context::Background(), "sleep", {"300"})).ok());
  m.StopOwner("agent1");
  EXPECT_FALSE(m.Get("agent1", "proxy").second);
  EXPECT_FALSE(m.Get("agent1", "agent").second);
  EXPECT_TRUE(process::WaitForExit(started->PID, std::chrono::seconds(10)));
  EXPECT_TRUE(m.Get("agent2", "proxy").second);

  auto none = m.Stop("agent1", "proxy");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "agent1 runs no process proxy");
  EXPECT_TRUE(m.Stop("agent2", "proxy").ok());
  EXPECT_FALSE(m.Get("agent2", "proxy").second);
}

TEST_F(ProcessesTest, Manager_StopKillsAChildThatIgnoresTheAsk) {
  Manager m;
  m.StopWait = std::chrono::milliseconds(100);
  auto started = m.Start("o", "l", Command(Context::Background(), "sh",
                                           {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}));
  ASSERT_TRUE(started.ok());
  while (m.Get("o", "l").first.Output.empty()) ::usleep(10000);
  // Asked to end, it refuses; after the bounded wait it is killed.
  ASSERT_TRUE(m.Stop("o", "l").ok());
  EXPECT_TRUE(process::WaitForExit(started->PID, std::chrono::seconds(1)));
}

TEST_F(ProcessesTest, Tree_EndBeforeStartKillsAtOnce) {
  Tree t;
  t.End();
  Cmd cmd = Command(Context::Background(), "sleep", {"300"});
  ASSERT_TRUE(t.Start(cmd).ok());
  auto r = cmd.Wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "signal: killed");
  t.Close();
  t.Close();
}

TEST_F(ProcessesTest, Tree_WithoutAGroup_LogsAndStillEndsTheTree) {
  auto saved = process::newJob;
  process::newJob = [](int, bool, bool) -> Result<process::Job> { return Error("no groups here"); };
  std::vector<std::string> logged;
  Tree t;
  t.Logf = [&](const std::string& line) { logged.push_back(line); };
  std::string pidfile = dir_ + "/grandchild";
  Cmd cmd = Command(Context::Background(), "sh", {"-c", "sleep 300 & echo $! > " + pidfile + "; wait"});
  auto started = t.Start(cmd);
  process::newJob = saved;
  ASSERT_TRUE(started.ok());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "process " + std::to_string(cmd.Pid()) +
                           " is in no process group: ending it ends only the processes found "
                           "below it");
  while (!fs::exists(pidfile) || fs::file_size(pidfile) == 0) ::usleep(10000);
  int grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  t.End();
  EXPECT_FALSE(cmd.Wait().ok());
  EXPECT_TRUE(process::WaitForExit(grandchild, std::chrono::seconds(10)));
  t.Close();
}

TEST_F(ProcessesTest, Maven_WrapperOfTheProjectOrMvn) {
  EXPECT_EQ(MavenCommand(dir_), "mvn");
  std::ofstream(dir_ + "/mvnw") << "#!/bin/sh\necho \"wrapper $*\"\nexit 2\n";
  EXPECT_EQ(MavenCommand(dir_), "mvn");  // not executable
  ::chmod((dir_ + "/mvnw").c_str(), 0755);
  EXPECT_EQ(MavenCommand(dir_), fs::canonical(dir_ + "/mvnw").string());
  auto out = std::make_shared<Tail>();
  auto r = Maven(Context::Background(), dir_, out, {"-q", "test"});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(ExitStatusOf(r.error()), nullptr);
  EXPECT_EQ(ExitStatusOf(r.error())->code, 2);
  EXPECT_EQ(out->String(), "wrapper -q test\n");
}

TEST(FreePort, GivesABindablePort) {
  auto port = FreePort();
  ASSERT_TRUE(port.ok());
  EXPECT_GT(*port, 0);
}

TEST_F(ProcessesTest, Uncommitted_PathsRelativeToTheFolder) {
  std::string repo = dir_ + "/repo";
  fs::create_directories(repo + "/svc/src");
  std::string setup =
      "cd '" + repo + "' && git init -q . && echo a > svc/src/a.txt && echo t > top.txt && "
      "git add . && git -c user.name=t -c user.email=t@example.com commit -q -m one && "
      "echo b >> svc/src/a.txt && mkdir -p svc/new/deep && echo n > svc/new/deep/f && "
      "echo t2 >> top.txt && git mv svc/src/a.txt svc/src/b.txt";
  ASSERT_EQ(std::system((setup + " >/dev/null 2>&1").c_str()), 0);
  auto [paths, ok] = systems::Uncommitted(Context::Background(), repo + "/svc");
  ASSERT_TRUE(ok);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"new/deep/f", "src/b.txt"}));
  auto [none, outside] = systems::Uncommitted(Context::Background(), dir_);
  EXPECT_FALSE(outside);
}

}  // namespace
}  // namespace vexa::companion::processes
