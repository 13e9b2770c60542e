// The HTTP/1.1 server side: reads requests from one connected socket, hands them to a handler
// through the request/response abstraction, and writes the replies with keep-alive, chunked
// streaming (flushed per event for server-sent events) and no time-outs, since a console page
// may hold an event stream open for hours.
#pragma once

#include <cstddef>
#include <string>

#include "internal/httpx/http.h"

namespace vexa::httpx {

struct Http1Options {
  // The request line and header fields together; beyond it the answer is 431.
  size_t max_header_bytes = 1 << 20;
  // Unread request body the server still reads away to keep a connection; beyond it the
  // connection is closed after the reply.
  size_t max_drain_bytes = 256 << 10;
};

// Serves requests on `fd` until the client closes, a reply asks to close, or the socket is
// shut down from elsewhere. `remote_addr` ("host:port") becomes every request's remote
// address. The socket is not closed here.
void ServeHttp1(int fd, const std::string& remote_addr, const Handler& handler,
                const Http1Options& opts = {});

// The content type a body's first bytes suggest, for replies whose handler set none.
std::string SniffContentType(std::string_view data);

}  // namespace vexa::httpx
