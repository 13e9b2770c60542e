// The local development tools: the background console (start, stop, status, logs), services
// and cluster nodes run from a Maven project, requests to a local service, and the Maven
// compile, test and verify tools. The service operations also serve `vexa local services run`
// and `stop`.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/mcp/mcp.h"

namespace vexa::mcp::tools {

// The ten tools of the "local" toolset, in catalogue order.
std::vector<Tool> LocalTools();
// The Maven tools of the "build" toolset: compile, test and verify.
std::vector<Tool> MavenTools();

// StopService found no service of that name.
inline constexpr ErrorId kErrServiceNotFound{"service not found"};

// A service on this machine as `RunService` started it or `StopService` stopped it.
struct LocalService {
  std::string name;
  std::string port;
  int pid = 0;
  std::string directory;
  std::string log_file;
};

// Compiles the Maven project in `directory` (stopping what already runs from it) and starts
// `mvn exec:java` there in the background, recorded in the service registry; `env` holds
// extra "NAME=value" entries for it.
Result<LocalService> RunService(const Context& ctx, const std::string& directory, const std::vector<std::string>& env);
// Stops the recorded service named `name` (its artifactId, else its folder's name); fails
// with kErrServiceNotFound when none is recorded.
Result<LocalService> StopService(const std::string& name);

// Ends what this process started through the tools; `mcp serve` calls it once serving ends.
void StopServicesStartedHere();

}  // namespace vexa::mcp::tools
