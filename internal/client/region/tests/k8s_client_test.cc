// The region resource client against a fake region API over HTTPS: paths and verbs of the
// mapped kinds, the headers every request carries, the not-found rules, the 503 retry, trust
// per region, and the operations on replica sets and observability settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/client/region/tests/fake_region.h"

namespace vexa::client::region {
namespace {

using testing::FakeRegion;
using testing::OptionsFor;
using testing::StatusBody;
using testing::TestDir;

constexpr char kRoutes[] = "/apis/pelmo.dev/v1alpha1/namespaces/abc/pelmoroutes";

TEST(StaticMapping, GuessesPluralsAndPutsEveryKindInTheProjectNamespace) {
  RESTMapper m = newStaticRESTMapper();
  ASSERT_EQ(m.Mappings().size(), 15u);
  EXPECT_EQ(m.Mappings().back().version, "v1beta1");
  struct Case {
    const char* version;
    const char* kind;
    const char* plural;
  };
  for (const Case& c : {Case{"v1alpha1", "PelmoService", "pelmoservices"},
                        Case{"v1alpha1", "PelmoNetworkPolicy", "pelmonetworkpolicies"},
                        Case{"v1alpha1", "PelmoObservability", "pelmoobservabilities"},
                        Case{"v1beta1", "PelmoObservability", "pelmoobservabilities"},
                        Case{"v1alpha1", "PelmoModelEndpoint", "pelmomodelendpoints"},
                        Case{"v1alpha1", "ContainerRegistryConfig", "containerregistryconfigs"}}) {
    const RESTMapping* got = m.For("pelmo.dev", c.version, c.kind);
    ASSERT_NE(got, nullptr) << c.kind;
    EXPECT_EQ(got->resource, c.plural);
    EXPECT_TRUE(got->namespaced);
  }
  EXPECT_EQ(m.For("pelmo.dev", "v1beta1", "PelmoService"), nullptr);
  EXPECT_EQ(UnsafeGuessKindToResource("Status").first, "statuses");
  EXPECT_EQ(ResourcePath("pelmo.dev", "v1alpha1", "abc", "pelmoroutes", "a/../b"),
            "/apis/pelmo.dev/v1alpha1/namespaces/abc/pelmoroutes/a%2F..%2Fb");
  EXPECT_EQ(ResourcePath("", "v1", "abc", "pods"), "/api/v1/namespaces/abc/pods");
}

class RegionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    region_ = std::make_unique<FakeRegion>(dir_.ca());
    auto c = ConfiguredK8sClient::New(OptionsFor(*region_, dir_.CAPem()));
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = *c;
  }

  TestDir dir_{"region_client_test"};
  std::unique_ptr<FakeRegion> region_;
  std::shared_ptr<ConfiguredK8sClient> client_;
};

TEST_F(RegionClientTest, RouteLifecycleUsesTheMappedPathsAndWritesAnswersBack) {
  region_->Handle([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" && req.path == kRoutes) {
      res.set_content(R"({"kind":"PelmoRouteList","items":[{"metadata":{"name":"r1"}},{"metadata":{"name":"r2"}}]})",
                      "application/json");
    } else if (req.method == "POST" || req.method == "PUT") {
      std::string answer = req.body;
      answer.insert(answer.find("\"metadata\":{") + 12, R"("resourceVersion":"42",)");
      res.set_content(answer, "application/json");
    } else if (req.method == "GET") {
      res.set_content(R"({"metadata":{"name":"r1","namespace":"abc"},"spec":{"host":"h.example"}})", "application/json");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  v1alpha1::PelmoRoute route;
  route.metadata.name = "r1";
  route.spec.host = "h.example";
  ASSERT_TRUE(client_->CreatePelmoRoute(route).ok());
  EXPECT_EQ(route.metadata.resource_version, "42");
  ASSERT_TRUE(client_->UpdatePelmoRoute(route).ok());
  auto got = client_->GetPelmoRoute("r1");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->spec.host, "h.example");
  auto list = client_->GetPelmoRoutes();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[1].metadata.name, "r2");
  ASSERT_TRUE(client_->DeletePelmoRoute("r1").ok());

  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, kRoutes);
  EXPECT_THAT(seen[0].body, ::testing::HasSubstr(R"("apiVersion":"pelmo.dev/v1alpha1","kind":"PelmoRoute")"));
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].path, std::string(kRoutes) + "/r1");
  EXPECT_THAT(seen[1].body, ::testing::HasSubstr(R"("resourceVersion":"42")"));
  EXPECT_EQ(seen[2].path, std::string(kRoutes) + "/r1");
  EXPECT_EQ(seen[4].method, "DELETE");
  for (const auto& r : seen) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(r.Header("User-Agent"), "vexa/1.0 (linux; amd64)");
    EXPECT_EQ(r.Header("Cli-Command-Args"), "vexa services list");
    EXPECT_EQ(r.Header("Cli-Command-Actual-Args"), "vexa services list --project abc");
  }
}

