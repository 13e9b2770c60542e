// Signal cancellation: the first SIGTERM/SIGINT cancels the context and gives the signals back
// to their default handling, so a second one ends the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "internal/process/signals.h"

namespace vexa::process {
namespace {

bool DefaultHandling(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_DFL;
}

bool WaitDone(const Context& ctx) {
  // Generous: only a broken implementation ever waits this long.
  return ctx.Done() || ctx.Sleep(std::chrono::seconds(20));
}

TEST(SignalContext, FirstSignalCancelsAndRestoresDefaultHandling) {
  const int signals[] = {SIGTERM, SIGINT};
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    auto [ctx, stop] = SignalContext();
    auto [other, stop_other] = SignalContext();
    EXPECT_FALSE(ctx.Done());
    EXPECT_FALSE(DefaultHandling(sig));
    ASSERT_EQ(::raise(sig), 0);
    ASSERT_TRUE(WaitDone(ctx));
    ASSERT_TRUE(WaitDone(other));  // every waiting context hears it
    EXPECT_TRUE(Is(*ctx.Err(), kErrCanceled));
    EXPECT_TRUE(DefaultHandling(SIGTERM));
    EXPECT_TRUE(DefaultHandling(SIGINT));
    stop();  // after the signal: harmless
    stop_other();
  }
}

TEST(SignalContext, StopCancelsAndRemovesHandlingOnceNoContextIsLeft) {
  auto [a, stop_a] = SignalContext();
  auto [b, stop_b] = SignalContext();
  stop_a();
  EXPECT_TRUE(a.Done());
  EXPECT_FALSE(b.Done());
  EXPECT_FALSE(DefaultHandling(SIGTERM));  // b still listens
  stop_b();
  EXPECT_TRUE(b.Done());
  EXPECT_TRUE(DefaultHandling(SIGTERM));
  EXPECT_TRUE(DefaultHandling(SIGINT));
}

void SignalTwice() {
  auto pair = SignalContext();
  ::raise(SIGTERM);
  pair.first.Wait();
  ::raise(SIGTERM);  // nobody handles this one any more
  ::_exit(0);
}

TEST(SignalContextDeathTest, SecondSignalEndsProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalTwice(), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace vexa::process
