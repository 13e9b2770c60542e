// JSON shapes of PelmoRoute and its records.
#include "operators/deployment/api/pelmo/v1alpha1/route.h"

namespace vexa::kinds::v1alpha1 {

void Describe(Members& m, RouteValidationValueMatch& v) {
  m.Text("exact", v.exact);
  m.Text("hasPrefix", v.has_prefix);
  m.Text("hasSuffix", v.has_suffix);
  m.Text("regex", v.regex);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ClientCertificateValidation& v) {
  m.List("subjectMatches", v.subject_matches);
  m.Unknown(v.unknown);
}

void Describe(Members& m, HTTPBasicValidation& v) {
  m.Text("realm", v.realm);
  m.TextMap("passwordHashes", v.password_hashes);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Validation& v) {
  m.Record("clientCertificate", v.client_certificate);
  m.Record("httpBasic", v.http_basic);
  m.Raw("vexaPermissions", v.vexa_permissions);
  m.Unknown(v.unknown);
}

void Describe(Members& m, HTTPRouteTarget& v) {
  m.Text("service", v.service);
  m.Unknown(v.unknown);
}

void Describe(Members& m, HTTPRoute& v) {
  m.Text("name", v.name);
  m.Text("prefix", v.prefix);
  m.Bool("allowStreaming", v.allow_streaming);
  m.Bool("enableWebSockets", v.enable_web_sockets);
  m.Record("route", v.route);
  m.Record("validation", v.validation);
  m.Unknown(v.unknown);
}

void Describe(Members& m, HTTPCorsPolicy& v) {
  m.TextList("allowOrigins", v.allow_origins);
  m.TextList("allowMethods", v.allow_methods);
  m.Unknown(v.unknown);
}

void Describe(Members& m, RouteTls& v) {
  m.Record("serverCertificate", v.server_certificate);
  m.Record("clientValidationCa", v.client_validation_ca);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoRouteSpec& v) {
  m.Text("host", v.host);
  m.List("routes", v.routes);
  m.Record("corsPolicy", v.cors_policy);
  m.Record("tls", v.tls);
  m.Record("validation", v.validation);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoRoute& v) { DescribeKind(m, v); }

}  // namespace vexa::kinds::v1alpha1
