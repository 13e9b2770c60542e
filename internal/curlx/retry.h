// Repeating an HTTP request that the server answered with 503: load balancers and gateways
// answer 503 for a moment while a backend restarts, and one or two quiet retries hide that
// from the user.
#pragma once

#include <chrono>
#include <functional>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::curlx {

// How a request may be retried. A caller that must not repeat a request (it is not
// idempotent, or it streams) marks it kNone.
enum class RetryMode { kRetryOn503, kNone };

inline constexpr int kMaxTries = 3;

// The wait after the try numbered `attempt` (0 or 1) was answered 503: 2^attempt × 0.1 s,
// stretched by up to 20 % by `jitter` in [0, 1).
std::chrono::milliseconds Backoff(int attempt, double jitter);

// A fresh uniform random number in [0, 1) from the process-wide generator.
double Jitter();

// Sends through `once` up to three times while the answer's status (`statusOf`) is 503,
// waiting Backoff between tries on `ctx` (an ended context stops the waiting and returns its
// error). `once` gets the try number and must send a fresh copy of the request each time. An
// error of a try, or an answer other than 503, ends the loop and is returned as it stands;
// the third 503 answer is returned unchanged, with no error.
template <typename T>
Result<T> WithRetryOn503(const Context& ctx, RetryMode mode,
                         const std::function<Result<T>(int attempt)>& once,
                         const std::function<int(const T&)>& statusOf) {
  if (mode == RetryMode::kNone) return once(0);
  for (int i = 0;; ++i) {
    Result<T> r = once(i);
    if (!r.ok() || statusOf(*r) != 503 || i + 1 >= kMaxTries) return r;
    if (ctx.Sleep(Backoff(i, Jitter()))) {
      auto err = ctx.Err();
      return err ? *err : Error(kErrCanceled);
    }
  }
}

}  // namespace vexa::curlx
