// The reliability dashboard and its test API: single configured operations and timed runs of
// reads and writes fired at the HTTP port of the service the developer is working on, each
// answer measured and streamed to the dashboard page as server-sent events. The operations come
// from the project's ".vexa/reliability.yml"; the project is the first live service of the
// service registry file, the port is read from the running-service files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/console/router.h"

namespace vexa::console {

// The outcome of one operation.
struct TestResult {
  std::string operation;  // the name in upper case
  double latency_ms = 0;  // to the answer's headers, in whole microseconds
  int status = 0;
  int64_t bytes = 0;
  std::string timestamp;  // RFC 3339, UTC, whole seconds
  std::string error;      // left out of the JSON when empty

  std::string ToJSON() const;
};

// "reliability.yml" of a project.
struct ReliabilityConfig {
  struct Body {
    std::string tmpl;
  };
  struct Operation {
    std::string method;
    std::string path;
    std::string component;
    std::string description;
    std::optional<Body> body;
  };
  struct Target {
    std::string url;
    std::string token;  // never sent to the page
  };
  std::string service_name;
  // nullopt: the file has no such mapping (the page is told null).
  std::optional<std::map<std::string, Operation>> operations;
  int64_t cluster_nodes = 0;
  std::optional<std::map<std::string, Target>> targets;
};

// Reads `path`. A missing file is an empty configuration; an unreadable file or one that is
// not valid YAML of this shape is an error (callers treat both as "not configured").
Result<ReliabilityConfig> LoadReliabilityConfig(const std::string& path);

// The dashboard page built into the program.
std::string_view ReliabilityDashboardPage();

class ReliabilityAPI : public HandlerRegistrar {
 public:
  // `configDir` is the local environment folder; empty when the home folder is unknown.
  explicit ReliabilityAPI(std::string configDir);
  static std::shared_ptr<ReliabilityAPI> ForLocalEnvironment();
  // Runs still going are stopped and waited for when the last of this value and the routes it
  // registered ends.
  ~ReliabilityAPI() override;
  ReliabilityAPI(const ReliabilityAPI&) = delete;
  ReliabilityAPI& operator=(const ReliabilityAPI&) = delete;

  Result<void> RegisterHandlers(Router& router) override;

  // One operation by its name in the configuration, against the running service.
  TestResult ExecuteOp(const std::string& name);

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// The port of the running service from the running-service files of `configDir`: a file whose
// name does not end in a digit wins over the first one that does; "" when none gives a port.
std::string DetectServicePort(const std::string& configDir);

// The project folder of the first live entry of the service registry in `configDir`.
std::optional<std::string> FindReliabilityProjectDir(const std::string& configDir);

}  // namespace vexa::console
