// The connection every control-plane and data-management client calls through: unary calls and
// server streams over encoded messages, so that the typed clients work the same over direct gRPC
// and over gRPC-Web.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace vexa::api {

// One option of a call. The typed clients put a static-method option first, then the caller's.
struct CallOption {
  enum class Kind {
    // The method name is fixed at build time, so a transport's telemetry may key on it.
    kStaticMethod,
    // One outgoing metadata entry (key lower-cased, value safe for gRPC; see metadata.h).
    kHeader,
  };
  Kind kind = Kind::kStaticMethod;
  std::string key;
  std::string value;

  static CallOption StaticMethod() { return CallOption{}; }
  // Builds the entry through the metadata helper, so a caller can never hand gRPC a key in upper
  // case or a value it would abort on.
  static CallOption Header(std::string_view key, std::string_view value);

  friend bool operator==(const CallOption&, const CallOption&) = default;
};
using CallOptions = std::vector<CallOption>;

// What a stream call needs to know about its RPC.
struct StreamDesc {
  const char* stream_name = "";
  int index = 0;  // streams of a service are numbered from 0 in declaration order
  bool server_streams = true;
  bool client_streams = false;
};

// The status codes of a failed call, with gRPC's numbering.
enum class Code : int {
  kOk = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};
// The code's name as gRPC writes it ("Unauthenticated", "NotFound"...).
std::string_view CodeName(Code code);

// The status of a failed call, attached to its error.
struct RpcStatus : ErrorDetail {
  Code code = Code::kUnknown;
  std::string message;
  RpcStatus(Code c, std::string m) : code(c), message(std::move(m)) {}
};
// An error carrying a call status; its text is "rpc error: code = <Name> desc = <message>".
Error StatusError(Code code, std::string_view message);
// The status code of `err`: its call status when it carries one; otherwise a cancelled or
// expired context reads as kCanceled or kDeadlineExceeded and anything else as kUnknown.
Code CodeOf(const Error& err);

// A stream reports its normal end with this error.
inline constexpr ErrorId kErrEndOfStream{"EOF"};

// One open stream of a call.
class ClientStream {
 public:
  virtual ~ClientStream() = default;
  virtual Result<void> SendMsg(std::string_view encoded) = 0;
  virtual Result<void> CloseSend() = 0;
  // The next message, or kErrEndOfStream once the server has ended the stream normally, or the
  // call's error.
  virtual Result<std::string> RecvMsg() = 0;
};

// A connection: both real transports and the in-process fakes of the tests implement it.
class Conn {
 public:
  virtual ~Conn() = default;
  // One request, one response; `method` is the full method name ("/pkg.Service/Method").
  virtual Result<std::string> Invoke(const Context& ctx, std::string_view method,
                                     std::string_view request, const CallOptions& opts) = 0;
  virtual Result<std::unique_ptr<ClientStream>> NewStream(const Context& ctx,
                                                          const StreamDesc& desc,
                                                          std::string_view method,
                                                          const CallOptions& opts) = 0;
};

// The typed clients' unary step: the static-method option ahead of the caller's options, then
// the call, then the answer decoded into `response`. The error of the call is passed unchanged.
Result<void> InvokeTyped(Conn& conn, const Context& ctx, std::string_view method,
                         const google::protobuf::MessageLite& request,
                         google::protobuf::MessageLite* response, CallOptions opts);

// The typed clients' stream step: open, send the one request, close the sending side; an error
// at any step is returned and no stream.
Result<std::unique_ptr<ClientStream>> OpenServerStream(Conn& conn, const Context& ctx,
                                                       const StreamDesc& desc,
                                                       std::string_view method,
                                                       const google::protobuf::MessageLite& request,
                                                       CallOptions opts);

// Decodes the next message of `stream` into `out`.
Result<void> RecvTyped(ClientStream& stream, google::protobuf::MessageLite* out);

// The reader a server-stream call returns: one message per Recv, kErrEndOfStream at the end.
template <typename T>
class StreamReader {
 public:
  explicit StreamReader(std::unique_ptr<ClientStream> stream) : stream_(std::move(stream)) {}
  Result<T> Recv() {
    T msg;
    VEXA_CHECK(RecvTyped(*stream_, &msg));
    return msg;
  }

 private:
  std::unique_ptr<ClientStream> stream_;
};

}  // namespace vexa::api
