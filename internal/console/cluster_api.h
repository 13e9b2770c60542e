// The console's HTTP API over the local cluster nodes that the MCP tools start: it lists them
// from the shared service registry file and stops or starts one node at a time, keeping that
// file current.
#pragma once

#include <string>

#include "internal/console/router.h"

namespace vexa::console {

class ClusterAPI : public HandlerRegistrar {
 public:
  // `configDir` is the local environment folder; empty when the home folder is unknown.
  explicit ClusterAPI(std::string configDir) : configDir_(std::move(configDir)) {}
  // Over the local environment folder of the user running the console.
  static std::shared_ptr<ClusterAPI> ForLocalEnvironment();

  Result<void> RegisterHandlers(Router& router) override;

  void StatusHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void NodeHandler(httpx::ResponseWriter& w, httpx::Request& r);
  void NodeStartHandler(httpx::ResponseWriter& w, httpx::Request& r, int nodeID);
  void NodeStopHandler(httpx::ResponseWriter& w, httpx::Request& r, int nodeID);

 private:
  std::string configDir_;
};

}  // namespace vexa::console
