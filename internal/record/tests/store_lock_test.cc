// The record's lock files: writers in two processes at once, a stale lock taken over, a live
// one given up on with its text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "internal/base/format.h"
#include "internal/fsutil/lock.h"
#include "internal/record/store/event.h"
#include "internal/record/store/files.h"
#include "internal/record/store/journal.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record::store {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::ReadAll;
using testing_support::ScratchProject;

class StoreLockTest : public ScratchProject {
 protected:
  std::string LockPath(const std::string& id) { return locksDir(root_) + "/" + id + ".lock"; }

  void PlantLock(const std::string& path, time_t age) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << ::getpid() << "\n";  // a holder that runs: this very process
    // To the nanosecond, so that the age a refusal reports is `age` whole seconds.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - age, now.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

// One writer's turns: each appends an entry and adds one to a shared counter file, under the
// idea's lock. Returns the exit status for the child process.
int Writer(const std::string& root, int who, int turns) {
  for (int i = 0; i < turns; ++i) {
    auto r = withIdeaLock(root, "idea-1", [&]() -> Result<void> {
      std::string dir = ideaDir(root, "idea-1");
      Event e{.at = std::chrono::system_clock::now(), .by = {"w", "agent", ""}, .kind = "observation",
              .what = Sprintf("w%d-%d", who, i)};
      VEXA_TRY(std::string json, encodeEvent(e));
      VEXA_CHECK(appendEntryIn(dir, "01-specify.events.", e.at, json));
      std::string count = "0";
      if (auto cur = fsutil::ReadFile(dir + "/count"); cur.ok()) count = *cur;
      return writeFile(dir + "/count", std::to_string(std::stoi(count) + 1));
    });
    if (!r.ok()) return 1;
  }
  return 0;
}

TEST_F(StoreLockTest, TwoProcessesWritingAtOnce_EveryEntrySurvives) {
  constexpr int kTurns = 40;
  pid_t children[2];
  for (int who = 0; who < 2; ++who) {
    children[who] = ::fork();
    ASSERT_GE(children[who], 0);
    if (children[who] == 0) ::_exit(Writer(root_, who, kTurns));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto events = readEvents(root_, "idea-1", "01-specify.events.");
  ASSERT_TRUE(events.ok()) << events.error().message();
  std::set<std::string> seen;
  for (const auto& e : *events) seen.insert(e.what);
  EXPECT_EQ(seen.size(), 2u * kTurns);
  EXPECT_TRUE(seen.count("w0-0") && seen.count("w1-39"));
  // The counter proves the steps never overlapped: no increment was lost.
  EXPECT_EQ(ReadAll(ideaDir(root_, "idea-1") + "/count"), std::to_string(2 * kTurns));
  EXPECT_FALSE(fs::exists(LockPath("idea-1")));
  // One journal line per write, from both processes.
  EXPECT_EQ(Lines(ReadAll(*LocalFile(root_, "record-writes.jsonl"))).size(), 4u * kTurns);
}

TEST_F(StoreLockTest, StaleLockIsTakenOver) {
  PlantLock(LockPath("idea-1"), 121);
  bool ran = false;
  auto r = withIdeaLock(root_, "idea-1", [&] {
    ran = true;
    EXPECT_EQ(Lines(ReadAll(LockPath("idea-1")))[0], std::to_string(::getpid()));
    return Ok();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(LockPath("idea-1")));  // removed after the step
}

TEST_F(StoreLockTest, LiveLockTimesOutWithItsText) {
  const LockRules quick{.wait = std::chrono::milliseconds(30)};
  struct Case {
    std::string path;
    std::string holder;
  } cases[] = {
      {LockPath("idea-1"), "the record of idea idea-1"},
      {locksDir(root_) + "/.ideas.lock", "the project's ideas"},
      {locksDir(root_) + "/.exit-conditions.lock", "the project's exit-condition state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    PlantLock(c.path, 60);
    bool ran = false;
    auto r = withLockFile(c.path, c.holder, [&] {
      ran = true;
      return Ok();
    }, quick);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(ran);
    EXPECT_EQ(r.error().message(), c.holder + " is held by another writer; try again (lock " + c.path +
                                       "); the lock is 60s old and frees itself at 120s");
    EXPECT_EQ(StatusCodeOf(r.error()), 503);
    EXPECT_TRUE(fs::exists(c.path));  // the holder's lock is left alone
  }
}

TEST_F(StoreLockTest, HolderWhoseLockWasTakenOverLeavesTheNewLock) {
  std::optional<fsutil::LockFile> second;
  auto r = withIdeaLock(root_, "idea-1", [&]() -> Result<void> {
    // This step stalls past the age rule; another writer takes the lock over meanwhile.
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 121, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, LockPath("idea-1").c_str(), times, 0), 0);
    VEXA_TRY(fsutil::LockFile taken,
             fsutil::AcquireLock(LockPath("idea-1"),
                                 fsutil::LockPolicy{.stale_age = kRecordLock.staleAfter},
                                 Context::Background()));
    second = std::move(taken);
    return Ok();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(fs::exists(LockPath("idea-1")));
  (void)second->Release();
  EXPECT_FALSE(fs::exists(LockPath("idea-1")));
}

TEST_F(StoreLockTest, SlowStepKeepsItsLockFresh) {
  const LockRules often{.refreshEvery = std::chrono::milliseconds(1)};
  const std::string path = LockPath("idea-1");
  auto r = withLockFile(path, "the record of idea idea-1", [&]() -> Result<void> {
    // The step has been busy for longer than the age rule; the heartbeat makes the lock young
    // again before anyone takes it for a crashed writer's.
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 121, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto old = [&] {
      return fs::last_write_time(path) < fs::file_time_type::clock::now() - std::chrono::seconds(60);
    };
    for (int i = 0; i < 10000 && old(); ++i) ::usleep(1000);
    auto other = fsutil::AcquireLock(path, fsutil::LockPolicy{.stale_age = kRecordLock.staleAfter},
                                     Context::Background());
    EXPECT_FALSE(other.ok());
    return Ok();
  }, often);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StoreLockTest, IdeaLockRefusesAnIdThatCannotNameAFile) {
  bool ran = false;
  auto r = withIdeaLock(root_, "../../etc", [&] {
    ran = true;
    return Ok();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.error().message(), "no idea ../../etc");
  EXPECT_EQ(StatusCodeOf(r.error()), 404);
  EXPECT_FALSE(fs::exists(locksDir(root_)));
}

TEST_F(StoreLockTest, StepErrorIsReturnedAndTheLockRemoved) {
  auto r = WithConditionsLock(root_, [] { return Result<void>(Error("the state is torn")); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the state is torn");
  EXPECT_FALSE(fs::exists(locksDir(root_) + "/.exit-conditions.lock"));
}

}  // namespace
}  // namespace vexa::record::store
