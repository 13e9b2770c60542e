// The options every pattern of the auditors' readers is compiled with, for the library's own
// files only (it brings in RE2). Latin-1 mode makes each byte one character: the patterns only
// name ASCII, so valid UTF-8 passes through captures unchanged, and a line holding a byte of
// broken UTF-8 still matches instead of silently dropping out.
#pragma once

#include <re2/re2.h>

namespace vexa::exitconditions {

inline RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

}  // namespace vexa::exitconditions
