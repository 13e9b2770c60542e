// The registry of local services (name -> "host:port") that the console's registration service
// writes, and the two small clients through which the `local` commands reach a running console.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::console {

class ServiceRegistry {
 public:
  // Records `name` at host:port ("localhost" for an empty host), removing every other name
  // registered at exactly the same address text.
  void Register(const std::string& name, const std::string& host, int port);
  std::optional<std::string> Get(const std::string& name) const;
  // A copy of the table.
  std::map<std::string, std::string> List() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> services_;
};

// The process's one registry.
ServiceRegistry& GrpcTargets();

// A registry table as debug lines show it: map[a:localhost:1 b:localhost:2].
std::string RegistryTableText(const std::map<std::string, std::string>& m);

struct RegisteredService {
  std::string name;
  std::string url;  // "host:port", no scheme
};

// Client of the registration service. Connect is lazy: a console that is not running is noticed
// only by the first Register.
class RuntimeRegistrationServiceClient {
 public:
  RuntimeRegistrationServiceClient();
  ~RuntimeRegistrationServiceClient();
  // A second Connect does nothing, whatever the address.
  void Connect(const std::string& address);
  bool Connected() const;
  // Registers a service; without `host` the console records "localhost". `timeout` of zero
  // means no deadline.
  Result<void> Register(const std::string& name, int port,
                        const std::optional<std::string>& host = std::nullopt,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// Client of the registry service.
class RegistryServiceClient {
 public:
  RegistryServiceClient();
  ~RegistryServiceClient();
  void Connect(const std::string& address);
  // Before a successful Connect: an empty list and no error.
  Result<std::vector<RegisteredService>> Fetch();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace vexa::console
