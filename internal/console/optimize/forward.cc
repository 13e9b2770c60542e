// Forwarding one admitted exchange: the address and credential, a request built from scratch,
// and the answer passed back piece by piece with only the headers the page needs.
#include <algorithm>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/timer.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/console/optimize/upstream.h"
#include "internal/curlx/curlx.h"
#include "internal/debuglog/debuglog.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::console::optimize {

std::string WithoutUserinfo(const std::string& address) {
  size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  size_t start = scheme + 3;
  size_t end = address.find_first_of("/?#", start);
  std::string_view authority =
      std::string_view(address).substr(start, end == std::string::npos ? address.npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return address;
  return address.substr(0, start) + address.substr(start + at + 1);
}

std::string RedirectTarget(const std::string& address, const std::string& upstream,
                           const std::string& location) {
  if (location.empty()) return "";
  if (location.find("://") != std::string::npos) return location;
  size_t scheme = address.find("://");
  std::string origin = address;
  if (scheme != std::string::npos) {
    size_t end = address.find('/', scheme + 3);
    origin = address.substr(0, end);
  }
  if (location.rfind("//", 0) == 0) return address.substr(0, scheme + 1) + location;
  if (location.front() == '/') return origin + location;
  size_t slash = upstream.rfind('/');
  return origin + upstream.substr(0, slash + 1) + location;
}

namespace {

constexpr size_t kPiece = 32 << 10;
constexpr std::string_view kPagingHeaders[] = {"X-Total-Count", "X-Total-Lines", "X-Next-Offset"};

// Go's short form of a duration, as far as the relay's bounds need it: "1m0s", "2s", "300ms".
std::string DurationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return Sprintf("%dms", ms);
  std::string out;
  if (ms >= 60000) out += Sprintf("%dm", ms / 60000);
  auto rest = ms % 60000;
  out += Sprintf("%d", rest / 1000);
  if (rest % 1000) {
    std::string frac = Sprintf("%03d", rest % 1000);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "s";
}

bool CountsAsDone(const Result<void>& r) { return r.ok() || Is(r.error(), httpx::kErrNotSupported); }

// A bound on how long nothing may move: fires once unless progress restarts it first.
class StallBound {
 public:
  StallBound(std::chrono::milliseconds bound, std::function<void()> fired)
      : bound_(bound), timer_(std::move(fired)) {
    timer_.Reset(bound_);
  }
  void Moved() {
    std::lock_guard lock(mu_);
    if (!stopped_) timer_.Reset(bound_);
  }
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    timer_.Stop();
  }

 private:
  std::chrono::milliseconds bound_;
  std::mutex mu_;
  OneShotTimer timer_;
  bool stopped_ = false;
};

// An upload's body read through the stall bound: every piece that arrives is progress.
class Watched : public httpx::Body {
 public:
  Watched(std::shared_ptr<httpx::Body> from, StallBound* bound) : from_(std::move(from)), bound_(bound) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = from_->Read(buf, n);
    if (got.ok() && *got > 0) bound_->Moved();
    return got;
  }

 private:
  std::shared_ptr<httpx::Body> from_;
  StallBound* bound_;
};

}  // namespace

