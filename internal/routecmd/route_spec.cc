// The route specification edits of the route commands, and route files and editor text.
#include "internal/routecmd/route_spec.h"

#include <openssl/evp.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/descriptor/validate.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::routecmd {

namespace route_spec_detail {

namespace mr = kinds::multiregionv1;

// The YAML text as JSON, both as a value and as text that keeps numbers as written; null for
// an empty text.
struct Json {
  nlohmann::ordered_json value;
  std::string text;
};
Result<Json> YamlToJson(std::string_view bytes) {
  VEXA_TRY(yaml::Node root, yaml::Parse(bytes, yaml::kUntrustedInput));
  Json out;
  VEXA_TRY(out.value, yaml::ToJson(root));
  VEXA_TRY(out.text, yaml::ToJsonText(root));
  return out;
}

// A bare specification, read leniently; an empty text is an empty specification.
Result<v1alpha1::PelmoRouteSpec> DecodeBareSpec(const Json& json) {
  std::string text = json.value.is_null() ? std::string("{}") : json.text;
  VEXA_TRY(v1alpha1::PelmoRouteSpec spec, mr::FromJSON<v1alpha1::PelmoRouteSpec>(text));
  // Read leniently: what the specification does not define must not travel on to the platform.
  mr::VisitUnknown(spec, [](const std::string&, mr::UnknownMembers& u) { u.clear(); });
  return spec;
}

// Replaces the route's specification; the resource sync is the route's own, never the text's.
void ReplaceSpec(v1alpha1::PelmoRoute& route, v1alpha1::PelmoRouteSpec spec) {
  spec.resource_sync = route.spec.resource_sync;
  route.spec = std::move(spec);
}

// "prefix=rest" split at the first "=".
bool SplitPair(const std::string& value, std::string& before, std::string& after) {
  size_t eq = value.find('=');
  if (eq == std::string::npos) return false;
  before = value.substr(0, eq);
  after = value.substr(eq + 1);
  return true;
}

void AddUnique(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void RemoveFirst(std::vector<std::string>& list, const std::string& value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

}  // namespace route_spec_detail

bool RouteFields::any() const {
  return !hostname.empty() || !paths.empty() || !removePaths.empty() || !corsOrigins.empty() ||
         !removeCorsOrigins.empty() || !corsMethods.empty() || !removeCorsMethods.empty() ||
         !clientCaSecret.empty() || removeClientCaSecret || !serverCertificateSecret.empty() ||
         removeServerCertificateSecret || !httpBasicRealm.empty() || !httpBasicCredentials.empty() ||
         removeHTTPBasic || !clientCertificateSubject.empty() || removeClientCertificateSubject;
}

Result<void> validateFields(const RouteFields& f, const std::string& filename, bool create) {
  if (filename.empty()) {
    if (create) {
      if (f.hostname.empty()) return Error("parameter --hostname <hostname> is required");
      if (f.paths.empty()) return Error("at least one path must be configured");
    } else if (!f.any()) {
      return Error("missing filename or fields to edit");
    }
  } else if (f.any()) {
    return Error("either a filename may be specified, or fields, not both");
  }
  if (!f.clientCaSecret.empty() && f.removeClientCaSecret) {
    return Error("a client CA secret may either be set, or unset, not both");
  }
  if (!f.serverCertificateSecret.empty() && f.removeServerCertificateSecret) {
    return Error("a server certificate secret may either be set, or unset, not both");
  }
  for (const std::string& c : f.httpBasicCredentials) {
    if (c.find('=') == std::string::npos) {
      return Error("--http-basic-credentials must contain an = separated username and password");
    }
  }
  if (create && !f.clientCertificateSubject.empty() && f.clientCaSecret.empty()) {
    return Error("a client certificate subject cannot be set if a client CA secret is not set");
  }
  return Ok();
}

Result<void> applyFieldOptions(const RouteFields& f, v1alpha1::PelmoRouteSpec& spec) {
  namespace d = route_spec_detail;
  if (!f.hostname.empty()) spec.host = f.hostname;

  for (const std::string& value : f.paths) {
    std::string prefix, service;
    if (!d::SplitPair(value, prefix, service)) return Error("path mapping must be in format /somepath=some-service");
    if (!prefix.starts_with("/")) return Error("mapped path must begin with /");
    auto it = std::find_if(spec.routes.begin(), spec.routes.end(),
                           [&](const v1alpha1::HTTPRoute& r) { return r.prefix == prefix; });
    if (it != spec.routes.end()) {
      if (!it->route) it->route.emplace();
      it->route->service = service;
    } else {
      v1alpha1::HTTPRoute r;
      r.prefix = prefix;
      r.route = v1alpha1::HTTPRouteTarget{service, {}};
      spec.routes.push_back(std::move(r));
    }
  }
  for (const std::string& prefix : f.removePaths) {
    auto it = std::find_if(spec.routes.begin(), spec.routes.end(),
                           [&](const v1alpha1::HTTPRoute& r) { return r.prefix == prefix; });
    if (it != spec.routes.end()) spec.routes.erase(it);
  }

  for (const std::string& origin : f.corsOrigins) {
    if (!spec.cors_policy) spec.cors_policy.emplace();
    d::AddUnique(spec.cors_policy->allow_origins, origin);
  }
  for (const std::string& origin : f.removeCorsOrigins) {
    if (spec.cors_policy) d::RemoveFirst(spec.cors_policy->allow_origins, origin);
  }
  for (const std::string& method : f.corsMethods) {
    if (!spec.cors_policy) spec.cors_policy.emplace();
    d::AddUnique(spec.cors_policy->allow_methods, method);
  }
  for (const std::string& method : f.removeCorsMethods) {
    if (spec.cors_policy) d::RemoveFirst(spec.cors_policy->allow_methods, method);
  }

  if (!f.clientCaSecret.empty()) {
    if (!spec.tls) spec.tls.emplace();
    spec.tls->client_validation_ca = v1alpha1::LocalObjectReference{f.clientCaSecret, {}};
  } else if (f.removeClientCaSecret && spec.tls) {
    spec.tls->client_validation_ca.reset();
  }
  if (!f.serverCertificateSecret.empty()) {
    if (!spec.tls) spec.tls.emplace();
    spec.tls->server_certificate = v1alpha1::LocalObjectReference{f.serverCertificateSecret, {}};
  } else if (f.removeServerCertificateSecret && spec.tls) {
    spec.tls->server_certificate.reset();
  }

  if (f.removeHTTPBasic && spec.validation) {
    if (f.httpBasicCredentials.empty()) {
      spec.validation->http_basic.reset();
    } else if (spec.validation->http_basic) {
      spec.validation->http_basic->password_hashes.clear();
    }
  }
  if (!f.httpBasicRealm.empty()) {
    if (!spec.validation) spec.validation.emplace();
    if (!spec.validation->http_basic) spec.validation->http_basic.emplace();
    spec.validation->http_basic->realm = f.httpBasicRealm;
  }
  if (!f.httpBasicCredentials.empty()) {
    if (!spec.validation) spec.validation.emplace();
    if (!spec.validation->http_basic) spec.validation->http_basic.emplace();
    for (const std::string& value : f.httpBasicCredentials) {
      std::string user, password;
      if (!d::SplitPair(value, user, password)) return Error("Bad HTTP credentials");
      spec.validation->http_basic->password_hashes[user] = passwordHash(password);
    }
  }

  if (f.removeClientCertificateSubject && spec.validation) spec.validation->client_certificate.reset();
  if (!f.clientCertificateSubject.empty()) {
    if (!spec.validation) spec.validation.emplace();
    if (!spec.validation->client_certificate) spec.validation->client_certificate.emplace();
    for (const std::string& subject : f.clientCertificateSubject) {
      v1alpha1::RouteValidationValueMatch match;
      if (subject.starts_with("*")) {
        match.has_suffix = subject.substr(1);
      } else if (subject.ends_with("*")) {
        match.has_prefix = subject.substr(0, subject.size() - 1);
      } else {
        match.exact = subject;
      }
      spec.validation->client_certificate->subject_matches.push_back(std::move(match));
    }
  }
  return Ok();
}

std::string passwordHash(std::string_view password) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(password.data(), password.size(), md, &len, EVP_sha256(), nullptr);
  return "sha256:" + EncodeBase64(std::string_view(reinterpret_cast<const char*>(md), len));
}

Result<descriptor::Document> parseRouteDocument(std::string_view bytes) {
  auto docs = descriptor::Parse(bytes);
  if (!docs.ok()) return Errorf("error parsing route descriptor: %w", docs.error());
  if (docs->size() != 1 || docs->front().resource != descriptor::kRoute) {
    return Errorf("expected a single %s resource document", descriptor::kRoute);
  }
  VEXA_CHECK(descriptor::Validate(*docs));
  return std::move(docs->front());
}

Result<void> readRouteSpec(const std::string& filename, std::string_view bytes, v1alpha1::PelmoRoute& route) {
  namespace d = route_spec_detail;
  auto json = d::YamlToJson(bytes);
  if (!json.ok()) return Errorf("error parsing YAML file %s: %w", filename, json.error());
  const nlohmann::ordered_json* resource = nullptr;
  if (json->value.is_object()) {
    auto it = json->value.find("resource");
    if (it != json->value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) resource = &*it;
  }
  if (resource == nullptr) {
    auto spec = d::DecodeBareSpec(*json);
    if (!spec.ok()) return Errorf("error parsing route from YAML %s: %w", filename, spec.error());
    d::ReplaceSpec(route, std::move(*spec));
    return Ok();
  }
  auto doc = parseRouteDocument(bytes);
  if (!doc.ok()) return Errorf("error parsing route descriptor %s: %w", filename, doc.error());
  if (doc->Name() != route.metadata.name) {
    return Errorf("route descriptor %s is for route '%s', not '%s'", filename, doc->Name(), route.metadata.name);
  }
  d::ReplaceSpec(route, *doc->As<v1alpha1::PelmoRouteSpec>());
  return Ok();
}

Result<std::string> routeSpecToYaml(const v1alpha1::PelmoRouteSpec& spec) {
  v1alpha1::PelmoRouteSpec shown = spec;
  shown.resource_sync.reset();
  return descriptor::SpecYAML(std::move(shown));
}

Result<void> yamlBytesToRoute(std::string_view bytes, v1alpha1::PelmoRoute& route) {
  namespace d = route_spec_detail;
  auto json = d::YamlToJson(bytes);
  if (!json.ok()) return Errorf("error parsing YAML: %w", json.error());
  auto spec = d::DecodeBareSpec(*json);
  if (!spec.ok()) return Errorf("error parsing route from YAML: %w", spec.error());
  d::ReplaceSpec(route, std::move(*spec));
  return Ok();
}

}  // namespace vexa::routecmd
