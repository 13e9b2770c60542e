// Following a training-service resource through its event stream rather than by polling: one
// connection at a time, each event's record handed to the caller as it arrives, a reconnect
// after a stream that brought events has ended, and the retry rules of reads for failures
// before a connection's first event (no answer, a late answer, a stream that closes empty).
#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/timer.h"
#include "internal/base/urlx.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/trainer/trainer.h"

namespace vexa::optimize::trainer {

namespace follow_detail {

// Why the open timer cancelled a connection; only tested for, never shown.
inline constexpr ErrorId kErrOpening{"opening the event stream took too long"};

// The answer's head did not come in time. It counts as a time-out, which waits ride out.
Error OpenTimedOut(std::chrono::milliseconds after) {
  return Errorf("no response within %s",
                FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(after)))
      .WithId(curlx::kErrTimeout);
}

// A stream that ended before its first event counts as a dropped connection.
const Error& ClosedEmpty() {
  static const Error err =
      Errorf("the event stream closed before its first event: %w", Error(curlx::kErrUnexpectedEOF));
  return err;
}

// What one connection did: whether it handed over an event, whether its stream ended by
// closing or failing while being read, and the error, if any.
struct Outcome {
  bool got = false;
  bool closed = false;
  std::optional<Error> err;
};

using Decode = std::function<Result<void>(std::string_view)>;

Outcome Once(const Client& c, const Context& ctx, const std::string& address, const Decode& decode,
             const std::function<bool()>& fn, retry::Waiter& waiter) {
  Outcome out;
  const std::string shown = optimizeenv::Redacted(address);
  // Ending the request's context when the attempt returns closes its connection.
  auto made = WithCancelCause(ctx);
  const Context rctx = made.first;
  const CancelCauseFunc cancel = made.second;
  struct Closer {
    const CancelCauseFunc& cancel;
    ~Closer() { cancel(std::nullopt); }
  } closer{cancel};

  const client::HTTP http = c.Http.Streaming();
  curlx::Request req = http.NewRequest("GET", address);
  req.header.Set("Accept", "text/event-stream");
  auto token = client::Authorize(c.Auth, req);
  if (!token.ok()) {
    out.err = token.error();
    return out;
  }
  // Started only now, so that obtaining a token does not count against the limit.
  OneShotTimer opening([cancel] { cancel(Error(kErrOpening)); });
  opening.Reset(c.Streams.OpenTimeout);
  // The timer cancelled the attempt while the caller still waits.
  auto open_timed_out = [&] {
    if (ctx.Done()) return false;
    std::optional<Error> why = vexa::Cause(rctx);
    return why && Is(*why, kErrOpening);
  };

  bool late = false;     // the timer fired before the head was taken in
  bool stopped = false;  // the caller's function asked to stop
  std::optional<Error> undecoded;
  curlx::LineReader lines(c.Streams.MaxEventLine, [&](std::string_view line) -> Result<void> {
    // Every "data:" line is a whole event; event names, ids, retry hints and comments are
    // not looked at.
    if (!line.starts_with("data:")) return Ok();
    const std::string data = client::Trimmed(line.substr(5));
    if (data.empty()) return Ok();
    if (auto r = decode(data); !r.ok()) {
      undecoded = Errorf("decoding event from %s: %w", shown, r.error());
      return Error(curlx::kErrStopReading);
    }
    if (!out.got) waiter.Answered(ctx);
    const bool more = fn();
    out.got = true;
    if (!more) {
      stopped = true;
      return Error(curlx::kErrStopReading);
    }
    return Ok();
  });
  // A last piece without a line feed is never handed over: the reader's Finish is not called,
  // as such a piece is taken for an event cut off by the end of the connection.
  StreamedAnswer answer;
  answer.Attach(req, lines, [&]() -> Result<void> {
    opening.Stop();
    if (opening.Fired()) {
      late = true;
      return Error(curlx::kErrStopReading);
    }
    return Ok();
  });

  auto resp = http.Do(rctx, req);
  opening.Stop();
  const auto timed_out = [&] {
    return Errorf("GET %s: %w", shown, OpenTimedOut(c.Streams.OpenTimeout));
  };
  if (answer.Unanswered(resp)) {
    if (open_timed_out()) {
      out.err = timed_out();
    } else {
      out.err = client::TransportFailure(
          "GET", address, resp.ok() ? Error("the event stream sent no answer") : resp.error());
    }
    return out;
  }
  if (answer.status >= 400) {
    // A late error answer is a late answer all the same.
    out.err = open_timed_out() ? timed_out()
                               : PlainAPIError(answer.status, answer.error_body, address,
                                               token.value().Dev, req.header);
    return out;
  }
  if (late) {
    out.err = timed_out();
    return out;
  }
  if (!resp.ok()) {
    const Error& err = resp.error();
    if (Is(err, curlx::kErrLineTooLong)) {
      out.err = Errorf("reading %s: an event is longer than %d bytes: %w", shown,
                       c.Streams.MaxEventLine, err);
      return out;
    }
    out.closed = true;
    out.err = ReadingFailure(address, err);
    return out;
  }
  if (undecoded) {
    out.err = *undecoded;
    return out;
  }
  out.closed = !stopped;
  return out;
}

template <typename T>
Result<void> Typed(Client& c, const Context& ctx, std::string_view kind, std::string_view id,
                   const std::function<bool(T)>& fn) {
  T record{};
  return c.Follow(ctx, "/" + std::string(kind) + "/" + url::PathEscape(id) + "/events", &record,
                  [&] { return fn(record); });
}

}  // namespace follow_detail

