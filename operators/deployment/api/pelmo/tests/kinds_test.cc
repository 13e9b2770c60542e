// The resource kinds through their JSON form: round trips that keep unmodelled members, the
// "left out when empty" rules, decoding errors, the region-sync interface, the scheme, and a
// fuzz loop over every decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/base/json_nlohmann.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"
#include "operators/deployment/api/pelmo/v1alpha1/inference.h"
#include "operators/deployment/api/pelmo/v1alpha1/observability.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/scheme.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"
#include "operators/deployment/api/pelmo/v1beta1/observability.h"

namespace vexa::kinds {
namespace {

namespace a1 = v1alpha1;
namespace b1 = v1beta1;

// Decodes `text` as T and encodes it again.
template <typename T>
Result<std::string> RoundTrip(std::string_view text) {
  VEXA_TRY(T v, multiregionv1::FromJSON<T>(text));
  return multiregionv1::ToJSON(v);
}

using RoundTripFn = Result<std::string> (*)(std::string_view);

struct KindCase {
  const char* name;
  RoundTripFn round_trip;
  const char* doc;  // every member set, plus members no record models ("x..." keys)
};

// One document per kind. Unmodelled members sit at the top, in metadata, spec, status and in
// nested records, and opaque members hold structures the program never reads.
const std::vector<KindCase>& Cases() {
  static const std::vector<KindCase> cases = {
      {"PelmoService", &RoundTrip<a1::PelmoService>, R"({
        "apiVersion": "pelmo.dev/v1alpha1", "kind": "PelmoService", "xTop": [1, {"a": null}],
        "metadata": {"name": "svc", "namespace": "p1", "labels": {"app": "svc"},
          "annotations": {"multi-region-sync.pelmo.dev/updated-by": "eu"}, "resourceVersion": "42",
          "generation": 7, "creationTimestamp": "2026-01-02T03:04:05Z",
          "deletionTimestamp": "2026-01-03T03:04:05.5Z", "uid": "u-1",
          "managedFields": [{"manager": "m", "fieldsV1": {"f:spec": {}}}], "finalizers": ["f1"]},
        "spec": {
          "containers": [{"name": "c", "image": "img:1", "xC": true,
            "env": [{"name": "A", "value": "1"},
                    {"name": "B", "valueFrom": {"secretKeyRef": {"name": "s", "key": "k", "optional": true}}}],
            "volumeMounts": [{"name": "v", "mountPath": "/m", "readOnly": true}]}],
          "labels": {"l": "1"}, "annotations": {"a": "2"},
          "storeConfig": {"store": {"name": "st"}, "xS": 1},
          "jwt": {"keys": [{"keyId": "k1", "issuer": "i", "algorithm": "HS256", "secret": {"name": "js"},
                            "hmacSecretLiteral": "c2VjcmV0"}],
                  "keySets": [{"issuer": "i", "refreshInterval": "1h0m0s", "allowedAlgorithms": ["RS256"],
                               "useOidcDiscovery": true, "jwksUrl": "https://j",
                               "secret": {"name": "a", "key": "b"}, "externalSecret": {"name": "c", "key": "d"}}]},
          "objectStorage": {"name": "default"}, "softDeleted": "2026-02-01T00:00:00Z", "paused": true,
          "restartRequested": "2026-02-02T00:00:00Z",
          "resources": {"instanceType": "g1.small", "autoscaling": {"minInstances": 1, "maxInstances": 3},
                        "runtime": {"mode": "embedded"}, "memory": "2Gi"},
          "telemetry": {"tracing": {"enabled": true}, "sampling": 0.25},
          "replication": {"mode": "replicated-read", "replicatedRead": {"primarySelectionMode": "pinned"}},
          "resourceSync": {"mode": "regional"}, "serviceConfig": {"name": "cfg"},
          "tls": {"truststore": {"secret": {"name": "ts"}}},
          "workloadIdentity": {"aws": {"roleArn": "arn:r"}, "azure": {"clientId": "z"},
                               "gcp": {"gcpServiceAccount": "sa@x"}, "vexa": {"enabled": true}},
          "xSpec": "kept"},
        "status": {"summary": "Ready", "mappedImage": "reg/img:1",
          "conditions": [{"type": "Ready", "status": "True", "reason": "R", "message": "M",
                          "lastTransitionTime": "2026-01-01T00:00:00Z"}],
          "resourceSync": {"regions": [{"name": "eu", "lastSyncStatus": true, "reason": "Synced",
            "hash": "aGFzaA==", "lastTransitionTime": "2026-01-01T00:00:00Z", "detail": "d", "xR": 2}]},
          "observedGeneration": 7}})"},
      {"PelmoRoute", &RoundTrip<a1::PelmoRoute>, R"({
        "kind": "PelmoRoute", "metadata": {"name": "r"},
        "spec": {"host": "h.example.com",
          "routes": [{"name": "n", "prefix": "/", "allowStreaming": true, "enableWebSockets": true,
                      "route": {"service": "svc", "port": 8080},
                      "validation": {"httpBasic": {"realm": "r2", "passwordHashes": {"u": "h"}}}}],
          "corsPolicy": {"allowOrigins": ["*"], "allowMethods": ["GET"], "maxAge": "1h"},
          "tls": {"serverCertificate": {"name": "sc"}, "clientValidationCa": {"name": "ca"}},
          "validation": {"clientCertificate": {"subjectMatches": [{"exact": "e"}, {"hasPrefix": "p"},
                          {"hasSuffix": "s"}, {"regex": "r.*"}]},
                         "httpBasic": {"realm": "realm", "passwordHashes": {"alice": "x", "bob": "y"}},
                         "vexaPermissions": {"allow": [{"principal": "*"}]}},
          "resourceSync": {"mode": "global"}},
        "status": {"conditions": [{"type": "Ready", "status": "False"}], "hostname": "h"}})"},
      {"PelmoSecret", &RoundTrip<a1::PelmoSecret>, R"({
        "metadata": {"name": "s", "namespace": "p", "labels": {"a": "b"}},
        "spec": {"type": "tls", "data": {"tls.crt": "AAEC/w==", "tls.key": ""},
                 "resourceSync": {"mode": "regional", "xM": 1}, "immutable": true},
        "status": {"conditions": [{"type": "Synced", "status": "True"}],
                   "resourceSync": {"regions": [{"name": "us", "lastSyncStatus": false}]}}})"},
      {"ExternalSecret", &RoundTrip<a1::ExternalSecret>, R"({
        "metadata": {"name": "e"},
        "spec": {
          "aws": {"objects": [{"name": "n", "type": "secretsmanager", "alias": "al", "version": "v",
                  "versionLabel": "AWSCURRENT", "filePermission": 420,
                  "jmesPath": [{"path": "p", "alias": "a", "filePermission": 0}]}], "region": "us-east-1"},
          "azure": {"keyVaultName": "kv", "tenantId": "t", "clientId": "c", "cloudName": "AzurePublicCloud",
                    "objects": [{"name": "n", "type": "secret", "alias": "a", "version": "v",
                                 "versionHistory": 3, "encoding": "utf-8", "format": "pem", "filePermission": -1}]},
          "gcp": {"projectId": "pr", "location": "eu", "objects": [{"name": "n", "version": "1",
                  "projectId": "p2", "location": "l2", "path": "f.txt", "filePermission": 256}]},
          "resourceSync": {"mode": "global"}}})"},
      {"PelmoServiceConfig", &RoundTrip<a1::PelmoServiceConfig>, R"({
        "metadata": {"name": "c"},
        "spec": {"config": "a.b = 1\nc { d = \"<x>&\" }", "resourceSync": {"mode": "regional"}},
        "status": {"conditions": [{"type": "Ready", "status": "True"}]}})"},
      {"PelmoStore", &RoundTrip<a1::PelmoStore>, R"({
        "metadata": {"name": "default-yugabyte-store", "annotations": {"pelmo.dev/default-store": "true"}},
        "spec": {"type": "yugabyte", "size": {"cpu": 2}},
        "status": {"summary": "Ready", "conditions": [{"type": "Ready", "status": "True"}]}})"},
      {"PelmoBroker", &RoundTrip<a1::PelmoBroker>, R"({
        "metadata": {"name": "default"},
        "spec": {"type": "kafka", "description": "d",
          "googlePubSub": {"gcpProjectId": "g", "gcpKeySecret": {"name": "k", "key": "key.json"},
                           "workloadIdentity": true},
          "kafka": {"servers": ["a:9092", "b:9093"], "authMechanism": "PLAIN", "username": "u",
                    "passwordSecret": {"name": "p", "key": "pw"}, "caCertSecret": {"name": "ca", "key": "ca.crt"},
                    "tls": true},
          "azureEventHubs": {"connectionStringSecret": {"name": "cs", "key": "k"},
                             "workloadIdentity": {"fullyQualifiedNamespace": "ns.servicebus"},
                             "checkpointStoreSasTokenSecret": {"name": "sas", "key": "k"},
                             "checkpointStoreEndpoint": "https://e", "checkpointStoreContainerName": "c"},
          "resourceSync": {"mode": "global"}},
        "status": {"conditions": [{"type": "Ready", "status": "True"}], "gcpProjectId": "g",
                   "authMethod": "workload-identity"}})"},
      {"PelmoObjectStorage", &RoundTrip<a1::PelmoObjectStorage>, R"({
        "metadata": {"name": "default"},
        "spec": {"buckets": [
          {"name": "b1", "provider": "s3", "bucket": "bk", "region": "eu-west-1", "endpointUrl": "https://s3",
           "credentials": {"type": "static", "accessKeyIdSecret": {"name": "a", "key": "id"},
                           "secretAccessKeySecret": {"name": "a", "key": "secret"}, "profileName": "p",
                           "serviceAccountKeySecret": {"name": "g", "key": "k"}, "accountName": "acc",
                           "accountKeySecret": {"name": "ak", "key": "k"}, "sasTokenSecret": {"name": "sas", "key": "t"}}},
          {"name": "b2", "provider": "gcs", "bucket": "g", "versioning": true}],
          "resourceSync": {"mode": "regional"}},
        "status": {"configSecretName": "cfg", "configHash": "abc"}})"},
      {"PelmoNetworkPolicy", &RoundTrip<a1::PelmoNetworkPolicy>, R"({
        "metadata": {"name": "default"},
        "spec": {
          "ingress": [{"ports": [{"protocol": "TCP", "port": 8080, "endPort": 8090}, {"port": "http"}],
                       "from": [{"service": "s"}, {"projectId": "p"},
                                {"ipBlock": {"cidr": "10.0.0.0/8", "except": ["10.1.0.0/16"]}}]}],
          "egress": [{"ports": [{"protocol": "UDP", "port": 53}], "to": [{"ipBlock": {"cidr": "0.0.0.0/0"}}],
                      "xE": {}}],
          "resourceSync": {"mode": "regional"}, "policyTypes": ["Ingress"]}})"},
      {"ContainerRegistryConfig", &RoundTrip<a1::ContainerRegistryConfig>, R"({
        "metadata": {"name": "default"},
        "spec": {"mappings": [{"from": "docker.io", "to": "mirror.example.com", "rewrite": {"prefix": "x/"}}],
                 "credentials": [{"name": "dockercfg"}], "resourceSync": {"mode": "global"}}})"},
      {"PelmoObservability v1alpha1", &RoundTrip<a1::PelmoObservability>, R"({
        "apiVersion": "pelmo.dev/v1alpha1", "metadata": {"name": "default"},
        "spec": {"exporter": {"otlp": {"endpoint": "e:4317", "metricsTemporality": "delta",
                                       "headers": [{"name": "h", "value": "v"}]}},
                 "metrics": {"prometheuswrite": {"endpoint": "https://p", 
                             "tls": {"insecure": true}}},
                 "traces": {"splunkHec": {"endpoint": "x"}}, "logs": {"otlp": {"endpoint": "l"}},
                 "logLevel": "debug", "heapDump": {"enabled": true}, "resourceSync": {"mode": "global"}}})"},
      {"PelmoObservability v1beta1", &RoundTrip<b1::PelmoObservability>, R"({
        "apiVersion": "pelmo.dev/v1beta1", "kind": "PelmoObservability", "metadata": {"name": "default"},
        "spec": {
          "exporters": [{"pelmoConsole": {}},
                        {"otlpHttp": {"endpointBaseUrl": "https://b", "endpointUrl": "https://u", "encoding": "json",
                                      "headers": [{"name": "a", "valueFrom": {"secretKeyRef": {"name": "s", "key": "k"}}}],
                                      "tls": {"caSecret": {"name": "ca"}, "clientCertSecret": {"name": "cc"},
                                              "insecureSkipVerify": true},
                                      "metricsTemporality": "cumulative"}},
                        {"splunkHec": {"tokenSecret": {"name": "t", "key": "k"}, "endpoint": "e", "source": "s",
                                       "sourceType": "st", "index": "i", "tls": {"insecure": true, "xT": 1}}},
                        {"googleCloud": {"serviceAccountKeySecret": {"name": "g"}}},
                        {"azureMonitor": {"connectionString": "cs"}, "datadog": {"apiKey": "k"}}],
          "metrics": [{"prometheuswrite": {"endpoint": "p"}}, {"otlp": {"endpoint": "m", "metricsTemporality": "delta"}}],
          "traces": [{"otlp": {"endpoint": "t"}}, {"azureMonitor": {"connectionString": "c"}}],
          "logs": [{"splunkHec": {"endpoint": "l"}}],
          "traceSampling": {"probabilistic": {"percentage": 12.5}},
          "runtimeLogs": {"minSeverity": "WARN"}, "logLevel": "info", "heapDump": true,
          "resourceSync": {"mode": "regional"}},
        "status": {"resourceSync": {"regions": [{"name": "a", "lastSyncStatus": true}]}}})"},
      {"PelmoAcceleratorAllocation", &RoundTrip<a1::PelmoAcceleratorAllocation>, R"({
        "metadata": {"name": "alloc", "deletionTimestamp": "2026-03-01T10:00:00Z"},
        "spec": {"allocations": [{"name": "a", "acceleratorPool": "h100", "devices": 2, "xA": 1}]},
        "status": {"devices": [{"allocation": "a", "acceleratorPool": "h100", "index": 0, "claimName": "c",
                                "device": "gpu-0", "uuid": "GPU-1"}],
                   "conditions": [{"type": "Ready", "status": "True", "reason": "Allocated"}]}})"},
      {"PelmoModel", &RoundTrip<a1::PelmoModel>, R"({
        "metadata": {"name": "m"},
        "spec": {"model": "org/model", "task": "generate",
                 "source": {"type": "huggingface", "huggingface": {"secretRef": "hf", "revision": "abc"}},
                 "engine": {"type": "vllm", "vllm": {"maxModelLen": 4096, "args": ["--x"]}},
                 "placement": {"allocation": "a", "device": 1, "memoryGiB": 40},
                 "serving": {"port": 8000}, "loraAdapters": [{"name": "l", "model": "org/l",
                   "source": {"type": "huggingface", "huggingface": {"revision": "r"}}, "rank": 16}],
                 "replicas": 0, "workloadIdentity": {"aws": {"roleArn": "r"}}},
        "status": {"endpoint": "http://m", "servedModelNames": ["m", "l"], "replicas": 1,
                   "selector": "app=m", "workloadIdentity": {"ok": true}}})"},
      {"PelmoModelEndpoint", &RoundTrip<a1::PelmoModelEndpoint>, R"({
        "metadata": {"name": "ep"},
        "spec": {"models": [{"name": "m", "weight": 1}], "apiKeySecret": "keys",
                 "routing": {"strategy": "least-loaded"}},
        "status": {"endpoint": "https://ep", "servedModelNames": ["m"],
                   "conditions": [{"type": "Ready", "status": "True"}]}})"},
      {"PelmoServiceList", &RoundTrip<a1::PelmoServiceList>, R"({
        "apiVersion": "pelmo.dev/v1alpha1", "kind": "PelmoServiceList",
        "metadata": {"resourceVersion": "9", "continue": "tok", "remainingItemCount": 3},
        "items": [{"metadata": {"name": "a"}, "spec": {"paused": true, "xI": 1}}, {"metadata": {"name": "b"}}]})"},
      {"PelmoStoreList", &RoundTrip<a1::PelmoStoreList>, R"({"items": []})"},
  };
  return cases;
}

