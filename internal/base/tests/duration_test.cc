// Durations: the accepted forms, the error texts, and the shortest exact output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/base/duration.h"

namespace vexa {
namespace {

using std::chrono::nanoseconds;

TEST(ParseDuration, AcceptsSignsFractionsAndUnits) {
  struct Case {
    std::string in;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"5s", 5'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"+2m", 120'000'000'000},
      {"300ms", 300'000'000},
      {"10us", 10'000},
      {"10\xC2\xB5s", 10'000},  // micro sign
      {"10\xCE\xBCs", 10'000},  // Greek mu
      {"7ns", 7},
      {"1h2m3.5s", 3'723'500'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"1.000000001s", 1'000'000'001},
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    Result<nanoseconds> got = ParseDuration(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want) << c.in;
  }
}

TEST(ParseDuration, RejectsBadInputWithClearTexts) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "time: invalid duration \"\""},
      {"x", "time: invalid duration \"x\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"-.s", "time: invalid duration \"-.s\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1h5", "time: missing unit in duration \"1h5\""},
      {"00", "time: missing unit in duration \"00\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"3\xC3\xA9", "time: unknown unit \"\\xc3\\xa9\" in duration \"3\\xc3\\xa9\""},
      {"1s-2s", "time: unknown unit \"s-\" in duration \"1s-2s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775807s", "time: invalid duration \"9223372036854775807s\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"99999999999999999999ns", "time: invalid duration \"99999999999999999999ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
  };
  for (const Case& c : cases) {
    Result<nanoseconds> got = ParseDuration(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().message(), c.want) << c.in;
  }
}

TEST(FormatDuration, PrintsShortestExactForm) {
  struct Case {
    int64_t ns;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, "0s"},
      {1, "1ns"},
      {-1, "-1ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {250'000, "250µs"},
      {1'500, "1.5µs"},
      {1'500'000, "1.5ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {-2'000'000'000, "-2s"},
      {1'000'000'001, "1.000000001s"},
      {90'000'000'000, "1m30s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'500'000'000, "1h2m3.5s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
}

TEST(FormatDuration, RoundTripsThroughParse) {
  for (int64_t ns : {int64_t{1}, int64_t{1'234}, int64_t{5'400'000'000'000}, int64_t{-61'000'000'001},
                     std::numeric_limits<int64_t>::min()}) {
    Result<nanoseconds> back = ParseDuration(FormatDuration(nanoseconds(ns)));
    ASSERT_TRUE(back.ok()) << ns;
    EXPECT_EQ(back->count(), ns);
  }
}

}  // namespace
}  // namespace vexa
