// Detached starts and the end of whole process trees.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::process {
namespace {

TEST(Detached, RunsInASessionOfItsOwnWithItsOutputInTheLog) {
  auto log = std::filesystem::temp_directory_path() / ("detached-" + std::to_string(::getpid()) + ".log");
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Command cmd{.program = "sh", .args = {"-c", "echo started; read x; echo \"read:$x\"; exec sleep 30"}};
  cmd.stdout_ = Stdio::Fd(fd);
  cmd.stderr_ = Stdio::Fd(fd);
  auto pid = StartDetached(cmd);
  ::close(fd);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  ReapOnExit(*pid);
  EXPECT_EQ(::getsid(*pid), *pid);
  EXPECT_EQ(::getpgid(*pid), *pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  // Its input is /dev/null, never this program's.
  EXPECT_EQ(ss.str(), "started\nread:\n");
  EXPECT_TRUE(IsAlive(*pid));
  EXPECT_TRUE(KillProcessGroup(*pid).ok());
  EXPECT_TRUE(WaitForExit(*pid, std::chrono::seconds(5)));
  std::filesystem::remove(log);
}

TEST(Detached, KillProcessGroupEndsChildrenThatLeftTheGroup) {
  // The grandchild starts a session of its own, out of the head's group.
  Command cmd{.program = "sh", .args = {"-c", "setsid sleep 30 & echo $! ; wait"}};
  cmd.stdout_ = Stdio::Pipe();
  auto g = StartGroup(cmd);
  ASSERT_TRUE(g.ok());
  std::string line;
  char c;
  while (::read(g->StdoutFd(), &c, 1) == 1 && c != '\n') line += c;
  int grandchild = std::stoi(line);
  ASSERT_TRUE(IsAlive(grandchild));
  EXPECT_TRUE(KillProcessGroup(g->pid(), std::chrono::milliseconds(200)).ok());
  EXPECT_TRUE(WaitForExit(grandchild, std::chrono::seconds(5)));
  (void)g->Wait();
  EXPECT_FALSE(KillProcessGroup(g->pid()).ok());
}

}  // namespace
}  // namespace vexa::process
