// The native gRPC connection: generic calls over one channel, with the user agent, TLS with
// the system trust store (or plain text), the retry policy and the per-call headers. Part of
// the gRPC layer.
#include <grpc/support/log.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/sync_stream.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "api/metadata.h"
#include "internal/base/format.h"
#include "internal/client/grpchelper/alpn.h"
#include "internal/client/grpchelper/dial.h"
#include "internal/grpclayer/impl.h"

namespace vexa::client::grpchelper {

namespace native_impl {

void QuietLog(gpr_log_func_args*) {}

Error StatusToError(const grpc::Status& st) {
  return api::StatusError(static_cast<api::Code>(st.error_code()), st.error_message());
}

using grpclayer::FromBuffer;
using grpclayer::ToBuffer;

struct Shared {
  // Made on the first call, not when the client is built: creating a channel starts gRPC's
  // threads, which commands that never call the platform (version, help, config) should not
  // pay for.
  std::function<std::shared_ptr<grpc::Channel>()> make;
  std::once_flag once;
  std::shared_ptr<grpc::Channel> channelPtr;
  grpc::Channel* Channel() {
    std::call_once(once, [this] { channelPtr = make(); });
    return channelPtr.get();
  }
  std::string target;
  bool insecure = false;
  std::vector<std::shared_ptr<const PerRPCCredentials>> perRPC;
};

// Fills the call's metadata and deadline, and ties cancellation of `ctx` to the call.
Result<void> Prepare(const Shared& sh, grpc::ClientContext* cc, const Context& ctx,
                     const api::CallOptions& opts, Context::Registration* reg) {
  for (const auto& cred : sh.perRPC) {
    VEXA_TRY(auto md, cred->GetRequestMetadata(ctx, sh.target));
    for (auto& [k, v] : md) cc->AddMetadata(api::MetadataKey(k), api::MetadataValue(v));
  }
  for (const auto& o : opts) {
    if (o.kind == api::CallOption::Kind::kHeader) {
      cc->AddMetadata(api::MetadataKey(o.key), api::MetadataValue(api::DecodeMetadataValue(o.value)));
    }
  }
  if (auto dl = ctx.Deadline()) {
    auto left = *dl - Context::Clock::now();
    cc->set_deadline(std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
  *reg = ctx.OnDone([cc] { cc->TryCancel(); });
  return Ok();
}

// A failed call over TLS that never reached the server may be a peer that refuses HTTP/2;
// then the user gets the cause and the way out instead of gRPC's connection error.
Error Explain(const Shared& sh, const Context& ctx, const grpc::Status& st) {
  if (!sh.insecure && st.error_code() == grpc::StatusCode::UNAVAILABLE) {
    if (auto proto = ProbeALPN(ctx, sh.target)) {
      if (auto err = CheckALPN(sh.target, *proto, stderr)) {
        return api::StatusError(api::Code::kUnavailable, "connection error: desc = \"transport: " +
                                                             err->message() + "\"");
      }
    }
  }
  if (st.error_code() == grpc::StatusCode::CANCELLED && ctx.Done()) {
    if (auto err = ctx.Err(); err && Is(*err, kErrDeadlineExceeded)) {
      return api::StatusError(api::Code::kDeadlineExceeded, "context deadline exceeded");
    }
    return api::StatusError(api::Code::kCanceled, "context canceled");
  }
  return StatusToError(st);
}

class NativeStream : public api::ClientStream {
 public:
  NativeStream(std::shared_ptr<Shared> sh, std::string method, Context ctx)
      : sh_(std::move(sh)), method_(std::move(method)), ctx_(std::move(ctx)) {}
  ~NativeStream() override {
    if (reader_ && !finished_) {
      cc_.TryCancel();
      (void)reader_->Finish();
    }
  }
  Result<void> Init(const api::CallOptions& opts) { return Prepare(*sh_, &cc_, ctx_, opts, &reg_); }
  Result<void> SendMsg(std::string_view encoded) override {
    if (reader_) return Error("sending stream already closed");
    request_ = std::string(encoded);
    return Ok();
  }
  Result<void> CloseSend() override {
    if (reader_) return Error("sending stream already closed");
    grpc::internal::RpcMethod rpc(method_.c_str(), grpc::internal::RpcMethod::SERVER_STREAMING);
    reader_.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
        sh_->Channel(), rpc, &cc_, ToBuffer(request_)));
    return Ok();
  }
  Result<std::string> RecvMsg() override {
    if (err_) return *err_;
    if (!reader_) {
      return Error("grpc-web does not support client streaming, must invoke CloseSend before reading");
    }
    if (finished_) return Error(api::kErrEndOfStream);
    grpc::ByteBuffer buf;
    if (reader_->Read(&buf)) return FromBuffer(buf);
    grpc::Status st = reader_->Finish();
    finished_ = true;
    if (st.ok()) return Error(api::kErrEndOfStream);
    err_ = Explain(*sh_, ctx_, st);
    return *err_;
  }

 private:
  std::shared_ptr<Shared> sh_;
  std::string method_;
  Context ctx_;
  grpc::ClientContext cc_;
  Context::Registration reg_;
  std::string request_;
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader_;
  bool finished_ = false;
  std::optional<Error> err_;
};

class NativeConn : public ClosableConn {
 public:
  explicit NativeConn(std::shared_ptr<Shared> sh) : sh_(std::move(sh)) {}

