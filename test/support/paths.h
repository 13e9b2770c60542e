// Where a test finds the source tree and the built program. The values are defined in a small
// file the build generates for each test, so that the absolute paths of one clone never enter
// the compile lines (and the compiler cache stays valid across clones).
#pragma once

extern const char* vexa_test_source_dir;
extern const char* vexa_test_binary;  // only in tests declared with NEEDS_VEXA

#define VEXA_SOURCE_DIR (vexa_test_source_dir)
#define VEXA_BINARY (vexa_test_binary)
