// The operations on the platform's kinds in the project namespace: one request each, with the
// client's deadline, and the not-found rules each kind's callers rely on.
#include "internal/client/region/k8s_client.h"

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::client::region {

namespace {

// The label every route of a service carries with the service's name.
constexpr std::string_view kPartOfLabel = "app.kubernetes.io/part-of";
constexpr std::string_view kDefaultName = "default";

// Runs `fn` under a context limited to `timeout`.
template <typename F>
auto WithDeadlineOf(std::chrono::milliseconds timeout, const Context& parent, F&& fn) {
  auto [ctx, cancel] = WithTimeout(parent, timeout);
  auto out = fn(ctx);
  cancel();
  return out;
}

// A list whose namespace the region does not know is empty.
template <typename L>
Result<L> EmptyWhenNotFound(Result<L> r) {
  if (!r.ok() && IsNotFound(r.error())) return L{};
  return r;
}

std::string OtlpLabel(std::string_view prefix, const v1alpha1::OtlpHTTP& h) {
  return std::string(prefix) + (h.endpoint_base_url.empty() ? h.endpoint_url : h.endpoint_base_url);
}

template <typename E>
void CollectDelta(std::vector<std::string>& out, const E& e, std::string_view otlp, std::string_view http) {
  if (e.otlp && e.otlp->metrics_temporality == "delta") out.push_back(std::string(otlp) + e.otlp->endpoint);
  if (e.otlp_http && e.otlp_http->metrics_temporality == "delta") out.push_back(OtlpLabel(http, *e.otlp_http));
}

// The labels of `before` that `after` no longer holds, in order and with repeats.
std::vector<std::string> Dropped(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> out;
  for (const std::string& label : before) {
    if (std::find(after.begin(), after.end(), label) == after.end()) out.push_back(label);
  }
  return out;
}

template <typename T>
std::vector<T> Single(const std::optional<T>& v) {
  return v ? std::vector<T>{*v} : std::vector<T>{};
}

// The singleton named "default"; not found is wrapped in `notFound`, which keeps the cause.
template <typename T>
Result<T> GetDefault(const ConfiguredK8sClient& c, std::chrono::milliseconds timeout, std::string_view notFound) {
  auto r = WithDeadlineOf(timeout, Context::Background(),
                          [&](const Context& ctx) { return c.Get<T>(ctx, kDefaultName); });
  if (!r.ok() && IsNotFound(r.error())) return Errorf(notFound, r.error());
  return r;
}

}  // namespace

std::vector<std::string> deltaExporters(const std::vector<v1alpha1::PelmoObservabilityGlobal>& globals,
                                        const std::vector<v1alpha1::PelmoObservabilityMetrics>& metrics) {
  std::vector<std::string> out;
  for (const auto& g : globals) CollectDelta(out, g, "default OTLP ", "default OTLP HTTP ");
  for (const auto& m : metrics) CollectDelta(out, m, "metrics OTLP ", "metrics OTLP HTTP ");
  return out;
}

Error NewMetricsTemporalityDroppedError(std::vector<std::string> exporters) {
  auto detail = std::make_shared<MetricsTemporalityDroppedError>();
  detail->Exporters = exporters;
  return Errorf("the observability configuration was saved, but this region does not support metrics temporality "
                "yet, so these exporters get cumulative metrics: %s. Set the metrics temporality again once the "
                "region is upgraded",
                text::Join(exporters, ", "))
      .WithDetail(std::move(detail));
}

namespace {

// Updates an observability object and reports the delta exporters (`labels` of the object)
// that the region's answer no longer has.
template <typename T, typename F>
Result<void> UpdateKeepingDelta(const ConfiguredK8sClient& c, std::chrono::milliseconds timeout, T& o, F labels) {
  auto before = labels();
  VEXA_CHECK(WithDeadlineOf(timeout, Context::Background(), [&](const Context& ctx) { return c.Update(ctx, o); }));
  auto dropped = Dropped(before, labels());
  if (dropped.empty()) return Ok();
  return NewMetricsTemporalityDroppedError(std::move(dropped));
}

}  // namespace

// Routes.

Result<v1alpha1::PelmoRouteList> ConfiguredK8sClient::GetPelmoRoutes() const {
  return EmptyWhenNotFound(WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) {
    return List<v1alpha1::PelmoRouteList>(ctx);
  }));
}