TEST_F(RegionClientTest, PatchSendsAMergePatchAndReadsTheStoredObject) {
  region_->Handle([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"metadata":{"name":"web","labels":{"tier":"gold"}}})", "application/json");
  });
  auto patched = client_->Patch<v1alpha1::PelmoService>(Context::Background(), "web",
                                                        R"({"metadata":{"labels":{"tier":"gold"}}})");
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  EXPECT_EQ(patched->metadata.labels.at("tier"), "gold");
  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].path, "/apis/pelmo.dev/v1alpha1/namespaces/abc/pelmoservices/web");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/merge-patch+json");
}

TEST_F(RegionClientTest, NotFoundRulesDifferPerKind) {
  region_->Handle([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(StatusBody(404, "NotFound", "the thing was not found"), "application/json");
  });
  auto routes = client_->GetPelmoRoutes();
  ASSERT_TRUE(routes.ok());
  EXPECT_TRUE(routes->items.empty());
  auto secrets = client_->ListExternalSecrets();
  ASSERT_TRUE(secrets.ok());
  EXPECT_TRUE(secrets->empty());

  auto models = client_->GetPelmoModels();
  ASSERT_FALSE(models.ok());
  EXPECT_TRUE(IsNotFound(models.error()));
  EXPECT_EQ(models.error().message(), "the thing was not found");

  auto policy = client_->GetDefaultPelmoNetworkPolicy();
  ASSERT_FALSE(policy.ok());
  EXPECT_EQ(policy.error().message(), "default vexa network policy resource not found: the thing was not found");
  EXPECT_TRUE(IsNotFound(policy.error()));

  auto route = client_->GetPelmoRoute("missing");
  ASSERT_FALSE(route.ok());
  EXPECT_TRUE(IsNotFound(route.error()));

  auto pods = client_->GetPodsForService("web");
  ASSERT_FALSE(pods.ok());
  EXPECT_EQ(pods.error().message(), "a service named 'web' was not found");
  for (const auto& r : region_->Seen()) EXPECT_NE(r.path, "/api/v1/namespaces/abc/pods");
}

TEST_F(RegionClientTest, ObservabilityVersionsGoToTheirOwnPaths) {
  region_->Handle([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(R"({"metadata":{"name":"default"}})", "application/json");
    (void)req;
  });
  ASSERT_TRUE(client_->GetDefaultPelmoObservability().ok());
  ASSERT_TRUE(client_->GetDefaultPelmoObservabilityV1().ok());
  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/apis/pelmo.dev/v1beta1/namespaces/abc/pelmoobservabilities/default");
  EXPECT_EQ(seen[1].path, "/apis/pelmo.dev/v1alpha1/namespaces/abc/pelmoobservabilities/default");
}

TEST_F(RegionClientTest, ObservabilityUpdateReportsExportersWhoseDeltaTemporalityWasDropped) {
  // The region first keeps everything, then answers without the metrics exporter's delta.
  std::atomic<int> n{0};
  region_->Handle([&n](const httplib::Request& req, httplib::Response& res) {
    std::string body = req.body;
    const std::string delta = R"(,"metricsTemporality":"delta")";
    if (n++ > 0) body.erase(body.rfind(delta), delta.size());
    res.set_content(body, "application/json");
  });
  v1beta1::PelmoObservability o;
  o.metadata.name = "default";
  v1alpha1::PelmoObservabilityGlobal g;
  g.otlp = v1alpha1::Otlp{};
  g.otlp->endpoint = "collector:4317";
  g.otlp->metrics_temporality = "delta";
  v1alpha1::PelmoObservabilityMetrics m;
  m.otlp_http = v1alpha1::OtlpHTTP{};
  m.otlp_http->endpoint_url = "https://metrics.example/v1/metrics";
  m.otlp_http->metrics_temporality = "delta";
  o.spec.exporters.push_back(g);
  o.spec.metrics.push_back(m);
  EXPECT_EQ(deltaExporters(o.spec.exporters, o.spec.metrics),
            (std::vector<std::string>{"default OTLP collector:4317",
                                      "metrics OTLP HTTP https://metrics.example/v1/metrics"}));
  EXPECT_TRUE(client_->UpdatePelmoObservability(o).ok());

  auto r = client_->UpdatePelmoObservability(o);
  ASSERT_FALSE(r.ok());
  const auto* dropped = As<MetricsTemporalityDroppedError>(r.error());
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->Exporters, std::vector<std::string>{"metrics OTLP HTTP https://metrics.example/v1/metrics"});
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("cumulative metrics: metrics OTLP HTTP https://"));
  EXPECT_EQ(o.spec.metrics[0].otlp_http->metrics_temporality, "") << "the object holds the stored state";
  EXPECT_EQ(o.spec.exporters[0].otlp->metrics_temporality, "delta");
}

