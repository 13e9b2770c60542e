// Process groups: the command runs from its argument vector, heads its own group, and the
// group's processes (grandchildren included) end with Stop and Release.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/text.h"
#include "internal/process/capture.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::process {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ReadLine(int fd) {
  std::string out;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') out += c;
  return out;
}

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/process-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    saved_new_job_ = newJob;
  }
  void TearDown() override {
    newJob = saved_new_job_;
    std::filesystem::remove_all(dir_);
  }

  // The pid a shell wrote into `file`, waiting for the whole line to be there.
  int PidFromFile(const std::string& file) {
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in(file);
      std::string line;
      if (std::getline(in, line) && !in.eof()) return std::atoi(line.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  std::string dir_;
  std::function<Result<Job>(int, bool, bool)> saved_new_job_;
};

TEST_F(GroupTest, StartGroup_RunsArgumentVectorWithStreamsFolderAndEnvironment) {
  std::string real_dir = std::filesystem::canonical(dir_).string();
  struct Case {
    const char* name;
    Command cmd;
    std::string input;
    std::string want;
  };
  Case cases[] = {
      // Shell metacharacters reach the program as plain text: nothing interprets them.
      {"no shell",
       {.program = "printf", .args = {"%s|", "a b", "$HOME", ";ls", "`id`"}},
       "",
       "a b|$HOME|;ls|`id`|"},
      {"folder", {.program = "pwd", .dir = real_dir}, "", real_dir + "\n"},
      {"environment replaced",
       {.program = "/usr/bin/env", .env = std::vector<std::string>{"ONLY=1"}},
       "",
       "ONLY=1\n"},
      {"stdin pipe", {.program = "cat"}, "hello\nworld", "hello\nworld"},
      {"stderr pipe", {.program = "/bin/sh", .args = {"-c", "echo oops >&2"}}, "", "oops\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool to_stderr = std::string(c.name) == "stderr pipe";
    c.cmd.stdin_ = c.input.empty() ? Stdio::Null() : Stdio::Pipe();
    c.cmd.stdout_ = to_stderr ? Stdio::Null() : Stdio::Pipe();
    if (to_stderr) c.cmd.stderr_ = Stdio::Pipe();
    auto g = StartGroup(c.cmd);
    ASSERT_TRUE(g.ok()) << g.error().message();
    if (!c.input.empty()) {
      int in = g->TakeStdin();
      ASSERT_EQ(::write(in, c.input.data(), c.input.size()),
                static_cast<ssize_t>(c.input.size()));
      ::close(in);
    }
    EXPECT_EQ(ReadAll(to_stderr ? g->StderrFd() : g->StdoutFd()), c.want);
    auto st = g->Wait();
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->Success());
  }
}

TEST_F(GroupTest, StartGroup_ChildHeadsNewGroupAndGetsOnlyStandardStreams) {
  int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec on purpose
  ASSERT_GE(leaked, 0);
  Command cmd{.program = "/bin/sh",
              .args = {"-c", "ls /proc/self/fd | wc -l; cut -d' ' -f5 /proc/$$/stat"}};
  cmd.stdout_ = Stdio::Pipe();
  auto g = StartGroup(cmd);
  ::close(leaked);
  ASSERT_TRUE(g.ok()) << g.error().message();
  EXPECT_TRUE(g->HasJob());
  int fds = std::atoi(ReadLine(g->StdoutFd()).c_str());
  // 0, 1, 2 and the one ls opens to read the folder.
  EXPECT_EQ(fds, 4);
  EXPECT_EQ(std::atoi(ReadLine(g->StdoutFd()).c_str()), g->pid());
  EXPECT_TRUE(g->Wait().ok());
}

TEST_F(GroupTest, StartGroup_StartFailuresAreReported) {
  struct Case {
    const char* name;
    Command cmd;
    std::string want_text;
    int want_errno;
  };
  std::string plain = dir_ + "/plain.txt";
  std::ofstream(plain) << "not a program";
  ::chmod(plain.c_str(), 0644);
  const Case cases[] = {
      {"not on PATH",
       {.program = "vexa-no-such-program-xyz"},
       "exec: \"vexa-no-such-program-xyz\": executable file not found in $PATH",
       0},
      {"missing path", {.program = "/nonexistent/prog"}, "fork/exec /nonexistent/prog", ENOENT},
      {"missing folder",
       {.program = "/bin/true", .dir = "/nonexistent/folder"},
       "chdir /nonexistent/folder",
       ENOENT},
      {"not executable", {.program = plain}, "fork/exec " + plain, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = StartGroup(c.cmd);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().message().substr(0, c.want_text.size()), c.want_text);
    EXPECT_EQ(ErrnoOf(g.error()), c.want_errno);
  }
}

TEST_F(GroupTest, Release_EndsGrandchildLeftByExitedHead) {
  std::string file = dir_ + "/grandchild.pid";
  Command cmd{.program = "/bin/sh", .args = {"-c", "sleep 60 & echo $! > " + file + "; exit 0"}};
  auto g = StartGroup(cmd);
  ASSERT_TRUE(g.ok()) << g.error().message();
  auto st = g->Wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, 0);
  int grandchild = PidFromFile(file);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(IsAlive(grandchild));

  g->Release();
  EXPECT_FALSE(g->HasJob());
  EXPECT_TRUE(WaitForExit(grandchild, std::chrono::seconds(20)));
  g->Release();  // a second call does nothing
}

