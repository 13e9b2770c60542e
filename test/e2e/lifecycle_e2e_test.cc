// The life of a deployed service against a fake control plane and a fake region resource API:
// pausing, resuming, restarting, deleting and restoring it, its service config, exposing it
// under a host name, the `service-configs` group, and `logs` merging its pods' streams.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace lifecycle_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

json Service(const std::string& name) {
  return json{{"apiVersion", "pelmo.dev/v1alpha1"},
              {"kind", "PelmoService"},
              {"metadata", {{"name", name}, {"namespace", kProjectId}, {"generation", 1}}},
              {"spec", {{"containers", json::array({json{{"name", "user-function"}, {"image", "acme/web:1"}}})}}},
              {"status", {{"summary", "Ready"}}}};
}

json Pod(const std::string& name, const std::string& service) {
  return json{{"metadata", {{"name", name}, {"labels", {{"pelmo.dev/service", service}}}}},
              {"status", {{"phase", "Running"}}}};
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    pelmo::projects::v1::Project p;
    p.set_name("projects/" + kProjectId);
    p.set_friendly_name("shop");
    p.mutable_owner()->set_name("organizations/" + kOrgId);
    p.mutable_owner()->set_friendly_name("acme");
    cp.projects.push_back(p);
    pelmo::projects::v1::Region r;
    r.set_name("projects/" + kProjectId + "/regions/eu");
    r.set_endpoint(region.endpoint());
    r.set_primary(true);
    r.set_apps_domain_name("eu.apps.example");
    cp.projectRegions.push_back(r);
  }
  ProcessRun Run(std::vector<std::string> args, const std::string& input = {}) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure", "--project", kProjectId};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}, {"TZ", "UTC"}}, input);
  }

  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(Lifecycle, StateTable_EachCommandMovesOrRefusesWithItsText) {
  region.Put("pelmoservices", Service("cart"));
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Step> steps = {
      {{"services", "resume", "cart"}, 1, "Error: cannot resume service 'cart' because it is not paused\n"},
      {{"services", "pause", "cart"}, 0, "The service 'cart' was paused\n"},
      {{"services", "pause", "cart"}, 1, "Error: service already paused\n"},
      {{"services", "restart", "cart"}, 1, "Error: service is paused, use resume to resume paused services\n"},
      {{"services", "resume", "cart"}, 0, "The service 'cart' was resumed\n"},
      {{"services", "restart", "cart"}, 0, "Rolling restart of service triggered\n"},
      {{"services", "restore", "cart"}, 1, "Error: cannot restore service 'cart' because it is not deleted\n"},
      {{"services", "pause", "cart"}, 0, "The service 'cart' was paused\n"},
      {{"services", "delete", "cart"},
       0,
       "The service 'cart' has successfully been deleted.\nThe service's data will be retained for 2 weeks.\nUse vexa "
       "service restore to restore it before then.\n"},
      {{"services", "resume", "cart"}, 1, "Error: service 'cart' is deleted\n"},
      {{"services", "undeploy", "cart"},
       0,
       "The service 'cart' has successfully been deleted.\nThe service's data will be retained for 2 weeks.\nUse vexa "
       "service restore to restore it before then.\n"},
      {{"services", "restore", "cart"}, 0, "The service 'cart' was restored\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[1]);
    ProcessRun run = Run(s.args);
    EXPECT_EQ(run.status, s.status) << run.err;
    EXPECT_EQ(run.err, s.err);
  }
  json stored = region.Get("pelmoservices", "cart");
  // Restored from a paused, deleted state: still paused, no longer deleted.
  EXPECT_EQ(stored["spec"].value("paused", false), true) << stored.dump();
  EXPECT_FALSE(stored["spec"].contains("softDeleted")) << stored.dump();
  EXPECT_TRUE(stored["spec"].contains("restartRequested")) << stored.dump();

  ProcessRun hard = Run({"services", "delete", "cart", "--hard", "--disable-prompt"});
  ASSERT_EQ(hard.status, 0) << hard.err;
  EXPECT_EQ(hard.err, "The service 'cart' has successfully been deleted.\n");
  EXPECT_TRUE(region.Get("pelmoservices", "cart").is_null());
  ProcessRun again = Run({"services", "delete", "cart"});
  EXPECT_EQ(again.status, 1);
}

TEST_F(Lifecycle, DeleteRoutes_RemovesTheServicesRoutesBeforeTheSoftDelete) {
  region.Put("pelmoservices", Service("cart"));
  region.Put("pelmoroutes", json{{"metadata", {{"name", "cart"}, {"labels", {{"app.kubernetes.io/part-of", "cart"}}}}},
                                 {"spec", {{"host", "x"}}}});
  region.Put("pelmoroutes", json{{"metadata", {{"name", "other"}}}, {"spec", {{"host", "y"}}}});
  ProcessRun run = Run({"services", "delete", "cart", "--delete-routes"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(region.Get("pelmoroutes", "cart").is_null());
  EXPECT_FALSE(region.Get("pelmoroutes", "other").is_null());
  EXPECT_TRUE(region.Get("pelmoservices", "cart")["spec"].contains("softDeleted"));
}

TEST_F(Lifecycle, ServiceConfigOfAService_IsSetAndRemoved) {
  region.Put("pelmoservices", Service("cart"));
  ProcessRun missing = Run({"services", "set-config", "cart", "--service-config", "tuning"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: service config 'tuning' not found\n");

  region.Put("pelmoserviceconfigs", json{{"metadata", {{"name", "tuning"}}}, {"spec", {{"config", "a = 1"}}}});
  ProcessRun set = Run({"services", "set-config", "cart", "--service-config", "tuning"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "Service config 'tuning' set for service 'cart'.\n");
  EXPECT_EQ(region.Get("pelmoservices", "cart")["spec"]["serviceConfig"]["name"], "tuning");

  ProcessRun removed = Run({"services", "remove-config", "cart"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "Service config removed from service 'cart'.\n");
  EXPECT_FALSE(region.Get("pelmoservices", "cart")["spec"].contains("serviceConfig"));
  size_t writes = region.Requests("PUT").size();
  ProcessRun none = Run({"services", "remove-config", "cart"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "Service 'cart' does not have a service config set.\n");
  EXPECT_EQ(region.Requests("PUT").size(), writes);
}

TEST_F(Lifecycle, ServiceConfigs_CreateGetUpdateDelete) {
  ProcessRun missing = Run({"service-configs", "get", "my-config"});
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.err, "Service config 'my-config' not found.\n");
  EXPECT_EQ(missing.out, "");

  ProcessRun created = Run({"service-configs", "create", "my-config", "--from-file", "-"}, "a = 1\n");
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err, "Service config 'my-config' created.\n");
  json stored = region.Get("pelmoserviceconfigs", "my-config");
  EXPECT_EQ(stored["spec"]["config"], "a = 1\n");
  EXPECT_EQ(stored["metadata"]["namespace"], kProjectId);

  ProcessRun updated = Run({"service-configs", "update", "my-config", "--from-file", "-"}, "a = 2\n");
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err, "Service config 'my-config' updated.\n");
  EXPECT_EQ(region.Get("pelmoserviceconfigs", "my-config")["spec"]["config"], "a = 2\n");

  ProcessRun shown = Run({"service-configs", "get", "my-config"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("my-config"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("a = 2"), std::string::npos) << shown.out;

  ProcessRun deleted = Run({"service-configs", "delete", "my-config", "--disable-prompt"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "\n'my-config' deleted successfully.\n");
  EXPECT_TRUE(region.Get("pelmoserviceconfigs", "my-config").is_null());
}

TEST_F(Lifecycle, ServiceConfigs_NameChecksFailBeforeTheRegionIsAsked) {
  ProcessRun upper = Run({"service-configs", "create", "MyConfig", "--from-file", "-"});
  EXPECT_EQ(upper.status, 1);
  EXPECT_EQ(upper.err.rfind("Error: Vexa service config MyConfig: ", 0), 0u) << upper.err;
  ProcessRun two = Run({"service-configs", "get", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err.rfind("Error: unexpected argument after service config name: b\n", 0), 0u) << two.err;
  ProcessRun noFile = Run({"service-configs", "create", "a"});
  EXPECT_EQ(noFile.status, 1);
  EXPECT_TRUE(region.Requests().empty());
}

TEST_F(Lifecycle, ExposeAndUnexpose_GeneratedRegionalName) {
  region.Put("pelmoservices", Service("cart"));
  ProcessRun exposed = Run({"services", "expose", "cart", "--enable-cors"});
  ASSERT_EQ(exposed.status, 0) << exposed.err;
  EXPECT_EQ(exposed.err, "The service 'cart' was successfully exposed at: gen-1.eu.apps.example\n");
  ASSERT_EQ(cp.createdHostnames.size(), 1u);
  EXPECT_EQ(cp.createdHostnames[0].name(), "");
  EXPECT_FALSE(cp.createdHostnames[0].global());
  json route = region.Get("pelmoroutes", "cart");
  EXPECT_EQ(route["spec"]["host"], "gen-1.eu.apps.example");
  EXPECT_EQ(route["spec"]["routes"][0]["prefix"], "/");
  EXPECT_EQ(route["spec"]["routes"][0]["route"]["service"], "cart");
  EXPECT_EQ(route["spec"]["corsPolicy"]["allowOrigins"], json::array({"*"}));
  EXPECT_EQ(route["metadata"]["labels"]["app.kubernetes.io/part-of"], "cart");

  ProcessRun wrong = Run({"services", "unexpose", "cart", "other"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("gen-1.eu.apps.example"), std::string::npos) << wrong.out;
  EXPECT_EQ(wrong.err, "Error: hostname 'other' does not exist on route for service 'cart'\n");

  ProcessRun removed = Run({"services", "unexpose", "cart", "gen-1"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "Successfully removed the route to the service 'cart'.\n");
  ASSERT_EQ(cp.deletedHostnames.size(), 1u);
  EXPECT_TRUE(std::string_view(cp.deletedHostnames[0]).ends_with("/gen-1")) << cp.deletedHostnames[0];
  EXPECT_TRUE(region.Get("pelmoroutes", "cart").is_null());

  ProcessRun args = Run({"services", "unexpose", "cart"});
  EXPECT_EQ(args.err, "Error: please specify a service name and a hostname\n");
}

TEST_F(Lifecycle, Logs_MergesTwoPodsByTimeWithCategories) {
  region.Put("pelmoservices", Service("cart"));
  region.Put("pods", Pod("cart-f97bb7497-aaaaa", "cart"));
  region.Put("pods", Pod("cart-f97bb7497-bbbbb", "cart"));
  region.PutLog("cart-f97bb7497-aaaaa", "user-function",
                "2026-05-27T03:44:57.755Z first\n2026-05-27T03:44:59.000Z third\n");
  region.PutLog("cart-f97bb7497-bbbbb", "user-function",
                "2026-05-27T03:44:58.053Z {\"severity\":\"INFO\",\"message\":\"second\"}\n");
  ProcessRun run = Run({"logs", "cart", "--color=false", "--lifecycle=false"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "2026-05-27 03:44:57.755 app[service-f97bb7497-aaaaa] first\n\n"
            "2026-05-27 03:44:58.053 app[service-f97bb7497-bbbbb] INFO second\n"
            "2026-05-27 03:44:59.000 app[service-f97bb7497-aaaaa] third\n\n");
  // Two pods: 100 lines per container.
  auto reads = region.Requests("GET", "/log");
  ASSERT_FALSE(reads.empty());
  EXPECT_NE(reads[0].query.find("tailLines=100"), std::string::npos) << reads[0].query;

  ProcessRun one = Run({"logs", "cart", "app[service-f97bb7497-bbbbb]", "--color=false", "--lifecycle=false"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "2026-05-27 03:44:58.053 app[service-f97bb7497-bbbbb] INFO second\n");

  ProcessRun unknown = Run({"logs", "cart", "zzz"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "Error: instance zzz is unknown or not part of service cart. Valid instance names are: f97bb7497-aaaaa, "
            "f97bb7497-bbbbb\n");

  ProcessRun http = Run({"logs", "--http"});
  EXPECT_EQ(http.err, "Error: logs other than lifecycle require a service name\n");
}

}  // namespace lifecycle_e2e
}  // namespace vexa::e2e

#endif
