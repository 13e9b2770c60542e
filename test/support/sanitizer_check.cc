// Linked into every test of the sanitized build: a sanitizer report written by a child process
// (the program under test, a daemon it starts) fails the test that started it.
//
// The children inherit sanitizer settings that send their reports to a folder of this test
// process; when the tests end, anything found there is a failure with the report as its text.
// The test process's own reports still go to standard error, where ctest shows them.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string& ReportDir() {
  static std::string dir;
  return dir;
}

void AppendOption(const char* var, const std::string& option) {
  const char* old = std::getenv(var);
  std::string value = old != nullptr && *old != '\0' ? std::string(old) + ":" + option : option;
  ::setenv(var, value.c_str(), 1);
}

std::vector<std::string> Reports() {
  std::vector<std::string> found;
  DIR* d = ::opendir(ReportDir().c_str());
  if (d == nullptr) return found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    found.push_back(ReportDir() + "/" + name);
  }
  ::closedir(d);
  return found;
}

// Notes which case was running when a child's report appeared, so that the failure names the
// case even when one process runs many cases.
class ReportWatch : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (ReportDir().empty()) return;
    size_t now = Reports().size();
    if (now > seen_) {
      Culprits().push_back(std::string(info.test_suite_name()) + "." + info.name());
      seen_ = now;
    }
  }

  static std::vector<std::string>& Culprits() {
    static std::vector<std::string> names;
    return names;
  }

 private:
  size_t seen_ = 0;
};

class ChildReports : public ::testing::Environment {
 public:
  // Made when the tests start (not when they are only listed).
  void SetUp() override {
    char pattern[] = "/tmp/vexa-sanitizer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ReportDir() = pattern;
    const std::string log = "log_path=" + ReportDir() + "/report";
    // Read by the runtimes of children only: this process parsed its options at start.
    AppendOption("ASAN_OPTIONS", log);
    AppendOption("UBSAN_OPTIONS", log);
    AppendOption("LSAN_OPTIONS", log);
  }

  void TearDown() override {
    if (ReportDir().empty()) return;
    // A child killed at the end of the test may still be writing: give it a moment.
    for (int i = 0; i < 20 && Reports().empty(); ++i) ::usleep(10 * 1000);
    for (const std::string& path : Reports()) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      std::string during;
      for (const std::string& name : ReportWatch::Culprits()) during += " " + name;
      ADD_FAILURE() << "a child process reported a sanitizer error (" << path << ")"
                    << (during.empty() ? "" : ", reported during:" + during) << "\n"
                    << text.str();
      ::unlink(path.c_str());
    }
    ::rmdir(ReportDir().c_str());
  }
};

const bool installed = [] {
  ::testing::AddGlobalTestEnvironment(new ChildReports);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ReportWatch);
  return true;
}();

}  // namespace
