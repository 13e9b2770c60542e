// A throwaway project folder per test, with the console-run variables cleared and the journal
// hooks removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/exitconditions/state.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::exitconditions {

// Midnight UTC of a calendar day.
inline std::chrono::system_clock::time_point Day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

class TempProject : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/exitconditions-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::unsetenv("VEXA_RUN_ID");
    ::unsetenv("VEXA_CONSOLE_STARTED");
  }
  void TearDown() override {
    SetJournalHooks({}, {});
    ::unsetenv("VEXA_RUN_ID");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  std::string Read(const std::string& rel) {
    auto r = fsutil::ReadFile(root_ + "/" + rel);
    return r.ok() ? *r : "<missing>";
  }
  std::string root_;
};

}  // namespace vexa::exitconditions