nlohmann::json Parsed(std::string_view text) { return nlohmann::json::parse(text); }

TEST(Kinds_RoundTrip, EveryKindWritesBackEveryMemberItRead) {
  for (const KindCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto out = c.round_trip(c.doc);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(Parsed(*out), Parsed(c.doc)) << *out;
  }
}

TEST(Kinds_RoundTrip, ReadModifyWriteKeepsWhatTheProgramDoesNotModel) {
  auto svc = a1::FromJSON<a1::PelmoService>(Cases()[0].doc);
  ASSERT_TRUE(svc.ok()) << svc.error().message();
  svc->spec.containers[0].image = "img:2";
  svc->spec.containers[0].env.push_back(a1::PelmoEnvVar{.name = "C", .value = "3"});
  svc->spec.resources->autoscaling->max_instances = 5;
  svc->metadata.SetManagedFields({});
  svc->metadata.SetFinalizers({});

  auto out = a1::ToJSON(*svc);
  ASSERT_TRUE(out.ok());
  nlohmann::json want = Parsed(Cases()[0].doc);
  want["spec"]["containers"][0]["image"] = "img:2";
  want["spec"]["containers"][0]["env"].push_back({{"name", "C"}, {"value", "3"}});
  want["spec"]["resources"]["autoscaling"]["maxInstances"] = 5;
  want["metadata"].erase("managedFields");
  want["metadata"].erase("finalizers");
  EXPECT_EQ(Parsed(*out), want);
}

