// Plain-text channels to gRPC servers on this machine (the registry clients reach a running
// console through them). Part of the gRPC layer.
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/security/credentials.h>

#include "api/conn.h"
#include "internal/base/format.h"
#include "internal/grpclayer/impl.h"

namespace vexa::grpclayer {

namespace local_channel_impl {

Error StatusError(const grpc::Status& st) {
  int code = static_cast<int>(st.error_code());
  std::string name = code >= 0 && code <= 16 ? std::string(api::CodeName(static_cast<api::Code>(code)))
                                             : "Code(" + std::to_string(code) + ")";
  return Errorf("rpc error: code = %s desc = %s", name, st.error_message()).WithStatus(0, name);
}

class Channel final : public LocalChannel {
 public:
  explicit Channel(std::shared_ptr<grpc::Channel> ch) : ch_(std::move(ch)) {}

  Result<std::string> Call(const std::string& method, std::string_view request,
                           std::chrono::milliseconds timeout) override {
    grpc::ClientContext ctx;
    if (timeout.count() > 0) ctx.set_deadline(std::chrono::system_clock::now() + timeout);
    grpc::ByteBuffer out;
    grpc::internal::RpcMethod rpc(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
    grpc::Status st = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
        ch_.get(), rpc, &ctx, ToBuffer(request), &out);
    if (!st.ok()) return StatusError(st);
    return FromBuffer(out);
  }

 private:
  std::shared_ptr<grpc::Channel> ch_;
};

}  // namespace local_channel_impl

std::unique_ptr<LocalChannel> NewLocalChannel(const std::string& address) {
  return std::make_unique<local_channel_impl::Channel>(
      grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
}

}  // namespace vexa::grpclayer
