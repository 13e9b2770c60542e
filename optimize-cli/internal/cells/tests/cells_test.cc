#include "optimize-cli/internal/cells/cells.h"

#include <gtest/gtest.h>

namespace vexa::optimize::cells {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const UnixTime kNow = ParseRFC3339Unix("2026-11-01T12:00:00Z").value();

UnixTime Back(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<seconds>(d);
  return UnixTime{kNow.seconds - s.count(), 0};
}

TEST(OptimizeCells, SinceWritesTheHumanAge) {
  ClockOverride clock(kNow);
  EXPECT_EQ(Since(UnixTime{}), "");
  EXPECT_EQ(Since(ParseRFC3339Unix("1970-01-01T00:00:00Z").value()), "");
  struct Case {
    std::chrono::nanoseconds back;
    std::string want;
  } cases[] = {
      {seconds(90), "90s ago"},   {seconds(125), "2m5s ago"},   {minutes(3), "3m ago"},
      {hours(3), "3h ago"},       {minutes(200), "3h20m ago"},  {hours(30), "30h ago"},
      {hours(50), "2d2h ago"},    {hours(72), "3d ago"},        {hours(24 * 729), "729d ago"},
      {hours(24 * 740), "2y10d ago"}, {hours(8760 * 9), "9y ago"}, {seconds(-1), "0s ago"},
      {seconds(-2), "<invalid> ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(Since(Back(c.back)), c.want) << c.want;
  // Far beyond what a 64-bit count of nanoseconds holds: the span saturates.
  EXPECT_EQ(Since(ParseRFC3339Unix("9999-01-01T00:00:00Z").value()), "<invalid> ago");
  EXPECT_EQ(Since(ParseRFC3339Unix("0001-01-01T00:00:00Z").value()), "");
  EXPECT_EQ(HumanDuration(std::chrono::nanoseconds::min()), "<invalid>");
  EXPECT_EQ(HumanDuration(std::chrono::nanoseconds::max()), "292y");
}

TEST(OptimizeCells, ElapsedAndUtc) {
  EXPECT_EQ(Elapsed(milliseconds(500)), "<1s");
  EXPECT_EQ(Elapsed(seconds(-5)), "<1s");
  EXPECT_EQ(Elapsed(seconds(45)), "45s");
  EXPECT_EQ(Elapsed(seconds(65)), "1m05s");
  EXPECT_EQ(Elapsed(minutes(90)), "1h30m");
  EXPECT_EQ(Elapsed(Millis(90'000)), "1m30s");
  EXPECT_EQ(Millis(std::numeric_limits<int64_t>::max()), std::chrono::nanoseconds::max());
  EXPECT_EQ(Utc(ParseRFC3339Unix("2026-11-01T10:30:59.9+01:00").value()), "2026-11-01 09:30Z");
}

TEST(OptimizeCells, ShortIdentifiersAndReadableTexts) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string hex40 = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(ShortID(uuid), "0f8fad5b");
  EXPECT_EQ(ShortID("0F8FAD5B-D9CB-469F-A165-70867728950E"), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(ShortID(hex40.substr(0, 31)), hex40.substr(0, 31));
  EXPECT_EQ(ShortID(hex40), "0123456789ab");
  EXPECT_EQ(ShortID(hex40 + "x"), hex40 + "x");
  EXPECT_EQ(ShortID(""), "\u2014");

  const std::string digest = "sha256:" + hex40 + hex40;
  EXPECT_EQ(Readable("layer " + digest + " is missing"), "layer " + digest + " is missing");
  EXPECT_EQ(Readable("run " + uuid + " failed"), "run 0f8fad5b failed");
  EXPECT_EQ(Readable("x" + uuid), "x" + uuid);  // no word boundary before it
  EXPECT_EQ(Readable("at 2026-11-01T09:30Z then"), "at 2026-11-01T09:30Z then");
  EXPECT_EQ(Readable("at 2026-11-01T09:30:15.5Z then"), "at 2026-11-01 09:30Z then");
}

TEST(OptimizeCells, PhasesCountsAndNames) {
  printer::Styles off;
  EXPECT_EQ(Sentence("QUEUED"), "Queued");
  EXPECT_EQ(Sentence("CHECKING_LENGTHS"), "Checking lengths");
  EXPECT_EQ(Sentence(""), "");
  EXPECT_EQ(PhaseColumn("AWAITING_CAPACITY", off), "Awaiting capacity  ");
  EXPECT_EQ(PhaseColumn("AWAITING_CAPACITY_NOW_X", off), "Awaiting capacity now x");
  EXPECT_EQ(ToolsCell(std::nullopt), "not counted");
  EXPECT_EQ(ToolsCell(0), "\u2014");
  EXPECT_EQ(ToolsCell(1), "1 item(s)");
  EXPECT_EQ(ImagesCell(0), "\u2014");
  EXPECT_EQ(PipelineStageLine("", "train", off), "");
  EXPECT_EQ(PipelineStageLine("p1", "train", off), "p1, stage train");
  EXPECT_EQ(FirstNamed({"a", "b", "c", "d", "e"}, 3), "a, b, c and 2 more");
  EXPECT_EQ(FirstNamed({"a", "b", "c"}, 3), "a, b, c");
}

}  // namespace
}  // namespace vexa::optimize::cells
