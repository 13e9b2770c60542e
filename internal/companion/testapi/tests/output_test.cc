// The run output: class lines counted live, the bounded buffer and readers by offset.
#include "internal/companion/testapi/output.h"

#include <gtest/gtest.h>

namespace vexa::companion::testapi {
namespace {

const char* kLine = "Tests run: 5, Failures: 1, Errors: 1, Skipped: 1, Time elapsed: 0.5 s -- in shop.OrdersTest";

TEST(Output, CountsClassLines) {
  struct Case {
    const char* name;
    std::string text;
    int64_t passed, failed, skipped;
  } cases[] = {
      {"plain", std::string(kLine) + "\n", 2, 2, 1},
      {"colour codes", "\x1b[1;31mTests run: 5, Failures: 1, Errors: 1, Skipped: 1, Time elapsed: 0.5 s "
                       "<<< FAILURE! -- in \x1b[1mshop.OrdersTest\x1b[m\n", 2, 2, 1},
      {"carriage return", std::string(kLine) + "\r\n", 2, 2, 1},
      {"nested class", "Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0 s -- in shop.OrdersTest$Nested\n", 1, 0, 0},
      {"not listed", "Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0 s -- in shop.Other\n", 0, 0, 0},
      {"closing summary", "Tests run: 5, Failures: 1, Errors: 1, Skipped: 1\n", 0, 0, 0},
      {"no line feed yet", kLine, 0, 0, 0},
      {"bytes that are not UTF-8", "\xff\xfe Tests run: 2, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 1 s \xe9 -- in shop.OrdersTest\n", 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Output out({"shop.OrdersTest"});
    out.Write(c.text);
    Progress p = out.progress();
    EXPECT_EQ(p.passed, c.passed);
    EXPECT_EQ(p.failed, c.failed);
    EXPECT_EQ(p.skipped, c.skipped);
    if (c.passed + c.failed + c.skipped > 0) {
      ASSERT_EQ(p.classes.size(), 1u);
      EXPECT_EQ(p.classes[0].cls, "shop.OrdersTest");
    } else {
      EXPECT_TRUE(p.classes.empty());
    }
  }
}

TEST(Output, SplitLinesOrderAndRepeats) {
  Output out({"shop.A", "shop.B"});
  out.Write("Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0 s -- in sh");
  EXPECT_TRUE(out.progress().classes.empty());
  out.Write("op.B\nTests run: 2, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0 s -- in shop.A\n");
  out.Write("Tests run: 1, Failures: 1, Errors: 0, Skipped: 0, Time elapsed: 0 s -- in shop.B\n");
  Progress p = out.progress();
  ASSERT_EQ(p.classes.size(), 2u);
  EXPECT_EQ(p.classes[0].cls, "shop.B");
  EXPECT_EQ(p.classes[0].passed, 1);
  EXPECT_EQ(p.classes[0].failed, 1);
  EXPECT_EQ(p.classes[1].cls, "shop.A");
  EXPECT_EQ(p.passed, 3);
  // The copy is the caller's own.
  p.classes.clear();
  EXPECT_EQ(out.progress().classes.size(), 2u);
}

TEST(Output, LongLineCountsAtItsLimit) {
  Output out({"shop.A"});
  std::string line = "Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0 s -- in shop.A";
  out.Write(line + std::string(Output::kMaxLine, ' '));  // still no line feed, past the limit
  EXPECT_EQ(out.progress().passed, 1);
  out.Write("\n");
  EXPECT_EQ(out.progress().passed, 1);
}

TEST(Output, KeepsTheNewestPartAndReadsByOffset) {
  Output out({"shop.A"});
  std::string block(1 << 20, 'x');
  block.back() = '\n';
  out.Write(block);
  out.Write(block);
  auto all = out.From(0);
  EXPECT_EQ(all.bytes.size(), 2u << 20);
  EXPECT_EQ(all.end, 2 << 20);
  out.Write("Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0 s -- in shop.A\n");
  auto trimmed = out.From(0);
  EXPECT_EQ(trimmed.bytes.size(), static_cast<size_t>(Output::kTrimTo));
  EXPECT_GT(trimmed.end, 2 << 20);
  EXPECT_TRUE(trimmed.bytes.ends_with("in shop.A\n"));
  EXPECT_FALSE(trimmed.done);
  EXPECT_EQ(out.progress().passed, 1);
  auto tail = out.From(trimmed.end - 3);
  EXPECT_EQ(tail.bytes, ".A\n");
  out.Close();
  auto end = out.From(trimmed.end);
  EXPECT_TRUE(end.bytes.empty());
  EXPECT_TRUE(end.done);
  EXPECT_EQ(out.From(trimmed.end + 100).end, trimmed.end);
}

}  // namespace
}  // namespace vexa::companion::testapi
