// Opening a connection: gRPC-Web here, native gRPC through the gRPC layer, which is started
// only when the first call is made.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "internal/client/grpchelper/dial.h"
#include "internal/client/grpchelper/grpcweb.h"
#include "internal/grpclayer/layer.h"

namespace vexa::client::grpchelper {

const char* const kRetryServiceConfig = R"({
  "methodConfig": [{
    "name": [{}],
    "retryPolicy": {
      "maxAttempts": 3,
      "initialBackoff": "0.1s",
      "maxBackoff": "1s",
      "backoffMultiplier": 2,
      "retryableStatusCodes": ["UNAVAILABLE"]
    }
  }]
})";

std::string LoadTrustRoots() {
  const char* env = std::getenv("SSL_CERT_FILE");
  std::string path = env != nullptr && *env != '\0' ? env : "/etc/ssl/certs/ca-certificates.crt";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace dial_impl {

// The native connection as the program holds it: a command that builds a client but never
// calls the platform (`version` without credentials, say) never starts the gRPC layer.
class LazyNativeConn : public ClosableConn {
 public:
  explicit LazyNativeConn(DialOptions opts) : opts_(std::move(opts)) {}

  Result<std::string> Invoke(const Context& ctx, std::string_view method, std::string_view request,
                             const api::CallOptions& opts) override {
    VEXA_TRY(api::Conn * c, Get());
    return c->Invoke(ctx, method, request, opts);
  }

  Result<std::unique_ptr<api::ClientStream>> NewStream(const Context& ctx,
                                                       const api::StreamDesc& desc,
                                                       std::string_view method,
                                                       const api::CallOptions& opts) override {
    VEXA_TRY(api::Conn * c, Get());
    return c->NewStream(ctx, desc, method, opts);
  }

  // The channel ends with the last call that still holds it; nothing can fail here.
  Result<void> Close() override { return Ok(); }

 private:
  Result<api::Conn*> Get() {
    std::call_once(once_, [this] { conn_ = grpclayer::Layer().dialNative(opts_); });
    if (!conn_->ok()) return conn_->error();
    return conn_->value().get();
  }

  DialOptions opts_;
  std::once_flag once_;
  std::optional<Result<std::shared_ptr<api::Conn>>> conn_;
};

}  // namespace dial_impl

Result<std::shared_ptr<api::Conn>> Dial(const DialOptions& opts) {
  if (opts.useGrpcWeb) return NewGrpcWebConn(opts);
  return std::shared_ptr<api::Conn>(std::make_shared<dial_impl::LazyNativeConn>(opts));
}

}  // namespace vexa::client::grpchelper