TEST_F(RegionClientTest, DryRunCreateAsksTheRegionToValidateOnly) {
  region_->Handle([](const httplib::Request&, httplib::Response& res) {
    res.status = 422;
    res.set_content(StatusBody(422, "Invalid", "spec.model: Required value"), "application/json");
  });
  v1alpha1::PelmoModel m;
  m.metadata.name = "llm";
  auto r = client_->CreatePelmoModel(m, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "spec.model: Required value");
  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Param("dryRun"), "All");
}

TEST_F(RegionClientTest, A503IsTriedAgainWithTheSameHeaders) {
  std::atomic<int> n{0};
  region_->Handle([&n](const httplib::Request&, httplib::Response& res) {
    if (n++ == 0) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"metadata":{"name":"web"}})", "application/json");
  });
  auto s = client_->GetPelmoService("web");
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.HeaderCount("Cli-Command-Args"), 1u);
    EXPECT_EQ(r.Header("Cli-Command-Actual-Args"), "vexa services list --project abc");
  }
}

TEST_F(RegionClientTest, RedeployDeletesEveryReplicaSetOfTheService) {
  region_->Handle([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" && req.get_param_value("labelSelector") == "pelmo.dev/service=web") {
      res.set_content(R"({"items":[{"metadata":{"name":"web-1"}},{"metadata":{"name":"web-2"}}]})", "application/json");
    } else if (req.method == "GET") {
      res.set_content(R"({"items":[]})", "application/json");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(client_->DeleteReplicaSets("web").ok());
  ASSERT_TRUE(client_->DeleteReplicaSets("api").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "redeploy for service: web\nredeploy for service: web\n"
            "There is nothing to redeploy for service: api\nAre you sure this name is correct?\n");
  std::vector<std::string> deleted;
  for (const auto& r : region_->Seen()) {
    if (r.method == "DELETE") deleted.push_back(r.path);
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"/apis/apps/v1/namespaces/abc/replicasets/web-1",
                                               "/apis/apps/v1/namespaces/abc/replicasets/web-2"}));
}

TEST_F(RegionClientTest, NamesThatWouldWidenASelectorAreRefusedBeforeAnyRequest) {
  for (const char* name : {"", "web,api", "web!=x", "a b", "web)"}) {
    EXPECT_FALSE(client_->DeleteReplicaSets(name).ok()) << name;
    EXPECT_FALSE(client_->GetPelmoRoutesForService(name).ok()) << name;
    EXPECT_FALSE(client_->GetServicePodsContext(Context::Background(), name).ok()) << name;
  }
  EXPECT_TRUE(region_->Seen().empty());
}

TEST_F(RegionClientTest, DeploymentAnnotationIsEmptyForAMissingDeployment) {
  region_->Handle([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/deployments/web")) {
      res.set_content(R"({"spec":{"template":{"metadata":{"annotations":{"k":"v"}}}}})", "application/json");
      return;
    }
    res.status = 404;
    res.set_content(StatusBody(404, "NotFound", "gone"), "application/json");
  });
  auto v = client_->GetDeploymentPodAnnotation("web", "k");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "v");
  auto missing = client_->GetDeploymentPodAnnotation("other", "k");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, "");
}

TEST(RegionTrust, SkipVerificationAppliesToItsOwnRegionOnly) {
  TestDir served("region_trust_served");
  TestDir other("region_trust_other");
  FakeRegion region(served.ca());
  region.Handle([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"metadata":{"name":"web"}})", "application/json");
  });

  // The first region trusts another authority but asks for no verification.
  auto skipping = OptionsFor(region, other.CAPem());
  skipping.settings.insecure_skip_tls_verify = true;
  auto a = ConfiguredK8sClient::New(skipping);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE((*a)->GetPelmoService("web").ok());

  // A second region with the same unknown certificate, built after it, still refuses.
  auto b = ConfiguredK8sClient::New(OptionsFor(region, other.CAPem()));
  ASSERT_TRUE(b.ok());
  auto refused = (*b)->GetPelmoService("web");
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE((*a)->GetPelmoService("web").ok());

  auto trusting = ConfiguredK8sClient::New(OptionsFor(region, served.CAPem()));
  ASSERT_TRUE(trusting.ok());
  EXPECT_TRUE((*trusting)->GetPelmoService("web").ok());
  EXPECT_EQ(region.Seen().size(), 3u) << "the refused request never reached the server";
}

TEST(RegionClient, NamespaceAndTokenExpiry) {
  struct Case {
    std::optional<std::chrono::minutes> expiresIn;
    bool expired;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{std::chrono::minutes(4), true},
                        Case{std::chrono::minutes(6), false}, Case{std::chrono::minutes(-1), true}}) {
    ConfiguredK8sClient::Options o;
    o.project_name = "projects/abc";
    o.settings.endpoint = "https://127.0.0.1:1";
    if (c.expiresIn) o.expiry = std::chrono::system_clock::now() + *c.expiresIn;
    auto k = ConfiguredK8sClient::New(o);
    ASSERT_TRUE(k.ok());
    EXPECT_EQ((*k)->Namespace(), "abc");
    EXPECT_EQ((*k)->IsExpired(), c.expired);
  }
}

}  // namespace
}  // namespace vexa::client::region
