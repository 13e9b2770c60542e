// A throwaway project folder that the tests write their workspace files into.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/json_writer.h"

namespace vexa::companion::specify {

class ProjectFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-specify-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `content` byte for byte to `rel` below the project folder, making its folders.
  std::string Write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(dir_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

  std::string dir_;
};

// The compact JSON text of one view.
template <typename V>
std::string JSONOf(const V& v) {
  json::Writer w;
  WriteJSON(w, v);
  auto text = w.Finish();
  return text.ok() ? text.value() : "error: " + text.error().message();
}

}  // namespace vexa::companion::specify
