// Cancellation and deadlines: a Context is handed to anything that blocks, so that a signal,
// a time limit or a caller giving up ends the wait promptly.
//
//   auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
//   if (ctx.Sleep(50ms)) return ctx.Err();   // woke because the context ended
//
// Contexts form a tree: cancelling a parent cancels every child. Copies share their state.
//
// A context may also record why it ended (its cause), for callers that need more than
// "canceled": WithCancelCause takes the cause at cancel time, WithDeadlineCause names the
// cause its deadline stands for, and Cause(ctx) reads it back. A child ended by its parent
// takes the parent's cause.
//
// A context also carries values down the tree (WithValue, Value): a setting that one call
// passes through layers that do not know it, such as a time budget shared by all the reads
// behind one answer. WithoutCancel keeps the values and drops the end: work that must finish
// although the request that started it has gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/base/error.h"

namespace vexa {

// The key of a context value. Keys are compared by address: declare each as
//   static const ContextKey kBudgetKey{"budget"};
struct ContextKey {
  const char* name;
};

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

  // The value set for `key` on this context or the nearest ancestor that has one; null when
  // none has.
  std::shared_ptr<const void> Value(const ContextKey& key) const;
  // The same, typed: the caller knows the type it stored under the key.
  template <typename T>
  std::shared_ptr<const T> ValueAs(const ContextKey& key) const {
    return std::static_pointer_cast<const T>(Value(key));
  }

  struct State;  // shared, defined in context.cc

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                 Clock::time_point deadline);
  friend std::pair<Context, std::function<void(std::optional<Error>)>> WithCancelCause(
      const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadlineCause(const Context& parent,
                                                                      Clock::time_point deadline,
                                                                      Error cause);
  friend std::optional<Error> Cause(const Context& ctx);
  friend Context WithValue(const Context& parent, const ContextKey& key,
                           std::shared_ptr<const void> value);
  friend Context WithoutCancel(const Context& parent);
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// A child context and the function that cancels it (idempotent, safe from any thread).
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline);
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      Context::Clock::duration timeout);

// The cancel function of WithCancelCause: ends the context with kErrCanceled and records
// `cause` (kErrCanceled itself when nullopt). Only the first call counts.
using CancelCauseFunc = std::function<void(std::optional<Error> cause)>;
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);

// Like WithDeadline and WithTimeout, and when the deadline passes the context ends with
// kErrDeadlineExceeded and records `cause`. When the parent's deadline comes first, the
// context simply follows its parent and `cause` is never used. The returned cancel function
// records kErrCanceled as the cause.
std::pair<Context, std::function<void()>> WithDeadlineCause(const Context& parent,
                                                            Context::Clock::time_point deadline,
                                                            Error cause);
std::pair<Context, std::function<void()>> WithTimeoutCause(const Context& parent,
                                                           Context::Clock::duration timeout,
                                                           Error cause);

// A child that ends with `parent` and carries `value` under `key`, hiding the parent's value
// for the same key.
Context WithValue(const Context& parent, const ContextKey& key, std::shared_ptr<const void> value);

// A context with the values of `parent` that never ends: neither its parent's cancellation nor
// its deadline reach it.
Context WithoutCancel(const Context& parent);

// Why `ctx` ended: the cause recorded when it was cancelled or timed out (the parent's when
// the parent ended it), else its Err(); nullopt while it is live.
std::optional<Error> Cause(const Context& ctx);

}  // namespace vexa
