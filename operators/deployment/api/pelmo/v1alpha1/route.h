// PelmoRoute: a host name with its HTTP routes to services, CORS, TLS and request validation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

// One rule of a client certificate's subject; one of the members is set.
struct RouteValidationValueMatch {
  std::string exact;
  std::string has_prefix;
  std::string has_suffix;
  std::string regex;
  UnknownMembers unknown;
};

struct ClientCertificateValidation {
  std::vector<RouteValidationValueMatch> subject_matches;
  UnknownMembers unknown;
};

struct HTTPBasicValidation {
  std::string realm;
  // User name to password hash.
  std::map<std::string, std::string> password_hashes;
  UnknownMembers unknown;
};

struct Validation {
  std::optional<ClientCertificateValidation> client_certificate;
  std::optional<HTTPBasicValidation> http_basic;
  RawJSON vexa_permissions;
  UnknownMembers unknown;
};

struct HTTPRouteTarget {
  std::string service;
  UnknownMembers unknown;
};

struct HTTPRoute {
  std::string name;
  std::string prefix;
  bool allow_streaming = false;
  bool enable_web_sockets = false;
  std::optional<HTTPRouteTarget> route;
  std::optional<Validation> validation;
  UnknownMembers unknown;
};

struct HTTPCorsPolicy {
  std::vector<std::string> allow_origins;
  std::vector<std::string> allow_methods;
  UnknownMembers unknown;
};

struct RouteTls {
  std::optional<LocalObjectReference> server_certificate;
  std::optional<LocalObjectReference> client_validation_ca;
  UnknownMembers unknown;
};

// Copies are deep: a value copy shares nothing with the original.
struct PelmoRouteSpec {
  std::string host;
  std::vector<HTTPRoute> routes;
  std::optional<HTTPCorsPolicy> cors_policy;
  std::optional<RouteTls> tls;
  std::optional<Validation> validation;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoRoute : SyncableKind<PelmoRoute> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoRouteSpec spec;
  SyncedStatus status;
  UnknownMembers unknown;
};
using PelmoRouteList = List<PelmoRoute>;

void Describe(Members& m, RouteValidationValueMatch& v);
void Describe(Members& m, ClientCertificateValidation& v);
void Describe(Members& m, HTTPBasicValidation& v);
void Describe(Members& m, Validation& v);
void Describe(Members& m, HTTPRouteTarget& v);
void Describe(Members& m, HTTPRoute& v);
void Describe(Members& m, HTTPCorsPolicy& v);
void Describe(Members& m, RouteTls& v);
void Describe(Members& m, PelmoRouteSpec& v);
void Describe(Members& m, PelmoRoute& v);

}  // namespace vexa::kinds::v1alpha1
