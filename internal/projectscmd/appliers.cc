// The appliers of the descriptor's documents. Resources that are read and written back keep
// every member the program does not model, so an update never loses what a newer platform
// stored.
#include "internal/projectscmd/appliers.h"

#include "internal/base/format.h"
#include "internal/cliutil/images.h"
#include "internal/client/client.h"
#include "internal/client/region/k8s_client.h"
#include "internal/descriptor/convert.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/routehost/routehost.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::projectscmd {

namespace k = kinds::v1alpha1;
namespace v1beta1 = kinds::v1beta1;
namespace d = descriptor;
using client::region::IsNotFound;

namespace appliers_detail {

std::optional<kinds::multiregionv1::ResourceSync> RegionalSync() {
  return kinds::multiregionv1::ResourceSync{std::string(kinds::multiregionv1::kResourceSyncModeRegional), {}};
}

template <typename T>
bool SameJSON(const T& a, const T& b) {
  auto x = kinds::multiregionv1::ToJSON(a);
  auto y = kinds::multiregionv1::ToJSON(b);
  return x.ok() && y.ok() && *x == *y;
}

}  // namespace appliers_detail

Result<bool> applyServiceDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* spec = doc.As<d::ServiceSpec>();
  if (spec == nullptr) return Error("internal error: apply service for non service");
  if (spec->image.empty()) return Error("spec.image is required");
  VEXA_CHECK(cliutil::validateImageName(spec->image));
  auto existing = k8s.GetPelmoService(doc.Name());
  if (!existing.ok() && !IsNotFound(existing.error())) {
    return Errorf("error looking up existing service: %w", existing.error());
  }
  if (!existing.ok()) {
    VEXA_TRY(std::string store, determineDefaultStoreName(k8s));
    k::PelmoService s;
    s.metadata.name = doc.Name();
    s.metadata.namespace_ = k8s.Namespace();
    s.spec.containers.push_back(k::PelmoContainer{"user-function", "", {}, {}, {}});
    s.spec.store_config = k::StoreConfig{k::LocalObjectReference{store, {}}, {}};
    d::ApplyServiceSpec(*spec, s.spec);
    if (regional) s.spec.resource_sync = appliers_detail::RegionalSync();
    auto created = k8s.CreatePelmoService(s);
    if (!created.ok()) return Errorf("error creating service: %w", created.error());
    return true;
  }
  k::PelmoService& s = *existing;
  if (s.spec.soft_deleted) return Error("service is deleted, please restore before updating");
  // The document's image goes into the first container; a service without one cannot take it.
  if (s.spec.containers.empty()) return Error("service has no containers");
  d::ApplyServiceSpec(*spec, s.spec);
  s.spec.resource_sync.reset();
  if (regional) s.spec.resource_sync = appliers_detail::RegionalSync();
  auto updated = k8s.UpdatePelmoService(s);
  if (!updated.ok()) return Errorf("error updating service: %w", updated.error());
  return false;
}

Result<bool> applyRouteDocument(command::Env& env, const d::Document& doc, const K8s& k8s, bool regional,
                                const std::vector<command::Region>& regions, std::string& detail) {
  const auto* docSpec = doc.As<k::PelmoRouteSpec>();
  if (docSpec == nullptr) return Error("internal error: apply route for non route");
  if (docSpec->routes.empty()) return Error("spec.routes is required");
  k::PelmoRouteSpec spec = *docSpec;
  if (regional) spec.resource_sync = appliers_detail::RegionalSync();
  auto existing = k8s.GetPelmoRoute(doc.Name());
  if (!existing.ok() && !IsNotFound(existing.error())) {
    return Errorf("error looking up existing route: %w", existing.error());
  }
  const command::Region* found = routehost::FindRegion(regions, k8s.RegionName);
  const command::Region region = found != nullptr ? *found : command::Region();
  VEXA_TRY(auto cp, env.ManagementClient());
  VEXA_TRY(auto print, env.Print());
  k::PelmoRoute stored;
  bool created = false;
  detail.clear();
  if (existing.ok()) {
    if (spec.host.empty()) spec.host = existing->spec.host;
    existing->spec = std::move(spec);
    auto updated = k8s.UpdatePelmoRoute(*existing);
    if (!updated.ok()) return Errorf("error updating route: %w", updated.error());
    stored = std::move(*existing);
  } else {
    if (spec.host.empty()) {
      VEXA_TRY(spec.host, routehost::generateRouteHostname(*cp, k8s.ProjectName, region));
      detail = "hostname: " + spec.host;
    }
    stored.metadata.name = doc.Name();
    stored.metadata.namespace_ = k8s.Namespace();
    stored.spec = std::move(spec);
    auto made = k8s.CreatePelmoRoute(stored);
    if (!made.ok()) return Errorf("error creating route: %w", made.error());
    created = true;
  }
  auto checked = routehost::checkAndAddHostname(*cp, *print, k8s.ProjectName, region, stored.spec, regions);
  if (!checked.ok()) print->Infof("Warning: %v", checked.error());
  return created;
}

