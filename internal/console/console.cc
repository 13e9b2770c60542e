// The console's route table, its origin and cache stage and its dispatcher.
#include "internal/console/console.h"

#include "internal/console/grpcweb.h"

#include <arpa/inet.h>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/debuglog/debuglog.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/console/spa.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localhttp/url.h"

namespace vexa::console {

namespace {

bool ConsoleIsIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The host name of a Host header value, without port and brackets.
std::string ConsoleHostName(const std::string& host) {
  if (host.empty()) return "";
  if (host[0] == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  size_t colon = host.find(':');
  if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    return host.substr(0, colon);
  }
  return host;
}

// A page that a DNS name of its own has pointed at this machine ("rebinding") sends that name
// as its Host and counts as the console's own origin. Only loopback names, IP literals and
// the hosts of explicitly allowed origins may therefore name the console.
bool ConsoleHostAllowed(const std::string& host, const std::vector<std::string>& allowed) {
  std::string name = ConsoleHostName(host);
  if (name.empty() || localhttp::IsLoopbackHost(name) || ConsoleIsIPLiteral(name)) return true;
  for (const auto& origin : allowed) {
    auto u = localhttp::ParseURL(origin);
    if (u.ok() && text::EqualFoldASCII(u->Hostname(), name)) return true;
  }
  return false;
}

// The companion answers every request in JSON, its refusals included.
void Refuse(httpx::ResponseWriter& w, const httpx::Request& r, std::string_view message) {
  if (r.path.starts_with("/api/companion/") || r.path.starts_with("/api/verify/")) {
    jsonhttp::Error(w, 403, "forbidden");
    return;
  }
  HttpError(w, message, 403);
}

}  // namespace

Handler Cors(Handler next, std::vector<std::string> allowed) {
  return [next = std::move(next), allowed = std::move(allowed)](httpx::ResponseWriter& w,
                                                               httpx::Request& r) {
    auto& h = w.header();
    h.Set("Cache-Control", "no-cache, no-store, must-revalidate");
    h.Set("Pragma", "no-cache");
    h.Set("Expires", "0");
    std::string origin = r.header.Get("Origin");
    if (!origin.empty()) {
      if (!localhttp::AllowedOrigin(origin, r.host, allowed)) {
        Refuse(w, r, "forbidden origin");
        return;
      }
      h.Set("Access-Control-Allow-Origin", origin);
      h.Set("Vary", "Origin");
    }
    if (!ConsoleHostAllowed(r.host, allowed)) {
      h.Del("Access-Control-Allow-Origin");
      h.Del("Vary");
      Refuse(w, r, "forbidden host");
      return;
    }
    h.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    h.Set("Access-Control-Allow-Headers",
          "Content-Type, X-Grpc-Web, pelmo-proxy-host, x-user-agent, authorization, If-Match, "
          "X-Vexa-Console-Upload");
    if (r.method == "OPTIONS") {
      w.WriteHeader(200);
      return;
    }
    next(w, r);
  };
}

Handler ConsoleHandler(std::shared_ptr<const Router> router, ConsoleHTTPConfig config) {
  Handler grpc_web = config.grpc_web;
  // gRPC-Web calls of the page are relayed to the console's own gRPC server (registry) or to the
  // registered service they name; one relay client serves the whole console.
  if (!grpc_web && !config.grpc_address.empty()) {
    grpc_web = NewGrpcWebHandler(NewRelayClient(), config.grpc_address);
  }
  Handler dispatch = [router, grpc_web](httpx::ResponseWriter& w, httpx::Request& r) {
    std::string ct = r.header.Get("Content-Type");
    // Requests on this side of the port are always HTTP/1.x: HTTP/2 connections went to the
    // gRPC server as a whole.
    debuglog::DebugLog("HTTP request: %s %s proto=%d content-type=%q", r.method, r.path, 1, ct);
    if (ct.starts_with("application/grpc-web") && grpc_web) {
      debuglog::DebugLog("Routing as gRPC-Web request to internal handler");
      grpc_web(w, r);
      return;
    }
    debuglog::DebugLog("Routing to default HTTP mux");
    router->ServeHTTP(w, r);
  };
  return Cors(std::move(dispatch), config.allowed_origins);
}

namespace {

Result<std::shared_ptr<Router>> ConsoleRoutes(const ConsoleHTTPConfig& config) {
  auto router = std::make_shared<Router>();
  if (config.serve_assets) VEXA_CHECK(router->Handle("/", SpaHandler(config.asset_dir)));
  for (const auto& api : config.store_apis) {
    if (api) VEXA_CHECK(api->RegisterHandlers(*router));
  }
  for (const auto& reg : config.registrars) {
    if (reg) VEXA_CHECK(reg->RegisterHandlers(*router));
  }
  return router;
}

}  // namespace

Result<std::unique_ptr<Server>> CreateConsoleHTTPServer(const ConsoleHTTPConfig& config) {
  VEXA_TRY(auto router, ConsoleRoutes(config));
  return Server::Listen(config.address, ConsoleHandler(router, config), config.grpc);
}

Result<void> StartConsoleHTTPServer(const ConsoleHTTPConfig& config) {
  VEXA_TRY(auto server, CreateConsoleHTTPServer(config));
  return server->Serve();
}

Result<void> ServeConsoleHTTP(int listener_fd, const ConsoleHTTPConfig& config) {
  VEXA_TRY(auto router, ConsoleRoutes(config));
  auto server = Server::FromListener(listener_fd, ConsoleHandler(router, config), config.grpc);
  return server->Serve();
}

}  // namespace vexa::console
