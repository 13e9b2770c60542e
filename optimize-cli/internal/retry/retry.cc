// Failure classes, the waiter and its notes.
#include "optimize-cli/internal/retry/retry.h"

#include <cerrno>
#include <cmath>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"
#include "optimize-cli/internal/cause/cause.h"

namespace vexa::optimize::retry {

namespace {

using std::chrono::seconds;

bool Cancelled(const Error& err) { return Is(err, kErrCanceled); }

bool TimedOut(const Error& err) {
  return !Cancelled(err) && (Is(err, curlx::kErrTimeout) || Is(err, kErrDeadlineExceeded));
}
bool CertificateRefused(const Error& err) { return Is(err, curlx::kErrCertificate); }
bool ConnectionRefused(const Error& err) {
  return Is(err, curlx::kErrConnect) && !Is(err, curlx::kErrResolve) &&
         ErrnoOf(err) == ECONNREFUSED;
}
bool ConnectionReset(const Error& err) {
  return Is(err, curlx::kErrConnectionReset) || ErrnoOf(err) == ECONNRESET;
}
// libcurl marks no resolution failure as passing, like a "no such host" answer.
bool DNSFailure(const Error& err) { return Is(err, curlx::kErrResolve); }
// The HTTP/2 codes that may pass: NO_ERROR, INTERNAL_ERROR, REFUSED_STREAM, CANCEL and
// ENHANCE_YOUR_CALM.
bool StreamReset(const Error& err) {
  if (!Is(err, curlx::kErrHTTP2Stream)) return false;
  const auto* d = As<curlx::HTTP2StreamDetail>(err);
  if (d == nullptr) return false;
  return d->code == 0 || d->code == 2 || d->code == 7 || d->code == 8 || d->code == 11;
}
bool ConnectionLost(const Error& err) { return Is(err, curlx::kErrHTTP2Lost); }

bool Dropped(const Error& err) {
  if (Cancelled(err) || CertificateRefused(err)) return false;
  return TimedOut(err) || ConnectionReset(err) || Is(err, curlx::kErrUnexpectedEOF) ||
         StreamReset(err) || ConnectionLost(err);
}

// A failure of a connection at the operating system's level (an HTTP/2 stream ended with a
// code is not one: the connection itself held).
bool NetworkFailure(const Error& err) {
  return (Is(err, curlx::kErrConnect) || ErrnoOf(err) != 0) && !Is(err, curlx::kErrHTTP2Stream);
}

bool Unanswered(const Error& err) {
  if (DNSFailure(err)) return false;
  if (CertificateRefused(err)) return false;
  if (Dropped(err) || ConnectionRefused(err)) return true;
  if (Is(err, curlx::kErrTLS)) return false;  // the handshake was broken off: an alert
  return NetworkFailure(err);
}

// To the second, rounded.
std::string Seconds(Clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  return FormatDuration(seconds(static_cast<int64_t>(std::llround(s))));
}

}  // namespace

Policy Default() {
  return Policy{seconds(1), seconds(30), seconds(180), seconds(30)};
}

std::optional<int> Status(const Error& err) {
  if (auto s = err.status(); s && s->code != 0) return s->code;
  return std::nullopt;
}

bool Transient(const Error& err) {
  if (Cancelled(err)) return false;
  if (auto s = Status(err)) return *s == 429 || *s == 502 || *s == 503 || *s == 504;
  return Unanswered(err);
}

bool Unsent(const Error& err) {
  if (Cancelled(err)) return false;
  if (auto s = Status(err)) return *s == 429 || *s == 503;
  if (DNSFailure(err)) return false;
  return ConnectionRefused(err);
}

std::string Brief(const Error& err) {
  if (auto s = Status(err)) return Sprintf("%d %s", *s, httpx::StatusText(*s));
  for (std::optional<Error> e = err; e; e = e->cause()) {
    const std::string c = curlx::Cause(*e);
    if (c != e->message()) return c;
  }
  return err.message();
}

Waiter::Waiter(Policy p, std::string service, bool (*retryable)(const Error&))
    : service_(std::move(service)), retryable_(retryable) {
  const bool zero = p.First == Clock::duration::zero() && p.Max == Clock::duration::zero() &&
                    p.Bound == Clock::duration::zero() && p.Remind == Clock::duration::zero();
  policy_ = zero ? Default() : p;
}

Waiter New(Policy policy, std::string service) {
  return Waiter(policy, std::move(service), &Transient);
}

Waiter NewAction(Policy policy, std::string service) {
  return Waiter(policy, std::move(service), &Unsent);
}

Result<void> Waiter::Retry(const Context& ctx, const Error& err) {
  if (auto e = ctx.Err()) return *e;
  if (!retryable_(err)) return err;
  const Clock::time_point t = now();
  const std::string service = cause::ServiceNamed(service_);
  if (since_) {
    const Clock::duration elapsed = t - *since_;
    if (elapsed >= policy_.Bound) {
      Error gave_up = Error::Make(
          Sprintf("the wait stopped after requests to %s failed for %s; the work carries on. "
                  "Last error: %v",
                  service, Seconds(elapsed), err.message()),
          &err, &kErrUnanswered);
      return gave_up;
    }
    if (policy_.Remind > Clock::duration::zero() && t - reminded_ >= policy_.Remind) {
      reminded_ = t;
      Notify(Sprintf(
          "Requests to %s have failed for %s, the last with %s; still retrying for up to %s more.",
          service, Seconds(elapsed), Brief(err), Seconds(policy_.Bound - elapsed)));
    }
  } else {
    since_ = t;
    reminded_ = t;
    delay_ = policy_.First;
    Notify(Sprintf("A request to %s failed (%s); retrying for up to %s.", service, Brief(err),
                   FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(policy_.Bound))));
  }
  const Clock::duration left = policy_.Bound - (t - *since_);
  if (sleep(ctx, std::min(delay_, left))) {
    if (auto e = ctx.Err()) return *e;
  }
  delay_ = std::min(delay_ * 2, policy_.Max);
  return Ok();
}

void Waiter::Answered(const Context&) {
  if (!since_) return;
  Notify(Sprintf("Reached %s again after %s of failed requests.", cause::ServiceNamed(service_),
                 Seconds(now() - *since_)));
  since_.reset();
}

Result<void> Waiter::Do(const Context& ctx, const std::function<Result<void>()>& op) {
  for (;;) {
    auto r = op();
    if (r.ok()) {
      Answered(ctx);
      return Ok();
    }
    VEXA_CHECK(Retry(ctx, r.error()));
  }
}

}  // namespace vexa::optimize::retry
