// RFC 3339 formatting and parsing on plain calendar arithmetic: no gmtime, no time_t, so the
// whole range 0001-9999 works the same on every system.
#include "internal/base/timefmt.h"

#include "internal/base/format.h"

namespace vexa {
namespace timefmt_detail {

constexpr int64_t kSecondsPerDay = 86400;
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t y;
  unsigned m;
  unsigned d;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned DaysIn(unsigned m, int64_t y) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string Format(UnixTime t, bool with_fraction, int32_t offset = 0) {
  t.seconds += offset;
  const int64_t days = FloorDiv(t.seconds, kSecondsPerDay);
  const int64_t secs = t.seconds - days * kSecondsPerDay;
  const Civil c = CivilFromDays(days);
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", c.y, c.m, c.d, secs / 3600,
                            secs / 60 % 60, secs % 60);
  if (with_fraction && t.nanos != 0) {
    std::string frac = Sprintf("%09d", t.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset == 0) {
    out += "Z";
  } else {
    const int32_t a = offset < 0 ? -offset : offset;
    out += Sprintf("%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  }
  return out;
}

Error CannotParse(std::string_view value, std::string_view rest, std::string_view elem) {
  return Errorf("parsing time %s as %s: cannot parse %s as %s", Quote(value), Quote(kLayout),
                Quote(rest), Quote(elem));
}

Error OutOfRange(std::string_view value, std::string_view what) {
  return Errorf("parsing time %s: %s out of range", Quote(value), what);
}

// Reads exactly `n` digits from the front of `rest`.
bool Digits(std::string_view& rest, int n, int& out) {
  if (rest.size() < static_cast<std::size_t>(n)) return false;
  out = 0;
  for (int i = 0; i < n; ++i) {
    char c = rest[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  rest.remove_prefix(n);
  return true;
}

}  // namespace timefmt_detail

UnixTime ToUnixTime(std::chrono::system_clock::time_point tp) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const int64_t secs = timefmt_detail::FloorDiv(ns, 1000000000);
  return {secs, static_cast<int32_t>(ns - secs * 1000000000)};
}

std::string FormatRFC3339(std::chrono::system_clock::time_point tp) {
  return timefmt_detail::Format(ToUnixTime(tp), false);
}
std::string FormatRFC3339(UnixTime t) { return timefmt_detail::Format(t, false); }
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point tp) {
  return timefmt_detail::Format(ToUnixTime(tp), true);
}
std::string FormatRFC3339Nano(UnixTime t) { return timefmt_detail::Format(t, true); }
std::string FormatRFC3339Nano(const ZonedTime& t) {
  return timefmt_detail::Format(t.instant, true, t.offset_seconds);
}

Result<UnixTime> ParseRFC3339Unix(std::string_view s) {
  VEXA_TRY(ZonedTime t, ParseRFC3339Zoned(s));
  return t.instant;
}

Result<ZonedTime> ParseRFC3339Zoned(std::string_view s) {
  namespace td = timefmt_detail;
  std::string_view rest = s;
  int year, month, day, hour, minute, second;
  // Each step names the layout element it expected, as the error shows it.
  auto literal = [&](char c) -> bool {
    if (rest.empty() || rest[0] != c) return false;
    rest.remove_prefix(1);
    return true;
  };
  if (!td::Digits(rest, 4, year)) return td::CannotParse(s, rest, "2006");
  if (!literal('-')) return td::CannotParse(s, rest, "-");
  if (!td::Digits(rest, 2, month)) return td::CannotParse(s, rest, "01");
  if (month < 1 || month > 12) return td::OutOfRange(s, "month");
  if (!literal('-')) return td::CannotParse(s, rest, "-");
  if (!td::Digits(rest, 2, day)) return td::CannotParse(s, rest, "02");
  if (day < 1 || day > 31) return td::OutOfRange(s, "day");
  if (!literal('T')) return td::CannotParse(s, rest, "T");
  if (!td::Digits(rest, 2, hour)) return td::CannotParse(s, rest, "15");
  if (hour > 23) return td::OutOfRange(s, "hour");
  if (!literal(':')) return td::CannotParse(s, rest, ":");
  if (!td::Digits(rest, 2, minute)) return td::CannotParse(s, rest, "04");
  if (minute > 59) return td::OutOfRange(s, "minute");
  if (!literal(':')) return td::CannotParse(s, rest, ":");
  if (!td::Digits(rest, 2, second)) return td::CannotParse(s, rest, "05");
  if (second > 59) return td::OutOfRange(s, "second");
  int32_t nanos = 0;
  if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && rest[1] >= '0' && rest[1] <= '9') {
    rest.remove_prefix(1);
    int digits = 0;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (rest[0] - '0');
        ++digits;
      }
      rest.remove_prefix(1);
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (!rest.empty() && rest[0] == 'Z') {
    rest.remove_prefix(1);
  } else {
    std::string_view zone = rest;
    int oh = 0, om = 0;
    if (zone.size() < 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return td::CannotParse(s, rest, "Z07:00");
    }
    std::string_view hh = zone.substr(1, 2), mm = zone.substr(4, 2);
    if (!td::Digits(hh, 2, oh) || !td::Digits(mm, 2, om)) {
      return td::CannotParse(s, rest, "Z07:00");
    }
    if (oh > 23) return td::OutOfRange(s, "time zone offset hour");
    if (om > 59) return td::OutOfRange(s, "time zone offset minute");
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    rest.remove_prefix(6);
  }
  if (!rest.empty()) return Errorf("parsing time %s: extra text: %s", Quote(s), Quote(rest));
  if (static_cast<unsigned>(day) > td::DaysIn(static_cast<unsigned>(month), year)) {
    return td::OutOfRange(s, "day");
  }
  const int64_t days = td::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t secs = days * td::kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  return ZonedTime{UnixTime{secs, nanos}, static_cast<int32_t>(offset)};
}

UnixTime AddTime(UnixTime t, int64_t seconds, int64_t nanos) {
  namespace td = timefmt_detail;
  const int64_t carry = td::FloorDiv(nanos, 1000000000);
  int64_t n = static_cast<int64_t>(t.nanos) + (nanos - carry * 1000000000);
  int64_t s = t.seconds + seconds + carry;
  if (n >= 1000000000) {
    n -= 1000000000;
    ++s;
  }
  return UnixTime{s, static_cast<int32_t>(n)};
}

__int128 NanosBetween(UnixTime a, UnixTime b) {
  return static_cast<__int128>(b.seconds - a.seconds) * 1000000000 + (b.nanos - a.nanos);
}

UnixTime AddDate(ZonedTime t, int64_t years, int64_t months, int64_t days) {
  namespace td = timefmt_detail;
  const int64_t local = t.instant.seconds + t.offset_seconds;
  const int64_t day = td::FloorDiv(local, td::kSecondsPerDay);
  const int64_t clock = local - day * td::kSecondsPerDay;
  const td::Civil c = td::CivilFromDays(day);
  // Months first normalised into years; the day of the month then overflows freely, as the
  // day count from the first of the resulting month.
  int64_t month0 = static_cast<int64_t>(c.m) - 1 + months;
  int64_t year = c.y + years + td::FloorDiv(month0, 12);
  month0 -= td::FloorDiv(month0, 12) * 12;
  const int64_t first = td::DaysFromCivil(year, static_cast<unsigned>(month0 + 1), 1);
  const int64_t newDay = first + static_cast<int64_t>(c.d) - 1 + days;
  return UnixTime{newDay * td::kSecondsPerDay + clock - t.offset_seconds, t.instant.nanos};
}

std::chrono::system_clock::time_point ClampToClock(UnixTime t) {
  using tp = std::chrono::system_clock::time_point;
  constexpr int64_t kMaxSeconds = INT64_MAX / 1000000000 - 1;
  if (t.seconds > kMaxSeconds) return tp::max();
  if (t.seconds < -kMaxSeconds) return tp::min();
  auto ns = std::chrono::nanoseconds(t.seconds * 1000000000 + t.nanos);
  return tp(std::chrono::duration_cast<std::chrono::system_clock::duration>(ns));
}

int64_t DayNumber(UnixTime t) { return timefmt_detail::FloorDiv(t.seconds, timefmt_detail::kSecondsPerDay); }

std::string FormatDate(UnixTime t) {
  const timefmt_detail::Civil c = timefmt_detail::CivilFromDays(DayNumber(t));
  return Sprintf("%04d-%02d-%02d", c.y, c.m, c.d);
}

Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  VEXA_TRY(UnixTime t, ParseRFC3339Unix(s));
  // 64-bit nanoseconds reach about 292 years either side of 1970.
  constexpr int64_t kMaxSeconds = INT64_MAX / 1000000000 - 1;
  if (t.seconds > kMaxSeconds || t.seconds < -kMaxSeconds) {
    return Errorf("parsing time %s: outside the supported range of years 1678-2261", Quote(s));
  }
  auto ns = std::chrono::nanoseconds(t.seconds * 1000000000 + t.nanos);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(ns));
}

std::optional<std::chrono::sys_days> ParseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

}  // namespace vexa