// Numbers the program never reads go back as they came: past 64 bits, with more digits than a
// double keeps, and in every spelling JSON allows, at the top, in nested records, in list
// items and in opaque members. Members the program reads are written anew.
TEST(Kinds_RoundTrip, CarriedNumbersKeepTheirText) {
  const std::string doc =
      R"({"apiVersion": "pelmo.dev/v1alpha1", "kind": "PelmoService", "xBig": 123456789012345678901234567890,)"
      R"( "metadata": {"name": "svc", "generation": 7, "xFine": 0.12345678901234567890123},)"
      R"( "spec": {"containers": [{"name": "c", "xList": [1.0, 1E3, -0.0e-0],)"
      R"( "volumeMounts": [{"name": "v", "sizeLimit": 18446744073709551616}]}],)"
      R"( "telemetry": {"sampling": 0.100000000000000000000001, "escaped": "\u00e9"}}})";
  auto svc = a1::FromJSON<a1::PelmoService>(doc);
  ASSERT_TRUE(svc.ok()) << svc.error().message();
  auto out = a1::ToJSON(*svc);
  ASSERT_TRUE(out.ok()) << out.error().message();
  for (const char* kept : {R"("xBig":123456789012345678901234567890)", R"("xFine":0.12345678901234567890123)",
                           R"("xList":[1.0,1E3,-0.0e-0])", R"("sizeLimit":18446744073709551616)",
                           R"("sampling":0.100000000000000000000001)", R"("escaped":"\u00e9")",
                           R"("generation":7)"}) {
    EXPECT_NE(out->find(kept), std::string::npos) << kept << "\n" << *out;
  }
}

