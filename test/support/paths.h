// Where a test finds the source tree and the built program. The values are defined in a small
// file the build generates for each test, so that the absolute paths of one clone never enter
// the compile lines (and the compiler cache stays valid across clones).
#pragma once

#include <cstdlib>

extern const char* vexa_test_source_dir;
extern const char* vexa_test_binary;  // only in tests declared with NEEDS_VEXA

// VEXA_TEST_BINARY names another build of the program to run instead (the test script runs the
// program's tests a second time against the optimised build).
inline const char* vexa_test_program() {
  const char* env = std::getenv("VEXA_TEST_BINARY");
  return env != nullptr && *env != '\0' ? env : vexa_test_binary;
}

#define VEXA_SOURCE_DIR (vexa_test_source_dir)
#define VEXA_BINARY (vexa_test_program())
