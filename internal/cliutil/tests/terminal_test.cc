// Yes/no and one-line questions, and the time values of --from and --to.
#include "internal/cliutil/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/base/timefmt.h"

namespace vexa::cliutil {
namespace {

struct Streams {
  explicit Streams(const std::string& input) : input_(input) {
    in = fmemopen(input_.data(), input_.size(), "r");
    out = open_memstream(&buf_, &len_);
  }
  ~Streams() {
    std::fclose(in);
    std::fclose(out);
    std::free(buf_);
  }
  std::string written() {
    std::fflush(out);
    return std::string(buf_, len_);
  }
  std::string input_;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  char* buf_ = nullptr;
  size_t len_ = 0;
};

TEST(AskForConfirmation, AnswersDefaultsAndRefusals) {
  {
    Streams s("\n");
    auto r = askForConfirmation(s.in, s.out, "Go on?", true);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_EQ(s.written(), "\x1b[31mGo on? [Y/n]\x1b[0m: ");
  }
  {
    Streams s("Yes\n");
    auto r = askForConfirmation(s.in, s.out, "Go on?", false);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_EQ(s.written(), "\x1b[31mGo on? [y/N]\x1b[0m: ");
  }
  {
    Streams s(" no \n");
    auto r = askForConfirmation(s.in, s.out, "Go on?", true);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
  }
  {
    Streams s("maybe\n");
    auto r = askForConfirmation(s.in, s.out, "Go on?", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid input: please enter 'y' or 'n'");
  }
  {
    Streams s("y");
    EXPECT_FALSE(askForConfirmation(s.in, s.out, "Go on?", true).ok());
  }
}

TEST(AskForLine, LastLineWithoutLineFeedCountsAndEmptyGivesDefault) {
  {
    Streams s("abc");
    auto r = askForLine(s.in, s.out, "Name", "def");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "abc");
    EXPECT_EQ(s.written(), "\x1b[31mName\x1b[0m: ");
  }
  {
    Streams s("\n");
    auto r = askForLine(s.in, s.out, "Name", "def");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "def");
  }
  {
    Streams s("");
    EXPECT_FALSE(askForLine(s.in, s.out, "Name", "def").ok());
  }
}

TEST(ParseTimeValue, NowTimesAndDurationsBack) {
  TimePoint now = *ParseRFC3339("2026-01-01T12:00:00Z");
  EXPECT_EQ(FormatRFC3339(*ParseTimeValue("2h", now)), "2026-01-01T10:00:00Z");
  EXPECT_EQ(FormatRFC3339(*ParseTimeValue("0s", now)), "2026-01-01T12:00:00Z");
  EXPECT_EQ(FormatRFC3339(*ParseTimeValue("now", now)), "2026-01-01T12:00:00Z");
  EXPECT_EQ(FormatRFC3339(*ParseTimeValue("2025-12-31T00:00:00+01:00", now)), "2025-12-30T23:00:00Z");
  EXPECT_EQ(ParseTimeValue("", now).error().message(), "empty time value");
  EXPECT_EQ(ParseTimeValue("-2h", now).error().message(),
            "invalid time value \"-2h\": duration must be positive (interpreted as time ago)");
  EXPECT_EQ(ParseTimeValue("yesterday", now).error().message(),
            "invalid time value \"yesterday\": expected RFC3339 timestamp, duration (e.g. 1h, 24h), or 'now'");
}

TEST(ResolveTimeRange, DefaultSpanAndOrderCheck) {
  TimePoint now = *ParseRFC3339("2026-01-01T12:00:00Z");
  auto r = ResolveTimeRange("", "", std::chrono::hours(1), now);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(FormatRFC3339(r->first), "2026-01-01T11:00:00Z");
  EXPECT_EQ(FormatRFC3339(r->second), "2026-01-01T12:00:00Z");
  auto bad = ResolveTimeRange("1h", "2h", std::chrono::hours(1), now);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "--from must be earlier than --to (from=2026-01-01T11:00:00Z, to=2026-01-01T10:00:00Z)");
  EXPECT_EQ(ResolveTimeRange("x", "", std::chrono::hours(1), now).error().message(),
            "--from: invalid time value \"x\": expected RFC3339 timestamp, duration (e.g. 1h, 24h), or 'now'");
  EXPECT_EQ(ResolveTimeRange("", "-1h", std::chrono::hours(1), now).error().message(),
            "--to: invalid time value \"-1h\": duration must be positive (interpreted as time ago)");
}

}  // namespace
}  // namespace vexa::cliutil
