// Requests to a region's resource API over the HTTP client, and answers read as streams.
#include "internal/client/region/rest.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/curlx/curlx.h"
#include "internal/curlx/retry.h"
#include "internal/httpx/http.h"

namespace vexa::client::region {

namespace {

// An error answer is kept only this far: it is a Status object, never a payload.
constexpr size_t kMaxErrorBody = 64 * 1024;
// A stream holds at most this much that its reader has not taken yet; the transfer waits.
constexpr size_t kMaxBuffered = 1 << 20;

curlx::Request BuildRequest(const Settings& s, const std::string& base, const RestRequest& r) {
  curlx::Request out;
  out.method = r.method;
  out.url = base + r.path;
  if (!r.query.empty()) out.url += "?" + url::EncodeQuery(r.query);
  out.header.Set("User-Agent", s.user_agent);
  out.header.Set("Accept", "application/json");
  if (!s.bearer_token.empty()) out.header.Set("Authorization", "Bearer " + s.bearer_token);
  out.header.Add("Cli-Command-Args", s.command_args);
  out.header.Add("Cli-Command-Actual-Args", s.actual_command_args);
  if (!r.body.empty()) {
    out.header.Set("Content-Type", r.content_type);
    out.body = r.body;
  }
  out.ca_pem = s.certificate_authority;
  out.insecure_skip_verify = s.insecure_skip_tls_verify;
  out.timeout = s.timeout;
  return out;
}

// The body of a transfer running on a thread of its own, handed to the reader in pieces.
class HttpStream : public Stream {
 public:
  HttpStream(const Context& parent, curlx::Request req) {
    auto [ctx, cancel] = WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
    req.on_head = [this](const curlx::Response& head) -> Result<void> {
      std::lock_guard lk(mu_);
      status_ = head.status;
      head_seen_ = true;
      cv_.notify_all();
      return Ok();
    };
    req.on_body = [this](std::string_view chunk) -> Result<void> {
      std::unique_lock lk(mu_);
      if (status_ < 200 || status_ > 299) {
        if (error_body_.size() < kMaxErrorBody) error_body_.append(chunk.substr(0, kMaxErrorBody - error_body_.size()));
        return Ok();
      }
      cv_.wait(lk, [this] { return buffered_ < kMaxBuffered || closed_; });
      if (closed_) return curlx::kErrStopReading;
      buffered_ += chunk.size();
      chunks_.emplace_back(chunk);
      cv_.notify_all();
      return Ok();
    };
    thread_ = std::thread([this, r = std::move(req)] {
      auto res = curlx::Do(ctx_, r);
      std::lock_guard lk(mu_);
      if (!res.ok()) {
        error_ = res.error();
      } else if (!head_seen_) {
        status_ = res->status;
        head_seen_ = true;
      }
      done_ = true;
      cv_.notify_all();
    });
  }
  ~HttpStream() override { Close(); }

  // Waits for the status line (or the transfer's end); the status, or the transfer's error.
  Result<int> AwaitHead() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return head_seen_ || done_; });
    if (!head_seen_ && error_) return *error_;
    return status_;
  }
  // For an error answer: waits for the whole (capped) body.
  std::string ErrorBody() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return done_; });
    return error_body_;
  }

  Result<std::string> Read() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return !chunks_.empty() || done_ || closed_; });
    if (closed_) return std::string();
    if (!chunks_.empty()) {
      std::string out = std::move(chunks_.front());
      chunks_.pop_front();
      buffered_ -= out.size();
      cv_.notify_all();
      return out;
    }
    if (error_) return *error_;
    return std::string();
  }

  void Close() override {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      cv_.notify_all();
    }
    if (cancel_) cancel_();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  Context ctx_ = Context::Background();
  std::function<void()> cancel_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool head_seen_ = false;
  bool done_ = false;
  bool closed_ = false;
  int status_ = 0;
  std::optional<Error> error_;
  std::string error_body_;
  std::deque<std::string> chunks_;
  size_t buffered_ = 0;
};

}  // namespace