namespace fd = follow_detail;

Result<void> Client::FollowEvents(const Context& ctx, std::string_view path,
                                  const std::function<Result<void>(std::string_view)>& decode,
                                  const std::function<bool()>& fn) {
  // Told once: reconnections are part of the same call.
  if (Recorder) Recorder->Record("GET", path);
  const std::string address = URL(path);
  retry::Waiter waiter = retry::New(Retry, std::string(kService));
  waiter.note = Note;
  for (;;) {
    fd::Outcome o = fd::Once(*this, ctx, address, decode, fn, waiter);
    if (!o.closed && !o.err) return Ok();
    if (o.closed && o.got) {
      // A stream that brought events and then ended: start afresh after a pause, unless it
      // failed in a way waiting cannot cure.
      if (o.err && !ctx.Done() && !retry::Transient(*o.err)) return *o.err;
      if (ctx.Sleep(Streams.ReconnectDelay)) return *ctx.Err();
      continue;
    }
    // Failures before a connection's first event are waited out like those of any read; the
    // first event of a later connection ends the run of failures.
    VEXA_CHECK(waiter.Retry(ctx, o.err ? *o.err : fd::ClosedEmpty()));
  }
}

Result<void> Client::FollowRun(const Context& ctx, std::string_view id,
                               const std::function<bool(trainer::Run)>& fn) {
  return fd::Typed(*this, ctx, "runs", id, fn);
}

Result<void> Client::FollowEvaluation(const Context& ctx, std::string_view id,
                                      const std::function<bool(trainer::Evaluation)>& fn) {
  return fd::Typed(*this, ctx, "evaluations", id, fn);
}

Result<void> Client::FollowDistillation(const Context& ctx, std::string_view id,
                                        const std::function<bool(trainer::Distillation)>& fn) {
  return fd::Typed(*this, ctx, "distillations", id, fn);
}

Result<void> Client::FollowCuration(const Context& ctx, std::string_view id,
                                    const std::function<bool(trainer::Curation)>& fn) {
  return fd::Typed(*this, ctx, "curations", id, fn);
}

Result<void> Client::FollowPipeline(const Context& ctx, std::string_view id,
                                    const std::function<bool(trainer::Pipeline)>& fn) {
  return fd::Typed(*this, ctx, "pipelines", id, fn);
}

}  // namespace vexa::optimize::trainer
