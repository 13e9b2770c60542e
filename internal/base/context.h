// Cancellation and deadlines: a Context is handed to anything that blocks, so that a signal,
// a time limit or a caller giving up ends the wait promptly.
//
//   auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
//   if (ctx.Sleep(50ms)) return ctx.Err();   // woke because the context ended
//
// Contexts form a tree: cancelling a parent cancels every child. Copies share their state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/base/error.h"

namespace vexa {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline.
  static Context Background();

  // True once the context has ended (cancelled or past its deadline).
  bool Done() const;
  // Why it ended: kErrCanceled or kErrDeadlineExceeded; nullopt while it is live.
  std::optional<Error> Err() const;
  // The deadline, if any (the earliest along the chain).
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or `d` has passed; true when the context ended.
  bool Sleep(Clock::duration d) const;
  // Blocks until the context ends.
  void Wait() const;

  // Runs `fn` once when the context ends (at once when it already has). The returned handle
  // unregisters it when destroyed before that; when the callback is running on another thread
  // at that moment, the destructor waits for it to return, so a callback never outlives what
  // it captured. Callbacks run on the cancelling thread (a shared timer thread when a deadline
  // passes unobserved) and must not block.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    // Unregisters the callback held before taking over the other one.
    Registration& operator=(Registration&&) noexcept;
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    friend class Context;
    std::function<void()> unregister_;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  struct State;  // shared, defined in context.cc

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                 Clock::time_point deadline);
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// A child context and the function that cancels it (idempotent, safe from any thread).
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline);
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      Context::Clock::duration timeout);

}  // namespace vexa
