// The gRPC layer's entries, as its own files define them.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/grpclayer/layer.h"

namespace vexa::client::grpchelper {
// A native gRPC connection; nothing is connected until the first call.
Result<std::shared_ptr<api::Conn>> DialNative(const DialOptions& opts);
}  // namespace vexa::client::grpchelper

namespace vexa::grpclayer {
// The console's registration, registry and OTLP services on 127.0.0.1 with a free port.
Result<std::unique_ptr<Server>> StartConsoleServer(std::shared_ptr<console::TraceStorage> traces,
                                                   std::shared_ptr<console::MetricStorage> metrics);
std::unique_ptr<LocalChannel> NewLocalChannel(const std::string& address);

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
