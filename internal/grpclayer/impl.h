// The gRPC layer's entries, as its own files define them.
#pragma once

#include <memory>
#include <string>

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
}  // namespace vexa::grpclayer