Result<v1alpha1::PelmoRouteList> ConfiguredK8sClient::GetPelmoRoutesForService(const std::string& serviceName) const {
  VEXA_CHECK(ValidateLabelValueName(serviceName));
  std::string selector = std::string(kPartOfLabel) + "=" + serviceName;
  return EmptyWhenNotFound(WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) {
    return List<v1alpha1::PelmoRouteList>(ctx, selector);
  }));
}

#define VEXA_REGION_GET(Op, Kind)                                                                        \
  Result<Kind> ConfiguredK8sClient::Op(const std::string& name) const {                                  \
    return WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) { return Get<Kind>(ctx, name); }); \
  }
#define VEXA_REGION_WRITE(Op, Verb, Kind)                                                                \
  Result<void> ConfiguredK8sClient::Op(Kind& obj) const {                                                \
    return WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) { return Verb(ctx, obj); }); \
  }
#define VEXA_REGION_WRITE_DRY(Op, Verb, Kind)                                                            \
  Result<void> ConfiguredK8sClient::Op(Kind& obj, bool dryRun) const {                                   \
    return WithDeadlineOf(timeout_, Context::Background(),                                               \
                          [&](const Context& ctx) { return Verb(ctx, obj, dryRun); });                   \
  }
#define VEXA_REGION_DELETE(Op, Kind)                                                                     \
  Result<void> ConfiguredK8sClient::Op(const std::string& name) const {                                  \
    return WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) { return Delete<Kind>(ctx, name); }); \
  }
#define VEXA_REGION_LIST(Op, ListKind, EmptyOnNotFound)                                                  \
  Result<ListKind> ConfiguredK8sClient::Op() const {                                                     \
    auto r = WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) { return List<ListKind>(ctx); }); \
    return EmptyOnNotFound ? EmptyWhenNotFound(std::move(r)) : std::move(r);                             \
  }

VEXA_REGION_GET(GetPelmoRoute, v1alpha1::PelmoRoute)
VEXA_REGION_WRITE(CreatePelmoRoute, Create, v1alpha1::PelmoRoute)
VEXA_REGION_WRITE(UpdatePelmoRoute, Update, v1alpha1::PelmoRoute)
VEXA_REGION_DELETE(DeletePelmoRoute, v1alpha1::PelmoRoute)

// Services.

VEXA_REGION_GET(GetPelmoService, v1alpha1::PelmoService)

Result<v1alpha1::PelmoService> ConfiguredK8sClient::GetPelmoServiceContext(const Context& parent,
                                                                           const std::string& name) const {
  return WithDeadlineOf(timeout_, parent, [&](const Context& ctx) { return Get<v1alpha1::PelmoService>(ctx, name); });
}

Result<v1alpha1::PelmoServiceList> ConfiguredK8sClient::GetPelmoServices() const {
  return GetPelmoServicesContext(Context::Background());
}

Result<v1alpha1::PelmoServiceList> ConfiguredK8sClient::GetPelmoServicesContext(const Context& parent) const {
  return EmptyWhenNotFound(WithDeadlineOf(timeout_, parent, [&](const Context& ctx) {
    return List<v1alpha1::PelmoServiceList>(ctx);
  }));
}

VEXA_REGION_WRITE(CreatePelmoService, Create, v1alpha1::PelmoService)

Result<v1alpha1::PelmoService> ConfiguredK8sClient::UpdatePelmoService(v1alpha1::PelmoService& service) const {
  VEXA_CHECK(WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) { return Update(ctx, service); }));
  return service;
}

