// Single flight: one execution per key at a time, shared by every caller that joins it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/singleflight.h"

namespace vexa {
namespace singleflight_test {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kHang = seconds(60);  // "did not hang", never a speed check

// Blocks executions until released, so tests decide when a flight ends.
class Gate {
 public:
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits (bounded) until `n` callers have joined the running flight for `key`.
template <typename SF, typename K>
bool AwaitJoined(SF& sf, const K& key, int n) {
  auto until = std::chrono::steady_clock::now() + kHang;
  while (sf.Joined(key) < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(SingleFlight, ConcurrentCallersShareOneExecutionAndItsResult) {
  struct Case {
    const char* name;
    std::function<Result<int>()> outcome;
  };
  const std::vector<Case> cases = {
      {"value", [] { return Result<int>(42); }},
      {"error", [] { return Result<int>(Error("token source unavailable")); }},
      {"throws", []() -> Result<int> { throw std::runtime_error("boom"); }},
  };
  for (const auto& c : cases) {
    SingleFlight<std::string, int> sf;
    Gate gate;
    std::atomic<int> runs{0};
    auto fn = [&] {
      ++runs;
      gate.Wait();
      return c.outcome();
    };
    constexpr int kCallers = 8;
    std::vector<std::future<std::pair<Result<int>, bool>>> calls;
    for (int i = 0; i < kCallers; ++i) {
      calls.push_back(std::async(std::launch::async, [&] {
        bool joined = false;
        auto r = sf.Do("access-token", fn, &joined);
        return std::make_pair(std::move(r), joined);
      }));
    }
    ASSERT_TRUE(AwaitJoined(sf, std::string("access-token"), kCallers - 1)) << c.name;
    gate.Open();
    int starters = 0;
    std::vector<Result<int>> results;
    for (auto& f : calls) {
      ASSERT_EQ(f.wait_for(kHang), std::future_status::ready) << c.name;
      auto [r, joined] = f.get();
      if (!joined) ++starters;
      results.push_back(std::move(r));
    }
    EXPECT_EQ(runs, 1) << c.name;
    EXPECT_EQ(starters, 1) << c.name;
    for (const auto& r : results) {
      ASSERT_EQ(r.ok(), results.front().ok()) << c.name;
      if (r.ok()) {
        EXPECT_EQ(*r, 42);
      } else {
        EXPECT_EQ(r.error().message(), results.front().error().message());
      }
    }
    if (std::string(c.name) == "throws") {
      EXPECT_EQ(results.front().error().message(), "single flight call failed: boom");
    }
    EXPECT_FALSE(sf.InFlight("access-token"));
  }
}

TEST(SingleFlight, LaterCallsAndOtherKeysRunTheirOwnExecution) {
  SingleFlight<std::string, void> sf;
  int runs = 0;
  auto fn = [&] {
    ++runs;
    return Ok();
  };
  bool joined = true;
  EXPECT_TRUE(sf.Do("a", fn, &joined).ok());
  EXPECT_FALSE(joined);
  EXPECT_TRUE(sf.Do("a", fn).ok());
  EXPECT_EQ(runs, 2);

  // A flight for one key does not hold back another key.
  Gate gate;
  auto blocked = std::async(std::launch::async, [&] {
    return sf.Do("slow", [&] {
      gate.Wait();
      return Ok();
    });
  });
  auto until = std::chrono::steady_clock::now() + kHang;
  while (!sf.InFlight("slow") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(sf.Do("a", fn).ok());
  EXPECT_EQ(runs, 3);
  gate.Open();
  ASSERT_EQ(blocked.wait_for(kHang), std::future_status::ready);
}

TEST(SingleFlight, ContextEndingStopsTheWaitButNotTheFlight) {
  struct Case {
    const char* name;
    bool use_timeout;
    const ErrorId* want;
  };
  const std::vector<Case> cases = {
      {"cancelled", false, &kErrCanceled},
      {"deadline", true, &kErrDeadlineExceeded},
  };
  for (const auto& c : cases) {
    SingleFlight<std::string, std::string> sf;
    Gate gate;
    std::atomic<int> runs{0};
    auto fn = [&]() -> Result<std::string> {
      ++runs;
      gate.Wait();
      return std::string("fresh-token");
    };
    auto [ctx, cancel] = c.use_timeout ? WithTimeout(Context::Background(), milliseconds(5))
                                       : WithCancel(Context::Background());
    auto waiting = std::async(std::launch::async, [&, ctx = ctx] { return sf.DoContext(ctx, "access-token", fn); });
    if (!c.use_timeout) cancel();
    ASSERT_EQ(waiting.wait_for(kHang), std::future_status::ready) << c.name;
    auto r = waiting.get();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.name << ": " << r.error().message();

    // The flight is still running; a caller with a live context joins it and gets its value.
    EXPECT_TRUE(sf.InFlight("access-token")) << c.name;
    EXPECT_FALSE(sf.WaitIdle(milliseconds(1))) << c.name;
    auto joiner = std::async(std::launch::async, [&] {
      bool joined = false;
      auto v = sf.DoContext(Context::Background(), "access-token", fn, &joined);
      return std::make_pair(v, joined);
    });
    ASSERT_TRUE(AwaitJoined(sf, std::string("access-token"), 1)) << c.name;
    gate.Open();
    ASSERT_TRUE(sf.WaitIdle(kHang)) << c.name;
    auto [v, joined] = joiner.get();
    ASSERT_TRUE(v.ok()) << c.name;
    EXPECT_EQ(*v, "fresh-token");
    EXPECT_TRUE(joined);
    EXPECT_EQ(runs, 1) << c.name;
    cancel();
  }
}

TEST(SingleFlight, EndedContextReturnsAtOnceAndFlightOutlivesTheGroup) {
  Gate gate;
  std::atomic<bool> finished{false};
  {
    SingleFlight<int, int> sf;
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    auto r = sf.DoContext(ctx, 1, [&]() -> Result<int> {
      gate.Wait();
      finished = true;
      return 7;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), kErrCanceled));
    EXPECT_FALSE(sf.WaitIdle(seconds(0)));
  }
  // The group is gone; the detached execution still finishes safely.
  gate.Open();
  auto until = std::chrono::steady_clock::now() + kHang;
  while (!finished && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(finished);
}

}  // namespace singleflight_test
}  // namespace vexa
