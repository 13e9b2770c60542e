// The resource kinds as printed results: their column tables, the project rows of the
// resource printers, the observability and network-policy views, and the JSON and template
// forms of kind values, as golden texts.
#include <gtest/gtest.h>

#include "internal/printer/formatting.h"
#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "operators/deployment/api/pelmo/v1alpha1/inference.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"
#include "operators/deployment/api/pelmo/v1beta1/observability.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::printer {
namespace {

namespace k = kinds::v1alpha1;
namespace mr = kinds::multiregionv1;

constexpr int64_t kNow = 1800000000;

// Ages are measured against a fixed clock while a test runs.
class KindTables : public ::testing::Test {
 protected:
  void SetUp() override {
    AgeNow = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  }
  void TearDown() override {
    AgeNow = [] { return std::chrono::system_clock::now(); };
  }

  static std::string Print(const Output& value) {
    RegisterViews();
    std::string out;
    TextPrinter tp("p-1", [&out](std::string_view s) { out += s; });
    Result<void> r = printText(tp, value);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return out;
  }
};

UnixTime Ago(int64_t seconds) { return UnixTime{kNow - seconds, 0}; }

k::PelmoSecret Secret(std::string name, std::string type, std::vector<std::string> keys) {
  k::PelmoSecret s;
  s.metadata.name = std::move(name);
  s.spec.type = std::move(type);
  for (auto& key : keys) s.spec.data[key] = "value-of-" + key;
  return s;
}

mr::ResourceSyncStatus SyncStatus(std::vector<std::pair<std::string, std::string>> failing) {
  mr::ResourceSyncStatus st;
  st.regions.push_back({.name = "aws-us-east1", .last_sync_status = true});
  for (auto& [region, reason] : failing) {
    st.regions.push_back({.name = region, .last_sync_status = false, .reason = reason});
  }
  return st;
}

TEST_F(KindTables, Secrets_SyncColumnOnlyWhenSomeRowIsSyncable) {
  // Keys come out in byte order whatever order they were added in; no data gives an empty cell.
  std::vector<k::PelmoSecret> plain{Secret("db", "generic", {"user", "password"}), Secret("empty", "generic", {})};
  EXPECT_EQ(Print(Output::Records(plain)),
            "NAME    TYPE      KEYS            \n"
            "db      generic   password,user   \n"
            "empty   generic                   \n");

  std::vector<k::PelmoSecret> synced{Secret("a", "tls", {"tls.crt"}), Secret("b", "generic", {}),
                                     Secret("c", "generic", {}), Secret("d", "generic", {}),
                                     Secret("e", "generic", {})};
  synced[0].spec.resource_sync = mr::ResourceSync{.mode = "regional"};
  synced[0].status.resource_sync = SyncStatus({{"gcp-eu", "Failed"}});  // regional wins
  synced[1].status.resource_sync = SyncStatus({});
  synced[2].status.resource_sync =
      SyncStatus({{"gcp-europe-west1", "ConflictDetected"}, {"azure-east-us", "InvalidSpec"}});
  synced[3].metadata.annotations[k::SyncUpdatedByAnnotation()] = "aws-us-east1";
  EXPECT_EQ(Print(Output::Records(synced)),
            "NAME   TYPE      KEYS      SYNC STATUS                                          \n"
            "a      tls       tls.crt   Regional                                             \n"
            "b      generic             Synced                                               \n"
            "c      generic             Not synced (gcp-europe-west1: ConflictDetected, a\xE2\x80\xA6   \n"
            "d      generic             Synced from aws-us-east1                             \n"
            "e      generic                                                                  \n");
}

TEST_F(KindTables, ExternalSecretsAndTheirObjectTables) {
  k::ExternalSecret azure;
  azure.metadata.name = "vault";
  azure.spec.azure.emplace();
  azure.spec.azure->objects.push_back({.name = "db-pass", .type = "secret", .version_history = 2,
                                       .format = "pem", .file_permission = 0644});
  azure.spec.azure->objects.push_back({.name = "api-key", .type = "key"});
  k::ExternalSecret none;
  none.metadata.name = "none";
  std::vector<k::ExternalSecret> list{azure, none};
  EXPECT_EQ(Print(Output::Records(list)),
            "NAME    TYPE              OBJECTS           \n"
            "vault   Azure Key Vault   db-pass,api-key   \n"
            "none                                        \n");

  EXPECT_EQ(Print(Output::Records(azure.spec.azure->objects)),
            "NAME      TYPE     FORMAT   ALIAS   ENCODING   PERMS   VERSION   HISTORY   \n"
            "db-pass   secret   pem                         0644              2         \n"
            "api-key   key                                                    0         \n");

  std::vector<k::AwsSecretsObjectReference> aws(1);
  aws[0].name = "arn:aws:secret";
  aws[0].alias = "creds";
  aws[0].jmes_path = {{.path = "user", .alias = "u"}, {.path = "pass", .alias = "p"}};
  EXPECT_EQ(Print(Output::Records(aws)),
            "NAME             ALIAS   PERMS   VERSION   JMES PATH   \n"
            "arn:aws:secret   creds                     user,pass   \n");

  std::vector<k::GcpSecretManagerObjectReference> gcp(1);
  gcp[0].name = "token";
  gcp[0].path = "token.txt";
  gcp[0].project_id = "my-gcp";
  gcp[0].file_permission = 0400;
  EXPECT_EQ(Print(Output::Records(gcp)),
            "NAME    PATH        PROJECT ID   LOCATION   VERSION   PERMS   \n"
            "token   token.txt   my-gcp                            0400    \n");
}

TEST_F(KindTables, JwtKeysAndKeySets_KeepTheirOrderAndNameTheKeySource) {
  std::vector<k::PelmoServiceJwtKey> keys(2);
  keys[0] = {.key_id = "z-key", .issuer = "me", .algorithm = "RS256"};
  keys[1] = {.key_id = "a-key", .issuer = "", .algorithm = "HS256"};
  EXPECT_EQ(Print(Output::Records(keys)),
            "KEY ID   ALGORITHM   ISSUER   \n"
            "z-key    RS256       me       \n"
            "a-key    HS256                \n");

  std::vector<k::PelmoServiceJwtKeySet> sets(5);
  sets[0] = {.issuer = "https://z", .refresh_interval = "1h0m0s", .allowed_algorithms = {"RS256", "ES256"},
             .use_oidc_discovery = true, .jwks_url = "https://ignored"};
  sets[1] = {.issuer = "https://a", .jwks_url = "https://a/jwks"};
  sets[2] = {.issuer = "i3"};
  sets[2].secret = k::SecretKeySelector{.name = "jwks", .key = "k"};
  sets[3] = {.issuer = "i4"};
  sets[3].external_secret = k::SecretKeySelector{.name = "vault", .key = "jwks.json"};
  sets[4] = {.issuer = "i5"};
  EXPECT_EQ(Print(Output::Records(sets)),
            "ISSUER      SOURCE                             ALLOWED ALGORITHMS   REFRESH INTERVAL   \n"
            "https://z   oidc-discovery                     [RS256 ES256]        1h0m0s             \n"
            "https://a   https://a/jwks                     []                                      \n"
            "i3          secret: jwks                       []                                      \n"
            "i4          external secret: vault/jwks.json   []                                      \n"
            "i5          Unknown                            []                                      \n");
}

TEST_F(KindTables, Services_AgeStatusImageTagAndInstances) {
  std::vector<k::PelmoService> services(4);
  services[0].metadata.name = "shop";
  services[0].metadata.creation_timestamp = Ago(27 * 3600);
  services[0].status.summary = "Ready";
  services[0].spec.containers.push_back({.name = "app", .image = "registry.io:5000/p-1/shop:1.2.3"});
  services[0].spec.resources = k::Resources{.autoscaling = k::Autoscaling{.min_instances = 2, .max_instances = 5}};
  services[1].metadata.name = "old";
  services[1].metadata.creation_timestamp = Ago(400 * 86400);
  services[1].spec.paused = true;
  services[1].spec.soft_deleted = Ago(10);  // deletion wins over pause
  services[1].spec.containers.push_back({.name = "app", .image = "registry.io:5000/p-1/old"});
  services[2].metadata.name = "paused";
  services[2].metadata.creation_timestamp = Ago(59);
  services[2].spec.paused = true;
  services[3].metadata.name = "future";
  services[3].metadata.creation_timestamp = UnixTime{kNow + 3 * 86400 + 5 * 3600 + 600, 0};
  EXPECT_EQ(Print(Output::Records(services)),
            "NAME     AGE             INSTANCES   STATUS    IMAGE TAG   \n"
            "shop     1d3h            2           Ready     1.2.3       \n"
            "old      1y35d                       Deleted               \n"
            "paused   59s                         Paused                \n"
            "future   3d5h from now                                     \n");

  std::vector<k::PelmoServiceConfig> configs(2);
  configs[0].metadata.name = "app-config";
  configs[1].metadata.name = "regional";
  configs[1].spec.resource_sync = mr::ResourceSync{.mode = "regional"};
  EXPECT_EQ(Print(Output::Records(configs)),
            "NAME         SYNC STATUS   \n"
            "app-config                 \n"
            "regional     Regional      \n");
}

TEST_F(KindTables, Routes_LongHostCutWithoutSplittingACharacter) {
  std::vector<k::PelmoRoute> routes(2);
  routes[0].metadata.name = "web";
  // 48 ASCII bytes, then a two-byte character across the cut at 49 bytes: it is left out whole.
  routes[0].spec.host = std::string(48, 'h') + "\xC3\xA9" + ".example.com";
  routes[1].metadata.name = "api";
  routes[1].spec.host = "api.example.com";
  EXPECT_EQ(Print(Output::Records(routes)),
            "NAME   HOST                                                \n"
            "web    " + std::string(48, 'h') + "\xE2\x80\xA6   \n"
            "api    api.example.com                                     \n");
}

TEST_F(KindTables, ModelServing_DashesAndUnknownReadiness) {
  std::vector<k::PelmoAcceleratorAllocation> allocations(2);
  allocations[0].metadata.name = "gpus";
  allocations[0].metadata.creation_timestamp = Ago(600);
  allocations[0].spec.allocations = {{.name = "a", .accelerator_pool = "l4", .devices = 2},
                                     {.name = "b", .accelerator_pool = "l4", .devices = 1}};
  allocations[0].status.devices = {{.device = "gpu0"}, {.uuid = "GPU-1"}, {.claim_name = "pending"}};
  allocations[0].status.conditions = {{.type = "Other", .status = "False"}, {.type = "Ready", .status = "True"}};
  allocations[1].metadata.name = "new";
  EXPECT_EQ(Print(Output::Records(allocations)),
            "NAME   ENTRIES   DEVICES   BOUND   READY     AGE   \n"
            "gpus   2         3         2       True      10m   \n"
            "new    0         0         0       Unknown         \n");

  std::vector<k::PelmoModel> models(2);
  models[0].metadata.name = "llama";
  models[0].metadata.creation_timestamp = Ago(65 * 60);
  models[0].spec.model = "meta/llama";
  models[0].spec.placement = k::ModelPlacement{.allocation = "gpus"};
  models[0].status.served_model_names = {"llama", "llama-lora"};
  models[1].metadata.name = "bare";
  models[1].spec.model = "x/y";
  EXPECT_EQ(Print(Output::Records(models)),
            "NAME    MODEL        SERVES             ALLOCATION   READY     AGE    \n"
            "llama   meta/llama   llama,llama-lora   gpus         Unknown   1h5m   \n"
            "bare    x/y          -                  -            Unknown          \n");

  std::vector<k::PelmoModelEndpoint> endpoints(1);
  endpoints[0].metadata.name = "chat";
  endpoints[0].spec.models = {{.name = "llama"}, {.name = "bare"}};
  endpoints[0].status.conditions = {{.type = "Ready", .status = "False"}};
  EXPECT_EQ(Print(Output::Records(endpoints)),
            "NAME   MODELS       SERVES   ENDPOINT   READY   AGE   \n"
            "chat   llama,bare   -        -          False         \n");
}

TEST_F(KindTables, DockerCredentials_TableAndJsonWithoutAbsentParts) {
  std::vector<DockerCredential> creds(2);
  creds[0].SecretName = "docker-credentials";
  creds[0].Secret = Secret("docker-credentials", "kubernetes.io/dockerconfigjson", {});
  creds[0].Secret->spec.resource_sync = mr::ResourceSync{.mode = "regional"};
  creds[0].SecretStatus = "OK";
  creds[0].Server = "ghcr.io";
  creds[0].Username = "bot";
  creds[1].SecretName = "gone";
  creds[1].SecretStatus = "Secret does not exist";
  EXPECT_EQ(Print(Output::Records(creds)),
            "NAME                 STATUS                  SERVER    EMAIL   USERNAME   SYNC STATUS   \n"
            "docker-credentials   OK                      ghcr.io           bot        Regional      \n"
            "gone                 Secret does not exist                                              \n");

  std::string out;
  Streams s;
  s.out = [&out](std::string_view t) { out += t; };
  auto p = New("json-compact", "", false, false, "auto", std::move(s));
  ASSERT_TRUE(p->Object(Output::Records(creds)).ok());
  EXPECT_EQ(out,
            "[{\"secretName\":\"docker-credentials\",\"secret\":{\"metadata\":{\"name\":\"docker-credentials\"},"
            "\"spec\":{\"type\":\"kubernetes.io/dockerconfigjson\",\"resourceSync\":{\"mode\":\"regional\"}}},"
            "\"secretStatus\":\"OK\",\"server\":\"ghcr.io\",\"username\":\"bot\"},"
            "{\"secretName\":\"gone\",\"secretStatus\":\"Secret does not exist\"}]\n");
}

TEST_F(KindTables, KindValues_JsonTemplateAndWrongTypeError) {
  std::vector<k::PelmoSecret> secrets{Secret("db", "generic", {"pw"})};
  secrets[0].metadata.creation_timestamp = UnixTime{1700000000, 0};

  std::string out;
  Streams s;
  s.out = [&out](std::string_view t) { out += t; };
  auto json = New("json-compact", "", false, false, "auto", s);
  ASSERT_TRUE(json->Object(Output::Records(secrets)).ok());
  EXPECT_EQ(out,
            "[{\"metadata\":{\"name\":\"db\",\"creationTimestamp\":\"2023-11-14T22:13:20Z\"},"
            "\"spec\":{\"type\":\"generic\",\"data\":{\"pw\":\"dmFsdWUtb2YtcHc=\"}}}]\n");

  out.clear();
  auto tmpl = New("go-template={{range .Items}}{{.Metadata.Name}} {{.Spec.Type}} {{.Metadata.CreationTimestamp}} "
                  "{{.Spec.ResourceSync}} {{index .Spec.Data \"pw\"}}{{end}}",
                  "", false, false, "auto", s);
  ASSERT_TRUE(tmpl->Object(Output::Records(secrets)).ok());
  EXPECT_EQ(out, "db generic 2023-11-14T22:13:20Z <nil> value-of-pw");


  // Members are reached by their JSON keys in UpperCamelCase, and by Go's initialisms too.
  std::vector<k::PelmoServiceJwtKeySet> sets(1);
  sets[0].jwks_url = "https://idp/jwks";
  sets[0].secret = k::SecretKeySelector{.name = "s", .key = "k"};
  out.clear();
  auto members = New("go-template={{range .Items}}{{.JwksUrl}} {{.JwksURL}} {{.Secret}} {{.ExternalSecret}}{{end}}",
                     "", false, false, "auto", s);
  ASSERT_TRUE(members->Object(Output::Records(sets)).ok());
  EXPECT_EQ(out, "https://idp/jwks https://idp/jwks {s k} <nil>");

  // A table handed a list of another kind refuses it by name and writes nothing.
  std::vector<k::PelmoRoute> routes(1);
  tableFormatter<k::PelmoSecret> table;
  table.col("NAME", [](const k::PelmoSecret& x) -> Result<CellValue> { return CellValue(x.metadata.name); });
  std::string written;
  TextPrinter tp("", [&written](std::string_view t) { written += t; });
  Result<void> r = table.RawWriteTo(tp, Output::Records(routes));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "[]v1alpha1.PelmoRoute is wrong type for v1alpha1.PelmoSecret table formatter");
  EXPECT_EQ(written, "");