VEXA_REGION_DELETE(DeletePelmoService, v1alpha1::PelmoService)

// Stores, secrets, service configurations, brokers, object storage.

VEXA_REGION_GET(GetPelmoStore, v1alpha1::PelmoStore)
VEXA_REGION_LIST(GetPelmoStores, v1alpha1::PelmoStoreList, true)
VEXA_REGION_GET(GetPelmoSecret, v1alpha1::PelmoSecret)
VEXA_REGION_WRITE(CreatePelmoSecret, Create, v1alpha1::PelmoSecret)
VEXA_REGION_WRITE(UpdatePelmoSecret, Update, v1alpha1::PelmoSecret)
VEXA_REGION_DELETE(DeletePelmoSecret, v1alpha1::PelmoSecret)
VEXA_REGION_LIST(ListPelmoSecrets, v1alpha1::PelmoSecretList, true)
VEXA_REGION_GET(GetPelmoServiceConfig, v1alpha1::PelmoServiceConfig)
VEXA_REGION_WRITE(CreatePelmoServiceConfig, Create, v1alpha1::PelmoServiceConfig)
VEXA_REGION_WRITE(UpdatePelmoServiceConfig, Update, v1alpha1::PelmoServiceConfig)
VEXA_REGION_DELETE(DeletePelmoServiceConfig, v1alpha1::PelmoServiceConfig)
VEXA_REGION_LIST(ListPelmoServiceConfigs, v1alpha1::PelmoServiceConfigList, true)
VEXA_REGION_GET(GetPelmoBroker, v1alpha1::PelmoBroker)
VEXA_REGION_WRITE(CreatePelmoBroker, Create, v1alpha1::PelmoBroker)
VEXA_REGION_WRITE(UpdatePelmoBroker, Update, v1alpha1::PelmoBroker)
VEXA_REGION_DELETE(DeletePelmoBroker, v1alpha1::PelmoBroker)
VEXA_REGION_GET(GetPelmoObjectStorage, v1alpha1::PelmoObjectStorage)
VEXA_REGION_WRITE(CreatePelmoObjectStorage, Create, v1alpha1::PelmoObjectStorage)
VEXA_REGION_WRITE(UpdatePelmoObjectStorage, Update, v1alpha1::PelmoObjectStorage)
VEXA_REGION_DELETE(DeletePelmoObjectStorage, v1alpha1::PelmoObjectStorage)

// The singleton settings objects.

Result<v1beta1::PelmoObservability> ConfiguredK8sClient::GetDefaultPelmoObservability() const {
  return GetDefault<v1beta1::PelmoObservability>(*this, timeout_, "default vexa observability resource not found: %w");
}

Result<v1alpha1::PelmoObservability> ConfiguredK8sClient::GetDefaultPelmoObservabilityV1() const {
  return GetDefault<v1alpha1::PelmoObservability>(*this, timeout_, "default vexa observability resource not found: %w");
}

Result<void> ConfiguredK8sClient::UpdatePelmoObservability(v1beta1::PelmoObservability& o) const {
  return UpdateKeepingDelta(*this, timeout_, o, [&o] { return deltaExporters(o.spec.exporters, o.spec.metrics); });
}

Result<void> ConfiguredK8sClient::UpdatePelmoObservabilityV1(v1alpha1::PelmoObservability& o) const {
  return UpdateKeepingDelta(*this, timeout_, o,
                            [&o] { return deltaExporters(Single(o.spec.exporter), Single(o.spec.metrics)); });
}

Result<v1alpha1::PelmoNetworkPolicy> ConfiguredK8sClient::GetDefaultPelmoNetworkPolicy() const {
  return GetDefault<v1alpha1::PelmoNetworkPolicy>(*this, timeout_, "default vexa network policy resource not found: %w");
}

VEXA_REGION_WRITE(UpdatePelmoNetworkPolicy, Update, v1alpha1::PelmoNetworkPolicy)

