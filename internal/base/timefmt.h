// RFC 3339 timestamps in UTC, the form every machine-readable time of the program takes:
// "2026-12-16T21:05:49Z", or with fractional seconds "2026-12-16T21:05:49.5Z".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa {

// A point in time as whole seconds since 1970-01-01T00:00:00Z plus nanoseconds (0..999999999).
// It reaches the years 0001-9999, which a system_clock time point (64-bit nanoseconds,
// about 1678-2262) cannot.
struct UnixTime {
  int64_t seconds = 0;
  int32_t nanos = 0;
  friend bool operator==(const UnixTime&, const UnixTime&) = default;
  friend auto operator<=>(const UnixTime&, const UnixTime&) = default;
};

// A time as it was written: the instant plus the offset from UTC (seconds east) it was written
// with, so that it writes back with the same offset and calendar arithmetic happens in that
// zone. The zero value is 0001-01-01T00:00:00Z, the time that stands for "never set".
struct ZonedTime {
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  UnixTime instant{kZeroSeconds, 0};
  int32_t offset_seconds = 0;

  bool IsZero() const { return instant.seconds == kZeroSeconds && instant.nanos == 0; }
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// `t` moved by a signed number of seconds and nanoseconds, the nanoseconds carried.
UnixTime AddTime(UnixTime t, int64_t seconds, int64_t nanos = 0);
// b - a in nanoseconds; exact over the whole range of years 0001-9999.
__int128 NanosBetween(UnixTime a, UnixTime b);

// Adds years, months and days as calendar units to the civil date `t` shows in its own zone
// offset, keeping its clock time; a day past the end of a month carries into the next
// (31 January plus one month is 2 or 3 March).
UnixTime AddDate(ZonedTime t, int64_t years, int64_t months, int64_t days);

// The time point of `t`, saturated at the ends of system_clock's range: comparisons against
// any time point that clock can hold keep their answer.
std::chrono::system_clock::time_point ClampToClock(UnixTime t);

// The UTC calendar day of `t`: "YYYY-MM-DD".
std::string FormatDate(UnixTime t);
// Days since 1970-01-01 of the UTC day of `t` (negative before it).
int64_t DayNumber(UnixTime t);

UnixTime ToUnixTime(std::chrono::system_clock::time_point tp);

// Whole seconds: "2026-12-16T21:05:49Z".
std::string FormatRFC3339(std::chrono::system_clock::time_point tp);
std::string FormatRFC3339(UnixTime t);
// With the fraction of a second, trailing zeros dropped: "2026-12-16T21:05:49.123Z", and no
// point at all on a whole second.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point tp);
std::string FormatRFC3339Nano(UnixTime t);
// In the time's own offset ("Z" for UTC, else "+02:00"), the fraction only when not zero.
std::string FormatRFC3339Nano(const ZonedTime& t);

// Reads "YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)". A fraction longer than nine digits is
// cut to nanoseconds. The time point form fails for instants outside the range of
// system_clock.
Result<UnixTime> ParseRFC3339Unix(std::string_view s);
// The same, keeping the offset the text was written with ("Z" is 0).
Result<ZonedTime> ParseRFC3339Zoned(std::string_view s);
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s);

// A day written exactly YYYY-MM-DD that names a real calendar day (2026-02-30 and 2026-2-3
// are not days).
std::optional<std::chrono::sys_days> ParseDate(std::string_view s);

}  // namespace vexa
