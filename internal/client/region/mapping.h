// Where each resource kind lives in a region's API: the kinds the generic object client may
// handle, their resource names, and the paths of their collections and objects.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::client::region {

struct RESTMapping {
  std::string group;
  std::string version;
  std::string kind;
  std::string resource;  // the plural: "pelmoroutes"
  std::string singular;  // "pelmoroute"
  bool namespaced = true;
};

// A fixed table of mappings; a kind that is not in it cannot be reached by the generic client.
class RESTMapper {
 public:
  RESTMapper(std::vector<std::pair<std::string, std::string>> defaultGroupVersions,
             std::vector<RESTMapping> mappings)
      : defaults_(std::move(defaultGroupVersions)), mappings_(std::move(mappings)) {}

  // Null when the kind is not mapped in that group and version.
  const RESTMapping* For(std::string_view group, std::string_view version, std::string_view kind) const;
  const std::vector<RESTMapping>& Mappings() const { return mappings_; }
  const std::vector<std::pair<std::string, std::string>>& DefaultGroupVersions() const { return defaults_; }

 private:
  std::vector<std::pair<std::string, std::string>> defaults_;
  std::vector<RESTMapping> mappings_;
};

// The platform group's kinds, all namespaced, v1alpha1 first then v1beta1.
RESTMapper newStaticRESTMapper();

// The resource names guessed from a kind: the kind in lower case, and its plural ("es" after a
// final "s", "ies" for a final "y", else "s").
std::pair<std::string, std::string> UnsafeGuessKindToResource(std::string_view kind);

// "/apis/<group>/<version>/namespaces/<ns>/<plural>[/<name>]", or "/api/v1/..." for the core
// group; every segment escaped.
std::string ResourcePath(std::string_view group, std::string_view version, std::string_view ns,
                         std::string_view resource, std::string_view name = {});

}  // namespace vexa::client::region
