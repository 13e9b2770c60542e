// Lock files: waiting for a holder, breaking locks whose holder is gone or that are too old,
// and giving up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/fsutil/lock.h"

namespace vexa::fsutil {
namespace {

std::string ReadLockFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The id of a process that has ended and been collected.
int DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return pid;
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/fsutil-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/sub/registry.lock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteLock(const std::string& content) {
    std::filesystem::create_directories(dir_ + "/sub");
    std::ofstream(path_) << content;
  }

  std::string dir_;
  std::string path_;
  const std::string self_ = std::to_string(::getpid()) + "\n";
};

TEST_F(LockTest, AcquireLock_HoldsPidAndReleaseRemovesFile) {
  {
    auto lock = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(ReadLockFile(path_), self_);
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(LockTest, AcquireLock_SecondHolderWaitsUntilRelease) {
  auto first = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
  ASSERT_TRUE(first.ok());
  std::atomic<bool> waiting{false};
  std::atomic<bool> released{false};
  std::atomic<bool> got_after_release{false};
  std::thread second([&] {
    waiting = true;
    auto lock = AcquireLock(path_, std::chrono::seconds(30), Context::Background());
    got_after_release = lock.ok() && released.load();
  });
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it poll a few times
  released = true;
  first->Release();
  second.join();
  EXPECT_TRUE(got_after_release);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(LockTest, AcquireLock_StaleLocksAreBroken) {
  struct Case {
    const char* name;
    std::string content;
    bool age_it;
  };
  const Case cases[] = {
      {"holder is dead", std::to_string(DeadPid()) + "\n", false},
      {"unreadable and old", "", true},
      {"garbage and old", "not a pid", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLock(c.content);
    if (c.age_it) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    }
    auto lock = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_EQ(ReadLockFile(path_), self_);
    lock->Release();
    // Nothing is left beside the lock after breaking it.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/sub"));
  }
}

TEST_F(LockTest, AcquireLock_GivesUpWhenHeld) {
  struct Case {
    const char* name;
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"live holder", self_,
       "timed out waiting for lock " + path_ + " held by process " + std::to_string(::getpid())},
      // Just created by a holder that has not written its id yet: not stale.
      {"fresh unreadable", "", "timed out waiting for lock " + path_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLock(c.content);
    auto lock = AcquireLock(path_, std::chrono::milliseconds(20), Context::Background());
    ASSERT_FALSE(lock.ok());
    EXPECT_TRUE(Is(lock.error(), kErrLockTimeout));
    EXPECT_EQ(lock.error().message(), c.want);
    EXPECT_EQ(ReadLockFile(path_), c.content);  // the holder's lock is untouched
  }
}

TEST_F(LockTest, AcquireLock_EndsWithContext) {
  WriteLock(self_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto lock = AcquireLock(path_, std::chrono::seconds(30), ctx);
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(Is(lock.error(), kErrCanceled));
}

TEST_F(LockTest, Release_LeavesLockTakenOverByAnotherProcess) {
  auto lock = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
  ASSERT_TRUE(lock.ok());
  // Someone judged our lock stale and took it: releasing ours must not remove theirs.
  std::ofstream(path_, std::ios::trunc) << "1\n";
  lock->Release();
  EXPECT_EQ(ReadLockFile(path_), "1\n");
  EXPECT_FALSE(lock->held());
}

TEST_F(LockTest, AgePolicy_BreaksOldLockOfLiveHolderOnly) {
  const LockPolicy policy{.wait = std::chrono::milliseconds(20), .stale_age = std::chrono::seconds(120)};
  struct Case {
    const char* name;
    time_t age;
    bool taken;
  } cases[] = {
      {"older than the rule", 121, true},
      {"younger than the rule", 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLock(self_);  // a live holder: this very process
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - c.age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    auto lock = AcquireLock(path_, policy, Context::Background());
    EXPECT_EQ(lock.ok(), c.taken);
    if (!lock.ok()) {
      EXPECT_TRUE(Is(lock.error(), kErrLockTimeout));
    }
  }
}

TEST_F(LockTest, Touch_KeepsABusyHolderFromLookingStale) {
  const LockPolicy policy{.stale_age = std::chrono::seconds(120)};
  auto lock = AcquireLock(path_, policy, Context::Background());
  ASSERT_TRUE(lock.ok());
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 121, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  ASSERT_TRUE(lock->Touch().ok());
  auto other = AcquireLock(path_, policy, Context::Background());
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(Is(other.error(), kErrLockTimeout));
}

TEST_F(LockTest, Release_LeavesLockTakenOverWithinTheSameProcess) {
  const LockPolicy policy{.stale_age = std::chrono::seconds(120)};
  auto first = AcquireLock(path_, policy, Context::Background());
  ASSERT_TRUE(first.ok());
  // The first holder stalls past the age rule and a second writer takes the lock over.
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 121, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  auto second = AcquireLock(path_, policy, Context::Background());
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_TRUE(first->Touch().ok());  // a late heartbeat of the first holder changes nothing
  auto again = AcquireLock(path_, LockPolicy{.stale_age = std::chrono::seconds(120)}, Context::Background());
  EXPECT_FALSE(again.ok());
  first->Release();
  EXPECT_TRUE(std::filesystem::exists(path_));  // the second writer's lock stays
  second->Release();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace vexa::fsutil