TEST(Kinds_RoundTrip, ValueCopiesAreIndependent) {
  auto route = a1::FromJSON<a1::PelmoRoute>(Cases()[1].doc);
  ASSERT_TRUE(route.ok());
  a1::PelmoRouteSpec copy = route->spec;
  copy.routes[0].route->service = "other";
  copy.validation->http_basic->password_hashes["carol"] = "z";
  EXPECT_EQ(route->spec.routes[0].route->service, "svc");
  EXPECT_EQ(route->spec.validation->http_basic->password_hashes.count("carol"), 0u);
}

// Records built in code with every member empty, and what they encode to: the members that
// are always written stay, the others go.
TEST(Kinds_OmitEmpty, EmptyMembersAreLeftOutUnlessAlwaysWritten) {
  a1::ExternalSecretSpec ext;
  ext.aws.emplace().objects.emplace_back().jmes_path.emplace_back();
  ext.azure.emplace();
  ext.gcp.emplace().objects.emplace_back();

  a1::PelmoNetworkPolicySpec np;
  auto& rule = np.ingress.emplace_back();
  rule.ports.emplace_back();
  rule.from.emplace_back().ip_block.emplace();

  a1::PelmoServiceJwtConfig jwt_empty;
  a1::PelmoServiceJwtConfig jwt;
  jwt.keys.emplace_back();
  jwt.key_sets.emplace_back();

  a1::PelmoService svc;  // nothing set: not even an empty spec or status
  a1::PelmoSecretSpec secret;

  const std::pair<Result<std::string>, const char*> cases[] = {
      {a1::ToJSON(ext),
       R"({"aws":{"objects":[{"name":"","jmesPath":[{"path":"","alias":""}]}]},)"
       R"("azure":{"keyVaultName":"","tenantId":"","clientId":"","objects":[]},)"
       R"("gcp":{"projectId":"","objects":[{"name":"","path":""}]}})"},
      {a1::ToJSON(np), R"({"ingress":[{"ports":[{}],"from":[{"ipBlock":{"cidr":""}}]}]})"},
      {a1::ToJSON(jwt_empty), R"({})"},
      {a1::ToJSON(jwt), R"({"keys":[{"keyId":"","algorithm":""}],"keySets":[{}]})"},
      {a1::ToJSON(svc), R"({})"},
      {a1::ToJSON(secret), R"({})"},
      {a1::ToJSON(a1::PelmoStoreList{}), R"({"items":[]})"},
  };
  for (const auto& [got, want] : cases) {
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

TEST(Kinds_OmitEmpty, SetOptionalsAreWrittenEvenWhenZero) {
  a1::PelmoNetworkPolicyPort port;
  port.end_port = 0;
  port.port = multiregionv1::IntOrString::FromInt(0);
  EXPECT_EQ(*a1::ToJSON(port), R"({"port":0,"endPort":0})");
  port.port = multiregionv1::IntOrString::FromString("http");
  EXPECT_EQ(*a1::ToJSON(port), R"({"port":"http","endPort":0})");

  a1::PelmoServiceSpec spec;
  spec.resources.emplace().autoscaling.emplace();
  spec.resource_sync.emplace();
  spec.paused = true;
  EXPECT_EQ(*a1::ToJSON(spec), R"({"paused":true,"resources":{"autoscaling":{}},"resourceSync":{}})");

  a1::PelmoSecretSpec secret;
  secret.data["k"] = std::string("\0\xff", 2);
  EXPECT_EQ(*a1::ToJSON(secret), R"({"data":{"k":"AP8="}})");
}

TEST(Kinds_Decode, WrongMemberTypesAreRefusedWithThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "expected a JSON object"},
      {R"({"spec":{"containers":[{"name":5}]}})", "spec.containers[0].name: expected a string"},
      {R"({"spec":{"containers":[{"env":[{}, 3]}]}})", "spec.containers[0].env[1]: expected an object"},
      {R"({"spec":{"paused":"yes"}})", "spec.paused: expected true or false"},
      {R"({"spec":{"softDeleted":"yesterday"}})", "spec.softDeleted: "},
      {R"({"spec":{"resources":{"autoscaling":{"minInstances":2147483648}}}})",
       "spec.resources.autoscaling.minInstances: number out of range"},
      {R"({"spec":{"resources":{"autoscaling":{"minInstances":1.5}}}})",
       "spec.resources.autoscaling.minInstances: expected an integer"},
      {R"({"metadata":{"labels":{"a":1}}})", "metadata.labels: expected an object of strings"},
      {R"({"spec":{"storeConfig":[]}})", "spec.storeConfig: expected an object"},
      {R"({"status":{"resourceSync":{"regions":[{"hash":"***"}]}}})",
       "status.resourceSync.regions[0].hash: illegal Base64 data"},
      {R"({"spec":{)", "parse error"},
  };
  for (const auto& [doc, want] : cases) {
    auto svc = a1::FromJSON<a1::PelmoService>(doc);
    ASSERT_FALSE(svc.ok()) << doc;
    EXPECT_NE(svc.error().message().find(want), std::string::npos)
        << doc << " -> " << svc.error().message();
  }
  auto port = a1::FromJSON<a1::PelmoNetworkPolicyPort>(R"({"port":true})");
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error().message(), "port: expected a number or a string");
}

