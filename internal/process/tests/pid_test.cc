// Processes known by id: liveness, identity, the forced tree kill and the bounded wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <regex>

#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::process {
namespace {

// A child that has ended but has not been collected (a zombie).
pid_t Zombie() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  return pid;
}

pid_t Reaped() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

pid_t Sleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(IsAlive, AndExists_Table) {
  pid_t zombie = Zombie();
  pid_t reaped = Reaped();
  struct Case {
    const char* name;
    int pid;
    bool alive;
  };
  const Case cases[] = {
      {"self", ::getpid(), true},
      {"zombie child", zombie, false},
      {"collected child", reaped, false},
      {"zero (would mean our own group)", 0, false},
      {"minus one (would mean every process)", -1, false},
      {"no such id", INT_MAX, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAlive(c.pid), c.alive) << c.name;
    EXPECT_EQ(Exists(c.pid), c.alive) << c.name;
  }
  ::waitpid(zombie, nullptr, 0);
}

TEST(Exists, OtherUsersProcessExistsButIsNotAlive) {
  struct stat st {};
  if (::getuid() == 0 || ::stat("/proc/1", &st) != 0 || st.st_uid == ::getuid()) {
    GTEST_SKIP() << "needs a process of another user (pid 1) and a non-root test run";
  }
  EXPECT_TRUE(Exists(1));
  EXPECT_FALSE(IsAlive(1));
}

TEST(Identity, StableWhileRunningAndGoneAfterEnd) {
  auto [self1, ok1] = Identity(::getpid());
  auto [self2, ok2] = Identity(::getpid());
  ASSERT_TRUE(ok1);
  ASSERT_TRUE(ok2);
  EXPECT_EQ(self1, self2);
  EXPECT_TRUE(std::regex_match(self1, std::regex("[0-9]+-[0-9]+"))) << self1;

  // Start times count in clock ticks (10 ms): a child started within the same tick as this
  // process would carry the same stamp, so let one tick pass first.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  pid_t child = Sleeper();
  auto [child_id, child_ok] = Identity(child);
  ASSERT_TRUE(child_ok);
  EXPECT_NE(child_id, self1);  // started later, so a different stamp
  EXPECT_EQ(Identity(child).first, child_id);
  ::kill(child, SIGKILL);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  EXPECT_FALSE(Identity(child).second);  // a zombie has ended
  ::waitpid(child, nullptr, 0);
  auto [gone, gone_ok] = Identity(child);
  EXPECT_FALSE(gone_ok);
  EXPECT_EQ(gone, "");
  EXPECT_FALSE(Identity(0).second);
}

TEST(Terminate, KillsProcessAndDescendants) {
  // A shell whose child is a shell with its own sleeping child: three levels.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t top = ::fork();
  if (top == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::execl("/bin/sh", "sh", "-c", "sh -c 'sleep 60 & echo $!; wait' & wait",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  int grandchild = std::atoi(line.c_str());
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(IsAlive(grandchild));

  ASSERT_TRUE(Terminate(top).ok());
  int st = 0;
  ASSERT_EQ(::waitpid(top, &st, 0), top);
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGKILL);
  EXPECT_TRUE(WaitForExit(grandchild, std::chrono::seconds(20)));
}

TEST(Terminate, FailsForIdsThatNameNoSingleProcess) {
  const int ids[] = {Reaped(), 0, -1, INT_MAX};
  for (int id : ids) {
    auto r = Terminate(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(ErrnoOf(r.error()), ESRCH) << id;
    EXPECT_EQ(r.error().message(), "kill " + std::to_string(id) + ": no such process");
    TerminateGroup(id);  // reports nothing
  }
  EXPECT_TRUE(IsAlive(::getpid()));
}

TEST(WaitForExit, PollsUntilGoneOrTimeout) {
  struct Case {
    const char* name;
    int alive_answers;  // how many times the test says "alive" before "gone"; -1 forever
    std::chrono::milliseconds timeout;
    bool want;
    int min_calls;
    int max_calls;
  };
  const Case cases[] = {
      {"gone at once", 0, std::chrono::milliseconds(0), true, 1, 1},
      {"gone on the third look", 2, std::chrono::seconds(30), true, 3, 3},
      {"never gone", -1, std::chrono::milliseconds(120), false, 2, 100},
      {"never gone, no time", -1, std::chrono::milliseconds(0), false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    bool got = WaitForExit(4242, c.timeout, [&](int pid) {
      EXPECT_EQ(pid, 4242);
      ++calls;
      return c.alive_answers < 0 || calls <= c.alive_answers;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_GE(calls, c.min_calls);
    EXPECT_LE(calls, c.max_calls);
  }
}

TEST(WaitForExit, RealProcess) {
  pid_t child = Sleeper();
  EXPECT_FALSE(WaitForExit(child, std::chrono::milliseconds(60)));
  KillAndReap(child);
  EXPECT_TRUE(WaitForExit(child, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace vexa::process