  // A list kind is a record of its own.
  k::PelmoStoreList stores;
  EXPECT_EQ(Output::Record(stores).key(), "v1alpha1.PelmoStoreList");
  EXPECT_EQ(Output::Record(kinds::v1beta1::PelmoObservability{}).key(), "v1beta1.PelmoObservability");
}

TEST_F(KindTables, ProjectRows_RegionsHostnamesWorkloadIdentityAndUsers) {
  namespace projects = pelmo::projects::v1;
  std::vector<projects::Region> regions(2);
  regions[0].set_name("projects/p-1/regions/gcp-us-east1");
  regions[0].set_primary(true);
  regions[1].set_name("projects/p-1/regions/aws-eu-west1");
  EXPECT_EQ(Print(Output::Messages(regions)),
            "REGION         PRIMARY   \n"
            "gcp-us-east1   true      \n"
            "aws-eu-west1   false     \n");

  auto host = std::make_shared<projects::Hostname>();
  host->set_name("shop.example.com");
  std::vector<PrintableHostname> hosts{
      {.FQHN = "shop.example.com", .Hostname = host, .Region = "gcp-us-east1", .IngressCnameAddress = "in.gcp.io"},
      {.FQHN = "gen.apps.io", .Hostname = host, .Region = "global"}};
  EXPECT_EQ(Print(Output::Records(hosts)),
            "HOSTNAME           REGION         CNAME       \n"
            "shop.example.com   gcp-us-east1   in.gcp.io   \n"
            "gen.apps.io        global                     \n");
  // One row prints as a one-row table.
  EXPECT_EQ(Print(Output::Record(hosts[1])),
            "HOSTNAME      REGION   CNAME   \n"
            "gen.apps.io   global           \n");

  auto aws = std::make_shared<projects::Region>(regions[1]);
  aws->mutable_workload_identity()->mutable_aws()->set_oidc_issuer("https://oidc.aws/x");
  auto gcp = std::make_shared<projects::Region>(regions[0]);
  gcp->mutable_workload_identity()->mutable_gcp()->set_oidc_issuer("https://oidc.gcp/y");
  auto bare = std::make_shared<projects::Region>();
  bare->set_name("projects/p-1/regions/azure-east");
  std::vector<RegionWorkloadIdentity> wi{{aws}, {gcp}, {bare}};
  EXPECT_EQ(Print(Output::Records(wi)),
            "REGION         CLOUD   OIDC ISSUER          \n"
            "aws-eu-west1   AWS     https://oidc.aws/x   \n"
            "gcp-us-east1   GCP     https://oidc.gcp/y   \n"
            "azure-east                                  \n");

  std::vector<pelmo::users::v1::User> users(2);
  users[0].set_name("users/u-1");
  users[0].set_email("ann@example.com");
  users[0].set_fullname(std::string(30, 'A'));
  users[1].set_name("users/u-2");
  users[1].set_fullname(std::string(31, 'B'));
  EXPECT_EQ(Print(Output::Messages(users)),
            "ID    EMAIL             NAME                             \n"
            "u-1   ann@example.com   " + std::string(30, 'A') + "   \n"
            "u-2                     " + std::string(29, 'B') + "\xE2\x80\xA6   \n");
}

