// One-shot timers: firing, resetting, stopping, and destruction while firing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/timer.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

TEST(OneShotTimer, FiresOnceAfterItsTime) {
  std::atomic<int> fired{0};
  OneShotTimer t([&] { ++fired; });
  EXPECT_FALSE(t.Fired());
  t.Reset(5ms);
  ASSERT_TRUE(Eventually([&] { return fired == 1; }));
  EXPECT_TRUE(t.Fired());
  EXPECT_FALSE(t.Stop());  // no longer armed
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fired, 1);
  t.Reset(0ms);  // armed again: fires again
  ASSERT_TRUE(Eventually([&] { return fired == 2; }));
}

TEST(OneShotTimer, ResetPushesTheMomentAndStopDisarms) {
  std::atomic<int> fired{0};
  OneShotTimer t([&] { ++fired; });
  t.Reset(200ms);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(30ms);
    t.Reset(200ms);  // progress: never fires while reset in time
  }
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop());
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(t.Fired());
}

TEST(OneShotTimer, ManyTimersFireInTheirOrder) {
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::unique_ptr<OneShotTimer>> timers;
  for (int i = 0; i < 5; ++i) {
    timers.push_back(std::make_unique<OneShotTimer>([&, i] {
      std::lock_guard lk(mu);
      order.push_back(i);
    }));
  }
  for (int i = 4; i >= 0; --i) timers[static_cast<size_t>(i)]->Reset(std::chrono::milliseconds(10 + 10 * i));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return order.size() == 5;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(OneShotTimer, DestructionWaitsForARunningFunction) {
  std::atomic<bool> entered{false}, left{false};
  auto t = std::make_unique<OneShotTimer>([&] {
    entered = true;
    std::this_thread::sleep_for(50ms);
    left = true;
  });
  t->Reset(0ms);
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  t.reset();
  EXPECT_TRUE(left);
}

}  // namespace
}  // namespace vexa
