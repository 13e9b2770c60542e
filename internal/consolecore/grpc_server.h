// The console's process-wide state and its gRPC server: the registration and registry services
// and the OTLP trace and metric receivers, on an internal loopback listener and on connections
// that the console's HTTP port hands over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/consolecore/metric_store.h"
#include "internal/consolecore/registry.h"
#include "internal/consolecore/trace_store.h"

namespace vexa::console {

// The open trace store, or null before the server starts. Loaded atomically on every call, so
// a reader never races the stop path.
std::shared_ptr<TraceStorage> LoadTraceStorage();
// The metric store, or null before the server starts.
std::shared_ptr<MetricStorage> LoadMetricStorage();
// Closes the trace store if one is open; a failure is only a debug line. The pointer stays.
void CloseTraceStorage();

// Where the metric receiver hands every export after storing it (the model gateway's live
// metrics). Its error is answered to the exporter. Unset: nothing is handed on.
using GatewayMetricsExport = std::function<Result<void>(const OtlpMetricsRequest&)>;
void SetGatewayMetrics(GatewayMetricsExport fn);
// Hands one export to the gateway set above; Ok when none is set.
Result<void> ForwardGatewayMetrics(const OtlpMetricsRequest& request);

// The gRPC service names the console answers itself over gRPC-Web.
const std::vector<std::string>& BrowserServices();

class ConsoleGrpcServer {
 public:
  ~ConsoleGrpcServer();
  // The internal listener's address, "127.0.0.1:PORT".
  const std::string& Address() const { return address_; }
  // Serves an accepted connection that begins with the HTTP/2 preface. Takes ownership of
  // `fd`; `peer` ("host:port", IPv6 in brackets) is what the calls on it report as their peer.
  void ServeConnection(int fd, const std::string& peer);
  // Stops serving (tests; the console's server lives as long as the process).
  void Shutdown();

  struct Impl;
  explicit ConsoleGrpcServer(std::unique_ptr<Impl> impl, std::string address);

 private:
  std::unique_ptr<Impl> impl_;
  std::string address_;
};

// Opens this process's trace store under the local environment folder (after removing stale
// trace folders), creates the metric store, publishes both and starts the gRPC server.
Result<std::shared_ptr<ConsoleGrpcServer>> StartConsoleGrpcServer(int64_t traceStorageBytes);
// The same with the local environment folder given (tests).
Result<std::shared_ptr<ConsoleGrpcServer>> StartConsoleGrpcServerIn(const std::string& localDir,
                                                                    int64_t traceStorageBytes);

Result<std::shared_ptr<TraceStorage>> openConsoleTraceStorage(const std::string& localDir,
                                                              int64_t maxBytes,
                                                              const std::vector<std::string>& keys);
Result<void> removeStaleTraceDirs(const std::string& tracesDir,
                                  const std::function<bool(int)>& isAlive,
                                  const std::function<Result<void>(const std::string&)>& removeAll);
// A positive decimal process id made of digits only ("0", "000", "12a" are not).
std::optional<int> parsePID(std::string_view name);

// True when a gRPC peer text ("ipv4:127.0.0.1:5", "ipv6:[::1]:5", or "fd:N" for a connection
// handed over by the HTTP port) is on this machine.
bool PeerFromThisMachine(std::string_view grpcPeer);

}  // namespace vexa::console