TEST_F(KindTables, BillingIdentifiersAndContacts) {
  namespace billing = pelmo::billing::v1alpha;
  std::vector<billing::BillingIdentifier> ids(2);
  ids[0].set_payload("B-1");
  ids[0].set_type(billing::CHARGE);
  ids[1].set_payload("");
  EXPECT_EQ(Print(Output::Messages(ids)),
            "ID    TYPE        \n"
            "B-1   CHARGE      \n"
            "      NO_CHARGE   \n");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::vector<billing::BillingContact> contacts(1);
  contacts[0].set_name("Ann");
  contacts[0].set_email("ann@example.com");
  contacts[0].set_address(std::string(51, 'x'));
#pragma GCC diagnostic pop
  EXPECT_EQ(Print(Output::Messages(contacts)),
            "NAME   EMAIL             PHONE   ADDRESS                                              \n"
            "Ann    ann@example.com           " + std::string(49, 'x') + "\xE2\x80\xA6   \n");
}

TEST_F(KindTables, RegionWorkloadIdentity_JsonAndTemplateAreTheRegions) {
  auto region = std::make_shared<pelmo::projects::v1::Region>();
  region->set_name("projects/p-1/regions/r1");
  region->set_primary(true);
  std::vector<RegionWorkloadIdentity> rows{{region}};
  std::string out;
  Streams s;
  s.out = [&out](std::string_view t) { out += t; };
  auto json = New("json-compact", "", false, false, "auto", s);
  ASSERT_TRUE(json->Object(Output::Records(rows)).ok());
  EXPECT_EQ(out, "[{\"name\":\"projects/p-1/regions/r1\",\"primary\":true}]\n");
  out.clear();
  auto tmpl = New("go-template={{range .Items}}{{.Name}} {{.Primary}}{{end}}", "", false, false, "auto", s);
  ASSERT_TRUE(tmpl->Object(Output::Records(rows)).ok());
  EXPECT_EQ(out, "projects/p-1/regions/r1 true");
}

