// The console's models API under "/api/models/": the records the page sends and reads, and the
// platform interface every operation goes through. The console checks each request here; how
// the platform carries it out is the platform's business.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::console::optimize {

// A refusal of the platform that carries the status the console answers with; its text is the
// reason alone. Any other platform error answers 502.
struct PlatformError : ErrorDetail {
  int Status = 0;
  std::string Reason;
  PlatformError(int status, std::string reason) : Status(status), Reason(std::move(reason)) {}
};
Error NewPlatformError(int status, std::string reason);

// ---- requests ----

struct AllocationRequest {
  std::string name;
  std::string pool;
  int32_t devices = 0;
};

// The POST of one model.
struct Deployment {
  std::string name;
  std::string model;  // a hub repository such as "Qwen/Qwen3-0.6B"
  std::string revision;
  std::string allocation;
  int32_t device = 0;
  std::string secret;
};

struct EndpointRequest {
  std::string name;
  std::string model;
};

struct RouteRequest {
  std::string name;
  std::string endpoint;
};

struct AdapterRequest {
  std::string name;
  std::string model;  // the hub repository of a LoRA adapter
  int32_t rank = 0;
};

struct DeploymentRequest {
  std::string name;
  std::string model;
  std::string pool;
  int32_t devices = 0;
  std::string secret;  // an existing token secret
  std::string token;   // a new hub access token; never logged
  std::optional<AdapterRequest> adapter;
};

struct ChatMessage {
  std::string role;
  std::string content;
};

struct ChatRequest {
  std::vector<ChatMessage> messages;
  int64_t max_tokens = 0;
  std::string model;
};

// ---- answers ----

struct InferenceProject {
  std::string id;
  std::string name;
  std::string region;
  bool primary = false;
};

struct ModelPool {
  std::string name;
  std::string product;
  std::string memory;
};

struct AllocatedDevice {
  int32_t index = 0;
  std::string device;
  std::string claim;
};

struct Allocation {
  std::string name;
  std::string pool;
  int32_t devices = 0;
  std::vector<AllocatedDevice> claimed;
  std::string object;  // the allocation resource that holds this entry
  std::string phase;
  std::string message;
};

struct PlatformModel {
  std::string name;
  std::string model;
  std::string revision;
  std::string allocation;
  int32_t device = 0;
  std::string secret;
  std::vector<std::string> adapters;
  std::string phase;
  std::string message;
};

struct ModelEndpoint {
  std::string name;
  std::vector<std::string> models;
  std::string address;
  std::string phase;
  std::string message;
};

struct EndpointKey {
  std::string endpoint;
  std::string client;
  std::string key;
};

struct ModelRoute {
  std::string name;
  std::string host;
  std::string endpoint;
  std::string phase;
  std::string message;
};

struct ModelDeployment {
  std::string name;
  std::optional<Allocation> allocation;
  std::optional<PlatformModel> model;
  std::optional<ModelEndpoint> endpoint;
  std::optional<ModelRoute> route;
  bool healthy = false;
};

struct Created {
  std::string name;
  std::string key;
  std::string host;
};

struct DeploymentEvent {
  std::string time;
  std::string type;
  std::string reason;
  std::string object;
  std::string message;
  int32_t count = 0;
};

struct EngineLogs {
  std::string pod;
  std::string container;
  std::string phase;
  std::optional<std::vector<std::string>> lines;
  std::string note;
};

// What the page's model operations run on. A target is a project (id or friendly name),
// optionally followed by "~" and one of its regions.
class ModelPlatform {
 public:
  virtual ~ModelPlatform() = default;
  virtual Result<void> Allocate(const std::string& target, const std::string& name,
                                const std::string& pool, int32_t devices) = 0;
  virtual Result<std::optional<std::vector<Allocation>>> Allocations(const std::string& target) = 0;
  virtual Result<EndpointKey> CreateEndpoint(const std::string& target, const std::string& name,
                                             const std::string& model) = 0;
  virtual Result<ModelRoute> CreateRoute(const std::string& target, const std::string& name,
                                         const std::string& endpoint) = 0;
  virtual Result<void> DeleteEndpoint(const std::string& target, const std::string& name) = 0;
  virtual Result<void> DeleteRoute(const std::string& target, const std::string& name) = 0;
  virtual Result<void> Deploy(const std::string& target, const Deployment& d) = 0;
  virtual Result<std::optional<std::vector<ModelEndpoint>>> Endpoints(const std::string& target) = 0;
  virtual Result<std::optional<std::vector<PlatformModel>>> Models(const std::string& target) = 0;
  virtual Result<std::optional<std::vector<ModelPool>>> Pools(const std::string& target) = 0;
  virtual Result<std::optional<std::vector<InferenceProject>>> Projects() = 0;
  virtual Result<void> Release(const std::string& target, const std::string& name) = 0;
  virtual Result<void> RemoveModel(const std::string& target, const std::string& name) = 0;
  virtual Result<std::optional<std::vector<ModelRoute>>> Routes(const std::string& target) = 0;
  virtual Result<std::optional<std::vector<std::string>>> Secrets(const std::string& target) = 0;
};

// Optional capabilities of a platform, each looked for at every request.
class Deployer {
 public:
  virtual ~Deployer() = default;
  virtual Result<Created> CreateDeployment(const std::string& target, const DeploymentRequest& req) = 0;
  virtual Result<void> DeleteDeployment(const std::string& target, const std::string& name) = 0;
  virtual Result<std::optional<std::vector<ModelDeployment>>> Deployments(const std::string& target) = 0;
};

struct ChatAnswer {
  int status = 0;
  std::string body;
};
class Chatter {
 public:
  virtual ~Chatter() = default;
  virtual Result<ChatAnswer> Chat(const std::string& target, const std::string& name,
                                  const ChatRequest& req) = 0;
};

class EventReader {
 public:
  virtual ~EventReader() = default;
  virtual Result<std::optional<std::vector<DeploymentEvent>>> DeploymentEvents(
      const std::string& target, const std::string& name) = 0;
};

class LogReader {
 public:
  virtual ~LogReader() = default;
  virtual Result<optimize::EngineLogs> EngineLogs(const std::string& target,
                                                 const std::string& name) = 0;
};

// (project, region) of a target, cut at the first "~"; no "~" leaves the region empty.
std::pair<std::string, std::string> SplitTarget(std::string_view target);

// The default name of a model or adapter: "Qwen/Qwen3-0.6B" gives "qwen3-0-6b".
std::string NameForModel(std::string_view repository);

// One to 63 lower-case letters, digits and inner hyphens.
bool IsResourceName(std::string_view s);

}  // namespace vexa::console::optimize
