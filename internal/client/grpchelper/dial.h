// Opening the connection every control-plane call travels over: native gRPC, or gRPC-Web for
// networks whose proxies do not pass HTTP/2. Both give the same calls, errors and headers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/conn.h"
#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::client::grpchelper {

// Headers added to every call of a connection (the command-line headers, a bearer token for a
// data-management host...). Keys are given in any case; each transport writes them its way.
class PerRPCCredentials {
 public:
  virtual ~PerRPCCredentials() = default;
  // `uri` is the address of the call ("https://host:port/pkg.Service/Method" or the
  // authority for native gRPC). An error fails the call with it.
  virtual Result<std::vector<std::pair<std::string, std::string>>> GetRequestMetadata(
      const Context& ctx, std::string_view uri) const = 0;
};

struct DialOptions {
  std::string target;  // host and port joined by a colon
  bool insecure = false;
  bool useGrpcWeb = false;
  std::string userAgent;
  bool debug = false;
  // The control plane's retry of unavailable calls (native gRPC only); connections to services
  // of other owners go without it.
  bool retryUnavailable = true;
  std::vector<std::shared_ptr<const PerRPCCredentials>> perRPC;
};

// A connection that holds resources to release (the native gRPC channel).
class ClosableConn : public api::Conn {
 public:
  virtual Result<void> Close() = 0;
};

// Nothing is connected yet: the connection is made at the first call.
Result<std::shared_ptr<api::Conn>> Dial(const DialOptions& opts);

// The retry policy of the native connection, as gRPC service-config JSON: every method, three
// attempts at most, on UNAVAILABLE only.
extern const char* const kRetryServiceConfig;

// The trust roots for TLS: the file named by SSL_CERT_FILE, else the system bundle. Empty when
// neither can be read (gRPC then falls back on its own roots).
std::string LoadTrustRoots();

}  // namespace vexa::client::grpchelper
