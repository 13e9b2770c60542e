// Capture with both streams in one pipe and a cap on what is kept.
#include <gtest/gtest.h>

#include "internal/process/capture.h"

namespace vexa::process {
namespace {

TEST(Capture, MergedStreamsKeepTheOrderTheChildWrote) {
  Command cmd{.program = "/bin/sh", .args = {"-c", "echo one; echo two >&2; echo three"}};
  auto got = Capture(Context::Background(), cmd, {.merge_stderr = true});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->out, "one\ntwo\nthree\n");
  EXPECT_EQ(got->err, "");
  EXPECT_EQ(got->out_line_feeds, 3u);
  EXPECT_FALSE(got->out_cut);
}

TEST(Capture, CapKeepsTheFirstBytesAndCountsEveryLine) {
  Command cmd{.program = "/bin/sh", .args = {"-c", "yes abc | head -n 5000; exit 3"}};
  auto got = Capture(Context::Background(), cmd, {.max_out = 10});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->out, "abc\nabc\nab");
  EXPECT_TRUE(got->out_cut);
  EXPECT_EQ(got->out_line_feeds, 5000u);
  EXPECT_EQ(got->status.code, 3);
}

}  // namespace
}  // namespace vexa::process
