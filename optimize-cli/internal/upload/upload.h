// Large request bodies (datasets, images, bundles, model files) sent to the optimisation
// services: not held to a total time, but watched. An upload fails when no byte of its body
// has been taken for `Idle`, or when the answer has not been read whole within `Response` of
// the body going out (or of the answer's head arriving). Beside it, the tally of bytes taken
// from a body for a progress display, taken back when an attempt fails or the body is sent
// again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"

namespace vexa::optimize::upload {

inline constexpr ErrorId ErrStalled{"the upload made no progress"};
inline constexpr ErrorId ErrNoAnswer{"the service did not answer the upload"};

struct Limits {
  // Longest time without progress while the body goes out, connecting included.
  std::chrono::milliseconds Idle{std::chrono::seconds(60)};
  // Longest time from the whole body gone out, or the answer's head, to the answer read whole.
  std::chrono::milliseconds Response{std::chrono::seconds(600)};
  // Sends one exchange (curlx::Do; replaceable in tests).
  std::function<Result<curlx::Response>(const Context&, const curlx::Request&)> HTTP;
};

// Sends `req` (its total time limit dropped) under a watchdog and reads the answer whole. A
// stop by the watchdog fails with "the upload made no progress for 1m0s; set --timeout to wait
// for a total time instead" or "the service did not answer the upload within 10m0s of the
// whole body being sent; set --timeout to wait for a total time instead"; any other failure,
// the caller's cancellation included, is returned as it came. One call is one attempt: a
// resend is another call with a fresh body, and watches afresh.
Result<curlx::Response> Do(const Context& ctx, const Limits& limits, const curlx::Request& req);

// Whether the error is, or wraps, a stop by the watchdog.
bool Stopped(const Error& err);

// Receives the bytes taken from a body: n above 0 as they are read, below 0 when taken back.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void Sent(int64_t n) = 0;
};

// The tally of one request's body.
class Counted : public std::enable_shared_from_this<Counted> {
 public:
  explicit Counted(std::shared_ptr<Progress> progress) : progress_(std::move(progress)) {}

  // Takes back everything reported so far; nothing when nothing is reported.
  void Undo();
  // A body to send again in place of the earlier one: the bytes already counted are taken
  // back first, so the resend counts from zero.
  std::shared_ptr<httpx::Body> Resend(std::shared_ptr<httpx::Body> fresh);
  int64_t sent() const;

 private:
  friend class CountedBody;
  void add(int64_t n);

  std::shared_ptr<Progress> progress_;
  mutable std::mutex mu_;
  int64_t sent_ = 0;
};

// `Undo` of a tally that may be absent.
inline void Undo(const std::shared_ptr<Counted>& tally) {
  if (tally) tally->Undo();
}

// Puts a tally on the request's body (its `body` text becomes a counted stream). None when
// there is no progress to report to or no body.
std::shared_ptr<Counted> Count(curlx::Request& req, std::shared_ptr<Progress> progress);

}  // namespace vexa::optimize::upload
