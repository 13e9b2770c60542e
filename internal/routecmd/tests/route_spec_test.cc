// The route commands' edits of a route specification: field flags in their order, route files
// read as a bare specification or a Route document, and the editor's YAML.
#include "internal/routecmd/route_spec.h"

#include <gtest/gtest.h>

#include "operators/deployment/api/pelmo/multiregionv1/members.h"

namespace vexa::routecmd {
namespace {

namespace k = kinds::v1alpha1;

std::string Json(const k::PelmoRouteSpec& spec) {
  auto j = kinds::multiregionv1::ToJSON(spec);
  EXPECT_TRUE(j.ok());
  return j.ok() ? *j : std::string();
}

k::PelmoRouteSpec Spec(const std::string& json) {
  auto s = kinds::multiregionv1::FromJSON<k::PelmoRouteSpec>(json);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return s.ok() ? *s : k::PelmoRouteSpec();
}

TEST(RouteFields, EditsTable) {
  struct Case {
    std::string name;
    std::string before;  // the spec's JSON
    RouteFields fields;
    std::string after;   // the spec's JSON, or the error
  };
  const std::vector<Case> cases = {
      {"host and one mapping", "{}", {.hostname = "shop.example", .paths = {"/a=svc"}},
       R"({"host":"shop.example","routes":[{"prefix":"/a","route":{"service":"svc"}}]})"},
      {"empty service", "{}", {.paths = {"/a="}}, R"({"routes":[{"prefix":"/a","route":{}}]})"},
      {"service keeps what follows the first =", "{}", {.paths = {"/a=b=c"}},
       R"({"routes":[{"prefix":"/a","route":{"service":"b=c"}}]})"},
      {"prefix without slash", "{}", {.paths = {"a=svc"}}, "mapped path must begin with /"},
      {"mapping without =", "{}", {.paths = {"/a"}}, "path mapping must be in format /somepath=some-service"},
      {"existing prefix changes only its service",
       R"({"routes":[{"name":"n","prefix":"/a","allowStreaming":true,"route":{"service":"web"}},{"prefix":"/b","route":{"service":"b"}}]})",
       {.paths = {"/a=other"}, .removePaths = {"/x"}},
       R"({"routes":[{"name":"n","prefix":"/a","allowStreaming":true,"route":{"service":"other"}},{"prefix":"/b","route":{"service":"b"}}]})"},
      {"remove takes the exact prefix only",
       R"({"routes":[{"prefix":"/a"},{"prefix":"/ab"},{"prefix":"/a"}]})", {.removePaths = {"/a"}},
       R"({"routes":[{"prefix":"/ab"},{"prefix":"/a"}]})"},
      {"cors: origins once, methods by exact case", "{}",
       {.corsOrigins = {"https://a", "https://a"}, .corsMethods = {"put", "PUT"}},
       R"({"corsPolicy":{"allowOrigins":["https://a"],"allowMethods":["put","PUT"]}})"},
      {"cors removals", R"({"corsPolicy":{"allowOrigins":["a","b"],"allowMethods":["GET"]}})",
       {.removeCorsOrigins = {"a", "zzz"}, .removeCorsMethods = {"GET"}}, R"({"corsPolicy":{"allowOrigins":["b"]}})"},
      {"tls set and removed", R"({"tls":{"serverCertificate":{"name":"old"}}})",
       {.clientCaSecret = "ca", .removeServerCertificateSecret = true}, R"({"tls":{"clientValidationCa":{"name":"ca"}}})"},
      {"credentials: password after the first =, last wins", "{}",
       {.httpBasicCredentials = {"bob=x", "bob=pa=ss"}},
       R"({"validation":{"httpBasic":{"passwordHashes":{"bob":"sha256:nWV/leabxwHiDb1TwGV2k6ZLT3tx1viPdze5q83kMrM="}}}})"},
      {"remove-http-basic with credentials replaces them, keeping the realm",
       R"({"validation":{"httpBasic":{"realm":"r","passwordHashes":{"old":"h"}}}})",
       {.httpBasicCredentials = {"new=x"}, .removeHTTPBasic = true},
       R"({"validation":{"httpBasic":{"realm":"r","passwordHashes":{"new":"sha256:LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE="}}}})"},
      {"remove-http-basic alone removes it whole",
       R"({"validation":{"httpBasic":{"realm":"r","passwordHashes":{"old":"h"}}}})", {.removeHTTPBasic = true},
       R"({"validation":{}})"},
      {"realm alone", "{}", {.httpBasicRealm = "staff"}, R"({"validation":{"httpBasic":{"realm":"staff"}}})"},
      // A lone "*" is a suffix match with the empty text, which the JSON form leaves out.
      {"subjects: suffix, prefix, exact, lone star, star both ends",
       R"({"validation":{"clientCertificate":{"subjectMatches":[{"exact":"kept"}]}}})",
       {.clientCertificateSubject = {"*.example", "cn-*", "cn=a", "*", "*a*"}},
       R"({"validation":{"clientCertificate":{"subjectMatches":[{"exact":"kept"},{"hasSuffix":".example"},)"
       R"({"hasPrefix":"cn-"},{"exact":"cn=a"},{},{"hasSuffix":"a*"}]}}})"},
      {"remove subjects before adding replaces them",
       R"({"validation":{"clientCertificate":{"subjectMatches":[{"exact":"old"}]}}})",
       {.clientCertificateSubject = {"new"}, .removeClientCertificateSubject = true},
       R"({"validation":{"clientCertificate":{"subjectMatches":[{"exact":"new"}]}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    k::PelmoRouteSpec spec = Spec(c.before);
    auto done = applyFieldOptions(c.fields, spec);
    if (!done.ok()) {
      EXPECT_EQ(done.error().message(), c.after);
      continue;
    }
    EXPECT_EQ(Json(spec), c.after);
  }
}

TEST(RouteFields, ValidationTable) {
  struct Case {
    bool create;
    std::string filename;
    RouteFields fields;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {true, "", {.paths = {"/a=s"}}, "parameter --hostname <hostname> is required"},
      {true, "", {.hostname = "h"}, "at least one path must be configured"},
      {false, "", {}, "missing filename or fields to edit"},
      {false, "", {.removeServerCertificateSecret = true}, ""},
      {false, "", {.httpBasicRealm = "r"}, ""},
      {false, "r.yaml", {.removeServerCertificateSecret = true}, "either a filename may be specified, or fields, not both"},
      {false, "r.yaml", {.httpBasicRealm = "r"}, "either a filename may be specified, or fields, not both"},
      {true, "r.yaml", {}, ""},
      {false, "", {.clientCaSecret = "a", .removeClientCaSecret = true},
       "a client CA secret may either be set, or unset, not both"},
      {false, "", {.serverCertificateSecret = "a", .removeServerCertificateSecret = true},
       "a server certificate secret may either be set, or unset, not both"},
      {false, "", {.httpBasicCredentials = {"bob"}},
       "--http-basic-credentials must contain an = separated username and password"},
      {true, "", {.hostname = "h", .paths = {"/=s"}, .clientCertificateSubject = {"cn"}},
       "a client certificate subject cannot be set if a client CA secret is not set"},
      {false, "", {.clientCertificateSubject = {"cn"}}, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto checked = validateFields(cases[i].fields, cases[i].filename, cases[i].create);
    EXPECT_EQ(checked.ok() ? std::string() : checked.error().message(), cases[i].error);
  }
}

k::PelmoRoute Route(const std::string& name) {
  k::PelmoRoute r;
  r.metadata.name = name;
  r.spec.host = "old.example";
  r.spec.resource_sync = kinds::multiregionv1::ResourceSync{"regional", {}};
  return r;
}

TEST(RouteFile, BareSpecIsReadLeniently_AndKeepsTheRouteSync) {
  k::PelmoRoute r = Route("web");
  ASSERT_TRUE(readRouteSpec("r.yaml",
                            "host: new.example\nsurprise: 1\nresourceSync: {mode: global}\n"
                            "routes:\n- prefix: /\n  route: {service: web, extra: x}\n",
                            r)
                  .ok());
  EXPECT_EQ(Json(r.spec),
            R"({"host":"new.example","routes":[{"prefix":"/","route":{"service":"web"}}],"resourceSync":{"mode":"regional"}})");
}

TEST(RouteFile, DocumentIsReadStrictly_ForThisRouteOnly) {
  const std::string doc =
      "resource: Route\nresourceVersion: v1\nmetadata: {name: api}\nspec:\n  routes:\n  - prefix: /\n";
  k::PelmoRoute r = Route("web");
  auto other = readRouteSpec("r.yaml", doc, r);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "route descriptor r.yaml is for route 'api', not 'web'");

  k::PelmoRoute api = Route("api");
  ASSERT_TRUE(readRouteSpec("r.yaml", doc, api).ok());
  EXPECT_EQ(Json(api.spec), R"({"routes":[{"prefix":"/"}],"resourceSync":{"mode":"regional"}})");

  auto strict = readRouteSpec("r.yaml", doc + "  surprise: 1\n", api);
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().message().find("error parsing route descriptor r.yaml: error parsing route descriptor: "
                                          "document 1: error parsing Route spec: unknown field \"surprise\""),
            std::string::npos)
      << strict.error().message();

  auto empty = readRouteSpec("r.yaml", "resource: Route\nresourceVersion: v1\nmetadata: {name: api}\n", api);
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().message().find("spec.routes"), std::string::npos) << empty.error().message();
}

TEST(RouteDocument, OnlyOneRouteDocument) {
  for (const char* text : {"", "resource: Route\nresourceVersion: v1\nmetadata: {name: a}\nspec: {routes: [{prefix: /}]}\n"
                               "---\nresource: Route\nresourceVersion: v1\nmetadata: {name: b}\nspec: {routes: [{prefix: /}]}\n",
                           "resource: NetworkPolicy\nresourceVersion: v1\nspec: {}\n"}) {
    auto doc = parseRouteDocument(text);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().message(), "expected a single Route resource document");
  }
}

TEST(RouteEditor, ShowsTheSpecWithoutSync_AndReadsItBack) {
  k::PelmoRoute r = Route("web");
  r.spec.routes.push_back(k::HTTPRoute{"", "/", false, false, k::HTTPRouteTarget{"web", {}}, std::nullopt, {}});
  auto text = routeSpecToYaml(r.spec);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "host: old.example\nroutes:\n- prefix: /\n  route:\n    service: web\n");

  ASSERT_TRUE(yamlBytesToRoute("host: edited.example\nroutes: []\n", r).ok());
  EXPECT_EQ(Json(r.spec), R"({"host":"edited.example","resourceSync":{"mode":"regional"}})");

  auto bad = yamlBytesToRoute("host: [unclosed\n", r);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("error parsing YAML: ", 0), 0u) << bad.error().message();
}

}  // namespace
}  // namespace vexa::routecmd
