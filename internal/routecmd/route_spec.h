// What the route commands do to a route's specification, apart from the platform: the field
// flags applied in their fixed order, route files read as a bare specification or as a Route
// document, and the YAML form the editor shows and reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/descriptor/document.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"

namespace vexa::routecmd {

namespace v1alpha1 = kinds::v1alpha1;

// The field flags of `create` and `update`. An empty text or list counts as not given.
struct RouteFields {
  std::string hostname;
  std::vector<std::string> paths;
  std::vector<std::string> removePaths;
  std::vector<std::string> corsOrigins;
  std::vector<std::string> removeCorsOrigins;
  std::vector<std::string> corsMethods;
  std::vector<std::string> removeCorsMethods;
  std::string clientCaSecret;
  bool removeClientCaSecret = false;
  std::string serverCertificateSecret;
  bool removeServerCertificateSecret = false;
  std::string httpBasicRealm;
  std::vector<std::string> httpBasicCredentials;
  bool removeHTTPBasic = false;
  std::vector<std::string> clientCertificateSubject;
  bool removeClientCertificateSubject = false;

  // Whether any field flag was given.
  bool any() const;
};

// The checks of the flags of `create` (`create` true) and `update`, after the project and
// region are resolved.
Result<void> validateFields(const RouteFields& fields, const std::string& filename, bool create);

// Applies the field flags to `spec`, removals before the additions of the same member.
Result<void> applyFieldOptions(const RouteFields& fields, v1alpha1::PelmoRouteSpec& spec);

// "sha256:" and the standard Base64 of the password's SHA-256 digest.
std::string passwordHash(std::string_view password);

// Exactly one Route document, checked.
Result<descriptor::Document> parseRouteDocument(std::string_view bytes);

// The route file `filename` with content `bytes` into `route`: a Route document (read strictly,
// and only for this route) or else a bare specification (members it does not define are
// ignored). The route keeps its own resource sync either way.
Result<void> readRouteSpec(const std::string& filename, std::string_view bytes, v1alpha1::PelmoRoute& route);

// The specification as the editor shows it: YAML without the resource sync, keys sorted, empty
// members left out.
Result<std::string> routeSpecToYaml(const v1alpha1::PelmoRouteSpec& spec);
// The edited text, a bare specification, into `route`, which keeps its resource sync.
Result<void> yamlBytesToRoute(std::string_view bytes, v1alpha1::PelmoRoute& route);

}  // namespace vexa::routecmd
