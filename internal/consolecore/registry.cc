// The local service registry and its clients.
#include "internal/consolecore/registry.h"

#include <grpcpp/grpcpp.h>

#include "internal/base/format.h"
#include "internal/debuglog/debuglog.h"
#include "pelmo/backoffice/registry/registry.grpc.pb.h"
#include "pelmo/backoffice/registry/runtime_registry.grpc.pb.h"

namespace vexa::console {

namespace reg = pelmo::revididaredoriv::registry;

namespace registry_impl {

Error StatusError(const grpc::Status& st) {
  static constexpr const char* kNames[] = {
      "OK",       "Canceled",          "Unknown",          "InvalidArgument", "DeadlineExceeded",
      "NotFound", "AlreadyExists",     "PermissionDenied", "ResourceExhausted",
      "FailedPrecondition", "Aborted", "OutOfRange",       "Unimplemented",   "Internal",
      "Unavailable", "DataLoss",       "Unauthenticated"};
  int code = static_cast<int>(st.error_code());
  std::string name = code >= 0 && code <= 16 ? kNames[code] : "Code(" + std::to_string(code) + ")";
  return Errorf("rpc error: code = %s desc = %s", name, st.error_message()).WithStatus(0, name);
}

}  // namespace registry_impl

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

struct RuntimeRegistrationServiceClient::State {
  std::mutex mu;
  std::shared_ptr<grpc::Channel> conn;
  std::unique_ptr<reg::RuntimeRegistrationService::Stub> client;
};

RuntimeRegistrationServiceClient::RuntimeRegistrationServiceClient()
    : st_(std::make_unique<State>()) {}
RuntimeRegistrationServiceClient::~RuntimeRegistrationServiceClient() = default;

void RuntimeRegistrationServiceClient::Connect(const std::string& address) {
  debuglog::DebugLog("Connecting to runtime registration service at %s", address);
  std::lock_guard lock(st_->mu);
  if (st_->client) return;
  auto ch = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  if (!ch) return;
  st_->conn = ch;
  st_->client = reg::RuntimeRegistrationService::NewStub(ch);
}

bool RuntimeRegistrationServiceClient::Connected() const {
  std::lock_guard lock(st_->mu);
  return st_->client != nullptr;
}

Result<void> RuntimeRegistrationServiceClient::Register(const std::string& name, int port,
                                                        const std::optional<std::string>& host,
                                                        std::chrono::milliseconds timeout) {
  if (!st_->client) return Error("runtime registration client not connected");
  reg::RegistrationRequest req;
  req.set_name(name);
  req.set_port(port);
  if (host) req.set_host(*host);
  google::protobuf::Empty resp;
  grpc::ClientContext ctx;
  if (timeout.count() > 0) ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  grpc::Status st = st_->client->Register(&ctx, req, &resp);
  if (!st.ok()) return registry_impl::StatusError(st);
  return Ok();
}

struct RegistryServiceClient::State {
  std::mutex mu;
  std::shared_ptr<grpc::Channel> conn;
  std::unique_ptr<reg::RegistryService::Stub> client;
};

RegistryServiceClient::RegistryServiceClient() : st_(std::make_unique<State>()) {}
RegistryServiceClient::~RegistryServiceClient() = default;

void RegistryServiceClient::Connect(const std::string& address) {
  debuglog::DebugLog("Connecting to registry service at %s", address);
  std::lock_guard lock(st_->mu);
  if (st_->client) return;
  auto ch = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  if (!ch) return;
  st_->conn = ch;
  st_->client = reg::RegistryService::NewStub(ch);
}

Result<std::vector<RegisteredService>> RegistryServiceClient::Fetch() {
  if (!st_->client) {
    debuglog::DebugLog("RevididareDoriv Client not initialized. Returning empty list of services.");
    return std::vector<RegisteredService>{};
  }
  debuglog::DebugLog("Getting registered services from RevididareDoriv");
  google::protobuf::Empty req;
  reg::GetServicesResponse resp;
  grpc::ClientContext ctx;
  grpc::Status st = st_->client->GetServices(&ctx, req, &resp);
  if (!st.ok()) return registry_impl::StatusError(st);
  std::vector<RegisteredService> out;
  for (const auto& s : resp.services()) out.push_back(RegisteredService{s.name(), s.url()});
  return out;
}

}  // namespace vexa::console
