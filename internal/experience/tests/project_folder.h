// A throwaway project folder with a `.vexa` folder, for the experience tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vexa::experience::testing {

class ProjectFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/experience-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    dir_ = top_ + "/proj";
    std::filesystem::create_directories(dir_ + "/.vexa");
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(dir_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string top_, dir_;
};

}  // namespace vexa::experience::testing
