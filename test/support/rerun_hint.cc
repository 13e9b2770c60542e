// Linked into every test executable: after a run with failures, one line per failed case says
// how to run that case alone. ctest runs several cases of a suite in one process, so its own
// test name is the suite's; this line gets a developer straight to the case.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string SelfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "<test executable>";
  return std::string(buf, static_cast<size_t>(n));
}

class RerunHint : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result() != nullptr && info.result()->Failed()) {
      failed_.push_back(std::string(info.test_suite_name()) + "." + info.name());
    }
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (failed_.empty()) return;
    const std::string self = SelfPath();
    std::fprintf(stderr, "\nTo run a failed case alone:\n");
    for (const std::string& name : failed_) {
      std::fprintf(stderr, "  %s --gtest_filter='%s'\n", self.c_str(), name.c_str());
    }
    std::fflush(stderr);
  }
  std::vector<std::string> failed_;
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RerunHint);
  return true;
}();

}  // namespace
