// Writers of one project's record run as separate programs at the same time, as scripts and
// agents run them: a write the program reported done is never lost, not even when a writer
// killed long ago left its lock behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

// Names in `dir` (recursively) that a finished writer should not have left: locks, their
// guards and temporary files.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    auto ends = [&](const std::string& s) {
      return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".lock") || ends(".break") || ends(".tmp") || name.rfind(".tmp-", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(RecordLock, StaleLockMetByParallelAttests_KeepsEveryAttestation) {
  Home home;
  home.Write("proj/.vexa/.keep", "");
  const std::string dir = home.path() + "/proj";
  const std::string lock = ".vexa/record/.locks/.exit-conditions.lock";
  constexpr int kRounds = 10;
  constexpr int kWriters = 8;
  std::vector<std::string> keys;
  for (int round = 1; round <= kRounds; ++round) {
    // What a holder killed more than 120 s ago leaves.
    home.Write("proj/" + lock, "32000\n");
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 300, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + lock).c_str(), times, 0), 0);

    std::vector<ProcessRun> runs(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      std::string key = "r" + std::to_string(round) + "_" + std::to_string(w + 1);
      keys.push_back(key);
      writers.emplace_back([&, w, key] { runs[w] = RunVexa(home, {"specify", "attest", key, "--dir", dir}); });
    }
    for (auto& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w) {
      const std::string& key = keys[keys.size() - kWriters + w];
      EXPECT_EQ(runs[w].status, 0) << runs[w].err;
      EXPECT_EQ(runs[w].out, "attested " + key + "\n");
    }
  }
  const std::string yaml = home.Read("proj/.vexa/exit-conditions.yaml");
  for (const std::string& key : keys) {
    EXPECT_NE(yaml.find("\n  " + key + ":\n"), std::string::npos) << key << " is missing from\n" << yaml;
  }
  EXPECT_EQ(Leftovers(dir + "/.vexa"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vexa::e2e
