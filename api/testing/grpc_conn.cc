// A plain gRPC connection to a loopback fake server (tests only).
#include "api/testing/grpc_conn.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <chrono>

namespace vexa::api::testing {

namespace {

Error grpcconn_StatusToError(const grpc::Status& st) {
  return StatusError(static_cast<Code>(st.error_code()), st.error_message());
}

grpc::ByteBuffer grpcconn_ToBuffer(std::string_view bytes) {
  grpc::Slice slice(bytes.data(), bytes.size());
  return grpc::ByteBuffer(&slice, 1);
}

std::string grpcconn_FromBuffer(const grpc::ByteBuffer& buf) {
  std::string out;
  std::vector<grpc::Slice> slices;
  (void)buf.Dump(&slices);
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

void grpcconn_Prepare(grpc::ClientContext* cc, const Context& ctx, const CallOptions& opts) {
  for (const auto& o : opts) {
    if (o.kind == CallOption::Kind::kHeader) cc->AddMetadata(o.key, o.value);
  }
  if (auto dl = ctx.Deadline()) {
    auto left = *dl - Context::Clock::now();
    cc->set_deadline(std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
}

class LoopbackStream : public ClientStream {
 public:
  LoopbackStream(std::shared_ptr<grpc::Channel> ch, std::string method, const Context& ctx,
                 const CallOptions& opts)
      : channel_(std::move(ch)), method_(std::move(method)) {
    grpcconn_Prepare(&cc_, ctx, opts);
  }
  Result<void> SendMsg(std::string_view encoded) override {
    request_ = std::string(encoded);
    return Ok();
  }
  Result<void> CloseSend() override {
    grpc::internal::RpcMethod rpc(method_.c_str(), grpc::internal::RpcMethod::SERVER_STREAMING);
    reader_.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
        channel_.get(), rpc, &cc_, grpcconn_ToBuffer(request_)));
    return Ok();
  }
  Result<std::string> RecvMsg() override {
    if (!reader_) return StatusError(Code::kInternal, "stream not started");
    grpc::ByteBuffer buf;
    if (reader_->Read(&buf)) return grpcconn_FromBuffer(buf);
    grpc::Status st = reader_->Finish();
    if (st.ok()) return Error(kErrEndOfStream);
    return grpcconn_StatusToError(st);
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::string method_;
  grpc::ClientContext cc_;
  std::string request_;
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader_;
};

class LoopbackConn : public Conn {
 public:
  explicit LoopbackConn(std::shared_ptr<grpc::Channel> ch) : channel_(std::move(ch)) {}

  Result<std::string> Invoke(const Context& ctx, std::string_view method, std::string_view request,
                             const CallOptions& opts) override {
    grpc::ClientContext cc;
    grpcconn_Prepare(&cc, ctx, opts);
    std::string name(method);
    grpc::internal::RpcMethod rpc(name.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
    grpc::ByteBuffer answer;
    grpc::Status st = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
        channel_.get(), rpc, &cc, grpcconn_ToBuffer(request), &answer);
    if (!st.ok()) return grpcconn_StatusToError(st);
    return grpcconn_FromBuffer(answer);
  }

  Result<std::unique_ptr<ClientStream>> NewStream(const Context& ctx, const StreamDesc&,
                                                  std::string_view method,
                                                  const CallOptions& opts) override {
    return std::unique_ptr<ClientStream>(
        std::make_unique<LoopbackStream>(channel_, std::string(method), ctx, opts));
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace

std::shared_ptr<Conn> DialLoopback(const std::string& address) {
  return std::make_shared<LoopbackConn>(
      grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
}

}  // namespace vexa::api::testing
