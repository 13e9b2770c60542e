// Task groups: all tasks joined, the first failure reported and cancelling the rest, limits kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/base/taskgroup.h"

namespace vexa {
namespace taskgroup_test {

constexpr auto kHang = std::chrono::seconds(60);  // "did not hang", never a speed check

TEST(TaskGroup, WaitJoinsEveryTaskAndReturnsTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<std::function<Result<void>()>> tasks;
    const char* want;  // nullptr: success
  };
  auto ok = [] { return Ok(); };
  const std::vector<Case> cases = {
      {"no tasks", {}, nullptr},
      {"all succeed", {ok, ok, ok}, nullptr},
      {"one fails", {ok, [] { return Result<void>(Error("probe failed")); }, ok}, "probe failed"},
      {"throws", {ok, []() -> Result<void> { throw std::runtime_error("bad state"); }}, "task failed: bad state"},
  };
  for (const auto& c : cases) {
    std::atomic<int> ran{0};
    TaskGroup g;
    for (const auto& t : c.tasks) {
      g.Go([&ran, t] {
        ++ran;
        return t();
      });
    }
    auto r = g.Wait();
    EXPECT_EQ(ran, static_cast<int>(c.tasks.size())) << c.name;
    if (c.want == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
    EXPECT_FALSE(g.context().Done()) << "a group without a context keeps Background";
  }
}

TEST(TaskGroup, FirstFailureCancelsTheGroupContext) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  TaskGroup g(parent);
  std::atomic<int> stopped{0};
  for (int i = 0; i < 4; ++i) {
    g.Go([&] {
      // Would wait forever unless the failing task cancels the group.
      g.context().Wait();
      ++stopped;
      return Result<void>(Error("stopped early"));
    });
  }
  g.Go([] { return Result<void>(Error("unable to reach the registry")); });
  auto waited = std::async(std::launch::async, [&] { return g.Wait(); });
  ASSERT_EQ(waited.wait_for(kHang), std::future_status::ready);
  auto r = waited.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "unable to reach the registry");
  EXPECT_EQ(stopped, 4);
  EXPECT_TRUE(Is(*g.context().Err(), kErrCanceled));
  EXPECT_FALSE(parent.Done());
  cancel_parent();
}

TEST(TaskGroup, ContextEndsWhenWaitReturnsAndFollowsTheParent) {
  {
    TaskGroup g(Context::Background());
    g.Go([] { return Ok(); });
    EXPECT_TRUE(g.Wait().ok());
    EXPECT_TRUE(g.context().Done());
  }
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  TaskGroup g(parent);
  cancel_parent();
  EXPECT_TRUE(g.context().Done());
}

TEST(TaskGroup, LimitBoundsConcurrency) {
  TaskGroup g;
  g.SetLimit(2);
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 16; ++i) {
    g.Go([&] {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --running;
      ++done;
      return Ok();
    });
  }
  EXPECT_TRUE(g.Wait().ok());
  EXPECT_EQ(done, 16);
  EXPECT_LE(peak, 2);
}

TEST(TaskGroup, TryGoRefusesWhenFull) {
  TaskGroup g;
  g.SetLimit(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  g.Go([released] {
    released.wait();
    return Ok();
  });
  bool ran = false;
  EXPECT_FALSE(g.TryGo([&] {
    ran = true;
    return Ok();
  }));
  release.set_value();
  EXPECT_TRUE(g.Wait().ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(g.TryGo([&] {
    ran = true;
    return Ok();
  }));
  EXPECT_TRUE(g.Wait().ok());
  EXPECT_TRUE(ran);
}

}  // namespace taskgroup_test
}  // namespace vexa
