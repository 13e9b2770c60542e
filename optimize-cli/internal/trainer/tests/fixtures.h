// The fixture files of the training client's tests: answers of the fake service and golden
// texts, under testdata/.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "test/support/paths.h"

namespace vexa::optimize::trainer::fixtures {

inline std::string Path(const std::string& name) {
  return std::string(VEXA_SOURCE_DIR) + "/optimize-cli/internal/trainer/tests/testdata/" + name;
}

inline std::string Read(const std::string& name) {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vexa::optimize::trainer::fixtures
