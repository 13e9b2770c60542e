// The gRPC layer's entries, as its own files define them.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/grpclayer/layer.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace vexa::client::grpchelper {
// A native gRPC connection; nothing is connected until the first call.
Result<std::shared_ptr<api::Conn>> DialNative(const DialOptions& opts);
// The channel such a connection calls over: user agent, retry policy and TLS with the system
// trust store, or plain text. Connects lazily.
std::shared_ptr<grpc::Channel> MakeChannel(const DialOptions& opts);
}  // namespace vexa::client::grpchelper

namespace vexa::grpclayer {
// The console's registration, registry and OTLP services on 127.0.0.1 with a free port.
Result<std::unique_ptr<Server>> StartConsoleServer(std::shared_ptr<console::TraceStorage> traces,
                                                   std::shared_ptr<console::MetricStorage> metrics);
std::unique_ptr<LocalChannel> NewLocalChannel(const std::string& address);
Result<std::unique_ptr<CallRelay>> StartCallRelay(const client::grpchelper::DialOptions& upstream,
                                                  std::function<void(const std::string& method)> onCall);

// Encoded messages in and out of gRPC's byte buffers (the layer's calls are generic).
inline grpc::ByteBuffer ToBuffer(std::string_view bytes) {
  grpc::Slice slice(bytes.data(), bytes.size());
  return grpc::ByteBuffer(&slice, 1);
}

inline std::string FromBuffer(const grpc::ByteBuffer& buf) {
  std::string out;
  std::vector<grpc::Slice> slices;
  (void)buf.Dump(&slices);
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}
}  // namespace vexa::grpclayer
