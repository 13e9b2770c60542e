// The text views of brokers, object storage, secrets, routes and the sync block, as golden texts
// (tabs laid out by the tab writer, trailing spaces kept).
#include <gtest/gtest.h>

#include "internal/printer/printer.h"
#include "internal/printer/resources.h"
#include "internal/printer/text_views.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"

namespace vexa::printer {
namespace views_resources_test {

namespace k = kinds::v1alpha1;
namespace mr = kinds::multiregionv1;

std::string Print(const Output& value) {
  RegisterViews();
  std::string out;
  TextPrinter tp("p-1", [&out](std::string_view s) { out += s; });
  Result<void> r = printText(tp, value);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return out;
}

TEST(ResourceViews, KafkaBroker_ShowsReferencesNeverValues_ThenTheRegionalSyncBlock) {
  k::PelmoBroker b;
  b.spec.type = "kafka";
  b.spec.description = "events";
  b.spec.kafka = k::KafkaConfig{};
  b.spec.kafka->servers = {"a:9092", "b:9093"};
  b.spec.kafka->auth_mechanism = "PLAIN";
  b.spec.kafka->username = "u";
  b.spec.kafka->password_secret = k::SecretKeySelector{"kafka", "password", {}};
  b.spec.kafka->ca_cert_secret = k::SecretKeySelector{"ca", "ca.crt", {}};
  b.status.conditions.push_back(k::Condition{"BrokerConfigValid", "True", std::nullopt, "", "", {}});
  b.spec.resource_sync = mr::ResourceSync{"regional", {}};
  EXPECT_EQ(Print(Output::Record(b)),
            "Type:                kafka            \n"
            "Description:         events           \n"
            "Valid:               True             \n"
            "Auth Mechanism:      PLAIN            \n"
            "Bootstrap servers:   a:9092,b:9093    \n"
            "Username:            u                \n"
            "Password Secret:     kafka/password   \n"
            "CA Cert Secret:      ca/ca.crt        \n"
            "\nSync Status:\n\tMode: \tRegional\n");
}

TEST(ResourceViews, ObjectStorage_MissingRegionAndCredentialsShowADash_LongHashIsCut) {
  k::PelmoObjectStorage o;
  k::BucketConfig b;
  b.name = "photos";
  b.provider = "gcs";
  b.bucket = "acme-photos";
  o.spec.buckets.push_back(b);
  o.status.config_hash = "0123456789abcdefX";
  EXPECT_EQ(Print(Output::Record(o)),
            "Config Hash:   0123456789abcde…   \n"
            "Buckets:       1                  \n"
            "NAME     PROVIDER   BUCKET        REGION   CREDENTIALS   \n"
            "photos   gcs        acme-photos   -        -             \n");
}

TEST(ResourceViews, Secret_ListsItsKeysSortedAndNoValue) {
  k::PelmoSecret s;
  s.metadata.name = "db";
  s.spec.type = "generic";
  s.spec.data = {{"user", "admin"}, {"password", "hunter2"}};
  std::string out = Print(Output::Record(s));
  // Each key indented by the tab writer's gap, and the indentation of one more, empty line.
  EXPECT_EQ(out, "NAME: db\nKEYS:\n   password\n   user\n   ");
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  s.spec.data.clear();
  EXPECT_EQ(Print(Output::Record(s)), "NAME: db\nKEYS:\n   ");
}

TEST(ResourceViews, Route_FailedConditionShowsReasonAndMessage_PasswordsNeverShown) {
  k::PelmoRoute r;
  r.metadata.name = "web";
  r.spec.host = "shop.example";
  k::HTTPRoute path;
  path.prefix = "/";
  path.route = k::HTTPRouteTarget{"front", {}};
  r.spec.routes.push_back(path);
  r.spec.validation = k::Validation{};
  r.spec.validation->http_basic = k::HTTPBasicValidation{};
  r.spec.validation->http_basic->realm = "staff";
  r.spec.validation->http_basic->password_hashes = {{"ann", "$2y$hash"}};
  r.status.conditions.push_back(
      k::Condition{"Ready", "False", UnixTime{1767225600, 0}, "NoCert", "waiting for the certificate", {}});
  std::string out = Print(Output::Record(r));
  EXPECT_EQ(out,
            "PelmoRoute: \tweb\n"
            "Host: \t\tshop.example\n"
            "\nValidation:\n"
            "\tHTTP Basic:\n"
            "\t\tRealm: staff\n"
            "\t\tUsers: ann\n"
            "\nPaths:\n"
            "         /   front   \n"
            "\nStatus:\n"
            "\tReady: False\n"
            "\t\tLast Transition: \tThu Jan  1 00:00:00 2026\n"
            "\t\tReason: \tNoCert\n"
            "\t\tMessage: \twaiting for the certificate\n");
  EXPECT_EQ(out.find("$2y$hash"), std::string::npos);
}

TEST(ResourceViews, SyncBlock_GlobalWithoutStatusOrUpdaterPrintsNothing_FailedRegionShowsItsReason) {
  k::PelmoSecret s;
  std::string none;
  TextPrinter quiet("p", [&none](std::string_view t) { none += t; });
  printSyncStatus(quiet, s);
  EXPECT_EQ(none, "");

  s.metadata.annotations[k::SyncUpdatedByAnnotation()] = "eu";
  s.status.resource_sync = mr::ResourceSyncStatus{};
  mr::RegionSyncStatus ok;
  ok.name = "eu";
  ok.last_sync_status = true;
  mr::RegionSyncStatus failed;
  failed.name = "us";
  failed.reason = "Conflict";
  failed.detail = "older copy";
  s.status.resource_sync->regions = {ok, failed};
  std::string out;
  TextPrinter tp("p", [&out](std::string_view t) { out += t; });
  printSyncStatus(tp, s);
  EXPECT_EQ(out,
            "\nSync Status:\n\tMode: \tGlobal\n\tUpdated By: \teu\n\tRegions:\n"
            "\t\tRegion: \teu\n\t\tStatus: \tSynced\n"
            "\t\tRegion: \tus\n\t\tStatus: \tConflict\n\t\tDetail: \tolder copy\n");
}

TEST(ResourceViews, HumanDuration_ShortFormsOfTheApiMachinery) {
  struct Case {
    int64_t seconds;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{-5, "<invalid>"},
                                         {-1, "0s"},
                                         {119, "119s"},
                                         {130, "2m10s"},
                                         {600, "10m"},
                                         {3 * 3600, "3h"},
                                         {3 * 3600 + 60, "3h1m"},
                                         {50 * 3600, "2d2h"},
                                         {800LL * 86400, "2y70d"},
                                         {9LL * 365 * 86400, "9y"}}) {
    EXPECT_EQ(HumanDuration(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
  }
}

TEST(ResourceViews, ServiceDetails_EnvSortedSecretsNamedNeverRead_ReplicatedReadDefaultsToPinnedRegion) {
  ServiceDetails d;
  d.Service.metadata.name = "shop";
  d.Service.metadata.generation = 3;
  d.Service.spec.paused = true;
  k::PelmoContainer c;
  c.image = "reg/shop:1";
  k::PelmoEnvVar b{"B", "2", std::nullopt, {}};
  k::PelmoEnvVar a{"A", "", k::EnvVarSource{k::SecretKeySelector{"db", "password", {}}, {}}, {}};
  c.env = {b, a};
  d.Service.spec.containers.push_back(c);
  d.Service.status.mapped_image = "reg/shop:1";
  d.Service.spec.replication = k::PelmoServiceReplication{"replicated-read", std::nullopt, {}};
  d.RuntimeName = "vexa-runtime";
  ServiceState st;
  st.Deployed = UnixTime{1767225600, 500000000};
  st.ContainerState = ContainerState{};
  st.ContainerState->runningStartedAt = UnixTime{1767225601, 0};
  st.InstanceID = "i-1";
  d.State.push_back(st);
  EXPECT_EQ(Print(Output::Record(d)),
            "Service: \tshop\n"
            "Created: \t\n"
            "Generation: \t3\n"
            "Status: \tPaused\n"
            "Runtime: \tvexa-runtime\n"
            "Image: \t\treg/shop:1\n"
            "Env variables:\n"
            "\t\tA=SECRET<<db/password>>\n"
            "\t\tB=2\n"
            "\n"
            "Replication:\n"
            "\t\tMode:\treplicated-read\n"
            "\t\tPrimary selection mode:\tpinned-region\n"
            "Container status:\n\n"
            "Deployed:     2026-01-01 00:00:00.5 +0000 UTC\n"
            "Started at:   2026-01-01 00:00:01 +0000 UTC\n"
            "Status:       Running\n"
            "InstanceID:   i-1\n"
            "\n");
}

}  // namespace views_resources_test
}  // namespace vexa::printer
