// The console port is the program's HTTP server (internal/httpx); its names stay reachable
// here for the console's code.
#pragma once

#include "internal/console/http1.h"
#include "internal/httpx/server.h"

namespace vexa::console {

using httpx::GrpcConnHook;
using httpx::IsHttp2Preface;
using httpx::kHttp2Preface;
using httpx::PeerAddress;
using httpx::Server;

}  // namespace vexa::console
