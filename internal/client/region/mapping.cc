// The static resource mapping of the platform's kinds and the paths built from it.
#include "internal/client/region/mapping.h"

#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "operators/deployment/api/pelmo/v1alpha1/group.h"
#include "operators/deployment/api/pelmo/v1beta1/observability.h"

namespace vexa::client::region {

const RESTMapping* RESTMapper::For(std::string_view group, std::string_view version,
                                   std::string_view kind) const {
  for (const RESTMapping& m : mappings_) {
    if (m.group == group && m.version == version && m.kind == kind) return &m;
  }
  return nullptr;
}

std::pair<std::string, std::string> UnsafeGuessKindToResource(std::string_view kind) {
  std::string singular = text::ToLower(kind);
  if (singular.empty()) return {singular, singular};
  if (singular.size() >= 9 && singular.ends_with("endpoints")) return {singular, singular};
  if (singular.back() == 's') return {singular + "es", singular};
  if (singular.back() == 'y') return {singular.substr(0, singular.size() - 1) + "ies", singular};
  return {singular + "s", singular};
}

RESTMapper newStaticRESTMapper() {
  const std::string group(kinds::v1alpha1::kApiGroup);
  const std::string alpha(kinds::v1alpha1::kVersion);
  const std::string beta(kinds::v1beta1::kVersion);
  std::vector<RESTMapping> mappings;
  auto add = [&](const std::string& version, std::string_view kind) {
    auto [plural, singular] = UnsafeGuessKindToResource(kind);
    mappings.push_back(RESTMapping{group, version, std::string(kind), plural, singular, true});
  };
  for (std::string_view kind :
       {"PelmoService", "PelmoAcceleratorAllocation", "PelmoModel", "PelmoModelEndpoint", "PelmoRoute",
        "PelmoSecret", "ExternalSecret", "PelmoStore", "PelmoObservability", "ContainerRegistryConfig",
        "PelmoServiceConfig", "PelmoBroker", "PelmoObjectStorage", "PelmoNetworkPolicy"}) {
    add(alpha, kind);
  }
  add(beta, "PelmoObservability");
  return RESTMapper({{group, alpha}, {group, beta}}, std::move(mappings));
}

std::string ResourcePath(std::string_view group, std::string_view version, std::string_view ns,
                         std::string_view resource, std::string_view name) {
  std::string path = group.empty() ? "/api/" + url::PathEscape(version)
                                   : "/apis/" + url::PathEscape(group) + "/" + url::PathEscape(version);
  path += "/namespaces/" + url::PathEscape(ns) + "/" + url::PathEscape(resource);
  if (!name.empty()) path += "/" + url::PathEscape(name);
  return path;
}

}  // namespace vexa::client::region