Result<bool> applyPelmoSecretDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* spec = doc.As<d::PelmoSecretSpec>();
  if (spec == nullptr) return Error("internal error: apply pelmo secret for non pelmo secret");
  auto existing = k8s.GetPelmoSecret(doc.Name());
  if (!existing.ok() && !IsNotFound(existing.error())) return Errorf("error looking up secret: %w", existing.error());
  // Converted against what is stored, so that export placeholders keep the stored values.
  VEXA_TRY(k::PelmoSecretSpec converted, d::SecretToCRD(doc.Name(), *spec, existing.ok() ? &existing->spec : nullptr));
  if (regional) converted.resource_sync = appliers_detail::RegionalSync();
  if (!existing.ok()) {
    k::PelmoSecret s;
    s.metadata.name = doc.Name();
    s.metadata.namespace_ = k8s.Namespace();
    s.spec = std::move(converted);
    auto created = k8s.CreatePelmoSecret(s);
    if (!created.ok()) return Errorf("error creating secret: %w", created.error());
    return true;
  }
  existing->spec.type = converted.type;
  existing->spec.data = std::move(converted.data);
  existing->spec.resource_sync = converted.resource_sync;
  auto updated = k8s.UpdatePelmoSecret(*existing);
  if (!updated.ok()) return Errorf("error updating secret: %w", updated.error());
  return false;
}

Result<bool> applyServiceConfigDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* spec = doc.As<d::ServiceConfigSpec>();
  if (spec == nullptr) return Error("internal error: apply service config for non service config");
  auto existing = k8s.GetPelmoServiceConfig(doc.Name());
  if (!existing.ok() && !IsNotFound(existing.error())) {
    return Errorf("error looking up service config: %w", existing.error());
  }
  auto sync = regional ? appliers_detail::RegionalSync() : std::nullopt;
  if (!existing.ok()) {
    k::PelmoServiceConfig c;
    c.metadata.name = doc.Name();
    c.metadata.namespace_ = k8s.Namespace();
    c.spec.config = spec->config;
    c.spec.resource_sync = sync;
    auto created = k8s.CreatePelmoServiceConfig(c);
    if (!created.ok()) return Errorf("error creating service config: %w", created.error());
    return true;
  }
  existing->spec.config = spec->config;
  existing->spec.resource_sync = sync;
  auto updated = k8s.UpdatePelmoServiceConfig(*existing);
  if (!updated.ok()) return Errorf("error updating service config: %w", updated.error());
  return false;
}

