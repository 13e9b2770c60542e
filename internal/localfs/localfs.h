// The local environment folder (~/.vexa/local) and the running-service files in it: one small
// HOCON file per service, named after it with ".conf", through which services on this machine
// (and remote services the developer adds) announce the host and port they answer at.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::localfs {

// What the console's service views show of a service, whatever told it about the service.
class ServiceInfo {
 public:
  virtual ~ServiceInfo() = default;
  virtual std::string GetHost() const = 0;
  virtual int GetPort() const = 0;
  virtual std::string GetServiceName() const = 0;
};

// A service known from its service file. As JSON: "serviceName", "host", "port".
struct RunningService : ServiceInfo {
  std::string ServiceName;
  std::string Host;
  int Port = 0;
  // The file's modification time, or the time it was written; zero from ListRunningServices.
  std::chrono::system_clock::time_point Timestamp{};

  RunningService() = default;
  RunningService(std::string name, std::string host, int port,
                 std::chrono::system_clock::time_point ts = {})
      : ServiceName(std::move(name)), Host(std::move(host)), Port(port), Timestamp(ts) {}

  std::string GetHost() const override { return Host; }
  int GetPort() const override { return Port; }
  std::string GetServiceName() const override { return ServiceName; }
  // True for services on this machine: no host, exactly "localhost" or exactly "127.0.0.1".
  bool IsLocalService() const;
};

// A runtime container as the terminal view shows it.
struct ContainerStatus : ServiceInfo {
  int ServiceType = 0;
  std::string ServiceName;
  std::string Host;
  uint16_t Port = 0;
  int State = 0;
  std::string Version;
  bool Hidden = false;

  std::string GetHost() const override { return Host; }
  int GetPort() const override { return Port; }
  std::string GetServiceName() const override { return ServiceName; }
};

ContainerStatus NewServiceContainerStatus(std::string name);

// ~/.vexa/local (not created here).
Result<std::string> LocalConfigDirectory();
// The local environment folder joined with `elements`.
Result<std::string> GetLocalPath(const std::vector<std::string>& elements = {});

// True when `path` lies inside the local environment folder (or is the folder), judged on
// whole path elements: "~/.vexa/local-x" is not inside "~/.vexa/local". Relative paths are
// taken from the working folder; links are not followed. False when the home folder is unknown.
bool IsWithinLocalRoot(const std::string& path);

// Writes <folder>/<name>.conf; fails when something is already there.
Result<RunningService> AddRunningService(const std::string& folder, std::string_view name,
                                         std::string_view host, uint16_t port);
// Deletes <folder>/<name>.conf; fails when it is not there.
Result<void> RemoveRunningService(const std::string& folder, std::string_view name);
// The services of the folder, skipping files that are unreadable or incomplete.
Result<std::vector<RunningService>> ListRunningServices(const std::string& folder);
// The services of the folder; a file that cannot be read or parsed fails the whole call, one
// with missing fields is reported on `out` and ignored. A missing folder holds no services.
Result<std::vector<std::shared_ptr<RunningService>>> ReadRunningServiceFiles(
    const std::string& folder, std::FILE* out = stdout);

// The exact text of a service file.
std::string ServiceFileText(uint16_t port, std::string_view host,
                            std::chrono::system_clock::time_point when);
// RFC 3339 with nanoseconds in the local zone, trailing zeros of the fraction dropped.
std::string FormatRFC3339NanoLocal(std::chrono::system_clock::time_point t);

// ---- `local remote` operations ----
// Service names become file names, so they must be one plain path segment.

// Adds a service that runs on another machine, creating the folder when needed.
Result<RunningService> AddRemoteService(const std::string& folder, std::string_view name,
                                        std::string_view host, uint16_t port);
// Removes a remote service; services of this machine register themselves and are refused.
Result<void> RemoveRemoteService(const std::string& folder, std::string_view name);
// The services of the folder that do not run on this machine.
Result<std::vector<RunningService>> ListRemoteServices(const std::string& folder);

}  // namespace vexa::localfs
