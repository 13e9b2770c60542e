// Atomic writes and retries: readers never see a partial file, failures leave nothing behind,
// and busy errors are retried for a bounded time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/fsutil/fsutil.h"
#include "internal/fsutil/tests/dead_pid.h"

namespace vexa::fsutil {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> TempLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.size() > 4 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp") {
      out.push_back(name);
    }
  }
  return out;
}

class WriteAtomicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/fsutil-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    saved_rename_ = rename;
    saved_sync_ = sync_folder;
  }
  void TearDown() override {
    rename = saved_rename_;
    sync_folder = saved_sync_;
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::function<Result<void>(const std::string&, const std::string&)> saved_rename_;
  std::function<Result<void>(int, const std::string&)> saved_sync_;
};

using test_support::DeadPid;

void Plant(const std::string& path, time_t age) {
  std::ofstream(path) << "refresh-token: secret\n";
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(WriteAtomicTest, WriteAtomic_MissingFolders_CreatedAndModeApplied) {
  std::string target = dir_ + "/a/b/state.json";
  ASSERT_TRUE(WriteAtomic(target, "{}", 0640).ok());
  EXPECT_EQ(ReadFile(target), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // chmod is not subject to the umask
  ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  EXPECT_TRUE(TempLeftovers(dir_ + "/a/b").empty());

  // Replacing keeps the new mode, and a relative-looking base name with dots is fine.
  ASSERT_TRUE(WriteAtomic(target, "{\"v\":2}", 0600).ok());
  EXPECT_EQ(ReadFile(target), "{\"v\":2}");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(WriteAtomicTest, WriteAtomic_Failures_LeaveNoTempAndKeepTarget) {
  std::string target = dir_ + "/config.yaml";
  ASSERT_TRUE(WriteAtomic(target, "old", 0644).ok());

  int calls = 0;
  rename = [&](const std::string&, const std::string&) -> Result<void> {
    ++calls;
    return SysError(EACCES, "rename");
  };
  auto r = WriteAtomic(target, "new", 0644);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ErrnoOf(r.error()), EACCES);  // the system's error, unwrapped
  EXPECT_EQ(calls, 1);                    // not a busy error: no retry
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(TempLeftovers(dir_).empty());

  // A folder that cannot be made (a file stands in its way).
  rename = saved_rename_;
  auto blocked = WriteAtomic(target + "/inner.txt", "x", 0644);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(ErrnoOf(blocked.error()), ENOTDIR);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(TempLeftovers(dir_).empty());
}

TEST_F(WriteAtomicTest, WriteAtomic_BusyRename_RetriedUntilItSucceeds) {
  std::string target = dir_ + "/busy.txt";
  int calls = 0;
  auto real = saved_rename_;
  rename = [&](const std::string& from, const std::string& to) -> Result<void> {
    if (++calls < 3) return SysError(ETXTBSY, "rename", from + " " + to);
    return real(from, to);
  };
  ASSERT_TRUE(WriteAtomic(target, "done", 0644).ok());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(ReadFile(target), "done");
  EXPECT_TRUE(TempLeftovers(dir_).empty());
}

TEST_F(WriteAtomicTest, WriteAtomic_ConcurrentReader_NeverSeesPartialFile) {
  std::string target = dir_ + "/big.bin";
  const std::string a(1 << 20, 'a');
  const std::string b((1 << 20) + (1 << 19), 'b');
  ASSERT_TRUE(WriteAtomic(target, a, 0644).ok());

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string got = ReadFile(target);
      if (got != a && got != b) torn.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(WriteAtomic(target, i % 2 == 0 ? b : a, 0644).ok());
  }
  // Make sure the reader overlapped the writes at least a little.
  while (reads.load() < 5) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(TempLeftovers(dir_).empty());
}

TEST_F(WriteAtomicTest, WriteAtomic_ConcurrentWriters_EachUseOwnTempAndFileStaysWhole) {
  std::string target = dir_ + "/shared.txt";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      std::string content(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 40; ++i) {
        if (!WriteAtomic(target, content, 0644).ok()) failures.fetch_add(1);
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  std::string got = ReadFile(target);
  ASSERT_GE(got.size(), 1000u);
  EXPECT_EQ(got, std::string(got.size(), got[0]));
  EXPECT_TRUE(TempLeftovers(dir_).empty());
}

TEST(Retry, CallCountsAndResults) {
  struct Case {
    const char* name;
    std::vector<int> errnos;  // one per call; 0 is success; the last repeats forever
    int min_calls;
    int max_calls;
    int want_errno;
  };
  // Always busy: pauses of 1, 2, 4, 8, 16 and 32 ms, then 50 ms until two seconds have passed,
  // which is about 46 calls; slow sleeps can only lower the count.
  const Case cases[] = {
      {"success at once", {0}, 1, 1, 0},
      {"not found is final", {ENOENT}, 1, 1, ENOENT},
      {"busy then success", {EBUSY, EBUSY, 0}, 3, 3, 0},
      {"always busy", {EBUSY}, 25, 47, EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto r = Retry([&]() -> Result<void> {
      size_t i = std::min<size_t>(static_cast<size_t>(calls), c.errnos.size() - 1);
      ++calls;
      if (c.errnos[i] == 0) return Ok();
      return SysError(c.errnos[i], "rename", "x");
    });
    EXPECT_GE(calls, c.min_calls);
    EXPECT_LE(calls, c.max_calls);
    if (c.want_errno == 0) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(ErrnoOf(r.error()), c.want_errno);
    }
  }
}

inline constexpr ErrorId kErrSourceGone{"source went away"};

TEST_F(WriteAtomicTest, WriteAtomicStream_PiecesOfAnySize_LandInOrderOnlyAtTheEnd) {
  std::string target = dir_ + "/export.jsonl";
  ASSERT_TRUE(WriteAtomic(target, "old", 0644).ok());
  std::string want;
  auto r = WriteAtomicStream(target, 0600, [&](const AppendFunc& append) -> Result<void> {
    // Many small pieces past the gathering size, one larger than it, an empty one, and more.
    for (int i = 0; i < 5000; ++i) {
      std::string line = "{\"n\":" + std::to_string(i) + "}\n";
      want += line;
      VEXA_CHECK(append(line));
    }
    std::string big(200 * 1024, 'x');
    want += big;
    VEXA_CHECK(append(big));
    VEXA_CHECK(append(""));
    want += "tail";
    VEXA_CHECK(append("tail"));
    // Readers see the old file until the whole new one is in place.
    EXPECT_EQ(ReadFile(target), "old");
    return Ok();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(ReadFile(target), want);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(TempLeftovers(dir_).empty());
}

TEST_F(WriteAtomicTest, WriteAtomicStream_ProducerFailure_LeavesTargetAndNoTemp) {
  std::string target = dir_ + "/model.bin";
  ASSERT_TRUE(WriteAtomic(target, "old", 0644).ok());
  auto r = WriteAtomicStream(target, 0644, [](const AppendFunc& append) -> Result<void> {
    VEXA_CHECK(append(std::string(100 * 1024, 'y')));  // some of it already on disk
    return Error(kErrSourceGone);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrSourceGone));
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(TempLeftovers(dir_).empty());

  // A producer that throws leaves nothing behind either.
  EXPECT_THROW((void)WriteAtomicStream(target, 0644,
                                       [](const AppendFunc& append) -> Result<void> {
                                         (void)append("partial");
                                         throw std::runtime_error("boom");
                                       }),
               std::runtime_error);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(TempLeftovers(dir_).empty());
}

TEST_F(WriteAtomicTest, WriteAtomicStream_MissingFolder_FailsUnlessAskedToCreate) {
  std::string target = dir_ + "/gone/out.txt";
  bool called = false;
  auto produce = [&](const AppendFunc& append) {
    called = true;
    return append("data");
  };
  auto r = WriteAtomicStream(target, 0644, produce);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsNotExist(r.error())) << r.error().message();
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/gone"));

  ASSERT_TRUE(WriteAtomicStream(target, 0644, produce, MissingParents::kCreate).ok());
  EXPECT_TRUE(called);
  EXPECT_EQ(ReadFile(target), "data");
}

TEST(AppendFile, CreatesWithParentsAndAppends) {
  char tmpl[] = "/tmp/vexa-append-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string path = dir + "/a/b/log.jsonl";
  ASSERT_TRUE(AppendFile(path, "one\n", 0600).ok());
  ASSERT_TRUE(AppendFile(path, "two\n", 0644).ok());
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the mode of its creation stays
  auto into_file = AppendFile(path + "/x", "no", 0600);
  EXPECT_FALSE(into_file.ok());
  std::filesystem::remove_all(dir);
}

TEST_F(WriteAtomicTest, OpenBeneath_NeverFollowsALinkAndCreatesOnlyWhenAsked) {
  std::filesystem::create_directories(dir_ + "/a/b");
  std::filesystem::create_directories(dir_ + "/elsewhere");
  ASSERT_EQ(::symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/a/link").c_str()), 0);
  EXPECT_TRUE(OpenBeneath(dir_, {"a", "b"}, false).ok());
  auto through = OpenBeneath(dir_, {"a", "link"}, true);
  ASSERT_FALSE(through.ok());
  EXPECT_TRUE(ErrnoOf(through.error()) == ELOOP || ErrnoOf(through.error()) == ENOTDIR);
  EXPECT_FALSE(OpenBeneath(dir_, {"a", ".."}, false).ok());
  auto missing = OpenBeneath(dir_, {"a", "new"}, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_TRUE(OpenBeneath(dir_, {"a", "new", "deeper"}, true).ok());
  EXPECT_TRUE(IsDir(dir_ + "/a/new/deeper"));
}

TEST_F(WriteAtomicTest, WriteAtomicAt_WritesInTheHeldFolderAndAStopBeforeRenameLeavesNothing) {
  std::filesystem::create_directories(dir_ + "/a");
  auto dir = OpenBeneath(dir_, {"a"}, false);
  ASSERT_TRUE(dir.ok());
  // The folder's name now leads elsewhere: the write still lands in the folder that was opened.
  std::filesystem::rename(dir_ + "/a", dir_ + "/moved");
  std::filesystem::create_directories(dir_ + "/a");
  ASSERT_TRUE(WriteAtomicAt(dir->get(), "f.md", "one", 0640, dir_ + "/a/f.md").ok());
  EXPECT_EQ(ReadFile(dir_ + "/moved/f.md"), "one");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a/f.md"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/moved/f.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto r = WriteAtomicAt(dir->get(), "f.md", "two", 0644, "f.md",
                         [] { return Result<void>(Error("changed meanwhile")); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "changed meanwhile");
  EXPECT_EQ(ReadFile(dir_ + "/moved/f.md"), "one");
  EXPECT_TRUE(TempLeftovers(dir_ + "/moved").empty());
}

// The rename lives in the folder: each way of writing flushes the folder once the new file is
// in place there, and a flush that fails is reported, since the write may not survive a crash.
TEST_F(WriteAtomicTest, EveryAtomicWrite_FlushesTheFolderAfterTheRename) {
  std::filesystem::create_directories(dir_ + "/d");
  const std::string target = dir_ + "/d/f.txt";
  auto held = OpenBeneath(dir_, {"d"}, false);
  ASSERT_TRUE(held.ok());
  DirFd place(::open((dir_ + "/d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));  // held as a place only
  ASSERT_GE(place.get(), 0);
  struct Case {
    const char* name;
    std::function<Result<void>(const std::string& content)> write;
  };
  const Case cases[] = {
      {"WriteAtomic", [&](const std::string& c) { return WriteAtomic(target, c, 0644); }},
      {"WriteAtomicStream",
       [&](const std::string& c) {
         return WriteAtomicStream(target, 0644, [&](const AppendFunc& append) { return append(c); });
       }},
      {"WriteAtomicAt", [&](const std::string& c) { return WriteAtomicAt(held->get(), "f.txt", c, 0644, target); }},
      {"WriteAtomicAt, folder held as a place",
       [&](const std::string& c) { return WriteAtomicAt(place.get(), "f.txt", c, 0644, target); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;  // the target's content at each flush
    sync_folder = [&](int dirfd, const std::string& dir) -> Result<void> {
      EXPECT_EQ(dir, dir_ + "/d");
      struct stat held_st {}, named_st {};
      EXPECT_EQ(::fstat(dirfd, &held_st), 0);
      EXPECT_EQ(::stat(dir.c_str(), &named_st), 0);
      EXPECT_EQ(held_st.st_ino, named_st.st_ino);
      seen.push_back(ReadFile(target));
      return saved_sync_(dirfd, dir);
    };
    ASSERT_TRUE(c.write(c.name).ok());
    EXPECT_EQ(seen, std::vector<std::string>{c.name});

    sync_folder = [](int, const std::string& dir) -> Result<void> { return SysError(EIO, "sync", dir); };
    auto r = c.write("lost?");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(ErrnoOf(r.error()), EIO);
    EXPECT_EQ(r.error().message(), "sync " + dir_ + "/d: input/output error");
    EXPECT_TRUE(TempLeftovers(dir_ + "/d").empty());
  }
}

// A killed writer leaves its temporary file; the next write beside the same target removes
// those whose writer is gone, and nothing else.
TEST_F(WriteAtomicTest, Write_RemovesLeftoverTemporariesWhoseWriterIsGone) {
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(::getpid());
  struct Leftover {
    std::string name;
    time_t age;
    bool removed;
  };
  const Leftover leftovers[] = {
      {".config.yaml." + dead + "-123.tmp", 0, true},
      {".config.yaml." + self + "-123.tmp", 0, false},     // a write of this process under way
      {".config.yaml." + self + "-456.tmp", 7200, true},   // over an hour: no write takes that long
      {".config.yaml.789.tmp", 0, false},                   // older naming: only its age tells
      {".config.yaml.790.tmp", 7200, true},
      {".cache.yaml." + dead + "-1.tmp", 7200, false},     // another file's
      {".config.yaml.notes.tmp", 7200, false},              // not a temporary of this naming
      {"config.yaml.bak", 7200, false},
      {".tmp-" + dead + "-5", 0, false},
  };
  struct Writer {
    const char* name;
    std::function<Result<void>(const std::string& dir)> write;
  };
  const Writer writers[] = {
      {"WriteAtomic", [](const std::string& dir) { return WriteAtomic(dir + "/config.yaml", "v: 1\n", 0600); }},
      {"WriteAtomicAt",
       [](const std::string& dir) -> Result<void> {
         VEXA_TRY(DirFd d, OpenBeneath(dir, {}, false));
         return WriteAtomicAt(d.get(), "config.yaml", "v: 1\n", 0600, dir + "/config.yaml");
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string dir = dir_ + "/" + w.name;
    std::filesystem::create_directories(dir);
    for (const Leftover& l : leftovers) Plant(dir + "/" + l.name, l.age);
    ASSERT_TRUE(w.write(dir).ok());
    for (const Leftover& l : leftovers) {
      EXPECT_EQ(std::filesystem::exists(dir + "/" + l.name), !l.removed) << l.name;
    }
  }

  // Folders whose temporaries go by a prefix: that prefix is the naming.
  const std::string dir = dir_ + "/record";
  std::filesystem::create_directories(dir);
  Plant(dir + "/.tmp-" + dead + "-5", 0);
  Plant(dir + "/.tmp-" + self + "-6", 0);
  Plant(dir + "/.tmp-notes", 7200);
  ASSERT_TRUE(WriteAtomic(dir + "/idea.md", "x", 0644, ".tmp-").ok());
  EXPECT_FALSE(std::filesystem::exists(dir + "/.tmp-" + dead + "-5"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/.tmp-" + self + "-6"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/.tmp-notes"));
}

}  // namespace
}  // namespace vexa::fsutil
