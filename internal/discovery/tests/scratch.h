// A throwaway folder for one test: files and executable shell scripts written into it, and
// everything removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/json_writer.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::testing_support {

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `body` to `rel` below the folder, making the folders on the way.
  std::string Write(const std::string& rel, const std::string& body = "x") {
    std::filesystem::path p = std::filesystem::path(dir_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << body;
    return p.string();
  }
  // Writes an executable /bin/sh script and returns its path.
  std::string Script(const std::string& rel, const std::string& body) {
    std::string path = Write(rel, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
};

// A probe result as its result file holds it: two-space indent and a final line feed.
inline std::string ResultJSON(const model::ProbeResult& r) {
  json::Writer w(json::Pretty());
  r.WriteJSON(w);
  auto text = w.Finish();
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text + "\n" : "";
}

}  // namespace vexa::discovery::testing_support
