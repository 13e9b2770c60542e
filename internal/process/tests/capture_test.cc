// Capture with both streams in one pipe and a cap on what is kept.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

TEST(Capture, EndedContextAsksTheGroupToStopWithinTheGrace) {
  char tmpl[] = "/tmp/vexa-capture-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string mark = std::string(tmpl) + "/term";
  // The child notes the polite stop; without a grace it would be killed before it could.
  Command cmd{.program = "/bin/sh",
              .args = {"-c", "trap 'echo t > " + mark + "; exit 0' TERM; echo up; while :; do sleep 0.05; done"}};
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread stopper([&, cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  auto got = Capture(ctx, cmd, {.merge_stderr = true, .stop_grace = std::chrono::seconds(5)});
  stopper.join();
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(std::filesystem::exists(mark));
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace vexa::process
