// Which failures of a request to an optimisation service are worth another attempt, how long to
// wait between attempts, when to give up, and the notes shown meanwhile. Reads and polls retry
// every failure that may pass (Transient); writes retry only failures in which the request was
// not sent (Unsent).
//
//   retry::Waiter w = retry::New({}, "optimize-training");
//   w.note = [&](std::string_view text) { printer.NoteText(text); };
//   auto run = retry::Call<Run>(ctx, w, [&] { return client.Run(id); });
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::optimize::retry {

using Clock = std::chrono::steady_clock;

struct Policy {
  // The first wait after a failure; waits double up to Max.
  Clock::duration First{};
  Clock::duration Max{};
  // How long failures may go on before the wait gives up.
  Clock::duration Bound{};
  // Between reminder notes; 0 or less: none.
  Clock::duration Remind{};
};
// 1 s, 30 s, 180 s and 30 s. A policy with every field zero means this one.
Policy Default();

// A wait that gave up: it wraps the last error (so callers still reach the service's answer)
// and carries this id.
inline constexpr ErrorId kErrUnanswered{"the wait stopped"};

class Waiter {
 public:
  // Runs `op` until it succeeds or the waiter gives up.
  Result<void> Do(const Context& ctx, const std::function<Result<void>()>& op);
  // After a failed attempt: Ok once the wait has been slept (try again), or the error to give
  // up with.
  Result<void> Retry(const Context& ctx, const Error& err);
  // The service answered: ends a run of failures (with a note when there was one).
  void Answered(const Context& ctx);

  // Receives the notes; none: they are dropped.
  std::function<void(std::string_view)> note;
  // The clock and the sleep (true when the context ended during it); tests replace them.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<bool(const Context&, Clock::duration)> sleep =
      [](const Context& ctx, Clock::duration d) { return ctx.Sleep(d); };

 private:
  friend Waiter New(Policy, std::string);
  friend Waiter NewAction(Policy, std::string);
  Waiter(Policy p, std::string service, bool (*retryable)(const Error&));
  void Notify(const std::string& text) const {
    if (note) note(text);
  }

  Policy policy_;
  std::string service_;
  bool (*retryable_)(const Error&);
  std::optional<Clock::time_point> since_;
  Clock::time_point reminded_{};
  Clock::duration delay_{};
};

// A waiter for reads and polls (Transient) and one for writes (Unsent).
Waiter New(Policy policy, std::string service);
Waiter NewAction(Policy policy, std::string service);

// Do over an operation that gives a value: the value of the attempt that succeeded.
template <typename T>
Result<T> Call(const Context& ctx, Waiter& w, const std::function<Result<T>()>& op) {
  std::optional<T> value;
  VEXA_CHECK(w.Do(ctx, [&]() -> Result<void> {
    auto r = op();
    if (!r.ok()) return r.error();
    value = std::move(r).value();
    return Ok();
  }));
  return std::move(*value);
}

// A failure of a read that may pass: 429, 502, 503 and 504 answers, and exchanges that got no
// answer (dropped, refused, unreachable) but not a refused certificate or a TLS alert.
bool Transient(const Error& err);
// A failure of a write that certainly did not reach the service: 429 and 503 answers, and a
// refused connection.
bool Unsent(const Error& err);
// The HTTP status the error carries.
std::optional<int> Status(const Error& err);
// The short form of an error for notes: "503 Service Unavailable", the transport's own words
// without the method and address, or the error's text.
std::string Brief(const Error& err);

}  // namespace vexa::optimize::retry