TEST(ResourcePrinters, LedgerRecordTypeWordsAreKnownBeforeAnyView) {
  RegisterViews();
  const auto& names = ledgerRecordTypeNames();
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(names.at("interaction"), 1);
  EXPECT_EQ(names.at("tool-call"), 3);
  EXPECT_EQ(names.at("control-configuration"), 6);
  EXPECT_EQ(names.at("sanitization"), 8);
}

TEST_F(KindTables, ObservabilityView) {
  kinds::v1beta1::PelmoObservability o;
  EXPECT_EQ(Print(Output::Record(o)),
            "Vexa Observability Configuration\n"
            "=================================\n"
            "\n"
            "Default Exporters: (none)\n"
            "\n"
            "Metrics Exporters: (none)\n"
            "\n"
            "Logs Exporters: (none)\n"
            "\n"
            "Traces Exporters: (none)\n");

  // Sampling without trace exporters prints nothing.
  o.spec.trace_sampling = kinds::v1beta1::PelmoTracesSampling{
      .probabilistic = kinds::v1beta1::ProbabilisticSampling{.percentage = {"10"}}};
  EXPECT_EQ(Print(Output::Record(o)).find("Sampling"), std::string::npos);

  k::PelmoObservabilityGlobal global;
  global.pelmo_console.emplace();
  global.otlp = k::Otlp{.endpoint = "otel:4317", .metrics_temporality = "delta"};
  global.otlp_http = k::OtlpHTTP{.endpoint_url = "https://otel/v1"};
  global.google_cloud = k::GoogleCloud{.service_account_key_secret = k::LocalObjectReference{.name = "sa"}};
  o.spec.exporters.push_back(global);
  k::PelmoObservabilityMetrics metrics;
  metrics.pelmo_console.emplace();  // prints nothing on its own
  metrics.prometheus_write = k::PrometheusWrite{.endpoint = "https://prom/write"};
  o.spec.metrics.push_back(metrics);
  k::PelmoObservabilityLogs logs;
  logs.otlp = k::Otlp{.endpoint = "otel:4317", .metrics_temporality = "delta"};
  logs.splunk_hec = k::SplunkHec{.endpoint = "https://splunk"};
  o.spec.logs.push_back(logs);
  kinds::v1beta1::PelmoObservabilityTraces traces;
  traces.pelmo_console.emplace();
  traces.otlp_http = k::OtlpHTTP{.endpoint_base_url = "https://base", .endpoint_url = "https://full"};
  traces.azure_monitor.emplace();
  o.spec.traces.push_back(traces);
  EXPECT_EQ(Print(Output::Record(o)),
            "Vexa Observability Configuration\n"
            "=================================\n"
            "\n"
            "Default Exporters:\n"
            "  Vexa Console\n"
            "  OTLP: otel:4317 (delta metrics)\n"
            "  OTLP HTTP: https://otel/v1\n"
            "  Google Cloud (SA secret: sa)\n"
            "\n"
            "Metrics Exporters:\n"
            "  Prometheus Remote Write: https://prom/write\n"
            "\n"
            "Logs Exporters:\n"
            "  OTLP: otel:4317\n"
            "  Splunk HEC: https://splunk\n"
            "\n"
            "Traces Exporters:\n"
            "  OTLP HTTP: https://base\n"
            "  Azure Monitor\n"
            "  Sampling: probabilistic 10%\n");
}