void OptimizeAPI::Forward(httpx::ResponseWriter& w, httpx::Request& r, std::string_view surface,
                          Exchange ex) const {
  auto resolved = Resolve(surface);
  if (!resolved.ok()) {
    return jsonhttp::Error(w, 503, Sprintf("no %s service to read: %v", surface, resolved.error()));
  }
  std::string address = resolved->address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  // The clear-text check comes before any token is fetched.
  if (optimizeenv::InTheClear(address)) {
    return jsonhttp::Fail(
        w, optimizeenv::RefuseInTheClear(Sprintf("the %s service", surface), address));
  }
  const std::string shown = optimizeenv::Redacted(address);

  auto [ctx30, cancel30] = WithTimeout(Context::Background(), relay_timeout_);
  auto token = Bearer(ctx30, address, resolved->source);
  if (!token.ok()) {
    cancel30();
    if (ctx30.Done()) return jsonhttp::Error(w, 504, "signing in didn't finish in time");
    debuglog::DebugLog("Optimize relay: no session for %s: %v", shown, token.error());
    return jsonhttp::Error(w, 401, Error(kErrNotSignedIn).message());
  }

  const bool file = ex.kind == ReadKind::kFile;
  const bool streams = ex.kind == ReadKind::kEvents || ex.kind == ReadKind::kJSONOrEvents;
  const bool stall = file || ex.upload;
  std::string accept = "application/json";
  if (ex.kind == ReadKind::kEvents) accept = "text/event-stream";
  if (ex.kind == ReadKind::kJSONOrEvents) accept = "application/json, text/event-stream";
  if (file) accept = "*/*";

  // Streams and long transfers are not bound by the relay time-out; a stall bound stops a
  // transfer that no longer moves instead.
  Context ctx = ctx30;
  auto [own, cancelOwn] = WithCancelCause(Context::Background());
  if (streams || stall) ctx = own;
  std::unique_ptr<StallBound> bound;
  if (stall) {
    bool upload = ex.upload;
    auto cancel = cancelOwn;
    bound = std::make_unique<StallBound>(stall_timeout_, [cancel, upload, &w] {
      cancel(Error(kErrStalled));
      if (!upload) return;
      auto stopped = w.SetReadDeadline(std::chrono::steady_clock::now());
      if (!CountsAsDone(stopped)) {
        debuglog::DebugLog("Optimize relay: a stalled upload's page could not be stopped: %v",
                           stopped.error());
      }
    });
  }

  curlx::Request req;
  req.method = r.method;
  req.url = WithoutUserinfo(address) + ex.path;
  if (!ex.query.empty()) req.url += "?" + ex.query;
  req.header.Set("Authorization", "Bearer " + *token);
  if (ex.upload) {
    if (ex.body) req.body_stream = std::make_shared<Watched>(ex.body, bound.get());
    req.body_size = ex.content_length;
    req.header.Set("Content-Type", ex.content_type);
  } else if (ex.bytes) {
    req.body = *ex.bytes;
    req.header.Set("Content-Type", ex.content_type);
  }
  if (ex.create_only) req.header.Set("If-None-Match", "*");
  for (const auto& v : ex.if_match) req.header.Add("If-Match", v);
  req.header.Set("Accept", accept);

  bool head_sent = false;
  int redirect = 0;
  std::string location;
  Result<void> page_failed = Ok();
  req.on_head = [&](const curlx::Response& head) -> Result<void> {
    if (head.status >= 300 && head.status <= 399) {
      redirect = head.status;
      location = head.header.Get("Location");
      return Error(curlx::kErrStopReading);
    }
    auto& h = w.header();
    if (std::string ct = head.header.Get("Content-Type"); !ct.empty()) h.Set("Content-Type", ct);
    if (r.method == "GET") {
      std::string exposed;
      for (auto name : kPagingHeaders) {
        if (!head.header.Has(name)) continue;
        h.Set(name, head.header.Get(name));
        exposed += (exposed.empty() ? "" : ", ") + std::string(name);
      }
      if (!exposed.empty()) h.Set("Access-Control-Expose-Headers", exposed);
    }
    if (file) {
      if (std::string cl = head.header.Get("Content-Length"); !cl.empty()) h.Set("Content-Length", cl);
      h.Set("Content-Disposition", "attachment");
    }
    // The answer is served on the console's own origin: it must never run there as a page.
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("Content-Security-Policy", "sandbox");
    w.WriteHeader(head.status);
    head_sent = true;
    if (streams || file) {
      page_failed = w.Flush();
      if (!page_failed.ok()) return page_failed.error();
    }
    return Ok();
  };
  req.on_body = [&](std::string_view chunk) -> Result<void> {
    if (bound) bound->Moved();
    while (!chunk.empty()) {
      std::string_view piece = chunk.substr(0, kPiece);
      chunk.remove_prefix(piece.size());
      if (file) {
        auto set = w.SetWriteDeadline(std::chrono::steady_clock::now() + stall_timeout_);
        if (!CountsAsDone(set)) return page_failed = set.error(), set.error();
      }
      auto wrote = w.Write(piece);
      if (!wrote.ok()) return page_failed = wrote.error(), wrote.error();
      if (streams || file) {
        auto flushed = w.Flush();
        if (!flushed.ok()) return page_failed = flushed.error(), flushed.error();
      }
    }
    return Ok();
  };

  auto answer = curlx::Do(ctx, req);
  if (bound) bound->Stop();
  bool stalled = false;
  if (auto cause = Cause(own)) stalled = Is(*cause, kErrStalled);
  cancelOwn(std::nullopt);
  cancel30();
  if (file && head_sent) {
    auto cleared = w.SetWriteDeadline({});
    if (!CountsAsDone(cleared) && answer.ok()) answer = cleared.error();
  }

  if (redirect) {
    std::string msg = Sprintf("the %s service at %s redirected", surface, shown);
    if (std::string to = RedirectTarget(address, ex.path, location); !to.empty()) {
      msg += " to " + optimizeenv::Redacted(to);
    }
    return jsonhttp::Error(w, 502, msg);
  }
  if (!head_sent) {
    if (answer.ok()) return;  // an answer without a head cannot happen; nothing to pass on
    if (stalled) {
      return jsonhttp::Error(w, 504,
                             Sprintf("nothing moved between the page and the %s service for %s",
                                     surface, DurationText(stall_timeout_)));
    }
    return jsonhttp::Error(w, 502, Sprintf("the %s service at %s did not answer: %v", surface,
                                           shown, answer.error()));
  }
  if (answer.ok()) return;
  if (streams) {
    debuglog::DebugLog("Optimize relay: stream from %s ended: %v", shown, answer.error());
    return;
  }
  debuglog::DebugLog("Optimize relay: answer cut short: %v", answer.error());
  (void)w.Abort();
}

}  // namespace vexa::console::optimize
