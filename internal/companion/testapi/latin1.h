// The pattern options of the testing API's fixed patterns: quiet, and byte by byte, so that
// a source file or a line of output with bytes that are not UTF-8 (Latin-1 text) is matched
// like any other instead of silently matching nothing past such a byte.
#pragma once

#include <re2/re2.h>

namespace vexa::companion::testapi {

inline RE2::Options Latin1Options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

}  // namespace vexa::companion::testapi