  Result<std::string> Invoke(const Context& ctx, std::string_view method, std::string_view request,
                             const api::CallOptions& opts) override {
    grpc::ClientContext cc;
    Context::Registration reg;
    VEXA_CHECK(Prepare(*sh_, &cc, ctx, opts, &reg));
    std::string name(method);
    grpc::internal::RpcMethod rpc(name.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
    grpc::ByteBuffer answer;
    grpc::Status st = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
        sh_->Channel(), rpc, &cc, ToBuffer(request), &answer);
    if (!st.ok()) return Explain(*sh_, ctx, st);
    return FromBuffer(answer);
  }

  Result<std::unique_ptr<api::ClientStream>> NewStream(const Context& ctx, const api::StreamDesc&,
                                                       std::string_view method,
                                                       const api::CallOptions& opts) override {
    auto s = std::make_unique<NativeStream>(sh_, std::string(method), ctx);
    VEXA_CHECK(s->Init(opts));
    return std::unique_ptr<api::ClientStream>(std::move(s));
  }

  // The channel itself ends with the last call that still holds it; nothing can fail here.
  Result<void> Close() override { return Ok(); }

 private:
  std::shared_ptr<Shared> sh_;
};

}  // namespace native_impl

std::shared_ptr<grpc::Channel> MakeChannel(const DialOptions& opts) {
  grpc::ChannelArguments args;
  args.SetUserAgentPrefix(opts.userAgent);
  if (opts.retryUnavailable) args.SetServiceConfigJSON(kRetryServiceConfig);
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (opts.insecure) {
    creds = grpc::InsecureChannelCredentials();
  } else {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = LoadTrustRoots();
    creds = grpc::SslCredentials(ssl);
  }
  return grpc::CreateCustomChannel(opts.target, creds, args);
}

Result<std::shared_ptr<api::Conn>> DialNative(const DialOptions& opts) {
  // gRPC's own log lines are for whoever asked for debugging output, not for every user.
  static std::once_flag log_once;
  std::call_once(log_once, [debug = opts.debug] {
    if (!debug) gpr_set_log_function(native_impl::QuietLog);
  });

  auto sh = std::make_shared<native_impl::Shared>();
  // Credentials, with the trust roots read from disk, are made with the channel on the first
  // call.
  sh->make = [opts] { return MakeChannel(opts); };
  sh->target = opts.target;
  sh->insecure = opts.insecure;
  sh->perRPC = opts.perRPC;
  return std::shared_ptr<api::Conn>(std::make_shared<native_impl::NativeConn>(std::move(sh)));
}

}  // namespace vexa::client::grpchelper
