// Run records of the view tests, read from testdata/ through the training client's field tables,
// and small helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "internal/base/json_fields.h"
#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"
#include "test/support/paths.h"

namespace vexa::optimize::runview::fixtures {

inline std::string Read(const std::string& name) {
  std::ifstream in(
      std::string(VEXA_SOURCE_DIR) + "/optimize-cli/internal/runview/tests/testdata/" + name,
      std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename T>
T Decode(const std::string& text) {
  T v;
  auto r = json::DecodeRecord(text, v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return v;
}

inline trainer::Run Run(const std::string& name) { return Decode<trainer::Run>(Read(name)); }

// Stated paths the run recorded.
inline statedPaths Recorded(std::vector<std::string> paths) {
  return statedPaths{.recorded = true, .paths = std::move(paths)};
}

// Styles that are on and whose sequences show in the text, so a test sees what was styled.
inline printer::Styles Marked() {
  printer::Styles s;
  s.on = true;
  s.dim.params = "2";
  s.ref.params = "4";
  s.subject.params = "1";
  s.good.params = "32";
  s.bad.params = "31";
  s.working.params = "33";
  s.stopped.params = "35";
  return s;
}

// The value of the first row with `label`, or "<no row>".
inline std::string ValueOf(const Rows& rows, const std::string& label) {
  for (const auto& r : rows) {
    if (r.first == label) return r.second;
  }
  return "<no row>";
}

}  // namespace vexa::optimize::runview::fixtures