Result<v1alpha1::ContainerRegistryConfig> ConfiguredK8sClient::GetDefaultContainerRegistryConfig() const {
  return GetDefault<v1alpha1::ContainerRegistryConfig>(*this, timeout_,
                                                       "default container registry config resource not found: %w");
}

VEXA_REGION_WRITE(UpdateContainerRegistryConfig, Update, v1alpha1::ContainerRegistryConfig)

// External secrets.

VEXA_REGION_GET(GetExternalSecret, v1alpha1::ExternalSecret)
VEXA_REGION_WRITE(CreateExternalSecret, Create, v1alpha1::ExternalSecret)
VEXA_REGION_WRITE(UpdateExternalSecret, Update, v1alpha1::ExternalSecret)
VEXA_REGION_DELETE(DeleteExternalSecret, v1alpha1::ExternalSecret)

Result<std::vector<v1alpha1::ExternalSecret>> ConfiguredK8sClient::ListExternalSecrets() const {
  auto r = EmptyWhenNotFound(WithDeadlineOf(timeout_, Context::Background(), [&](const Context& ctx) {
    return List<v1alpha1::ExternalSecretList>(ctx);
  }));
  if (!r.ok()) return r.error();
  return std::move(r->items);
}

// Model serving: a missing namespace is an error here, as callers report it.

VEXA_REGION_GET(GetPelmoAcceleratorAllocation, v1alpha1::PelmoAcceleratorAllocation)
VEXA_REGION_LIST(GetPelmoAcceleratorAllocations, v1alpha1::PelmoAcceleratorAllocationList, false)
VEXA_REGION_WRITE_DRY(CreatePelmoAcceleratorAllocation, Create, v1alpha1::PelmoAcceleratorAllocation)
VEXA_REGION_WRITE_DRY(UpdatePelmoAcceleratorAllocation, Update, v1alpha1::PelmoAcceleratorAllocation)
VEXA_REGION_DELETE(DeletePelmoAcceleratorAllocation, v1alpha1::PelmoAcceleratorAllocation)
VEXA_REGION_GET(GetPelmoModel, v1alpha1::PelmoModel)
VEXA_REGION_LIST(GetPelmoModels, v1alpha1::PelmoModelList, false)
VEXA_REGION_WRITE_DRY(CreatePelmoModel, Create, v1alpha1::PelmoModel)
VEXA_REGION_WRITE_DRY(UpdatePelmoModel, Update, v1alpha1::PelmoModel)
VEXA_REGION_DELETE(DeletePelmoModel, v1alpha1::PelmoModel)
VEXA_REGION_GET(GetPelmoModelEndpoint, v1alpha1::PelmoModelEndpoint)
VEXA_REGION_LIST(GetPelmoModelEndpoints, v1alpha1::PelmoModelEndpointList, false)
VEXA_REGION_WRITE_DRY(CreatePelmoModelEndpoint, Create, v1alpha1::PelmoModelEndpoint)
VEXA_REGION_WRITE_DRY(UpdatePelmoModelEndpoint, Update, v1alpha1::PelmoModelEndpoint)
VEXA_REGION_DELETE(DeletePelmoModelEndpoint, v1alpha1::PelmoModelEndpoint)

#undef VEXA_REGION_GET
#undef VEXA_REGION_WRITE
#undef VEXA_REGION_WRITE_DRY
#undef VEXA_REGION_DELETE
#undef VEXA_REGION_LIST

Result<std::string> determineDefaultStoreName(const ConfiguredK8sClient& k8s) {
  VEXA_TRY(v1alpha1::PelmoStoreList stores, k8s.GetPelmoStores());
  for (const auto& s : stores.items) {
    auto it = s.metadata.annotations.find(v1alpha1::DefaultStoreAnnotation());
    if (it != s.metadata.annotations.end() && it->second == "true") return s.metadata.name;
  }
  for (const auto& s : stores.items) {
    if (s.metadata.name == "default-yugabyte-store") return s.metadata.name;
  }
  return Error("no default store configured on project");
}

}  // namespace vexa::client::region
