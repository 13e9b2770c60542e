// The client of one project in one region's resource API: the platform's kinds through a
// generic object client over the static mapping, and the standard kinds (pods, events,
// replica sets, deployments) through typed calls. Built from the region's record, the user's
// access token and the command-line headers; nothing in it changes after it is built, so one
// client serves several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/client/region/corev1.h"
#include "internal/client/region/events.h"
#include "internal/client/region/informer.h"
#include "internal/client/region/logs.h"
#include "internal/client/region/mapping.h"
#include "internal/client/region/rest.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"
#include "operators/deployment/api/pelmo/v1alpha1/inference.h"
#include "operators/deployment/api/pelmo/v1alpha1/observability.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/scheme.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"
#include "operators/deployment/api/pelmo/v1beta1/observability.h"

namespace vexa::client::region {

namespace v1alpha1 = kinds::v1alpha1;
namespace v1beta1 = kinds::v1beta1;

inline constexpr ErrorId kErrRegionNotFound{"region not found when creating client"};
// A service or object name that may not stand in a label selector or a path.
inline constexpr ErrorId kErrInvalidName{"invalid name"};

// Fails with kErrInvalidName unless `name` is a DNS-1123 label (lower-case letters, digits and
// "-", at most 63, starting and ending with a letter or digit): a name such as "a,b" or "a!=b"
// would widen a label selector beyond the one service it names.
Result<void> ValidateLabelValueName(std::string_view name);

// The labels of the exporters that ask for delta metrics, globals first.
std::vector<std::string> deltaExporters(const std::vector<v1alpha1::PelmoObservabilityGlobal>& globals,
                                        const std::vector<v1alpha1::PelmoObservabilityMetrics>& metrics);

// Returned after an observability update that was stored but lost the delta temporality of
// these exporters.
struct MetricsTemporalityDroppedError : ErrorDetail {
  std::vector<std::string> Exporters;
};
Error NewMetricsTemporalityDroppedError(std::vector<std::string> exporters);

// A fresh scheme with the core v1 kinds, then the platform's v1alpha1 and v1beta1 kinds.
Result<v1alpha1::Scheme> newScheme();

class ConfiguredK8sClient {
 public:
  struct Options {
    std::string project_name;  // "projects/{projectId}"
    std::string region_name;
    Settings settings;
    // The deadline of every operation that has one.
    std::chrono::milliseconds timeout{10000};
    // Expiry of the token in `settings`; zero when there is none.
    Time expiry{};
  };
  static Result<std::shared_ptr<ConfiguredK8sClient>> New(Options o);

  const std::string ProjectName;
  const std::string RegionName;
  const std::string& Namespace() const { return namespace_; }
  // True when the token it holds expires within 5 minutes (or has); false without a token.
  bool IsExpired() const;

  // The generic object client: any kind of the scheme that the mapping holds.
  template <typename T>
  Result<T> Get(const Context& ctx, std::string_view name) const {
    VEXA_TRY(auto body, getObject(ctx, typeid(T), name));
    return kinds::multiregionv1::FromJSON<T>(body);
  }
  template <typename L>
  Result<L> List(const Context& ctx, std::string_view labelSelector = {}) const {
    using T = typename decltype(L::items)::value_type;
    VEXA_TRY(auto body, listObjects(ctx, typeid(T), labelSelector));
    return kinds::multiregionv1::FromJSON<L>(body);
  }
  // Create and Update write the region's answer back into `obj`.
  template <typename T>
  Result<void> Create(const Context& ctx, T& obj, bool dryRun = false) const {
    return writeBack(ctx, "POST", obj, dryRun);
  }
  template <typename T>
  Result<void> Update(const Context& ctx, T& obj, bool dryRun = false) const {
    return writeBack(ctx, "PUT", obj, dryRun);
  }
  // A JSON merge patch of the object named; the answer is the stored object.
  template <typename T>
  Result<T> Patch(const Context& ctx, std::string_view name, const std::string& mergePatch) const {
    VEXA_TRY(auto body, patchObject(ctx, typeid(T), name, mergePatch));
    return kinds::multiregionv1::FromJSON<T>(body);
  }
  template <typename T>
  Result<void> Delete(const Context& ctx, std::string_view name) const {
    return deleteObject(ctx, typeid(T), name);
  }
  // Watches the objects of kind T from `resourceVersion` ("": the region first sends every
  // object there is), reopening from the last version seen whenever the region ends a watch.
  // The watch stops when the watcher is dropped; the client must outlive it.
  template <typename T>
  Result<std::unique_ptr<RetryWatcher>> Watch(std::string_view labelSelector, std::string resourceVersion) const {
    return watchObjects(typeid(T), labelSelector, std::move(resourceVersion));
  }

