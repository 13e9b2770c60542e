// Waiting for a call into an environment no longer than its context lives.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::makeup {

// Runs `call` on a thread of its own and waits for its answer or the end of `ctx`, whichever
// comes first. The worker and the waiter share the one-slot answer, so a worker whose caller
// stopped waiting finishes on its own and its answer is dropped; whatever `call` uses must be
// owned by it (captured by value or shared), since it may outlive the caller.
template <typename T>
Result<T> within(const Context& ctx, std::function<Result<T>(const Context&)> call) {
  if (auto err = ctx.Err()) return *err;
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> answer;
    bool ended = false;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, ctx, call = std::move(call)] {
    Result<T> r = call(ctx);
    std::lock_guard lk(slot->mu);
    slot->answer.emplace(std::move(r));
    slot->cv.notify_all();
  }).detach();
  auto reg = ctx.OnDone([slot] {
    std::lock_guard lk(slot->mu);
    slot->ended = true;
    slot->cv.notify_all();
  });
  std::optional<Result<T>> answer;
  {
    std::unique_lock lk(slot->mu);
    slot->cv.wait(lk, [&] { return slot->answer.has_value() || slot->ended; });
    if (slot->answer) answer = std::move(slot->answer);
  }
  if (answer) return std::move(*answer);
  return ctx.Err().value_or(Error(kErrCanceled));
}

}  // namespace vexa::makeup