TEST(Kinds_Decode, NullMembersReadAsUnset) {
  auto svc = a1::FromJSON<a1::PelmoService>(
      R"({"metadata":{"name":null,"labels":null},"spec":{"resources":null,"softDeleted":null,
          "containers":[null]}})");
  ASSERT_TRUE(svc.ok()) << svc.error().message();
  EXPECT_FALSE(svc->spec.resources.has_value());
  EXPECT_FALSE(svc->spec.soft_deleted.has_value());
  ASSERT_EQ(svc->spec.containers.size(), 1u);
  EXPECT_EQ(*a1::ToJSON(*svc), R"({"spec":{"containers":[{}]}})");
}

TEST(Kinds_IntOrString, ParseTakesWholeThirtyTwoBitNumbersOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"80", true}, {"-1", true}, {"2147483647", true}, {"2147483648", false},
      {"http", false}, {"80a", false}, {"", false}, {" 80", false},
  };
  for (const auto& [text, is_int] : cases) {
    auto v = multiregionv1::IntOrString::Parse(text);
    EXPECT_EQ(v.is_int(), is_int) << text;
    EXPECT_EQ(v.String(), text);
  }
}

// Every kind that syncs between regions answers the interface from its own spec and status.
TEST(Kinds_Syncable, EveryListedKindReadsAndSetsItsSyncSettings) {
  std::vector<std::unique_ptr<multiregionv1::SyncableResource>> kinds;
  kinds.push_back(std::make_unique<a1::ContainerRegistryConfig>());
  kinds.push_back(std::make_unique<a1::ExternalSecret>());
  kinds.push_back(std::make_unique<a1::PelmoBroker>());
  kinds.push_back(std::make_unique<a1::PelmoNetworkPolicy>());
  kinds.push_back(std::make_unique<a1::PelmoObjectStorage>());
  kinds.push_back(std::make_unique<a1::PelmoObservability>());
  kinds.push_back(std::make_unique<b1::PelmoObservability>());
  kinds.push_back(std::make_unique<a1::PelmoRoute>());
  kinds.push_back(std::make_unique<a1::PelmoSecret>());
  kinds.push_back(std::make_unique<a1::PelmoService>());
  kinds.push_back(std::make_unique<a1::PelmoServiceConfig>());
  for (auto& k : kinds) {
    EXPECT_EQ(k->GetResourceSync(), nullptr);
    EXPECT_EQ(k->GetResourceSyncStatus(), nullptr);
    EXPECT_TRUE(k->GetAnnotations().empty());
    k->SetResourceSync(multiregionv1::ResourceSync{.mode = "regional"});
    ASSERT_NE(k->GetResourceSync(), nullptr);
    EXPECT_EQ(k->GetResourceSync()->mode, "regional");
    k->SetResourceSync(std::nullopt);
    EXPECT_EQ(k->GetResourceSync(), nullptr);
  }

  auto svc = a1::FromJSON<a1::PelmoService>(Cases()[0].doc);
  ASSERT_TRUE(svc.ok());
  const multiregionv1::SyncableResource& s = *svc;
  EXPECT_EQ(s.GetAnnotations().at(a1::SyncUpdatedByAnnotation()), "eu");
  ASSERT_NE(s.GetResourceSyncStatus(), nullptr);
  const auto& region = s.GetResourceSyncStatus()->regions.at(0);
  EXPECT_EQ(region.name, "eu");
  EXPECT_TRUE(region.last_sync_status);
  EXPECT_EQ(region.reason, "Synced");
  EXPECT_EQ(region.hash, "hash");
}

