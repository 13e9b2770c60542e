// A throwaway project folder for each test, and the compact JSON of a view.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/base/json_writer.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::specify {

class ProjectFolder : public ::testing::Test {
 protected:
  // Writes `content` byte for byte to `rel` below the project folder, making its folders.
  std::string Write(const std::string& rel, const std::string& content) const {
    return folder_.Write(rel, content);
  }
  std::string Path(const std::string& rel) const { return folder_.Path(rel); }

  records::TempFolder folder_;
  const std::string& dir_ = folder_.dir();
};

template <typename V>
std::string JSONOf(const V& v) {
  json::Writer w;
  WriteJSON(w, v);
  auto text = w.Finish();
  return text.ok() ? text.value() : "error: " + text.error().message();
}

}  // namespace vexa::companion::specify
