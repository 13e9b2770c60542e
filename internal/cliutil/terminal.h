// Terminal questions and the time values of command flags.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/result.h"

namespace vexa::cliutil {

// Asks a yes/no question once on standard output and reads the answer from standard input:
// an empty line gives `defaultYes`; "y"/"yes" and "n"/"no" in any case; anything else is an
// error.
Result<bool> AskForConfirmation(std::string_view question, bool defaultYes);
// Asks for one line; the default when the line is empty. A last line without a line feed
// counts.
Result<std::string> AskForLine(std::string_view question, std::string_view defaultText);
// The same on the given streams.
Result<bool> askForConfirmation(std::FILE* in, std::FILE* out, std::string_view question, bool defaultYes);
Result<std::string> askForLine(std::FILE* in, std::FILE* out, std::string_view question, std::string_view defaultText);

using TimePoint = std::chrono::system_clock::time_point;

// "now", an RFC 3339 time, or a duration back from `now` ("90m", "1h30m").
Result<TimePoint> ParseTimeValue(std::string_view value, TimePoint now);
// The window of --from and --to; without --from it is `span` long, ending at the end.
Result<std::pair<TimePoint, TimePoint>> ResolveTimeRange(std::string_view from, std::string_view to,
                                                         std::chrono::nanoseconds span, TimePoint now);

}  // namespace vexa::cliutil
