// Reading one file that project tooling wrote (a run record, a test-kit report, a corpus file):
// a regular file taken without following links, bounded in size so that a stray huge file
// cannot take the console's memory, and opened so that a named pipe never blocks the reader.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/result.h"

namespace vexa::companion::runs {

// The largest file read.
inline constexpr int64_t kMaxRunRecord = 32 << 20;

// The whole content of the file at `path`. A missing entry gives the system's error unchanged
// (IsNotExist holds); a link, folder, pipe, socket or device gives 400 "<name> is not a file";
// a file past the bound, also one that grows past it while read, 413 "<name> is larger than
// <limit> bytes" (<name> is the base name).
Result<std::string> ReadRun(const std::string& path);

// The last element of a path written with "/".
std::string BaseName(const std::string& path);

}  // namespace vexa::companion::runs
