// The console's gRPC-Web proxies: a browser cannot speak gRPC over HTTP/2, so the page calls
// gRPC methods with gRPC-Web over the console's HTTP port and these proxies relay each call as
// plain gRPC, either to the console's own gRPC server (the registry service) or to the local
// service that the page names in the "pelmo-proxy-host" header.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/result.h"
#include "internal/console/router.h"
#include "internal/httpx/http.h"

namespace vexa::console {

class ServiceRegistry;

// What the relay client brings back from one call: the HTTP status, the header fields, the
// trailer fields (gRPC sends its status there after the messages) and the whole body.
struct RelayResponse {
  int status = 0;
  httpx::Header header;
  httpx::Header trailer;
  std::string body;
};

// The relay client's failures: either no answer came at all, or the answer broke off while its
// body was being read.
inline constexpr ErrorId kErrRelayForward{"relay: forward failed"};
inline constexpr ErrorId kErrRelayReadBody{"relay: reading response body failed"};

// The HTTP/2 cleartext client both proxies relay through. It dials a plain TCP connection and
// speaks HTTP/2 with prior knowledge, as gRPC servers expect; it sets no time-out, so a call
// lasts until the backend answers.
class RelayClient {
 public:
  virtual ~RelayClient() = default;
  // POSTs `body` to `url` with exactly the fields of `header` and reads the whole answer.
  // Errors carry kErrRelayForward or kErrRelayReadBody.
  virtual Result<RelayResponse> Post(const std::string& url, const httpx::Header& header,
                                     const std::string& body) = 0;
};

// The libcurl implementation; one per console server.
std::shared_ptr<RelayClient> NewRelayClient();

// The gRPC status of a failure to choose a backend.
struct GrpcStatusDetail : ErrorDetail {
  int code = 0;
  std::string message;
  GrpcStatusDetail(int c, std::string m) : code(c), message(std::move(m)) {}
};

// A status pair as relayed to the browser.
struct GrpcStatusMessage {
  int code = 0;
  std::string message;
};

// The code from "grpc-status" (0 when missing or not an integer) and "grpc-message" as it is.
GrpcStatusMessage NewGrpcStatusMessageFromHeaders(const httpx::Header& header);
// The status of a relayed answer: from its trailers when they carry a non-empty "grpc-status",
// else from its header (a backend that fails before any message puts its status there).
GrpcStatusMessage RelayedStatus(const RelayResponse& resp);

// gRPC's standard text of a status error: "rpc error: code = NotFound desc = ...".
std::string GrpcStatusErrorText(int code, std::string_view message);

// Whether the service of a method path ("/pkg.Service/Method") is answered by the console itself.
bool servedLocally(std::string_view path);

// Writes gRPC-Web answers on the current request's response.
class GrpcWebResponseHandler {
 public:
  explicit GrpcWebResponseHandler(httpx::ResponseWriter& w) : w_(w) {}
  void SetResponseHeaders();
  // The backend's message frames as received, then the trailer frame.
  void HandleGrpcWebResponse(const std::string& body, int code, const std::string& message);
  // One frame: 0x80, a big-endian 4-byte length, "grpc-status:N\r\n" and, for a non-empty
  // message, "grpc-message:<message>\r\n"; written in a single write.
  void WriteTrailerFrame(int code, const std::string& message);

 private:
  httpx::ResponseWriter& w_;
};

// The trailer frame's bytes on their own.
std::string TrailerFrame(int code, std::string_view message);

// Relays registry calls to the console's own gRPC server.
class GrpcWebInternalProxy {
 public:
  GrpcWebInternalProxy(std::shared_ptr<RelayClient> client, std::string target)
      : client_(std::move(client)), target_(std::move(target)) {}
  struct Answer {
    std::string body;
    GrpcStatusMessage status;
  };
  // On an error the browser has already been answered.
  Result<Answer> Proxy(httpx::ResponseWriter& w, httpx::Request& r);

 private:
  std::shared_ptr<RelayClient> client_;
  std::string target_;  // "host:port" of the gRPC listener
};

// The backend chosen for an external call.
struct ProxyConnection {
  std::string service;  // the name looked up in the registry
  std::string target;   // its registered address "host:port"
};

// Picks the backend named by the first "pelmo-proxy-host" value (up to its first ".") from
// `registry`. Failures carry a gRPC status (code and message) and read as gRPC status errors.
Result<ProxyConnection> CreateProxyConnection(const httpx::Request& r, std::string_view method,
                                              const ServiceRegistry& registry);

// Relays every other call to a registered local service.
class GrpcWebExternalProxy {
 public:
  GrpcWebExternalProxy(std::shared_ptr<RelayClient> client, const ServiceRegistry& registry)
      : client_(std::move(client)), registry_(registry) {}
  // Always answers the browser.
  void Proxy(httpx::ResponseWriter& w, httpx::Request& r);

 private:
  std::shared_ptr<RelayClient> client_;
  const ServiceRegistry& registry_;
};

// Chooses the proxy for one gRPC-Web request and answers it; `grpcAddress` is the text address
// of the console's own gRPC listener.
void handleGrpcWeb(httpx::ResponseWriter& w, httpx::Request& r, const std::shared_ptr<RelayClient>& client,
                   const std::string& grpcAddress, const ServiceRegistry& registry);

// The dispatcher's gRPC-Web hook (ConsoleHTTPConfig::grpc_web) over the process's registry.
Handler NewGrpcWebHandler(std::shared_ptr<RelayClient> client, std::string grpcAddress);
// The same over another registry (tests).
Handler NewGrpcWebHandlerFor(std::shared_ptr<RelayClient> client, std::string grpcAddress,
                             const ServiceRegistry& registry);

}  // namespace vexa::console
