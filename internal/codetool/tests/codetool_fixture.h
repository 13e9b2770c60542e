// What the code tooling tests share: the workspace tests' throwaway folders (HOME and the
// machine-wide settings point into them), with the project folder as the test's own root.
#pragma once

#include <sys/stat.h>

#include <string>

#include "internal/sdd/tests/workspace_fixture.h"

namespace vexa::codetool::testing {

using sdd::workspace_test::ReadText;

inline void WriteText(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Something (a link included) is at `path`.
inline bool Present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class Scratch : public sdd::workspace_test::Scratch {
 protected:
  void SetUp() override {
    sdd::workspace_test::Scratch::SetUp();
    root = project;
  }
  std::string root;
};

}  // namespace vexa::codetool::testing
