// Lock files: waiting for a holder, breaking locks whose holder is gone or that are too old
// (once, under the break guard, even when several waiters judged them at once), and giving up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/fsutil/lock.h"
#include "internal/process/pid.h"
#include "internal/fsutil/tests/dead_pid.h"

namespace vexa::fsutil {
namespace {

std::string ReadLockFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using test_support::DeadPid;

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
  void TearDown() override {
    on_judged_stale = nullptr;
    std::filesystem::remove_all(dir_);
  }

  void WriteLock(const std::string& content) { WriteAt(path_, content); }
  void WriteAt(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(dir_ + "/sub");
    std::ofstream(path, std::ios::trunc) << content;
  }
  // Sets the file's time `seconds` before now, to the nanosecond, so that its age reads the
  // same whole number of seconds for a while yet.
  static void Age(const std::string& path, time_t seconds) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - seconds, now.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // What a lock of this process holds.
  std::string Held(const std::string& token) const {
    return self_ + token + "\n" + identity_ + "\n";
  }

  std::string dir_;
  std::string path_;
  const std::string self_ = std::to_string(::getpid()) + "\n";
  const std::string identity_ = process::Identity(::getpid()).first;
};

TEST_F(LockTest, AcquireLock_HoldsPidAndTokenAndReleaseRemovesFile) {
  std::string first_token;
  {
    auto lock = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(lock->token().size(), 16u);
    // The process id alone on the first line, as every reader of lock files expects it.
    EXPECT_EQ(ReadLockFile(path_), Held(lock->token()));
    first_token = lock->token();
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
  auto again = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->token(), first_token);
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
  (void)first->Release();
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
      // The id now names another process than the one that wrote the lock.
      {"holder's id passed on", self_ + "0123456789abcdef\n1-2\n", false},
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
    EXPECT_EQ(ReadLockFile(path_), Held(lock->token()));
    (void)lock->Release();
    // Nothing is left beside the lock after breaking it, its guard included.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/sub"));
  }
}

