// A plain gRPC connection to a loopback fake server, so that tests can drive the typed clients
// over real gRPC framing and metadata before the product's transports are wired in.
#pragma once

#include <memory>
#include <string>

#include "api/conn.h"

namespace vexa::api::testing {

// An insecure connection to `address` ("127.0.0.1:port"). Header options become metadata and the
// context's deadline becomes the call's deadline.
std::shared_ptr<Conn> DialLoopback(const std::string& address);

}  // namespace vexa::api::testing
