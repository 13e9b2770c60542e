// RFC 3339 times: formatting in UTC, reading offsets and fractions, and the whole 0001-9999 range.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/timefmt.h"

namespace vexa {
namespace {

using std::chrono::system_clock;

system_clock::time_point At(int64_t ns) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
}

TEST(FormatRFC3339, WholeSecondsAndNanoForms) {
  struct Case {
    int64_t ns;
    std::string whole;
    std::string nano;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {1'797'455'149'000'000'000, "2026-12-16T21:05:49Z", "2026-12-16T21:05:49Z"},
      {1'797'455'149'120'000'000, "2026-12-16T21:05:49Z", "2026-12-16T21:05:49.12Z"},
      {1'797'455'149'000'000'001, "2026-12-16T21:05:49Z", "2026-12-16T21:05:49.000000001Z"},
      // Before the epoch the seconds round down, never toward zero.
      {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(At(c.ns)), c.whole) << c.ns;
    EXPECT_EQ(FormatRFC3339Nano(At(c.ns)), c.nano) << c.ns;
  }
}

TEST(ParseRFC3339, ReadsOffsetsAndFractions) {
  struct Case {
    std::string in;
    int64_t seconds;
    int32_t nanos;
  };
  const std::vector<Case> cases = {
      {"2026-12-16T21:05:49Z", 1'797'455'149, 0},
      {"2026-12-16T22:05:49+01:00", 1'797'455'149, 0},
      {"2026-12-16T15:35:49-05:30", 1'797'455'149, 0},
      {"2026-12-16T21:05:49.5Z", 1'797'455'149, 500'000'000},
      {"2026-12-16T21:05:49,25Z", 1'797'455'149, 250'000'000},
      {"2026-12-16T21:05:49.1234567891234Z", 1'797'455'149, 123'456'789},
      {"0001-01-01T00:00:00Z", -62'135'596'800, 0},
      {"9999-12-31T23:59:59Z", 253'402'300'799, 0},
      {"2024-02-29T00:00:00Z", 1'709'164'800, 0},
  };
  for (const Case& c : cases) {
    Result<UnixTime> got = ParseRFC3339Unix(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->seconds, c.seconds) << c.in;
    EXPECT_EQ(got->nanos, c.nanos) << c.in;
  }
  EXPECT_EQ(FormatRFC3339(UnixTime{-62'135'596'800, 0}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(UnixTime{253'402'300'799, 10}), "9999-12-31T23:59:59.00000001Z");
}

TEST(ParseRFC3339, TimePointRoundTripsAndRefusesWhatItCannotHold) {
  Result<system_clock::time_point> tp = ParseRFC3339("2026-12-16T21:05:49.123456789Z");
  ASSERT_TRUE(tp.ok());
  EXPECT_EQ(FormatRFC3339Nano(*tp), "2026-12-16T21:05:49.123456789Z");
  Result<system_clock::time_point> far = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error().message(),
            "parsing time \"0001-01-01T00:00:00Z\": outside the supported range of years 1678-2261");
}

TEST(ParseRFC3339, RejectsMalformedTimesWithClearTexts) {
  const std::string layout = " as \"2006-01-02T15:04:05Z07:00\": cannot parse ";
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"x", "parsing time \"x\"" + layout + "\"x\" as \"2006\""},
      {"", "parsing time \"\"" + layout + "\"\" as \"2006\""},
      {"2026/12/16T21:05:49Z", "parsing time \"2026/12/16T21:05:49Z\"" + layout + "\"/12/16T21:05:49Z\" as \"-\""},
      {"2026-12-16 21:05:49Z", "parsing time \"2026-12-16 21:05:49Z\"" + layout + "\" 21:05:49Z\" as \"T\""},
      {"2026-12-16T21:05Z", "parsing time \"2026-12-16T21:05Z\"" + layout + "\"Z\" as \":\""},
      {"2026-12-16T21:05:49", "parsing time \"2026-12-16T21:05:49\"" + layout + "\"\" as \"Z07:00\""},
      {"2026-12-16T21:05:49.Z", "parsing time \"2026-12-16T21:05:49.Z\"" + layout + "\".Z\" as \"Z07:00\""},
      {"2026-12-16T21:05:49+0100", "parsing time \"2026-12-16T21:05:49+0100\"" + layout + "\"+0100\" as \"Z07:00\""},
      {"2026-13-01T00:00:00Z", "parsing time \"2026-13-01T00:00:00Z\": month out of range"},
      {"2025-02-29T00:00:00Z", "parsing time \"2025-02-29T00:00:00Z\": day out of range"},
      {"2026-12-16T24:00:00Z", "parsing time \"2026-12-16T24:00:00Z\": hour out of range"},
      {"2026-12-16T21:05:60Z", "parsing time \"2026-12-16T21:05:60Z\": second out of range"},
      {"2026-12-16T21:05:49+25:00", "parsing time \"2026-12-16T21:05:49+25:00\": time zone offset hour out of range"},
      {"2026-12-16T21:05:49Zjunk", "parsing time \"2026-12-16T21:05:49Zjunk\": extra text: \"junk\""},
  };
  for (const Case& c : cases) {
    Result<UnixTime> got = ParseRFC3339Unix(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().message(), c.want) << c.in;
  }
}

TEST(ParseDate, OnlyRealDaysInTheFullForm) {
  for (auto [text, ok] : std::vector<std::pair<std::string, bool>>{
           {"2026-03-01", true}, {"2024-02-29", true}, {"2026-02-29", false}, {"2026-02-30", false},
           {"2026-2-3", false}, {"2026-13-01", false}, {"2026-03-01T00:00:00Z", false}, {"", false},
           {"20x6-03-01", false}}) {
    EXPECT_EQ(ParseDate(text).has_value(), ok) << text;
  }
  EXPECT_EQ(FormatRFC3339(std::chrono::system_clock::time_point(*ParseDate("2026-03-01"))),
            "2026-03-01T00:00:00Z");
}

TEST(CalendarArithmetic, KeptOffsetsDayOverflowAndTheEdgesOfTheCalendar) {
  auto zoned = ParseRFC3339Zoned("2024-01-31T10:00:00.5+05:30").value();
  EXPECT_EQ(zoned.offset_seconds, 5 * 3600 + 30 * 60);
  EXPECT_EQ(FormatRFC3339Nano(zoned.instant), "2024-01-31T04:30:00.5Z");
  EXPECT_EQ(ParseRFC3339Zoned("2024-01-31T10:00:00-02:00").value().offset_seconds, -7200);
  struct Case {
    std::string at;
    int64_t years, months, days;
    std::string want;
  } cases[] = {
      {"2024-01-31T10:00:00+02:00", 0, 1, 0, "2024-03-02T08:00:00Z"},
      {"2025-01-31T10:00:00+02:00", 0, 1, 0, "2025-03-03T08:00:00Z"},
      {"2024-02-29T00:00:00Z", 1, 0, 0, "2025-03-01T00:00:00Z"},
      {"2025-01-31T23:30:00-02:00", 0, 1, 0, "2025-03-04T01:30:00Z"},
      {"2025-03-01T00:00:00Z", 0, -1, 0, "2025-02-01T00:00:00Z"},
      {"2025-01-01T00:00:00Z", 0, 13, 14, "2026-02-15T00:00:00Z"},
      {"9999-12-01T00:00:00Z", 0, 0, 30, "9999-12-31T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(AddDate(ParseRFC3339Zoned(c.at).value(), c.years, c.months, c.days)), c.want) << c.at;
  }
  const UnixTime first = ParseRFC3339Unix("0001-01-01T00:00:00Z").value();
  const UnixTime last = ParseRFC3339Unix("9999-12-31T23:59:59.999999999Z").value();
  EXPECT_TRUE(first < last);
  EXPECT_EQ(FormatRFC3339Nano(AddTime(last, 0, 1)), "10000-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(AddTime(first, -1, 999999999)), "0000-12-31T23:59:59.999999999Z");
  EXPECT_EQ(static_cast<int64_t>(NanosBetween(first, last) / 1000000000 / 86400), 3652058);
  EXPECT_EQ(ClampToClock(last), std::chrono::system_clock::time_point::max());
  EXPECT_EQ(ClampToClock(first), std::chrono::system_clock::time_point::min());
  EXPECT_EQ(FormatDate(last), "9999-12-31");
  EXPECT_EQ(DayNumber(ParseRFC3339Unix("1969-12-31T23:59:59Z").value()), -1);
}

}  // namespace
}  // namespace vexa

TEST(ZonedTime, KeepsOffsetAndFractionAndWritesTheZeroTime) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"2026-12-17T10:15:30.25+02:00", "2026-12-17T10:15:30.25+02:00"},
                        Case{"2026-12-17T10:15:30.000-05:30", "2026-12-17T10:15:30-05:30"},
                        Case{"2026-12-17T00:00:00+00:00", "2026-12-17T00:00:00Z"},
                        Case{"2026-01-01T01:00:00+03:00", "2026-01-01T01:00:00+03:00"},
                        Case{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"}}) {
    auto t = vexa::ParseRFC3339Zoned(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    EXPECT_EQ(vexa::FormatRFC3339Nano(*t), c.out) << c.in;
  }
  // The instant is the same whatever the offset it was written in.
  auto a = vexa::ParseRFC3339Zoned("2026-01-01T01:00:00+03:00");
  auto b = vexa::ParseRFC3339Unix("2025-12-31T22:00:00Z");
  EXPECT_EQ(a->instant, *b);
  vexa::ZonedTime zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(vexa::FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
}
