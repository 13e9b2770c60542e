// Reading one run record of the project: a regular file, bounded in size so that a stray huge
// file under the runs folder cannot take the console's memory.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/result.h"

namespace vexa::companion::runs {

// The largest run record read.
inline constexpr int64_t kMaxRunRecord = 32 << 20;

// The whole content of the run record at `path`. 400 "<path> is not a file" when it does not
// name a regular file (links followed); 413 "<name> is larger than <limit> bytes" past the bound.
Result<std::string> ReadRun(const std::string& path);

}  // namespace vexa::companion::runs
