// Contexts: cancellation through the tree, deadlines noticed by waiters and by callbacks.
//
// Nothing here asserts how long anything took; bounds are only there so that a broken
// implementation fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"

namespace vexa {
namespace context_test {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kHang = seconds(60);  // "did not hang", never a speed check

bool IsErr(const Context& ctx, const ErrorId& id) {
  auto err = ctx.Err();
  return err.has_value() && Is(*err, id);
}

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Sleep(milliseconds(1)));
  bool ran = false;
  auto reg = bg.OnDone([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Context, CancellingAParentEndsTheWholeSubtreeButNotAbove) {
  auto [root, cancel_root] = WithCancel(Context::Background());
  auto [mid, cancel_mid] = WithCancel(root);
  auto [leaf, cancel_leaf] = WithTimeout(mid, hours(1));
  auto [sibling, cancel_sibling] = WithCancel(root);

  cancel_mid();
  EXPECT_TRUE(IsErr(mid, kErrCanceled));
  EXPECT_TRUE(IsErr(leaf, kErrCanceled));
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
  EXPECT_EQ(mid.Err()->message(), "context canceled");

  cancel_mid();  // idempotent
  cancel_root();
  EXPECT_TRUE(sibling.Done());
  // The first reason sticks: the leaf was cancelled, not timed out.
  cancel_leaf();
  EXPECT_TRUE(IsErr(leaf, kErrCanceled));

  // A child of an ended context is born ended.
  auto [late, cancel_late] = WithCancel(root);
  EXPECT_TRUE(IsErr(late, kErrCanceled));
  cancel_sibling();
  cancel_late();
}

TEST(Context, DeadlinesAreInheritedAndTheEarliestWins) {
  const auto now = Context::Clock::now();
  auto [parent, cancel_parent] = WithDeadline(Context::Background(), now + hours(1));
  auto [later, cancel_later] = WithDeadline(parent, now + hours(2));
  auto [earlier, cancel_earlier] = WithDeadline(parent, now + seconds(30));
  auto [plain, cancel_plain] = WithCancel(parent);
  EXPECT_EQ(*later.Deadline(), now + hours(1));
  EXPECT_EQ(*earlier.Deadline(), now + seconds(30));
  EXPECT_EQ(*plain.Deadline(), now + hours(1));

  auto [past, cancel_past] = WithDeadline(parent, now - seconds(1));
  EXPECT_TRUE(IsErr(past, kErrDeadlineExceeded));
  EXPECT_TRUE(past.Sleep(hours(1)));
  EXPECT_FALSE(parent.Done());

  auto [zero, cancel_zero] = WithTimeout(Context::Background(), Context::Clock::duration::zero());
  EXPECT_TRUE(IsErr(zero, kErrDeadlineExceeded));
  // An endless timeout does not overflow into the past.
  auto [endless, cancel_endless] = WithTimeout(Context::Background(), Context::Clock::duration::max());
  EXPECT_FALSE(endless.Done());
  EXPECT_FALSE(endless.Deadline().has_value());
  for (auto* c : {&cancel_parent, &cancel_later, &cancel_earlier, &cancel_plain, &cancel_past,
                  &cancel_zero, &cancel_endless}) {
    (*c)();
  }
}

TEST(Context, WaitersWakeOnDeadlineAndOnCancelFromAnotherThread) {
  auto [timed, cancel_timed] = WithTimeout(Context::Background(), milliseconds(5));
  auto [child, cancel_child] = WithCancel(timed);
  auto waited = std::async(std::launch::async, [c = child] { c.Wait(); });
  ASSERT_EQ(waited.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(IsErr(child, kErrDeadlineExceeded));
  EXPECT_TRUE(IsErr(timed, kErrDeadlineExceeded));

  auto [ctx, cancel] = WithCancel(Context::Background());
  auto [grandchild, cancel_grandchild] = WithCancel(ctx);
  auto slept = std::async(std::launch::async, [c = grandchild] { return c.Sleep(hours(1)); });
  std::thread canceller([cancel = cancel] { cancel(); });
  ASSERT_EQ(slept.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(slept.get());
  canceller.join();

  // A live context sleeps the full time and reports that it did not end.
  auto [live, cancel_live] = WithCancel(Context::Background());
  EXPECT_FALSE(live.Sleep(milliseconds(1)));
  cancel_timed();
  cancel_child();
  cancel_grandchild();
  cancel_live();
}

TEST(Context, OnDoneRunsOnceAndOnlyWhileRegistered) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> kept{0}, dropped{0}, moved_over{0};
  auto keep = ctx.OnDone([&] { ++kept; });
  { auto drop = ctx.OnDone([&] { ++dropped; }); }
  auto reg = ctx.OnDone([&] { ++moved_over; });
  reg = ctx.OnDone([] {});  // replacing a registration unregisters the old callback
  cancel();
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(moved_over, 0);

  int late = 0;
  auto after = ctx.OnDone([&] { ++late; });  // already ended: runs at once
  EXPECT_EQ(late, 1);
}

TEST(Context, OnDoneFiresWhenADeadlinePassesUnobserved) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(5));
  auto [child, cancel_child] = WithCancel(ctx);
  std::promise<void> fired, child_fired;
  auto reg = ctx.OnDone([&] { fired.set_value(); });
  auto child_reg = child.OnDone([&] { child_fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(child_fired.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(IsErr(child, kErrDeadlineExceeded));
  cancel();
  cancel_child();
}

// The deadline timer waits for the earliest entry of its queue while other threads cancel
// contexts (which takes their entries out) and add new ones (which wakes it). The sanitized
// build reports it if the timer still reads an entry that was taken out while it waited.
TEST(Context, TimerSurvivesItsEarliestEntryBeingRemovedWhileItWaits) {
  for (int i = 0; i < 200; ++i) {
    auto [first, cancel_first] = WithTimeout(Context::Background(), hours(1));
    auto first_reg = first.OnDone([] {});
    cancel_first();  // takes the entry the timer is waiting for out of its queue
    auto [next, cancel_next] = WithTimeout(Context::Background(), hours(2));
    auto next_reg = next.OnDone([] {});  // wakes the timer
    cancel_next();
  }
  auto [soon, cancel_soon] = WithTimeout(Context::Background(), milliseconds(5));
  std::promise<void> fired;
  auto reg = soon.OnDone([&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(kHang), std::future_status::ready);
  cancel_soon();
}

TEST(Context, CallbackMayDropItsOwnRegistration) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto holder = std::make_shared<Context::Registration>();
  int runs = 0;
  *holder = ctx.OnDone([&runs, holder] {
    ++runs;
    *holder = Context::Registration();  // must not wait for itself
  });
  cancel();
  EXPECT_EQ(runs, 1);
  *holder = Context::Registration();  // breaks the cycle between holder and callback
}

TEST(Context, DroppingARegistrationThatHoldsTheLastChildHandleDoesNotDeadlock) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Context::Registration reg;
  {
    auto [child, cancel_child] = WithCancel(ctx);
    reg = ctx.OnDone([c = child] { (void)c.Done(); });
  }
  // Destroying the callback destroys the child, which unregisters from `ctx` in turn.
  reg = Context::Registration();
  cancel();
  EXPECT_TRUE(ctx.Done());
}

TEST(Context, ManyThreadsCancellingAndWaitingAgree) {
  auto [root, cancel_root] = WithCancel(Context::Background());
  std::vector<std::function<void()>> cancels;
  std::vector<Context> children;
  for (int i = 0; i < 32; ++i) {
    auto [c, cancel] = WithCancel(root);
    children.push_back(c);
    cancels.push_back(cancel);
  }
  std::atomic<int> woke{0};
  std::vector<std::thread> threads;
  for (auto& c : children) {
    threads.emplace_back([&woke, c] {
      c.Wait();
      ++woke;
    });
  }
  for (int i = 0; i < 4; ++i) threads.emplace_back([cancel = cancel_root] { cancel(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(woke, 32);
  for (auto& c : cancels) c();
}

inline constexpr ErrorId kErrStopped{"stopped by the user"};
inline constexpr ErrorId kErrProbeLimit{"probe time limit reached"};
inline constexpr ErrorId kErrRunLimit{"run time limit reached"};

bool IsCause(const Context& ctx, const ErrorId& id) {
  auto cause = Cause(ctx);
  return cause.has_value() && Is(*cause, id);
}

TEST(ContextCause, CancelRecordsTheCauseAndChildrenTakeTheParents) {
  EXPECT_FALSE(Cause(Context::Background()).has_value());
  auto [ctx, cancel] = WithCancelCause(Context::Background());
  auto [child, cancel_child] = WithCancel(ctx);
  auto [grandchild, cancel_grandchild] = WithTimeout(child, hours(1));
  EXPECT_FALSE(Cause(ctx).has_value());  // live

  cancel(Error(kErrStopped));
  cancel(Error(kErrRunLimit));  // the first cause sticks
  EXPECT_TRUE(IsErr(ctx, kErrCanceled));
  EXPECT_TRUE(IsCause(ctx, kErrStopped));
  EXPECT_TRUE(IsErr(grandchild, kErrCanceled));
  EXPECT_TRUE(IsCause(child, kErrStopped));
  EXPECT_TRUE(IsCause(grandchild, kErrStopped));
  // A child born after the end takes the cause as well.
  auto [late, cancel_late] = WithCancel(ctx);
  EXPECT_TRUE(IsCause(late, kErrStopped));

  // No cause given: the cause is the error.
  auto [plain, cancel_plain] = WithCancelCause(Context::Background());
  cancel_plain(std::nullopt);
  EXPECT_TRUE(IsCause(plain, kErrCanceled));
  auto [bare, cancel_bare] = WithCancel(Context::Background());
  cancel_bare();
  EXPECT_TRUE(IsCause(bare, kErrCanceled));
  cancel_child();
  cancel_grandchild();
  cancel_late();
}

TEST(ContextCause, AChildThatEndedFirstKeepsItsOwnCause) {
  auto [parent, cancel_parent] = WithCancelCause(Context::Background());
  auto [child, cancel_child] = WithCancelCause(parent);
  cancel_child(Error(kErrProbeLimit));
  cancel_parent(Error(kErrStopped));
  EXPECT_TRUE(IsCause(child, kErrProbeLimit));
  EXPECT_TRUE(IsCause(parent, kErrStopped));
}

TEST(ContextCause, DeadlineRecordsItsCauseUnlessCancelledFirst) {
  const auto now = Context::Clock::now();
  auto [expired, cancel_expired] =
      WithDeadlineCause(Context::Background(), now - seconds(1), Error(kErrProbeLimit));
  EXPECT_TRUE(IsErr(expired, kErrDeadlineExceeded));
  EXPECT_TRUE(IsCause(expired, kErrProbeLimit));
  auto [under, cancel_under] = WithCancel(expired);
  EXPECT_TRUE(IsCause(under, kErrProbeLimit));

  auto [cancelled, cancel] =
      WithTimeoutCause(Context::Background(), hours(1), Error(kErrProbeLimit));
  EXPECT_TRUE(cancelled.Deadline().has_value());
  cancel();
  EXPECT_TRUE(IsErr(cancelled, kErrCanceled));
  EXPECT_TRUE(IsCause(cancelled, kErrCanceled));

  // A plain deadline's cause is its error.
  auto [plain, cancel_plain] = WithDeadline(Context::Background(), now - seconds(1));
  EXPECT_TRUE(IsCause(plain, kErrDeadlineExceeded));
  cancel_expired();
  cancel_under();
  cancel_plain();
}

TEST(ContextCause, TheEarlierDeadlineDecidesWhoseCauseIsRecorded) {
  const auto now = Context::Clock::now();
  // The child's own deadline is earlier: its cause.
  auto [run, cancel_run] =
      WithDeadlineCause(Context::Background(), now + hours(1), Error(kErrRunLimit));
  auto [probe, cancel_probe] = WithDeadlineCause(run, now - seconds(1), Error(kErrProbeLimit));
  EXPECT_TRUE(IsCause(probe, kErrProbeLimit));
  EXPECT_FALSE(run.Done());

  // The parent's deadline is earlier and passes while nobody watches the parent: waiting on
  // the child (and on a grandchild) still reports the parent's cause, not the child's.
  auto [short_run, cancel_short] =
      WithTimeoutCause(Context::Background(), milliseconds(5), Error(kErrRunLimit));
  auto [long_probe, cancel_long] = WithTimeoutCause(short_run, hours(1), Error(kErrProbeLimit));
  auto [step, cancel_step] = WithCancel(long_probe);
  EXPECT_EQ(*long_probe.Deadline(), *short_run.Deadline());
  auto waited = std::async(std::launch::async, [c = step] { c.Wait(); });
  ASSERT_EQ(waited.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(IsErr(step, kErrDeadlineExceeded));
  EXPECT_TRUE(IsCause(step, kErrRunLimit));
  EXPECT_TRUE(IsCause(long_probe, kErrRunLimit));
  EXPECT_TRUE(IsCause(short_run, kErrRunLimit));
  cancel_run();
  cancel_probe();
  cancel_short();
  cancel_long();
  cancel_step();
}

const ContextKey kBudgetKey{"budget"};
const ContextKey kOtherKey{"other"};

TEST(Context, ValuesReachEveryDescendantAndTheNearestHidesTheFarther) {
  Context root = Context::Background();
  EXPECT_EQ(root.Value(kBudgetKey), nullptr);
  Context outer = WithValue(root, kBudgetKey, std::make_shared<const int>(3));
  auto [child, cancel] = WithCancel(outer);
  Context inner = WithValue(child, kBudgetKey, std::make_shared<const int>(7));
  Context other = WithValue(inner, kOtherKey, std::make_shared<const std::string>("x"));
  EXPECT_EQ(*child.ValueAs<int>(kBudgetKey), 3);
  EXPECT_EQ(*other.ValueAs<int>(kBudgetKey), 7);
  EXPECT_EQ(*other.ValueAs<std::string>(kOtherKey), "x");
  EXPECT_EQ(outer.Value(kOtherKey), nullptr);
  // Keys are told apart by identity, not by their names.
  const ContextKey same_name{"budget"};
  EXPECT_EQ(other.Value(same_name), nullptr);
  // A value-carrying child still ends with its parent.
  cancel();
  EXPECT_TRUE(IsErr(other, kErrCanceled));
  EXPECT_FALSE(outer.Done());
}

TEST(Context, WithoutCancelKeepsTheValuesButNotTheEnd) {
  auto [parent, cancel] = WithTimeout(Context::Background(), hours(1));
  Context valued = WithValue(parent, kBudgetKey, std::make_shared<const int>(5));
  Context detached = WithoutCancel(valued);
  EXPECT_EQ(*detached.ValueAs<int>(kBudgetKey), 5);
  EXPECT_FALSE(detached.Deadline().has_value());
  cancel();
  EXPECT_TRUE(valued.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Err().has_value());
  EXPECT_FALSE(detached.Sleep(milliseconds(1)));
  // Children of the detached context live on their own terms and keep the values.
  auto [child, child_cancel] = WithCancel(detached);
  EXPECT_EQ(*child.ValueAs<int>(kBudgetKey), 5);
  EXPECT_FALSE(child.Done());
  child_cancel();
  EXPECT_TRUE(IsErr(child, kErrCanceled));
  EXPECT_FALSE(detached.Done());
}

}  // namespace context_test
}  // namespace vexa
