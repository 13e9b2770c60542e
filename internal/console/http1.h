// The console's HTTP/1.1 side is the program's HTTP/1.1 server (internal/httpx); its names stay
// reachable here for the console's code.
#pragma once

#include "internal/console/router.h"
#include "internal/httpx/http1.h"

namespace vexa::console {

using httpx::Http1Options;
using httpx::ServeHttp1;
using httpx::SniffContentType;

}  // namespace vexa::console