Error StatusError(int code, std::string_view body) {
  auto detail = std::make_shared<StatusErrorDetail>();
  detail->code = code;
  auto doc = json::Parse(body);
  if (doc.ok() && doc->is_object() && doc->value("kind", "") == "Status") {
    if (auto it = doc->find("reason"); it != doc->end() && it->is_string()) detail->reason = it->get<std::string>();
    if (auto it = doc->find("message"); it != doc->end() && it->is_string()) detail->message = it->get<std::string>();
    if (auto it = doc->find("code"); it != doc->end() && it->is_number_integer()) detail->code = it->get<int>();
  }
  if (detail->reason.empty() && code == 404) detail->reason = "NotFound";
  if (detail->message.empty()) {
    std::string_view reason = httpx::StatusText(code);
    detail->message = Sprintf("the server responded with the status code %d but did not return more information",
                              static_cast<int64_t>(code));
    if (!reason.empty()) detail->message += Sprintf(" (%s)", std::string(reason));
  }
  std::string text = detail->message;
  return Error(std::move(text)).WithStatus(detail->code, detail->reason).WithDetail(std::move(detail));
}

bool IsNotFound(const Error& err) {
  const auto* d = As<StatusErrorDetail>(err);
  return d != nullptr && (d->reason == "NotFound" || (d->reason.empty() && d->code == 404));
}

RestClient::RestClient(Settings s) : settings_(std::move(s)) {
  base_ = settings_.endpoint;
  if (base_.find("://") == std::string::npos) base_ = "https://" + base_;
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

Result<std::string> RestClient::Call(const Context& ctx, const RestRequest& r) const {
  curlx::Request req = BuildRequest(settings_, base_, r);
  std::function<Result<curlx::Response>(int)> once = [&](int) { return curlx::Do(ctx, req); };
  std::function<int(const curlx::Response&)> statusOf = [](const curlx::Response& a) { return a.status; };
  VEXA_TRY(auto resp, curlx::WithRetryOn503(ctx, r.retry ? curlx::RetryMode::kRetryOn503 : curlx::RetryMode::kNone,
                                            once, statusOf));
  if (resp.status < 200 || resp.status > 299) return StatusError(resp.status, resp.body);
  return std::move(resp.body);
}

Result<std::unique_ptr<Stream>> RestClient::Open(const Context& ctx, const RestRequest& r) const {
  curlx::Request req = BuildRequest(settings_, base_, r);
  std::function<Result<std::shared_ptr<HttpStream>>(int)> once =
      [&](int) -> Result<std::shared_ptr<HttpStream>> {
    auto s = std::make_shared<HttpStream>(ctx, req);
    VEXA_CHECK(s->AwaitHead());
    return s;
  };
  std::function<int(const std::shared_ptr<HttpStream>&)> statusOf = [](const std::shared_ptr<HttpStream>& s) {
    auto st = s->AwaitHead();
    return st.ok() ? *st : 0;
  };
  VEXA_TRY(auto stream, curlx::WithRetryOn503(
                            ctx, r.retry ? curlx::RetryMode::kRetryOn503 : curlx::RetryMode::kNone, once, statusOf));
  VEXA_TRY(int status, stream->AwaitHead());
  if (status < 200 || status > 299) {
    std::string body = stream->ErrorBody();
    stream->Close();
    return StatusError(status, body);
  }
  // The shared pointer was only needed by the retry; hand over sole ownership.
  struct Owned : Stream {
    std::shared_ptr<HttpStream> s;
    explicit Owned(std::shared_ptr<HttpStream> p) : s(std::move(p)) {}
    Result<std::string> Read() override { return s->Read(); }
    void Close() override { s->Close(); }
  };
  return std::unique_ptr<Stream>(std::make_unique<Owned>(std::move(stream)));
}

}  // namespace vexa::client::region