TEST(Kinds_Group, KeysAndGroupVersionsAreBuiltFromTheGroup) {
  EXPECT_EQ(a1::GroupVersion(), "pelmo.dev/v1alpha1");
  EXPECT_EQ(b1::GroupVersion(), "pelmo.dev/v1beta1");
  EXPECT_EQ(a1::SyncUpdatedByAnnotation(), "multi-region-sync.pelmo.dev/updated-by");
  EXPECT_EQ(a1::DefaultStoreAnnotation(), "pelmo.dev/default-store");
  EXPECT_EQ(a1::ServiceLabel(), "pelmo.dev/service");
}

TEST(Kinds_Scheme, BothVersionsRegisterTheirKindsAndListKinds) {
  a1::Scheme scheme;
  ASSERT_TRUE(a1::AddToScheme(scheme).ok());
  ASSERT_TRUE(b1::AddToScheme(scheme).ok());
  EXPECT_EQ(scheme.Entries().size(), 30u);  // 14 + 1 kinds, each with its list kind

  const std::pair<const a1::GroupVersionKind*, const char*> cases[] = {
      {scheme.KindFor<a1::PelmoService>(), "pelmo.dev/v1alpha1, Kind=PelmoService"},
      {scheme.KindFor<a1::PelmoServiceList>(), "pelmo.dev/v1alpha1, Kind=PelmoServiceList"},
      {scheme.KindFor<a1::PelmoNetworkPolicy>(), "pelmo.dev/v1alpha1, Kind=PelmoNetworkPolicy"},
      {scheme.KindFor<a1::PelmoModelEndpointList>(), "pelmo.dev/v1alpha1, Kind=PelmoModelEndpointList"},
      {scheme.KindFor<a1::PelmoObservability>(), "pelmo.dev/v1alpha1, Kind=PelmoObservability"},
      {scheme.KindFor<b1::PelmoObservability>(), "pelmo.dev/v1beta1, Kind=PelmoObservability"},
      {scheme.KindFor<b1::PelmoObservabilityList>(), "pelmo.dev/v1beta1, Kind=PelmoObservabilityList"},
  };
  for (const auto& [gvk, want] : cases) {
    ASSERT_NE(gvk, nullptr) << want;
    EXPECT_EQ(gvk->String(), want);
  }
  EXPECT_EQ(scheme.KindFor<int>(), nullptr);

  // Registering again is harmless; another type under a taken kind is the scheme's error.
  EXPECT_TRUE(a1::AddToScheme(scheme).ok());
  auto clash = scheme.AddKnownType<int>("pelmo.dev", "v1alpha1", "PelmoService");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(),
            "double registration of different types for pelmo.dev/v1alpha1, Kind=PelmoService");
}

