// The typed clients' call steps over a connection, and the call status carried by errors.
#include "api/conn.h"
#include "api/schemas.h"

#include <google/protobuf/message_lite.h>

#include <array>

#include "api/metadata.h"

namespace vexa::api {

CallOption CallOption::Header(std::string_view key, std::string_view value) {
  CallOption o;
  o.kind = Kind::kHeader;
  o.key = MetadataKey(key);
  o.value = MetadataValue(value);
  return o;
}

std::string_view CodeName(Code code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",
      "Canceled",
      "Unknown",
      "InvalidArgument",
      "DeadlineExceeded",
      "NotFound",
      "AlreadyExists",
      "PermissionDenied",
      "ResourceExhausted",
      "FailedPrecondition",
      "Aborted",
      "OutOfRange",
      "Unimplemented",
      "Internal",
      "Unavailable",
      "DataLoss",
      "Unauthenticated",
  };
  auto i = static_cast<size_t>(code);
  return i < kNames.size() ? kNames[i] : std::string_view("Unknown");
}

Error StatusError(Code code, std::string_view message) {
  std::string text = "rpc error: code = ";
  text += CodeName(code);
  text += " desc = ";
  text += message;
  return Error(std::move(text))
      .WithDetail(std::make_shared<RpcStatus>(code, std::string(message)));
}

Code CodeOf(const Error& err) {
  if (const auto* st = As<RpcStatus>(err)) return st->code;
  if (Is(err, kErrCanceled)) return Code::kCanceled;
  if (Is(err, kErrDeadlineExceeded)) return Code::kDeadlineExceeded;
  return Code::kUnknown;
}

namespace {
CallOptions conn_WithStaticMethod(CallOptions opts) {
  opts.insert(opts.begin(), CallOption::StaticMethod());
  return opts;
}
}  // namespace

Result<void> InvokeTyped(Conn& conn, const Context& ctx, std::string_view method,
                         const google::protobuf::MessageLite& request,
                         google::protobuf::MessageLite* response, CallOptions opts) {
  // The schema files are registered (and checked) before the first call, not at start.
  VEXA_CHECK(RegisterSchemas());
  std::string encoded;
  if (!request.SerializeToString(&encoded)) {
    return StatusError(Code::kInternal, "grpc: error while marshaling: failed to encode " +
                                            request.GetTypeName());
  }
  VEXA_TRY(std::string answer,
           conn.Invoke(ctx, method, encoded, conn_WithStaticMethod(std::move(opts))));
  if (!response->ParseFromString(answer)) {
    return StatusError(Code::kInternal, "grpc: failed to unmarshal the received message: " +
                                            response->GetTypeName());
  }
  return Ok();
}

Result<std::unique_ptr<ClientStream>> OpenServerStream(Conn& conn, const Context& ctx,
                                                       const StreamDesc& desc,
                                                       std::string_view method,
                                                       const google::protobuf::MessageLite& request,
                                                       CallOptions opts) {
  VEXA_CHECK(RegisterSchemas());
  VEXA_TRY(auto stream, conn.NewStream(ctx, desc, method, conn_WithStaticMethod(std::move(opts))));
  std::string encoded;
  if (!request.SerializeToString(&encoded)) {
    return StatusError(Code::kInternal, "grpc: error while marshaling: failed to encode " +
                                            request.GetTypeName());
  }
  VEXA_CHECK(stream->SendMsg(encoded));
  VEXA_CHECK(stream->CloseSend());
  return stream;
}

Result<void> RecvTyped(ClientStream& stream, google::protobuf::MessageLite* out) {
  VEXA_TRY(std::string msg, stream.RecvMsg());
  if (!out->ParseFromString(msg)) {
    return StatusError(Code::kInternal, "grpc: failed to unmarshal the received message: " +
                                            out->GetTypeName());
  }
  return Ok();
}

}  // namespace vexa::api