  // Routes.
  Result<v1alpha1::PelmoRouteList> GetPelmoRoutes() const;
  Result<v1alpha1::PelmoRouteList> GetPelmoRoutesForService(const std::string& serviceName) const;
  Result<v1alpha1::PelmoRoute> GetPelmoRoute(const std::string& name) const;
  Result<void> CreatePelmoRoute(v1alpha1::PelmoRoute& route) const;
  Result<void> UpdatePelmoRoute(v1alpha1::PelmoRoute& route) const;
  Result<void> DeletePelmoRoute(const std::string& name) const;
  // Services.
  Result<v1alpha1::PelmoService> GetPelmoService(const std::string& name) const;
  Result<v1alpha1::PelmoService> GetPelmoServiceContext(const Context& ctx, const std::string& name) const;
  Result<v1alpha1::PelmoServiceList> GetPelmoServices() const;
  Result<v1alpha1::PelmoServiceList> GetPelmoServicesContext(const Context& ctx) const;
  Result<void> CreatePelmoService(v1alpha1::PelmoService& service) const;
  Result<v1alpha1::PelmoService> UpdatePelmoService(v1alpha1::PelmoService& service) const;
  Result<void> DeletePelmoService(const std::string& name) const;
  // Stores, secrets, service configurations, brokers, object storage.
  Result<v1alpha1::PelmoStore> GetPelmoStore(const std::string& name) const;
  Result<v1alpha1::PelmoStoreList> GetPelmoStores() const;
  Result<v1alpha1::PelmoSecret> GetPelmoSecret(const std::string& name) const;
  Result<void> CreatePelmoSecret(v1alpha1::PelmoSecret& secret) const;
  Result<void> UpdatePelmoSecret(v1alpha1::PelmoSecret& secret) const;
  Result<void> DeletePelmoSecret(const std::string& name) const;
  Result<v1alpha1::PelmoSecretList> ListPelmoSecrets() const;
  Result<v1alpha1::PelmoServiceConfig> GetPelmoServiceConfig(const std::string& name) const;
  Result<void> CreatePelmoServiceConfig(v1alpha1::PelmoServiceConfig& config) const;
  Result<void> UpdatePelmoServiceConfig(v1alpha1::PelmoServiceConfig& config) const;
  Result<void> DeletePelmoServiceConfig(const std::string& name) const;
  Result<v1alpha1::PelmoServiceConfigList> ListPelmoServiceConfigs() const;
  Result<v1alpha1::PelmoBroker> GetPelmoBroker(const std::string& name) const;
  Result<void> CreatePelmoBroker(v1alpha1::PelmoBroker& broker) const;
  Result<void> UpdatePelmoBroker(v1alpha1::PelmoBroker& broker) const;
  Result<void> DeletePelmoBroker(const std::string& name) const;
  Result<v1alpha1::PelmoObjectStorage> GetPelmoObjectStorage(const std::string& name) const;
  Result<void> CreatePelmoObjectStorage(v1alpha1::PelmoObjectStorage& storage) const;
  Result<void> UpdatePelmoObjectStorage(v1alpha1::PelmoObjectStorage& storage) const;
  Result<void> DeletePelmoObjectStorage(const std::string& name) const;
  // The singleton settings objects, all named "default".
  Result<v1beta1::PelmoObservability> GetDefaultPelmoObservability() const;
  Result<void> UpdatePelmoObservability(v1beta1::PelmoObservability& o) const;
  Result<v1alpha1::PelmoObservability> GetDefaultPelmoObservabilityV1() const;
  Result<void> UpdatePelmoObservabilityV1(v1alpha1::PelmoObservability& o) const;
  Result<v1alpha1::PelmoNetworkPolicy> GetDefaultPelmoNetworkPolicy() const;
  Result<void> UpdatePelmoNetworkPolicy(v1alpha1::PelmoNetworkPolicy& policy) const;
  Result<v1alpha1::ContainerRegistryConfig> GetDefaultContainerRegistryConfig() const;
  Result<void> UpdateContainerRegistryConfig(v1alpha1::ContainerRegistryConfig& config) const;
  // External secrets.
  Result<v1alpha1::ExternalSecret> GetExternalSecret(const std::string& name) const;
  Result<void> CreateExternalSecret(v1alpha1::ExternalSecret& secret) const;
  Result<void> UpdateExternalSecret(v1alpha1::ExternalSecret& secret) const;
  Result<void> DeleteExternalSecret(const std::string& name) const;
  Result<std::vector<v1alpha1::ExternalSecret>> ListExternalSecrets() const;
  // Model serving.
  Result<v1alpha1::PelmoAcceleratorAllocation> GetPelmoAcceleratorAllocation(const std::string& name) const;
  Result<v1alpha1::PelmoAcceleratorAllocationList> GetPelmoAcceleratorAllocations() const;
  Result<void> CreatePelmoAcceleratorAllocation(v1alpha1::PelmoAcceleratorAllocation& a, bool dryRun) const;
  Result<void> UpdatePelmoAcceleratorAllocation(v1alpha1::PelmoAcceleratorAllocation& a, bool dryRun) const;
  Result<void> DeletePelmoAcceleratorAllocation(const std::string& name) const;
  Result<v1alpha1::PelmoModel> GetPelmoModel(const std::string& name) const;
  Result<v1alpha1::PelmoModelList> GetPelmoModels() const;
  Result<void> CreatePelmoModel(v1alpha1::PelmoModel& m, bool dryRun) const;
  Result<void> UpdatePelmoModel(v1alpha1::PelmoModel& m, bool dryRun) const;
  Result<void> DeletePelmoModel(const std::string& name) const;
  Result<v1alpha1::PelmoModelEndpoint> GetPelmoModelEndpoint(const std::string& name) const;
  Result<v1alpha1::PelmoModelEndpointList> GetPelmoModelEndpoints() const;
  Result<void> CreatePelmoModelEndpoint(v1alpha1::PelmoModelEndpoint& e, bool dryRun) const;
  Result<void> UpdatePelmoModelEndpoint(v1alpha1::PelmoModelEndpoint& e, bool dryRun) const;
  Result<void> DeletePelmoModelEndpoint(const std::string& name) const;