// Mutated documents through every decoder. Whatever decodes must encode, and the encoding must
// read back to itself. VEXA_FUZZ_SECONDS runs the loop for that long instead of a fixed count.
TEST(Kinds_Fuzz, MalformedDocumentsNeverCrashAndEncodingsAreStable) {
  std::vector<std::string> seeds;
  for (const KindCase& c : Cases()) seeds.emplace_back(c.doc);
  const std::string alphabet = "{}[]:,\"\\ 0123456789.eE+-truefalsn/xabcAZ=\n";
  std::mt19937 rng(4242);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  const char* env = std::getenv("VEXA_FUZZ_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int decoded = 0;
  for (long iter = 0; seconds > 0 ? std::chrono::steady_clock::now() < until : iter < 600; ++iter) {
    const size_t seed = pick(seeds.size());
    std::string t = seeds[seed];
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
      size_t at = t.empty() ? 0 : pick(t.size() + 1);
      switch (pick(5)) {
        case 0:
          t.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        case 1:
          if (at < t.size()) t.erase(at, 1 + pick(4));
          break;
        case 2: {  // splice a piece of another document
          const std::string& s = seeds[pick(seeds.size())];
          size_t from = pick(s.size());
          t.insert(at, s.substr(from, pick(40)));
          break;
        }
        case 3:
          if (at < t.size()) t[at] = alphabet[pick(alphabet.size())];
          break;
        default:
          t.insert(at, 1, static_cast<char>(pick(256)));
          break;
      }
    }
    // The seed's own decoder, which gets furthest, and one other.
    for (size_t k : {seed, pick(seeds.size())}) {
      const KindCase& c = Cases()[k];
      auto once = c.round_trip(t);
      if (!once.ok()) continue;
      ++decoded;
      auto twice = c.round_trip(*once);
      ASSERT_TRUE(twice.ok()) << c.name << ": " << twice.error().message() << "\n" << *once;
      ASSERT_EQ(*twice, *once) << c.name;
    }
  }
  EXPECT_GT(decoded, 100);  // the mutations still reach the member tables
}

}  // namespace
}  // namespace vexa::kinds