TEST_F(GroupTest, Detach_LeavesTheGroupRunningWhenTheObjectGoes) {
  std::string file = dir_ + "/grandchild.pid";
  Command cmd{.program = "/bin/sh", .args = {"-c", "sleep 60 & echo $! > " + file + "; exit 0"}};
  auto g = StartGroup(cmd);
  ASSERT_TRUE(g.ok()) << g.error().message();
  g->Detach();
  EXPECT_FALSE(g->HasJob());
  auto st = g->Wait();
  ASSERT_TRUE(st.ok());
  int grandchild = PidFromFile(file);
  ASSERT_GT(grandchild, 0);
  { Group gone = std::move(*g); }
  EXPECT_TRUE(IsAlive(grandchild));
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(WaitForExit(grandchild, std::chrono::seconds(20)));
}

TEST_F(GroupTest, Stop_EndsWholeGroupWithOrWithoutJob) {
  struct Case {
    const char* name;
    bool job;
    const char* script;
    int want_signal;
  };
  // The grandchild keeps running until something ends it; "ready" says the trap is set.
  const Case cases[] = {
      {"job, ends on SIGTERM", true, "sleep 60 & echo $! > %F; echo ready; wait", SIGTERM},
      {"job, ignores SIGTERM until killed", true,
       "trap '' TERM; sleep 60 & echo $! > %F; echo ready; wait", SIGKILL},
      {"no job: tree kill", false, "sleep 60 & echo $! > %F; echo ready; wait", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.job) {
      newJob = [](int, bool, bool) -> Result<Job> { return Error("no job here"); };
    } else {
      newJob = saved_new_job_;
    }
    std::string file = dir_ + "/gc-" + std::to_string(c.want_signal) + (c.job ? "j" : "n");
    std::string script = c.script;
    script.replace(script.find("%F"), 2, file);
    Command cmd{.program = "/bin/sh", .args = {"-c", script}};
    cmd.stdout_ = Stdio::Pipe();
    auto g = StartGroup(cmd);
    ASSERT_TRUE(g.ok()) << g.error().message();
    EXPECT_EQ(g->HasJob(), c.job);
    ASSERT_EQ(ReadLine(g->StdoutFd()), "ready");
    int grandchild = PidFromFile(file);
    ASSERT_GT(grandchild, 0);

    g->Stop(std::chrono::milliseconds(c.want_signal == SIGKILL ? 100 : 10000));
    auto st = g->Wait();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->signal, c.want_signal);
    EXPECT_EQ(st->code, -1);
    EXPECT_TRUE(WaitForExit(grandchild, std::chrono::seconds(20)));
    g->Stop(std::chrono::milliseconds(0));  // again, after the end: harmless
  }
}

TEST_F(GroupTest, Wait_FromOneThreadWhileStopRunsOnAnother) {
  Command cmd{.program = "sleep", .args = {"60"}};
  auto g = StartGroup(cmd);
  ASSERT_TRUE(g.ok());
  Result<ExitStatus> status = Error("not waited");
  std::thread waiter([&] { status = g->Wait(); });
  g->Stop(std::chrono::seconds(10));
  waiter.join();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->signal, SIGTERM);
  // Collected once, reported again the same way.
  EXPECT_EQ(g->Wait()->signal, SIGTERM);
}

TEST_F(GroupTest, Destructor_EndsGroupAndCollectsHead) {
  int pid = 0;
  {
    auto g = StartGroup(Command{.program = "sleep", .args = {"60"}});
    ASSERT_TRUE(g.ok());
    pid = g->pid();
    ASSERT_TRUE(IsAlive(pid));
  }
  // Collected: no longer our child, and not left as a zombie.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace vexa::process

namespace vexa::process {
namespace {

TEST(CaptureInput, ChildReadsTheInputAndItsErrorsAreDropped) {
  Command cmd;
  cmd.program = "/bin/sh";
  // Larger than a pipe's buffer, so a child that does not read could not stall the caller.
  std::string input(200000, 'x');
  input += "\nend\n";
  cmd.args = {"-c", "wc -c; echo oops >&2"};
  CaptureOptions opts;
  opts.input = input;
  opts.discard_stderr = true;
  auto got = Capture(Context::Background(), cmd, opts);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::string(text::TrimSpace(got->out)), std::to_string(input.size()));
  EXPECT_EQ(got->err, "");
  EXPECT_TRUE(got->status.Success());

  cmd.args = {"-c", "cat; echo oops >&2"};
  auto plain = Capture(Context::Background(), cmd);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->out, "");  // no input given: the child reads an empty stream
  EXPECT_EQ(plain->err, "oops\n");
}

}  // namespace
}  // namespace vexa::process
