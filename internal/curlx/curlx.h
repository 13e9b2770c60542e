// A small HTTP client over libcurl for the console's own outgoing calls (optimisation
// services, the container engine's Unix socket): one request, the whole reply, cancellation
// through a Context, redirects never followed, and proxies chosen here so that loopback
// addresses are never sent through one.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::curlx {

struct Request {
  std::string method = "GET";
  std::string url;  // for a Unix socket, "http://localhost/path"
  httpx::Header header;
  std::string body;
  std::string unix_socket;  // dial this socket instead of the URL's host
  std::chrono::milliseconds timeout{0};  // 0: only the context limits the call
  // TLS client settings for servers that ask for them (a container engine over TCP).
  std::string ca_file, cert_file, key_file;
};

struct Response {
  int status = 0;
  httpx::Header header;
  std::string body;
};

// Sends the request and reads the whole reply. A reply of any status is a Response; only a
// failure to get one is an error (the context's own error when it ended first).
Result<Response> Do(const Context& ctx, const Request& req);

// The proxy for `url` from HTTP_PROXY/HTTPS_PROXY/NO_PROXY (either case); "" for none.
// Loopback hosts and Unix sockets never use a proxy.
std::string ProxyFor(const std::string& url);

}  // namespace vexa::curlx
