// A one-shot timer: Reset(d) arms it to run its function once d from now, a later Reset moves
// that moment, Stop disarms it, Fired tells whether the function ran since the last arming.
// Every timer of the program shares one timer thread, started on first use, which runs the
// functions; they must not block.
//
//   OneShotTimer idle([&] { cancel(kErrStalled); });
//   idle.Reset(60s);   // armed
//   idle.Reset(60s);   // progress: the minute starts again
//   idle.Stop();
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vexa {

class OneShotTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OneShotTimer(std::function<void()> fn);
  // Stops the timer; when its function is running on the timer thread at that moment, waits
  // for it to return, so the function never outlives what it captured.
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Arms the timer to fire `after` from now (at once for zero or less), replacing any earlier
  // arming, fired or not.
  void Reset(Clock::duration after);
  // Disarms it; true when it was armed and had not fired.
  bool Stop();
  // Whether the function ran (or is running) since the last Reset.
  bool Fired() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace vexa