TEST_F(LockTest, AcquireLock_GivesUpWhenHeldNamingTheLockAndItsAge) {
  struct Case {
    const char* name;
    std::string content;
    time_t age;
    std::string want;
  };
  const std::string pid = std::to_string(::getpid());
  const Case cases[] = {
      {"live holder", self_ + "0123abcd\n", 0,
       "timed out waiting for lock " + path_ + " (0s old) held by process " + pid},
      {"live holder that wrote its identity", Held("0123abcd"), 0,
       "timed out waiting for lock " + path_ + " (0s old) held by process " + pid},
      // A busy holder is never stale under the default rule, however old its lock.
      {"live holder of an old lock", self_, 3600,
       "timed out waiting for lock " + path_ + " (3600s old) held by process " + pid},
      // Just created by a holder that has not written its id yet: not stale.
      {"fresh unreadable", "", 0, "timed out waiting for lock " + path_ + " (0s old)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLock(c.content);
    Age(path_, c.age);
    auto lock = AcquireLock(path_, std::chrono::milliseconds(20), Context::Background());
    ASSERT_FALSE(lock.ok());
    EXPECT_TRUE(Is(lock.error(), kErrLockTimeout));
    EXPECT_EQ(lock.error().message(), c.want);
    const LockBusy* busy = As<LockBusy>(lock.error());
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->age, std::chrono::seconds(c.age));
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

TEST_F(LockTest, Release_LeavesLockTakenOverByAnotherHolder) {
  // Someone judged our lock stale and took it, in the very file: releasing ours must not
  // remove theirs, even when the other holder is this process.
  const std::string cases[] = {"1\n", self_ + "ffffffffffffffff\n", self_};
  for (const std::string& theirs : cases) {
    SCOPED_TRACE(theirs);
    auto lock = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
    ASSERT_TRUE(lock.ok());
    std::ofstream(path_, std::ios::trunc) << theirs;
    (void)lock->Release();
    EXPECT_EQ(ReadLockFile(path_), theirs);
    EXPECT_FALSE(lock->held());
    std::filesystem::remove(path_);
  }
}

// Two waiters judge one stale lock at the same time; the first breaks it and takes a new lock
// before the second acts on its judgement. The second must find the lock changed and leave it.
TEST_F(LockTest, TwoWaitersJudgingOneStaleLock_OnlyOneTakesItAndItsLockStays) {
  struct Case {
    const char* name;
    std::string content;
    LockPolicy policy;
  };
  const Case cases[] = {
      {"holder is dead", std::to_string(DeadPid()) + "\n", LockPolicy{.wait = std::chrono::milliseconds(300)}},
      {"older than the age rule", "32000\n",
       LockPolicy{.wait = std::chrono::milliseconds(300), .stale_age = std::chrono::seconds(120)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLock(c.content);
    Age(path_, 300);  // what a holder killed long ago leaves

    std::mutex mu;
    std::condition_variable cv;
    int judged = 0;
    bool someone_returned = false;
    const auto patience = std::chrono::seconds(20);
    on_judged_stale = [&](const std::string&) {
      std::unique_lock lk(mu);
      int me = ++judged;
      cv.notify_all();
      if (me == 1) {
        // The first waiter goes on only once the second has judged the same lock stale ...
        cv.wait_for(lk, patience, [&] { return judged >= 2; });
      } else if (me == 2) {
        // ... and the second only once the first holds its new lock.
        cv.wait_for(lk, patience, [&] { return someone_returned; });
      }
    };
    std::optional<Result<LockFile>> results[2];
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.emplace_back([&, i] {
        auto r = AcquireLock(path_, c.policy, Context::Background());
        std::lock_guard lk(mu);
        results[i].emplace(std::move(r));
        someone_returned = true;
        cv.notify_all();
      });
    }
    for (auto& w : waiters) w.join();
    on_judged_stale = nullptr;
    EXPECT_GE(judged, 2);

    int winners = 0;
    for (auto& r : results) {
      ASSERT_TRUE(r.has_value());
      if (r->ok()) {
        ++winners;
        EXPECT_EQ(ReadLockFile(path_), Held((*r)->token()));
      } else {
        EXPECT_TRUE(Is(r->error(), kErrLockTimeout)) << r->error().message();
      }
    }
    EXPECT_EQ(winners, 1);
    for (auto& r : results) {
      if (r->ok()) (void)(*r)->Release();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/sub"));
  }
}

// The guard beside a lock is held only for the moment of a break or a release: one whose
// holder died, or an old one, is cleared; a live one is waited for.
TEST_F(LockTest, BreakGuard_AbandonedIsClearedLiveIsWaitedFor) {
  struct Case {
    const char* name;
    std::string guard;
    time_t age;
    bool taken;
  };
  const Case cases[] = {
      {"guard of a process that died", std::to_string(DeadPid()) + "\n0123456789abcdef\n", 0, true},
      {"unreadable guard left long ago", "", 60, true},
      {"guard of a live process", self_ + "0123456789abcdef\n", 0, false},
      {"unreadable guard just made", "", 0, false},
  };
  const std::string guard = path_ + ".break";
  const std::string stale = std::to_string(DeadPid()) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLock(stale);
    WriteAt(guard, c.guard);
    Age(guard, c.age);
    auto lock = AcquireLock(path_, std::chrono::milliseconds(50), Context::Background());
    ASSERT_EQ(lock.ok(), c.taken) << (lock.ok() ? "" : lock.error().message());
    if (lock.ok()) {
      (void)lock->Release();
      EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/sub"));
    } else {
      EXPECT_EQ(ReadLockFile(path_), stale);  // not broken while another waiter is at it
      EXPECT_EQ(ReadLockFile(guard), c.guard);
      std::filesystem::remove(guard);
      std::filesystem::remove(path_);
    }
  }
}

// What a crashed holder leaves, met by eight waiting processes round after round: every
// increment made under the lock survives only if no two processes ever hold it together.
TEST_F(LockTest, StaleLockMetByManyProcesses_NeverHeldByTwo) {
  const std::string counter = dir_ + "/counter";
  const LockPolicy policy{.wait = std::chrono::seconds(15), .stale_age = std::chrono::seconds(120)};
  constexpr int kRounds = 100;
  constexpr int kWaiters = 8;
  WriteAt(counter, "0");
  for (int round = 0; round < kRounds; ++round) {
    WriteLock("32000\n");
    Age(path_, 300);
    std::vector<pid_t> children;
    for (int w = 0; w < kWaiters; ++w) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int status = 3;  // a torn counter (stoi throws) counts as a failure, not as a test run
        try {
          // A waiter that is slow between judging and breaking, as a busy machine makes it.
          on_judged_stale = [](const std::string&) { ::usleep(1000); };
          auto lock = AcquireLock(path_, policy, Context::Background());
          if (!lock.ok()) ::_exit(2);
          int n = std::stoi(ReadLockFile(counter));
          ::usleep(200);  // widen the window a second holder would need
          std::ofstream(counter, std::ios::trunc) << n + 1;
          (void)lock->Release();
          status = 0;
        } catch (...) {
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int st = 0;
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "round " << round;
    }
  }
  EXPECT_EQ(ReadLockFile(counter), std::to_string(kRounds * kWaiters));
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".break"));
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
  (void)first->Release();
  EXPECT_TRUE(std::filesystem::exists(path_));  // the second writer's lock stays
  (void)second->Release();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(LockTest, GuardStaleAge_AnAbandonedGuardIsClearedByAgeAloneAndNoneIsLeft) {
  // A stale lock and a guard left beside it by a writer that died while breaking it.
  WriteLock("1\n");
  Age(path_, 10);
  WriteAt(path_ + ".break", std::to_string(::getpid()) + "\nx\n");
  LockPolicy policy{.wait = std::chrono::milliseconds(200), .stale_age = std::chrono::seconds(5),
                    .guard_stale_age = std::chrono::seconds(5)};
  // A young guard holds the breaking off, whoever wrote it: the waiter answers busy.
  auto busy = AcquireLock(path_, policy, Context::Background());
  ASSERT_FALSE(busy.ok());
  EXPECT_TRUE(Is(busy.error(), kErrLockTimeout));
  // Once the guard is older than its age it is cleared, the lock broken and taken.
  Age(path_ + ".break", 6);
  auto lock = AcquireLock(path_, policy, Context::Background());
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_FALSE(std::filesystem::exists(path_ + ".break"));
  EXPECT_TRUE(lock->Release().ok());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(LockTest, Release_ReportsALockThatCannotBeRemoved) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
  auto lock = AcquireLock(path_, std::chrono::milliseconds(0), Context::Background());
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(::chmod((dir_ + "/sub").c_str(), 0555), 0);
  Result<void> released = lock->Release();
  ::chmod((dir_ + "/sub").c_str(), 0755);
  ASSERT_FALSE(released.ok());
  EXPECT_EQ(released.error().message().rfind("the lock " + path_ + " could not be released: ", 0), 0u)
      << released.error().message();
  EXPECT_TRUE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace vexa::fsutil