Result<bool> applyExternalSecretDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* docSpec = doc.As<k::ExternalSecretSpec>();
  if (docSpec == nullptr) return Error("internal error: apply external secret for non external secret");
  k::ExternalSecretSpec spec = *docSpec;
  if (regional) spec.resource_sync = appliers_detail::RegionalSync();
  auto existing = k8s.GetExternalSecret(doc.Name());
  if (!existing.ok() && !IsNotFound(existing.error())) {
    return Errorf("error looking up external secret: %w", existing.error());
  }
  if (!existing.ok()) {
    k::ExternalSecret s;
    s.metadata.name = doc.Name();
    s.metadata.namespace_ = k8s.Namespace();
    s.spec = std::move(spec);
    auto created = k8s.CreateExternalSecret(s);
    if (!created.ok()) return Errorf("error creating external secret: %w", created.error());
    return true;
  }
  existing->spec.aws = spec.aws;
  existing->spec.azure = spec.azure;
  existing->spec.gcp = spec.gcp;
  existing->spec.resource_sync = spec.resource_sync;
  auto updated = k8s.UpdateExternalSecret(*existing);
  if (!updated.ok()) return Errorf("error updating external secret: %w", updated.error());
  return false;
}

Result<bool> applyBrokerDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* docSpec = doc.As<d::BrokerSpec>();
  if (docSpec == nullptr) return Error("internal error: apply broker for non broker");
  VEXA_TRY(k::PelmoBrokerSpec spec, d::BrokerToCRDSpec(*docSpec));
  if (regional) spec.resource_sync = appliers_detail::RegionalSync();
  auto existing = k8s.GetPelmoBroker("default");
  if (!existing.ok() && !IsNotFound(existing.error())) return Errorf("error looking up broker: %w", existing.error());
  if (!existing.ok()) {
    k::PelmoBroker b;
    b.metadata.name = "default";
    b.metadata.namespace_ = k8s.Namespace();
    b.spec = std::move(spec);
    auto created = k8s.CreatePelmoBroker(b);
    if (!created.ok()) return Errorf("error creating broker: %w", created.error());
    return true;
  }
  existing->spec = std::move(spec);
  auto updated = k8s.UpdatePelmoBroker(*existing);
  if (!updated.ok()) return Errorf("error updating broker: %w", updated.error());
  return false;
}

Result<bool> applyObjectStorageDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* docSpec = doc.As<d::ObjectStorageSpec>();
  if (docSpec == nullptr) return Error("internal error: apply object storage for non object-storage document");
  VEXA_TRY(k::PelmoObjectStorageSpec spec, d::ObjectStorageToCRDSpec(*docSpec));
  if (regional) spec.resource_sync = appliers_detail::RegionalSync();
  auto existing = k8s.GetPelmoObjectStorage("default");
  if (!existing.ok() && !IsNotFound(existing.error())) {
    return Errorf("error looking up object storage: %w", existing.error());
  }
  if (!existing.ok()) {
    k::PelmoObjectStorage o;
    o.metadata.name = "default";
    o.metadata.namespace_ = k8s.Namespace();
    o.spec = std::move(spec);
    auto created = k8s.CreatePelmoObjectStorage(o);
    if (!created.ok()) return Errorf("error creating object storage: %w", created.error());
    return true;
  }
  existing->spec.buckets = std::move(spec.buckets);
  existing->spec.resource_sync = spec.resource_sync;
  auto updated = k8s.UpdatePelmoObjectStorage(*existing);
  if (!updated.ok()) return Errorf("error updating object storage: %w", updated.error());
  return false;
}

Result<bool> applyNetworkPolicyDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* docSpec = doc.As<k::PelmoNetworkPolicySpec>();
  if (docSpec == nullptr) return Error("internal error: apply network policy for non network policy");
  k::PelmoNetworkPolicySpec spec = *docSpec;
  if (regional) spec.resource_sync = appliers_detail::RegionalSync();
  auto stored = k8s.GetDefaultPelmoNetworkPolicy();
  if (!stored.ok()) return Errorf("error getting network policy: %w", stored.error());
  if (appliers_detail::SameJSON(stored->spec, spec)) return false;
  stored->spec = std::move(spec);
  auto updated = k8s.UpdatePelmoNetworkPolicy(*stored);
  if (!updated.ok()) return Errorf("error updating network policy: %w", updated.error());
  return true;
}

Result<bool> applyContainerRegistryConfigDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  const auto* docSpec = doc.As<k::ContainerRegistryConfigSpec>();
  if (docSpec == nullptr) return Error("internal error: apply container registry config for non container registry config");
  k::ContainerRegistryConfigSpec spec = *docSpec;
  if (regional) spec.resource_sync = appliers_detail::RegionalSync();
  auto stored = k8s.GetDefaultContainerRegistryConfig();
  if (!stored.ok()) return Errorf("error getting container registry config: %w", stored.error());
  if (appliers_detail::SameJSON(stored->spec, spec)) return false;
  stored->spec = std::move(spec);
  auto updated = k8s.UpdateContainerRegistryConfig(*stored);
  if (!updated.ok()) return Errorf("error updating container registry config: %w", updated.error());
  return true;
}

namespace appliers_detail {

template <typename Spec, typename Get, typename Update>
Result<bool> ApplyObservability(const Spec& docSpec, bool regional, Get get, Update update) {
  Spec spec = docSpec;
  if (regional) spec.resource_sync = RegionalSync();
  auto stored = get();
  if (!stored.ok()) return Errorf("error getting observability configuration: %w", stored.error());
  if (SameJSON(stored->spec, spec)) return false;
  stored->spec = std::move(spec);
  auto updated = update(*stored);
  if (!updated.ok()) {
    if (As<client::region::MetricsTemporalityDroppedError>(updated.error()) != nullptr) return updated.error();
    return Errorf("error updating observability: %w", updated.error());
  }
  return true;
}

}  // namespace appliers_detail

Result<bool> applyObservabilityDocument(const d::Document& doc, const K8s& k8s, bool regional) {
  if (doc.resource_version == "v2") {
    const auto* spec = doc.As<v1beta1::PelmoObservabilitySpec>();
    if (spec == nullptr) return Error("invalid v2 observability spec");
    return appliers_detail::ApplyObservability(
        *spec, regional, [&] { return k8s.GetDefaultPelmoObservability(); },
        [&](v1beta1::PelmoObservability& o) { return k8s.UpdatePelmoObservability(o); });
  }
  const auto* spec = doc.As<k::PelmoObservabilitySpec>();
  if (spec == nullptr) return Error("invalid v1 observability spec");
  return appliers_detail::ApplyObservability(
      *spec, regional, [&] { return k8s.GetDefaultPelmoObservabilityV1(); },
      [&](k::PelmoObservability& o) { return k8s.UpdatePelmoObservabilityV1(o); });
}

Result<int> applyRoleBindingsDocument(command::Env& env, const d::Document& doc, const std::string& projectName) {
  const auto* spec = doc.As<d::RoleBindingsSpec>();
  if (spec == nullptr) return Error("internal error: apply role bindings for non role bindings");
  VEXA_TRY(auto cp, env.ManagementClient());
  auto project = cp->GetProject(projectName);
  if (!project.ok()) return Errorf("error getting project: %w", project.error());
  const std::string& owner = project->owner().name();
  if (owner.empty()) {
    return Error("project is not owned by an organization; OIDC group role bindings require an organization-owned "
                 "project");
  }
  std::set<std::string> keys;
  std::string token;
  do {
    auto page = cp->ListRoleBindings(projectName, token, 0);
    if (!page.ok()) return Errorf("error listing existing role bindings: %w", page.error());
    for (const auto& b : page->first) {
      keys.insert(b.principal() + ":" + names::ProjectRoleBindingName(b.name()).Role());
    }
    token = page->second;
  } while (!token.empty());
  int added = 0;
  for (const d::GroupRoleBinding& b : spec->bindings) {
    std::string principal = names::OrganizationName(owner).Group(b.group).String();
    // A binding listed twice is requested once: the key joins the set as soon as it is added.
    if (!keys.insert(principal + ":" + b.role).second) continue;
    auto r = cp->AddRoleBinding(names::ProjectName(projectName).Role(b.role).String(), principal);
    if (!r.ok()) return Errorf("error adding role binding for group %q with role %q: %w", b.group, b.role, r.error());
    ++added;
  }
  return added;
}

}  // namespace vexa::projectscmd
