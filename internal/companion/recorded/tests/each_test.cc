// Bounded concurrent tasks: the limit, the first failure and an ended context.
#include "internal/companion/recorded/recorded.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vexa::companion::recorded {
namespace {

TEST(Each, RunsEveryIndexAtMostSixteenAtOnce) {
  std::atomic<int> running{0}, peak{0}, sum{0};
  auto done = Each(Context::Background(), 40, [&](const Context&, int i) -> Result<void> {
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sum += i;
    --running;
    return {};
  });
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(sum.load(), 40 * 39 / 2);
  EXPECT_LE(peak.load(), kConcurrent);
}

TEST(Each, FirstFailureEndsTheOthersAndIsReturned) {
  std::atomic<int> started{0};
  auto done = Each(Context::Background(), 200, [&](const Context& ctx, int i) -> Result<void> {
    ++started;
    if (i == 0) return Error("first read failed");
    ctx.Sleep(std::chrono::seconds(5));
    return {};
  });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), "first read failed");
  EXPECT_LT(started.load(), 200);
}

TEST(Each, AnEndedContextStartsNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  int started = 0;
  auto done = Each(ctx, 3, [&](const Context&, int) -> Result<void> {
    ++started;
    return {};
  });
  EXPECT_FALSE(done.ok());
  EXPECT_EQ(started, 0);
}

}  // namespace
}  // namespace vexa::companion::recorded
