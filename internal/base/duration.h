// Durations as text: the "1m30s" / "1.5h" / "250ms" forms used in flags, configuration files
// and messages. A duration is a signed 64-bit count of nanoseconds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa {

// Reads a sequence of decimal numbers, each with an optional fraction and a unit
// ("300ms", "-1.5h", "2h45m"). Units: ns, us (or µs), ms, s, m, h. "0" alone needs no unit.
// Errors: `time: invalid duration "x"`, `time: missing unit in duration "1"`,
// `time: unknown unit "d" in duration "1d"`; values past the 64-bit range are invalid.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// The shortest exact text of `d`: "0s", "1ns", "1.5ms", "250µs", "1m30s", "1h0m0s", "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace vexa