  // The standard kinds.
  Result<PodList> GetPodsForService(const std::string& serviceName) const;
  Result<std::vector<std::string>> GetPodNamesForService(const std::string& serviceName) const;
  Result<PodList> GetServicePodsContext(const Context& ctx, const std::string& serviceName) const;
  Result<std::string> GetDeploymentPodAnnotation(const std::string& deploymentName, const std::string& key) const;
  // Deletes the replica sets of the service so that they are made again, which restarts its
  // pods. An empty name is refused: it would select every replica set of the project.
  Result<void> DeleteReplicaSets(const std::string& serviceName) const;
  Result<EventList> ListNamespaceEvents() const;
  Result<PodList> ListNamespacePods() const;
  Result<std::string> GetLogTail(const std::string& pod, const std::string& container, int64_t lines,
                                 std::chrono::milliseconds timeout) const;

  // Log streams and events.
  Result<std::unique_ptr<K8sLogReader>> GetLogs(const std::string& pod, const std::string& container,
                                                std::optional<int64_t> tailLines) const;
  Result<std::unique_ptr<K8sLogFollowRetryReader>> GetLogsFollowRetry(const std::string& pod,
                                                                      const std::string& container,
                                                                      std::optional<int64_t> tailLines,
                                                                      std::chrono::milliseconds backoff,
                                                                      uint16_t maxFailures) const;
  Result<std::unique_ptr<K8sLogReader>> GetEvents(bool watch, EventFilter filter) const;
  // The pods of one service in `ns`, listed and watched, resynced every 30 seconds; started by
  // its Run. The client must outlive it.
  Result<std::unique_ptr<PodInformer>> CreatePodInformerFactory(const std::string& ns,
                                                                const std::string& serviceName) const;

  const RestClient& rest() const { return rest_; }

 private:
  ConfiguredK8sClient(Options o, v1alpha1::Scheme scheme);

  Result<std::string> objectPath(std::type_index type, std::string_view name) const;
  Result<std::string> getObject(const Context& ctx, std::type_index type, std::string_view name) const;
  Result<std::string> listObjects(const Context& ctx, std::type_index type, std::string_view selector) const;
  Result<std::string> writeObject(const Context& ctx, std::string_view method, std::type_index type,
                                  std::string_view name, const std::string& body, bool dryRun) const;
  Result<std::string> patchObject(const Context& ctx, std::type_index type, std::string_view name,
                                  const std::string& patch) const;
  Result<void> deleteObject(const Context& ctx, std::type_index type, std::string_view name) const;
  Result<std::unique_ptr<RetryWatcher>> watchObjects(std::type_index type, std::string_view selector,
                                                     std::string version) const;
  // Opens a watch of `path` from `version` ("" for none).
  WatchOpener watchOpener(std::string path, url::Values query) const;
  // The object's group version and kind, as the scheme knows its type.
  Result<v1alpha1::TypeMeta> typeMetaOf(std::type_index type) const;
  Result<std::unique_ptr<Stream>> openLog(const Context& ctx, const std::string& pod, const std::string& container,
                                          bool follow, std::optional<int64_t> tailLines,
                                          std::optional<Time> since) const;

  template <typename T>
  Result<void> writeBack(const Context& ctx, std::string_view method, T& obj, bool dryRun) const {
    VEXA_TRY(obj.type_meta, typeMetaOf(typeid(T)));
    VEXA_TRY(auto json, kinds::multiregionv1::ToJSON(obj));
    VEXA_TRY(auto body, writeObject(ctx, method, typeid(T), obj.metadata.name, json, dryRun));
    VEXA_TRY(obj, kinds::multiregionv1::FromJSON<T>(body));
    return Ok();
  }

  std::string namespace_;
  std::chrono::milliseconds timeout_;
  Time expiry_;
  RestClient rest_;
  v1alpha1::Scheme scheme_;
  RESTMapper mapper_;
};

// The project's default store: the first store marked as the default, else the store named
// "default-yugabyte-store"; new services are placed there.
Result<std::string> determineDefaultStoreName(const ConfiguredK8sClient& k8s);

}  // namespace vexa::client::region
