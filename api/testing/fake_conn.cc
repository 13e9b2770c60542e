// An in-process connection for tests.
#include "api/testing/fake_conn.h"

namespace vexa::api::testing {

class FakeConn::Stream : public ClientStream {
 public:
  Stream(FakeConn* conn, std::shared_ptr<Call> call, StreamScript script)
      : conn_(conn), call_(std::move(call)), script_(std::move(script)) {}

  Result<void> SendMsg(std::string_view encoded) override {
    if (script_.send_error) return *script_.send_error;
    std::lock_guard<std::mutex> lock(conn_->mu_);
    call_->requests.emplace_back(encoded);
    return Ok();
  }
  Result<void> CloseSend() override {
    if (script_.close_error) return *script_.close_error;
    std::lock_guard<std::mutex> lock(conn_->mu_);
    call_->send_closed = true;
    return Ok();
  }
  Result<std::string> RecvMsg() override {
    if (next_ < script_.messages.size()) return script_.messages[next_++];
    if (script_.end) return *script_.end;
    return Error(kErrEndOfStream);
  }

 private:
  FakeConn* conn_;
  std::shared_ptr<Call> call_;
  StreamScript script_;
  size_t next_ = 0;
};

void FakeConn::OnUnary(const std::string& method, UnaryHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  unary_[method] = std::move(handler);
}

void FakeConn::OnStream(const std::string& method, StreamScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  streams_[method] = std::move(script);
}

std::vector<FakeConn::Call> FakeConn::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_) out.push_back(*c);
  return out;
}

Result<std::string> FakeConn::Invoke(const Context&, std::string_view method,
                                     std::string_view request, const CallOptions& opts) {
  UnaryHandler handler;
  auto call = std::make_shared<Call>();
  call->method = std::string(method);
  call->requests.emplace_back(request);
  call->opts = opts;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    auto it = unary_.find(method);
    if (it != unary_.end()) handler = it->second;
  }
  if (!handler) return StatusError(Code::kUnimplemented, "unknown method " + std::string(method));
  return handler(*call);
}

Result<std::unique_ptr<ClientStream>> FakeConn::NewStream(const Context&, const StreamDesc& desc,
                                                          std::string_view method,
                                                          const CallOptions& opts) {
  auto call = std::make_shared<Call>();
  call->method = std::string(method);
  call->opts = opts;
  call->desc = desc;
  StreamScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    auto it = streams_.find(method);
    if (it == streams_.end()) {
      return StatusError(Code::kUnimplemented, "unknown method " + std::string(method));
    }
    script = it->second;
  }
  if (script.open_error) return *script.open_error;
  return std::unique_ptr<ClientStream>(std::make_unique<Stream>(this, call, std::move(script)));
}

}  // namespace vexa::api::testing
