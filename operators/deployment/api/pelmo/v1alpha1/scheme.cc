// The object scheme and the registration of the v1alpha1 kinds.
#include "operators/deployment/api/pelmo/v1alpha1/scheme.h"

#include "internal/base/format.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"
#include "operators/deployment/api/pelmo/v1alpha1/inference.h"
#include "operators/deployment/api/pelmo/v1alpha1/observability.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"

namespace vexa::kinds::v1alpha1 {

std::string GroupVersionKind::String() const {
  return Sprintf("%s/%s, Kind=%s", group, version, kind);
}

Result<void> Scheme::AddKnownType(GroupVersionKind gvk, std::type_index type) {
  if (gvk.version.empty() || gvk.kind.empty()) {
    return Errorf("version and kind are required to register a type: %s", gvk.String());
  }
  for (const Entry& e : entries_) {
    if (e.gvk != gvk) continue;
    if (e.type == type) return Ok();
    return Errorf("double registration of different types for %s", gvk.String());
  }
  entries_.push_back(Entry{std::move(gvk), type});
  return Ok();
}

const GroupVersionKind* Scheme::KindFor(std::type_index type) const {
  for (const Entry& e : entries_) {
    if (e.type == type) return &e.gvk;
  }
  return nullptr;
}

bool Scheme::Recognizes(const GroupVersionKind& gvk) const {
  for (const Entry& e : entries_) {
    if (e.gvk == gvk) return true;
  }
  return false;
}

namespace {

template <typename Kind>
Result<void> AddKind(Scheme& scheme, std::string_view kind) {
  VEXA_CHECK(scheme.AddKnownType<Kind>(kApiGroup, kVersion, kind));
  return scheme.AddKnownType<List<Kind>>(kApiGroup, kVersion, std::string(kind) + "List");
}

}  // namespace

Result<void> AddToScheme(Scheme& scheme) {
  VEXA_CHECK(AddKind<PelmoService>(scheme, "PelmoService"));
  VEXA_CHECK(AddKind<PelmoRoute>(scheme, "PelmoRoute"));
  VEXA_CHECK(AddKind<PelmoSecret>(scheme, "PelmoSecret"));
  VEXA_CHECK(AddKind<ExternalSecret>(scheme, "ExternalSecret"));
  VEXA_CHECK(AddKind<PelmoServiceConfig>(scheme, "PelmoServiceConfig"));
  VEXA_CHECK(AddKind<PelmoStore>(scheme, "PelmoStore"));
  VEXA_CHECK(AddKind<PelmoBroker>(scheme, "PelmoBroker"));
  VEXA_CHECK(AddKind<PelmoObjectStorage>(scheme, "PelmoObjectStorage"));
  VEXA_CHECK(AddKind<PelmoNetworkPolicy>(scheme, "PelmoNetworkPolicy"));
  VEXA_CHECK(AddKind<ContainerRegistryConfig>(scheme, "ContainerRegistryConfig"));
  VEXA_CHECK(AddKind<PelmoObservability>(scheme, "PelmoObservability"));
  VEXA_CHECK(AddKind<PelmoAcceleratorAllocation>(scheme, "PelmoAcceleratorAllocation"));
  VEXA_CHECK(AddKind<PelmoModel>(scheme, "PelmoModel"));
  VEXA_CHECK(AddKind<PelmoModelEndpoint>(scheme, "PelmoModelEndpoint"));
  return Ok();
}

}  // namespace vexa::kinds::v1alpha1
