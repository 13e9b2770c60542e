// The one way every optimisation command writes the values its tables and details share:
// ages and durations, phases, short identifiers, service texts, counts and the dash for an
// absent value. Everything that reads the time reads it through Now(), which tests replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/timefmt.h"
#include "optimize-cli/internal/printer/styles.h"

namespace vexa::optimize::cells {

// "—": an absent or zero value.
inline constexpr std::string_view kDash = "\u2014";

using Clock = std::function<UnixTime()>;
// The current instant: the system clock unless a test replaced it.
UnixTime Now();
// Replaces the clock while it lives, putting the previous one back when it goes.
class ClockOverride {
 public:
  explicit ClockOverride(Clock clock);
  explicit ClockOverride(UnixTime fixed);
  ~ClockOverride();
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  Clock previous_;
};

// b - a in nanoseconds, saturated at the ends of the 64-bit range.
std::chrono::nanoseconds Span(UnixTime a, UnixTime b);
// Milliseconds as a span, saturated.
std::chrono::nanoseconds Millis(int64_t ms);

// The zero instant, or one at or before 1970-01-01T00:00:00Z.
bool Unset(UnixTime t);

// A span in the short human form ("2m5s", "3h", "2d2h", "<invalid>" two seconds or more below
// zero).
std::string HumanDuration(std::chrono::nanoseconds d);
// The age of `t` ("5m ago"), or "" when it is unset.
std::string Since(UnixTime t);
// `t` minus now: positive ahead, negative behind.
std::chrono::nanoseconds Until(UnixTime t);
// Whole seconds, never below 0: "<1s", "45s", "3m05s", "2h07m".
std::string Elapsed(std::chrono::nanoseconds d);
// "2026-11-01 09:30Z".
std::string Utc(UnixTime t);

// A lower-case UUID's first group, a long lower-case hex run's first 12 characters, else the
// text ("—" for "").
std::string ShortID(std::string_view id);
// A whole lower-case UUID.
bool IsUUIDShape(std::string_view text);
// Digests, UUIDs and runs of 32 or more lower-case hex digits inside a text, in order.
std::vector<std::string> IDsInText(std::string_view text);
// UTC instants inside a text, with or without seconds, in order.
std::vector<std::string> InstantsInText(std::string_view text);
// Identifiers shortened (digests kept whole) and UTC instants written to the minute.
std::string Readable(std::string_view text);

// "AWAITING_CAPACITY" → "Awaiting capacity".
std::string Sentence(std::string_view word);
std::string PhaseLabel(std::string_view phase, printer::Styles styles);
// PhaseLabel padded with spaces to 19 characters.
std::string PhaseColumn(std::string_view phase, printer::Styles styles);

std::string Dash(std::string_view text);
std::string ImagesCell(int64_t count);
std::string ToolsCell(std::optional<int64_t> count);
// "ID, stage NAME", or "" without a pipeline.
std::string PipelineStageLine(std::string_view pipeline, std::string_view stage,
                              printer::Styles styles);
// At most n names spelled out: "a, b, c and 2 more".
std::string FirstNamed(const std::vector<std::string>& names, int n);

}  // namespace vexa::optimize::cells
