// A throwaway project for the record store's tests: a git repository with a `.vexa` folder in
// a scratch folder, with HOME and VEXA_LOCAL_DIR pointed into the scratch folder too so that
// local state never touches the real home.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::record::store::testing_support {

inline void Sh(const std::string& dir, const std::string& script) {
  std::string cmd = "cd '" + dir + "' && (" + script + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::chrono::system_clock::time_point At(const char* rfc3339) {
  return *ParseRFC3339(rfc3339);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

class ScratchProject : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-record-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    scratch_ = *fsutil::ResolveLinks(tmpl);
    home_ = scratch_ + "/home";
    local_ = scratch_ + "/local";
    root_ = scratch_ + "/Project";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ + "/.vexa");
    Save("HOME", home_);
    Save("VEXA_LOCAL_DIR", local_);
    Save("GIT_CONFIG_GLOBAL", "/dev/null");
    Save("GIT_CONFIG_NOSYSTEM", "1");
    Sh(root_,
       "git init -q -b main . && echo hi > a.txt && git add a.txt && "
       "git -c user.name=t -c user.email=t@example.com commit -q -m first");
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }

  void Save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::string scratch_, home_, local_, root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vexa::record::store::testing_support
