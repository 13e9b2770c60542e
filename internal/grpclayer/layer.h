// The program's gRPC layer: the native client connection, the console's gRPC server and plain
// channels to local gRPC servers. Everything that needs gRPC goes through here. gRPC's
// libraries run hundreds of static initialisers, which would cost every start of the program,
// `--help` and `--version` included; the optimised program is linked so that they run when the
// layer is first asked for instead (cmake/DeferredInit.ld).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::api {
class Conn;
}  // namespace vexa::api
namespace vexa::client::grpchelper {
struct DialOptions;
}  // namespace vexa::client::grpchelper
namespace vexa::console {
class TraceStorage;
class MetricStorage;
}  // namespace vexa::console

namespace vexa::grpclayer {

// A gRPC server on 127.0.0.1 that serves the console's services.
class Server {
 public:
  virtual ~Server() = default;
  virtual int Port() const = 0;
  // Serves an accepted, non-blocking connection; takes ownership of `fd`.
  virtual void AddConnection(int fd) = 0;
  // Stops serving and waits for the calls in flight; a second call does nothing.
  virtual void Shutdown() = 0;
};

// A plain-text channel to a gRPC server on this machine.
class LocalChannel {
 public:
  virtual ~LocalChannel() = default;
  // One unary call with an encoded request; a zero timeout means no deadline. A failed call's
  // error reads "rpc error: code = <Name> desc = <message>".
  virtual Result<std::string> Call(const std::string& method, std::string_view request,
                                   std::chrono::milliseconds timeout) = 0;
};

// Relays every gRPC call that arrives on a handed-over connection to one upstream server,
// message by message in both directions: the caller's metadata goes up (without the transport's
// own fields and "grpc-*" names) beside the upstream's per-call headers, and the upstream's
// header metadata, messages, status and trailer metadata come back as they are.
class CallRelay {
 public:
  virtual ~CallRelay() = default;
  // Serves an accepted connection that speaks HTTP/2 with prior knowledge; takes ownership of
  // `fd`.
  virtual void AddConnection(int fd) = 0;
  // Ends the calls in flight and stops serving; a second call does nothing.
  virtual void Shutdown() = 0;
};

// What the layer provides.
struct Entries {
  Result<std::shared_ptr<api::Conn>> (*dialNative)(const client::grpchelper::DialOptions&) = nullptr;
  Result<std::unique_ptr<Server>> (*startConsoleServer)(std::shared_ptr<console::TraceStorage>,
                                                        std::shared_ptr<console::MetricStorage>) =
      nullptr;
  std::unique_ptr<LocalChannel> (*localChannel)(const std::string& address) = nullptr;
  // A relay to the server `upstream` dials; `onCall` hears each call's full method name as it
  // starts, from the relay's threads.
  Result<std::unique_ptr<CallRelay>> (*startCallRelay)(const client::grpchelper::DialOptions& upstream,
                                                       std::function<void(const std::string& method)> onCall) =
      nullptr;
};

// The layer, with gRPC's deferred initialisers run on the first call. Thread-safe.
const Entries& Layer();

}  // namespace vexa::grpclayer