TEST_F(KindTables, NetworkPolicyView) {
  k::PelmoNetworkPolicy p;
  EXPECT_EQ(Print(Output::Record(p)),
            "Vexa Network Policy Configuration\n"
            "=================================\n"
            "\n"
            "Ingress Rules: (none)\n"
            "\n"
            "Egress Rules: (none)\n"
            "\n");

  p.spec.ingress.emplace_back();  // no ports, no peers
  k::PelmoNetworkPolicyIngressRule rule;
  rule.ports.push_back({.port = mr::IntOrString::FromInt(8080), .end_port = 8090});
  rule.ports.push_back({.protocol = "UDP", .port = mr::IntOrString::FromString("dns")});
  rule.ports.push_back({.protocol = "SCTP"});
  rule.from.push_back({.ip_block = k::IPBlock{.cidr = "10.0.0.0/8", .except = {"10.1.0.0/16", "10.2.0.0/16"}}});
  rule.from.push_back({.service = "shop", .project_id = "p-2"});
  rule.from.push_back({.service = "cart"});
  rule.from.push_back({.project_id = "p-3"});
  rule.from.push_back({});
  p.spec.ingress.push_back(rule);
  k::PelmoNetworkPolicyEgressRule egress;
  egress.to.push_back({.ip_block = k::IPBlock{.cidr = "0.0.0.0/0"}});
  p.spec.egress.push_back(egress);
  EXPECT_EQ(Print(Output::Record(p)),
            "Vexa Network Policy Configuration\n"
            "=================================\n"
            "\n"
            "Ingress Rules:\n"
            "  [1]\n"
            "    Ports: (all)\n"
            "    From: (all)\n"
            "  [2]\n"
            "    Ports:\n"
            "      8080-8090/TCP\n"
            "      dns/UDP\n"
            "      (all)/SCTP\n"
            "    From:\n"
            "      CIDR: 10.0.0.0/8 (except 10.1.0.0/16, 10.2.0.0/16)\n"
            "      Service: shop (project: p-2)\n"
            "      Service: cart\n"
            "      Project: p-3\n"
            "      (empty peer)\n"
            "\n"
            "Egress Rules:\n"
            "  [1]\n"
            "    Ports: (all)\n"
            "    To:\n"
            "      CIDR: 0.0.0.0/0\n"
            "\n");
}

}  // namespace
}  // namespace vexa::printer
