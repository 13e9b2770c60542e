// The console's debug lines: silent unless the console runs with its debug output on, and
// never changing what the console does.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "internal/base/format.h"

namespace vexa::debuglog {

// Set once, before the console's servers start.
void SetDebugLogsEnabled(bool on);
bool DebugLogsEnabled();
// Where the lines go (standard error unless a test says otherwise).
void SetOutput(std::FILE* out);

// Writes "<date> <time> DEBUG: <text>" as one whole line.
void WriteLine(std::string_view text);

// Formats and writes a debug line, or does nothing at all (not even formatting) when off.
template <typename... A>
void DebugLog(std::string_view format, const A&... args) {
  if (!DebugLogsEnabled()) return;
  WriteLine(Sprintf(format, args...));
}

}  // namespace vexa::debuglog
