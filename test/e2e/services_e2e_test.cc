// `vexa services` and `vexa local services list` against a fake control plane and a fake region
// resource API: the checks that fail before any call, listing, describing and deploying
// services, and a service descriptor exported and applied back.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace services_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

json Service(const std::string& name, const std::string& image) {
  return json{{"apiVersion", "pelmo.dev/v1alpha1"},
              {"kind", "PelmoService"},
              {"metadata",
               {{"name", name},
                {"namespace", kProjectId},
                {"generation", 3},
                {"creationTimestamp", "2026-01-01T00:00:00Z"},
                {"managedFields", json::array({json{{"manager", "x"}}})}}},
              {"spec",
               {{"containers", json::array({json{{"name", "user-function"}, {"image", image}}})},
                {"storeConfig", {{"store", {{"name", "default-store"}}}}},
                {"resources", {{"autoscaling", {{"minInstances", 2}, {"maxInstances", 4}}}}}}},
              {"status", {{"summary", "Ready"}}}};
}

json Store(const std::string& name, bool isDefault) {
  json s = {{"metadata", {{"name", name}}}};
  if (isDefault) s["metadata"]["annotations"] = {{"pelmo.dev/default-store", "true"}};
  return s;
}

class Services : public ::testing::Test {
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
    cp.projectRegions.push_back(r);
  }
  ProcessRun Run(std::vector<std::string> args, const std::string& input = {}) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    // No container engine: the local listing must do without one.
    return RunVexa(home, all,
                   {{"VEXA_TOKEN", "refresh-abc"}, {"DOCKER_HOST", "unix://" + home.path() + "/no-engine.sock"}},
                   input);
  }
  ProcessRun InProject(std::vector<std::string> args, const std::string& input = {}) {
    args.push_back("--project");
    args.push_back(kProjectId);
    return Run(std::move(args), input);
  }

  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(Services, OfflineChecks_FailWithTheirTextsBeforeTheRegionIsAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string label =
      "label must consist of lower case alphanumeric characters or '-', and must start and end with an alphanumeric "
      "character";
  const std::vector<Case> cases = {
      {{"services", "get"}, "Error: please specify a service name\n"},
      {{"services", "get", "My-Service"}, "Error: Vexa service name: " + label + "\n"},
      {{"services", "deploy", "cart", "App"}, "Error: The following container image name is not valid:\n\nApp\n\n\n"},
      {{"services", "deploy", "cart", "https://reg.io/app"},
       "Error: The following container image name is not valid:\n\nhttps://reg.io/app\n\nValid container image names "
       "do not have a URI scheme prefix like 'http' or 'https'.\n"},
      {{"services", "deploy", "cart", "--push", "--project", kProjectId},
       "Error: --push-image-to-vxcr requires an image to be supplied\n"},
      {{"services", "deploy", "cart", "acme/web:1", "--min-instances", "0", "--max-instances", "11", "--project",
        kProjectId},
       "Error: invalid environment variables in options\n\t\nmin instances must be greater than or equal to 1\t\nmax "
       "instances must be less than or equal to 10\n"},
      {{"services", "deploy", "cart", "acme/web:1", "--env", "1BAD=x", "--project", kProjectId},
       "Error: invalid environment variables in options\n\t\nInvalid variable name: 1BAD (NOTE: It cannot start with "
       "a digit, and should contain only alphanumeric and underscore characters)\n"},
      {{"services", "export"}, "Error: accepts 1 arg(s), received 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ProcessRun run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
  }
  EXPECT_TRUE(region.Requests().empty());
}

TEST_F(Services, List_LeavesOutDeletedServicesUnlessAsked) {
  region.Put("pelmoservices", Service("cart", "acme/web:1.2"));
  json deleted = Service("old", "acme/old:1");
  deleted["spec"]["softDeleted"] = "2026-01-02T00:00:00Z";
  region.Put("pelmoservices", deleted);

  ProcessRun run = InProject({"services", "list", "-o", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json listed = json::parse(run.out);
  ASSERT_TRUE(listed.is_array()) << run.out;
  ASSERT_EQ(listed.size(), 1u) << run.out;
  EXPECT_EQ(listed[0]["metadata"]["name"], "cart");

  ProcessRun all = InProject({"services", "list", "-o", "json", "--include-deleted"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(json::parse(all.out).size(), 2u);

  ProcessRun text = InProject({"services", "list"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("NAME ", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("IMAGE TAG"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1.2"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("old"), std::string::npos) << text.out;
}

TEST_F(Services, List_OfAProjectWithoutServicesIsAnEmptyList) {
  ProcessRun run = InProject({"services", "list", "-o", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(run.out), json::array());
}

TEST_F(Services, Get_ShowsInstancesWithTheSecretMessageRewritten) {
  region.Put("pelmoservices", Service("cart", "acme/web:1"));
  json pod = {
      {"metadata",
       {{"name", "cart-7d9f8-abcde"},
        {"creationTimestamp", "2026-01-01T00:00:00Z"},
        {"labels", {{"pod-template-hash", "7d9f8"}, {"pelmo.dev/service", "cart"}}}}},
      {"status",
       {{"containerStatuses",
         json::array({json{{"name", "user-function"},
                           {"state",
                            {{"waiting",
                              {{"reason", "CreateContainerConfigError"},
                               {"message", "couldn't find key DB_USER in Secret proj-123/as-db-creds"}}}}}}})}}}};
  region.Put("pods", pod);

  ProcessRun run = InProject({"services", "get", "cart", "-o", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json details = json::parse(run.out);
  EXPECT_EQ(details["service"]["metadata"]["name"], "cart");
  EXPECT_FALSE(details["service"]["metadata"].contains("managedFields")) << run.out;
  ASSERT_EQ(details["state"].size(), 1u) << run.out;
  EXPECT_EQ(details["state"][0]["instanceID"], "7d9f8-abcde");
  EXPECT_NE(run.out.find("couldn't find key DB_USER in Secret db-creds"), std::string::npos) << run.out;

  ProcessRun quiet = InProject({"services", "get", "cart", "--status=false", "-o", "json"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(json::parse(quiet.out).contains("state")) << quiet.out;

  ProcessRun missing = InProject({"services", "get", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error: error loading stateful service: ", 0), 0u) << missing.err;
}

TEST_F(Services, Deploy_CreatesAtGenerationOne_ThenUpdatesWithThePlatformsGeneration) {
  region.Put("pelmostores", Store("a-store", false));
  region.Put("pelmostores", Store("main-store", true));

  ProcessRun created = InProject({"services", "deploy", "cart", "acme/web:1", "--env", "A=1"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "Deploying with environment variable(s):\n  A=1\n");
  EXPECT_EQ(created.err, "Deployment of service 'cart' initiated, check its status with `vexa services list`\n");
  json stored = region.Get("pelmoservices", "cart");
  EXPECT_EQ(stored["metadata"]["namespace"], kProjectId);
  EXPECT_EQ(stored["metadata"]["labels"]["app.kubernetes.io/part-of"], "cart");
  EXPECT_EQ(stored["spec"]["containers"][0]["image"], "acme/web:1");
  EXPECT_EQ(stored["spec"]["containers"][0]["env"][0]["value"], "1");
  EXPECT_EQ(stored["spec"]["storeConfig"]["store"]["name"], "main-store");
  EXPECT_EQ(stored["spec"]["resources"]["runtime"]["mode"], "embedded");

  ProcessRun updated = InProject({"services", "deploy", "cart", "--max-instances", "2"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err,
            "Update of service 'cart' to generation 2 initiated, check its status with `vexa services list`\n");
  stored = region.Get("pelmoservices", "cart");
  EXPECT_EQ(stored["spec"]["containers"][0]["image"], "acme/web:1");
  EXPECT_EQ(stored["spec"]["resources"]["autoscaling"]["maxInstances"], 2);
}

TEST_F(Services, Deploy_WithoutADefaultStoreIsRefused) {
  region.Put("pelmostores", Store("other", false));
  ProcessRun run = InProject({"services", "deploy", "cart", "acme/web:1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: no default store configured on project\n");
  EXPECT_TRUE(region.Requests("POST").empty());
}

TEST_F(Services, Deploy_OfASoftDeletedServiceShowsTheWayOut) {
  region.Put("pelmostores", Store("default-yugabyte-store", false));
  json deleted = Service("cart", "acme/web:1");
  deleted["spec"]["softDeleted"] = "2026-01-02T00:00:00Z";
  region.Put("pelmoservices", deleted);
  ProcessRun run = InProject({"services", "deploy", "cart", "acme/web:2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "A service with name 'cart' already exists and has been deleted.\nEither run:\n\n    vexa service restore "
            "cart\n\nto restore the service and its data, or run:\n\n    vexa service delete cart --hard\n\nto "
            "permanently delete the service and its data, before running deploy again.\nError: service already exists "
            "in soft deleted state\n");
  EXPECT_TRUE(region.Requests("PUT").empty());
}

TEST_F(Services, ExportThenApply_RoundTrips_AndStrictReadingRefusesBeforeAnyWrite) {
  region.Put("pelmoservices", Service("cart", "acme/web:1"));
  ProcessRun shown = InProject({"services", "export", "cart"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "name: cart\nservice:\n  image: acme/web:1\n  resources:\n    autoscaling:\n      maxInstances: 4\n"
            "      minInstances: 2\n  workloadIdentity: {}\n");

  std::string file = home.path() + "/cart.yaml";
  ProcessRun exported = InProject({"services", "export", "cart", "-f", file});
  ASSERT_EQ(exported.status, 0) << exported.err;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(home.Read("cart.yaml"), shown.out);

  ProcessRun applied = InProject({"services", "apply", "-f", file});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.err, "Vexa service cart updated.\n");
  json stored = region.Get("pelmoservices", "cart");
  EXPECT_EQ(stored["spec"]["containers"][0]["name"], "user-function");
  EXPECT_EQ(stored["spec"]["containers"][0]["image"], "acme/web:1");
  EXPECT_EQ(stored["spec"]["storeConfig"]["store"]["name"], "default-store");
  EXPECT_EQ(stored["metadata"]["generation"], 4);

  size_t puts = region.Requests("PUT").size();
  ProcessRun unknown = InProject({"services", "apply"}, "name: cart\nservice:\n  image: acme/web:1\n  replicas: 3\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: error unmarshalling YAML descriptor: json: unknown field \"replicas\"\n");
  ProcessRun mode =
      InProject({"services", "apply"}, "name: cart\nservice:\n  image: acme/web:1\n  resources:\n    runtime: {}\n");
  EXPECT_EQ(mode.status, 1);
  EXPECT_EQ(mode.err,
            "Error: invalid service descriptor: if service.runtime.mode is specified it as to be either sidecar or "
            "embedded\n");
  EXPECT_EQ(region.Requests("PUT").size(), puts);
}

TEST_F(Services, Edit_SavesWhatTheEditorLeft_AndRefusesARename) {
  region.Put("pelmoservices", Service("cart", "acme/web:1"));
  std::vector<std::string> args = {"--host", cp.address(), "--insecure", "services",
                                   "edit",   "cart",       "--project",  kProjectId};
  ProcessRun edited = RunVexa(home, args, {{"VEXA_TOKEN", "refresh-abc"}, {"EDITOR", "sed -i s/web:1/web:2/"}});
  ASSERT_EQ(edited.status, 0) << edited.err;
  EXPECT_EQ(edited.err, "Vexa service cart updated.\n");
  EXPECT_EQ(region.Get("pelmoservices", "cart")["spec"]["containers"][0]["image"], "acme/web:2");

  // With prompts off nobody can mend the text, so the refusal ends the command.
  ProcessRun renamed = RunVexa(home, args, {{"VEXA_TOKEN", "refresh-abc"}, {"EDITOR", "sed -i s/cart/other/"}});
  EXPECT_EQ(renamed.status, 1);
  EXPECT_EQ(renamed.err, "Error: cannot change the name of the service\n");
}

TEST_F(Services, Apply_CreatesANewServiceWithTheDefaultStore) {
  region.Put("pelmostores", Store("main-store", true));
  ProcessRun run = InProject({"services", "apply"}, "name: cart\nservice:\n  image: acme/web:1\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Vexa service cart created.\n");
  json stored = region.Get("pelmoservices", "cart");
  EXPECT_EQ(stored["spec"]["containers"][0]["name"], "user-function");
  EXPECT_EQ(stored["spec"]["storeConfig"]["store"]["name"], "main-store");
  EXPECT_FALSE(stored["metadata"].contains("labels"));
}

TEST_F(Services, LocalList_ReadsTheServiceFilesOfTheLocalFolder) {
  home.Write(".vexa/local/orders.conf",
             "{\n  \"http-port\" : \"9001\",\n  \"last-modified\" : \"2026-01-01T00:00:00Z\",\n"
             "  \"runtime-host\" : \"localhost\"\n}");
  ProcessRun run = Run({"local", "services", "list", "-o", "json", "--project", "ignored", "--region", "x"});
  ASSERT_EQ(run.status, 0) << run.err;
  json listed = json::parse(run.out);
  ASSERT_EQ(listed.size(), 1u) << run.out;
  EXPECT_EQ(listed[0]["metadata"]["name"], "orders");
  EXPECT_EQ(listed[0]["status"]["summary"], "Ready");

  ProcessRun help = Run({"local", "services", "--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("\n  deploy "), std::string::npos) << help.out;
  for (const char* child : {"list ", "connectivity ", "components ", "views ", "ledger ", "run ", "stop "}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + child), std::string::npos) << child;
  }
}

}  // namespace services_e2e
}  // namespace vexa::e2e

#endif
