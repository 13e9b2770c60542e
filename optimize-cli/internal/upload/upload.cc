// The upload watchdog and the byte tally.
#include "optimize-cli/internal/upload/upload.h"

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/timer.h"

namespace vexa::optimize::upload {

namespace {

// The state of one watched exchange: sending (the idle limit runs) until the whole body went
// out or the answer began, then answering (the answer limit runs).
class Watchdog {
 public:
  Watchdog(const Limits& limits, CancelCauseFunc cancel)
      : idle_(limits.Idle), response_(limits.Response), cancel_(std::move(cancel)),
        timer_([this] { Expire(); }) {
    std::lock_guard lk(mu_);
    timer_.Reset(idle_);
  }

  void Progressed() {
    std::lock_guard lk(mu_);
    if (!done_) timer_.Reset(idle_);
  }
  void Sent() {
    std::lock_guard lk(mu_);
    if (done_) return;
    done_ = true;
    timer_.Reset(response_);
  }
  void Answering() {
    std::lock_guard lk(mu_);
    done_ = true;
    timer_.Reset(response_);
  }
  void Stop() {
    std::lock_guard lk(mu_);
    timer_.Stop();
  }

 private:
  void Expire() {
    Error cause(ErrStalled);
    {
      std::lock_guard lk(mu_);
      if (done_) cause = Error(ErrNoAnswer);
    }
    cancel_(cause);
  }

  const std::chrono::milliseconds idle_, response_;
  CancelCauseFunc cancel_;
  std::mutex mu_;
  bool done_ = false;
  OneShotTimer timer_;  // last: stopped and waited for before the rest goes
};

class WatchedBody : public httpx::Body {
 public:
  WatchedBody(std::shared_ptr<httpx::Body> body, Watchdog* watch, int64_t remaining)
      : body_(std::move(body)), watch_(watch), remaining_(remaining) {}

  Result<size_t> Read(char* buf, size_t n) override {
    auto r = body_->Read(buf, n);
    if (!r.ok()) return r;
    const size_t got = *r;
    if (got > 0) watch_->Progressed();
    const int64_t before = remaining_;
    remaining_ -= static_cast<int64_t>(got);
    if (got == 0 || (before > 0 && remaining_ <= 0)) watch_->Sent();
    return got;
  }

 private:
  std::shared_ptr<httpx::Body> body_;
  Watchdog* watch_;
  int64_t remaining_;
};

Error Explained(const Context& ctx, const Limits& limits, Error err) {
  if (std::optional<Error> cause = Cause(ctx)) {
    if (cause->id() == &ErrStalled) {
      return Errorf("%w for %s; set --timeout to wait for a total time instead", *cause,
                    FormatDuration(limits.Idle));
    }
    if (cause->id() == &ErrNoAnswer) {
      return Errorf("%w within %s of the whole body being sent; set --timeout to wait for a total "
                    "time instead",
                    *cause, FormatDuration(limits.Response));
    }
  }
  return err;
}

}  // namespace

class CountedBody : public httpx::Body {
 public:
  CountedBody(std::shared_ptr<httpx::Body> body, std::shared_ptr<Counted> tally)
      : body_(std::move(body)), tally_(std::move(tally)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto r = body_->Read(buf, n);
    if (r.ok() && *r > 0) tally_->add(static_cast<int64_t>(*r));
    return r;
  }

 private:
  std::shared_ptr<httpx::Body> body_;
  std::shared_ptr<Counted> tally_;
};

Result<curlx::Response> Do(const Context& ctx, const Limits& limits, const curlx::Request& req) {
  auto [wctx, cancel] = WithCancelCause(ctx);
  Result<curlx::Response> r = Error("the upload was not sent");
  {
    Watchdog watch(limits, cancel);
    curlx::Request copy = req;
    copy.timeout = std::chrono::milliseconds(0);
    if (!copy.body_stream && !copy.body.empty()) {
      copy.body_size = static_cast<int64_t>(copy.body.size());
      copy.body_stream = std::make_shared<httpx::StringBody>(std::move(copy.body));
      copy.body.clear();
    }
    if (copy.body_stream) {
      copy.body_stream = std::make_shared<WatchedBody>(copy.body_stream, &watch, copy.body_size);
    } else {
      watch.Sent();
    }
    auto on_head = req.on_head;
    copy.on_head = [&watch, on_head](const curlx::Response& head) -> Result<void> {
      watch.Answering();
      return on_head ? on_head(head) : Ok();
    };
    r = limits.HTTP ? limits.HTTP(wctx, copy) : curlx::Do(wctx, copy);
    watch.Stop();
  }
  if (!r.ok()) {
    Error err = Explained(wctx, limits, r.error());
    cancel(std::nullopt);
    return err;
  }
  cancel(std::nullopt);
  return r;
}

bool Stopped(const Error& err) { return Is(err, ErrStalled) || Is(err, ErrNoAnswer); }

void Counted::add(int64_t n) {
  std::lock_guard lk(mu_);
  sent_ += n;
  if (progress_) progress_->Sent(n);
}

void Counted::Undo() {
  std::lock_guard lk(mu_);
  if (sent_ == 0) return;
  if (progress_) progress_->Sent(-sent_);
  sent_ = 0;
}

int64_t Counted::sent() const {
  std::lock_guard lk(mu_);
  return sent_;
}

std::shared_ptr<httpx::Body> Counted::Resend(std::shared_ptr<httpx::Body> fresh) {
  Undo();
  return std::make_shared<CountedBody>(std::move(fresh), shared_from_this());
}

std::shared_ptr<Counted> Count(curlx::Request& req, std::shared_ptr<Progress> progress) {
  if (!progress) return nullptr;
  if (!req.body_stream) {
    if (req.body.empty()) return nullptr;
    req.body_size = static_cast<int64_t>(req.body.size());
    req.body_stream = std::make_shared<httpx::StringBody>(std::move(req.body));
    req.body.clear();
  }
  auto tally = std::make_shared<Counted>(std::move(progress));
  req.body_stream = std::make_shared<CountedBody>(req.body_stream, tally);
  return tally;
}

}  // namespace vexa::optimize::upload
