// The local service registry and its clients.
#include "internal/consolecore/registry.h"

#include "internal/base/format.h"
#include "internal/debuglog/debuglog.h"
#include "internal/grpclayer/layer.h"
#include "pelmo/backoffice/registry/registry.pb.h"
#include "pelmo/backoffice/registry/runtime_registry.pb.h"

namespace vexa::console {

namespace reg = pelmo::revididaredoriv::registry;


std::string RegistryTableText(const std::map<std::string, std::string>& m) {
  std::string s = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) s += " ";
    first = false;
    s += k + ":" + v;
  }
  return s + "]";
}

void ServiceRegistry::Register(const std::string& name, const std::string& host, int port) {
  std::unique_lock lock(mu_);
  std::string address = (host.empty() ? std::string("localhost") : host) + ":" + std::to_string(port);
  debuglog::DebugLog("ServiceRegistry: registering %s at %s", name, address);
  for (auto it = services_.begin(); it != services_.end();) {
    if (it->first != name && it->second == address) {
      debuglog::DebugLog("ServiceRegistry: evicting previous registration %s (same address %s)",
                         it->first, address);
      it = services_.erase(it);
    } else {
      ++it;
    }
  }
  services_[name] = address;
  debuglog::DebugLog("ServiceRegistry: current registrations: %v", RegistryTableText(services_));
}

std::optional<std::string> ServiceRegistry::Get(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = services_.find(name);
  if (it == services_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> ServiceRegistry::List() const {
  std::shared_lock lock(mu_);
  return services_;
}

ServiceRegistry& GrpcTargets() {
  static ServiceRegistry* r = new ServiceRegistry();
  return *r;
}

// ---- clients ----
// Both reach the console through a plain local channel of the gRPC layer.

namespace registry_impl {
constexpr const char* kRegisterMethod =
    "/pelmo.revididaredoriv.registry.RuntimeRegistrationService/Register";
constexpr const char* kGetServicesMethod = "/pelmo.revididaredoriv.registry.RegistryService/GetServices";
}  // namespace registry_impl

struct RuntimeRegistrationServiceClient::State {
  std::mutex mu;
  std::unique_ptr<grpclayer::LocalChannel> channel;
};

RuntimeRegistrationServiceClient::RuntimeRegistrationServiceClient()
    : st_(std::make_unique<State>()) {}
RuntimeRegistrationServiceClient::~RuntimeRegistrationServiceClient() = default;

void RuntimeRegistrationServiceClient::Connect(const std::string& address) {
  debuglog::DebugLog("Connecting to runtime registration service at %s", address);
  std::lock_guard lock(st_->mu);
  if (st_->channel) return;
  st_->channel = grpclayer::Layer().localChannel(address);
}

bool RuntimeRegistrationServiceClient::Connected() const {
  std::lock_guard lock(st_->mu);
  return st_->channel != nullptr;
}

Result<void> RuntimeRegistrationServiceClient::Register(const std::string& name, int port,
                                                        const std::optional<std::string>& host,
                                                        std::chrono::milliseconds timeout) {
  if (!st_->channel) return Error("runtime registration client not connected");
  reg::RegistrationRequest req;
  req.set_name(name);
  req.set_port(port);
  if (host) req.set_host(*host);
  VEXA_TRY(auto answer, st_->channel->Call(registry_impl::kRegisterMethod, req.SerializeAsString(),
                                           timeout));
  (void)answer;
  return Ok();
}

struct RegistryServiceClient::State {
  std::mutex mu;
  std::unique_ptr<grpclayer::LocalChannel> channel;
};

RegistryServiceClient::RegistryServiceClient() : st_(std::make_unique<State>()) {}
RegistryServiceClient::~RegistryServiceClient() = default;

void RegistryServiceClient::Connect(const std::string& address) {
  debuglog::DebugLog("Connecting to registry service at %s", address);
  std::lock_guard lock(st_->mu);
  if (st_->channel) return;
  st_->channel = grpclayer::Layer().localChannel(address);
}

Result<std::vector<RegisteredService>> RegistryServiceClient::Fetch() {
  if (!st_->channel) {
    debuglog::DebugLog("RevididareDoriv Client not initialized. Returning empty list of services.");
    return std::vector<RegisteredService>{};
  }
  debuglog::DebugLog("Getting registered services from RevididareDoriv");
  VEXA_TRY(auto answer, st_->channel->Call(registry_impl::kGetServicesMethod, std::string(),
                                           std::chrono::milliseconds(0)));
  reg::GetServicesResponse resp;
  if (!resp.ParseFromString(answer)) return Error("rpc error: code = Internal desc = unable to decode the services");
  std::vector<RegisteredService> out;
  for (const auto& s : resp.services()) out.push_back(RegisteredService{s.name(), s.url()});
  return out;
}

}  // namespace vexa::console
