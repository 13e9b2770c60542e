// The console's HTTP front: builds the route table and the request chain (origin and cache
// stage, then the dispatcher) and serves it on the console port next to native gRPC.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/console/router.h"
#include "internal/console/server.h"

namespace vexa::console {

struct ConsoleHTTPConfig {
  // "host:port" to listen on (unused by ServeConsoleHTTP).
  std::string address;
  // The unpacked page, served at "/" when serve_assets is true.
  std::string asset_dir;
  bool serve_assets = true;
  // Extra origins allowed to call the console, already normalised (localhttp::ParseOrigin).
  std::vector<std::string> allowed_origins;
  // The route sets over the console's stores, mounted when the stores exist (trace API, then
  // metric API), and the extra route sets in order (optimisation relay, companion).
  std::vector<std::shared_ptr<HandlerRegistrar>> store_apis;
  std::vector<std::shared_ptr<HandlerRegistrar>> registrars;
  // Connections that speak HTTP/2 with prior knowledge go to the console's gRPC server.
  GrpcConnHook grpc;
  // The text address of the gRPC server's own listener, for the gRPC-Web handling.
  std::string grpc_address;
  // gRPC-Web requests (content type "application/grpc-web..."); when unset they reach the
  // route table like any other request.
  Handler grpc_web;
};

// The request chain over a filled route table: origin and cache stage, then the dispatcher.
Handler ConsoleHandler(std::shared_ptr<const Router> router, ConsoleHTTPConfig config);

// Builds the route table and request chain and binds the address; nothing is served yet.
Result<std::unique_ptr<Server>> CreateConsoleHTTPServer(const ConsoleHTTPConfig& config);
// Builds, binds and serves until the server stops; a port in use fails at once.
Result<void> StartConsoleHTTPServer(const ConsoleHTTPConfig& config);
// The same on a socket that is already bound and listening.
Result<void> ServeConsoleHTTP(int listener_fd, const ConsoleHTTPConfig& config);

// The origin and cache stage on its own, for tests and for other fronts: answers refused
// origins and hosts, preflights, and hands the rest to `next`.
Handler Cors(Handler next, std::vector<std::string> allowed_origins);

}  // namespace vexa::console
