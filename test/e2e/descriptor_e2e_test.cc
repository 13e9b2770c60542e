// `vexa projects apply`, `export` and `config ... object-storage` against a fake control plane
// and a fake region resource API that keeps objects in memory: a service is created with its
// summary, an export applies back unchanged, and an exported secret's placeholder never becomes
// its content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "api/testing/fake_server.h"
#include "internal/client/region/tests/fake_region.h"
#include "pelmo/backoffice/backoffice.grpc.pb.h"
#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace descriptor_e2e {

using client::region::testing::FakeRegion;
using client::region::testing::StatusBody;
using client::region::testing::TestDir;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

// Objects by "<plural>/<name>", whatever their group, version and namespace: one project of one
// region is all a test needs.
class RegionStore {
 public:
  explicit RegionStore(const TestDir& dir) : region_(dir.ca()) {
    region_.Handle([this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
  }
  std::string endpoint() const { return region_.endpoint(); }
  void Put(const std::string& plural, const std::string& name, const std::string& json) {
    std::lock_guard lk(mu_);
    objects_[plural + "/" + name] = json;
  }
  nlohmann::json Get(const std::string& plural, const std::string& name) const {
    std::lock_guard lk(mu_);
    auto it = objects_.find(plural + "/" + name);
    return it == objects_.end() ? nlohmann::json() : nlohmann::json::parse(it->second);
  }
  int Writes() const {
    int n = 0;
    for (const auto& r : region_.Seen()) n += r.method != "GET";
    return n;
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> parts;
    for (size_t start = 1, end; start <= req.path.size(); start = end + 1) {
      end = req.path.find('/', start);
      if (end == std::string::npos) end = req.path.size();
      parts.push_back(req.path.substr(start, end - start));
    }
    size_t ns = 0;
    while (ns < parts.size() && parts[ns] != "namespaces") ++ns;
    if (ns + 2 >= parts.size()) {
      res.status = 404;
      return;
    }
    const std::string plural = parts[ns + 2];
    const std::string name = ns + 3 < parts.size() ? parts[ns + 3] : "";
    std::lock_guard lk(mu_);
    if (req.method == "GET" && name.empty()) {
      nlohmann::json list = {{"items", nlohmann::json::array()}};
      for (const auto& [key, json] : objects_) {
        if (key.rfind(plural + "/", 0) == 0) list["items"].push_back(nlohmann::json::parse(json));
      }
      res.set_content(list.dump(), "application/json");
      return;
    }
    std::string key = plural + "/" + name;
    if (req.method == "GET") {
      auto it = objects_.find(key);
      if (it == objects_.end()) {
        res.status = 404;
        res.set_content(StatusBody(404, "NotFound", plural + " \\\"" + name + "\\\" not found"), "application/json");
        return;
      }
      res.set_content(it->second, "application/json");
      return;
    }
    if (req.method == "DELETE") {
      objects_.erase(key);
      res.set_content("{}", "application/json");
      return;
    }
    nlohmann::json body = nlohmann::json::parse(req.body);
    if (req.method == "POST") key = plural + "/" + body["metadata"]["name"].get<std::string>();
    objects_[key] = body.dump();
    res.status = req.method == "POST" ? 201 : 200;
    res.set_content(body.dump(), "application/json");
  }

  FakeRegion region_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> objects_;
};

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    pelmo::organizations::v1::OrganizationAndRoles o;
    o.mutable_organization()->set_name("organizations/" + kOrgId);
    o.mutable_organization()->set_friendly_name("acme");
    cp.organizations.push_back(o);
    pelmo::users::v1::Region offered;
    offered.set_name("eu");
    offered.set_organization_name("organizations/" + kOrgId);
    cp.fullRegions.push_back(offered);
    pelmo::projects::v1::Project p;
    p.set_name("projects/" + kProjectId);
    p.set_friendly_name("shop");
    p.mutable_owner()->set_name("organizations/" + kOrgId);
    p.mutable_owner()->set_friendly_name("acme");
    cp.projects.push_back(p);
    pelmo::projects::v1::Region r;
    r.set_name("projects/" + kProjectId + "/regions/eu");
    r.set_endpoint(store.endpoint());
    r.set_certificate_authority(dir.CAPem());
    r.set_primary(true);
    cp.projectRegions.push_back(r);
    // What every region has: the default store and the settings singletons.
    store.Put("pelmostores", "default-yugabyte-store", R"({"metadata":{"name":"default-yugabyte-store"}})");
    for (const char* plural : {"pelmoobservabilities", "pelmonetworkpolicies", "containerregistryconfigs"}) {
      store.Put(plural, "default", R"({"metadata":{"name":"default"},"spec":{}})");
    }
  }
  ProcessRun Run(std::vector<std::string> args, const std::string& input = {}) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}}, input);
  }

  ControlPlane cp;
  TestDir dir{"descriptor_e2e"};
  RegionStore store{dir};
  Home home;
};

TEST_F(Descriptors, Apply_BlankDescriptor_ReportsNothingFound) {
  ProcessRun run = Run({"projects", "apply", "-f", "-"}, "---\n\n---\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "No resources found in descriptor\n");
  EXPECT_EQ(store.Writes(), 0);
}

// Bytes under !!binary that are no text once were handed to a JSON writer that threw and
// aborted the program; now the file, the line and the key are named and nothing is sent.
TEST_F(Descriptors, Apply_BinaryThatIsNotText_IsRefusedNamingFileLineAndKey) {
  home.Write("d.yaml", "resource: Project\nresourceVersion: v1\nspec: {description: !!binary /w==}\n");
  const std::string file = home.path() + "/d.yaml";
  ProcessRun run = Run({"projects", "apply", "-f", file});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Error: error parsing descriptor: " + file +
                         ": document 1: error parsing YAML: yaml: line 3: the !!binary value of "
                         "\"spec.description\" is not UTF-8 text\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(store.Writes(), 0);
}

TEST_F(Descriptors, Apply_CreatesAServiceWithItsSummary) {
  ProcessRun run = Run({"projects", "apply", "--project", "shop"},
                       "resource: Service\nresourceVersion: v1\nmetadata:\n  name: cart\n"
                       "spec:\n  image: registry.example/acme/cart:1\n  labels:\n    tier: web\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Applying resources:\n  Service: cart (created)\n    image: registry.example/acme/cart:1\n"
            "    labels: map[tier:web]\n\nApplied: 1 created\n");
  nlohmann::json s = store.Get("pelmoservices", "cart");
  ASSERT_FALSE(s.is_null());
  EXPECT_EQ(s["spec"]["containers"][0]["name"], "user-function");
  EXPECT_EQ(s["spec"]["containers"][0]["image"], "registry.example/acme/cart:1");
  EXPECT_EQ(s["spec"]["storeConfig"]["store"]["name"], "default-yugabyte-store");
}

TEST_F(Descriptors, Apply_DryRunListsEveryDocumentAndWritesNothing) {
  ProcessRun run = Run({"projects", "apply", "--dry-run", "--project", "shop"},
                       "resource: Service\nresourceVersion: v1\nmetadata: {name: cart, region: eu}\n"
                       "spec: {image: r/a/cart:1}\n---\nresource: ObjectStorage\nresourceVersion: v1\n"
                       "spec: {buckets: [{name: photos, provider: gcs, bucket: b}]}\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Dry-run validation passed\n\nResources to apply:\n  Service: cart [region: eu]\n    image: r/a/cart:1\n"
            "  Object storage\n    buckets: 1\n\n");
  EXPECT_EQ(store.Writes(), 0);
}

TEST_F(Descriptors, Apply_UnknownRegionIsRefusedBeforeAnyWrite) {
  ProcessRun run = Run({"projects", "apply", "--project", "shop"},
                       "resource: Service\nresourceVersion: v1\nmetadata: {name: cart}\nspec: {image: r/a/c:1}\n"
                       "---\nresource: Service\nresourceVersion: v1\nmetadata: {name: cart, region: ap}\n"
                       "spec: {image: r/a/c:1}\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Applying resources:\nError: Service \"cart\" references region \"ap\" which is not available for this "
            "project; available regions: eu\n");
  EXPECT_EQ(store.Writes(), 0);
}

TEST_F(Descriptors, Export_AppliesBackUnchanged_AndKeepsSecretValues) {
  store.Put("pelmoservices", "cart",
            R"({"metadata":{"name":"cart"},"spec":{"containers":[{"name":"user-function","image":"r/a/cart:1"}],)"
            R"("storeConfig":{"store":{"name":"default-yugabyte-store"}},"replicas":3}})");
  store.Put("pelmosecrets", "db", R"({"metadata":{"name":"db"},"spec":{"type":"generic","data":{"pass":"c2VjcmV0"}}})");
  store.Put("pelmoobjectstorages", "default",
            R"({"metadata":{"name":"default"},"spec":{"buckets":[{"name":"photos","provider":"gcs","bucket":"b"}]}})");

  ProcessRun exported = Run({"projects", "export", "--project", "shop"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "");
  EXPECT_EQ(exported.out,
            "metadata:\n  name: shop\nresource: Project\nresourceVersion: v1\nspec:\n  organization: acme\n"
            "  regions:\n  - eu\n---\n"
            "metadata:\n  name: cart\nresource: Service\nresourceVersion: v1\nspec:\n  image: r/a/cart:1\n---\n"
            "metadata:\n  name: db\nresource: Secret\nresourceVersion: v1\nspec:\n  data:\n    pass: NOT EXPORTED\n"
            "  type: generic\n---\n"
            "resource: ObjectStorage\nresourceVersion: v1\nspec:\n  buckets:\n  - bucket: b\n    name: photos\n"
            "    provider: gcs\n");

  ProcessRun applied = Run({"projects", "apply"}, exported.out);
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.err.find("  Project: shop (existing, no changes)\n"), std::string::npos) << applied.err;
  EXPECT_TRUE(cp.createdProjects.empty());
  EXPECT_EQ(store.Get("pelmosecrets", "db")["spec"]["data"]["pass"], "c2VjcmV0");
  // Members the program does not model survive the update.
  EXPECT_EQ(store.Get("pelmoservices", "cart")["spec"]["replicas"], 3);

  ProcessRun again = Run({"projects", "export", "--project", "shop"});
  EXPECT_EQ(again.out, exported.out);
}

TEST_F(Descriptors, Export_ToANewFile_IsOwnerOnly_AnExistingFileKeepsItsMode) {
  std::string path = home.path() + "/project.yaml";
  ProcessRun run = Run({"projects", "export", "--project", "shop", "-f", path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Exported 1 resources to " + path + "\n");
  EXPECT_EQ(run.out, "");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file that exists keeps the mode its owner gave it.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(Run({"projects", "export", "--project", "shop", "-f", path}).status, 0);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Descriptors, Export_NamesTheOwnerByItsFriendlyName_WhenTheRecordLacksIt) {
  cp.projects[0].mutable_owner()->clear_friendly_name();
  ProcessRun run = Run({"projects", "export", "--project", "shop"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  organization: acme\n"), std::string::npos) << run.out;
}

TEST_F(Descriptors, Apply_PlaceholderOfANewSecretIsRefused) {
  ProcessRun run = Run({"projects", "apply", "--project", "shop"},
                       "resource: Secret\nresourceVersion: v1\nmetadata: {name: db}\n"
                       "spec: {type: generic, data: {pass: NOT EXPORTED}}\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Applying resources:\nError: error applying secret \"db\": secret \"db\": key \"pass\" holds the "
            "placeholder \"NOT EXPORTED\" written by export and the secret has no stored value to keep; set the real "
            "value before applying\n");
  EXPECT_TRUE(store.Get("pelmosecrets", "db").is_null());
}

TEST_F(Descriptors, Apply_ServiceWithoutContainersIsRefusedAndNotWritten) {
  store.Put("pelmoservices", "cart", R"({"metadata":{"name":"cart"},"spec":{}})");
  ProcessRun run = Run({"projects", "apply", "--project", "shop"},
                       "resource: Service\nresourceVersion: v1\nmetadata: {name: cart}\nspec: {image: r/a/c:2}\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Applying resources:\nError: error applying service \"cart\": service has no containers\n");
  EXPECT_EQ(store.Writes(), 0);
}

TEST_F(Descriptors, ObjectStorage_AddThenSetBucket_AndTheLastBucketStays) {
  ProcessRun added = Run({"projects", "config", "set", "object-storage", "bucket", "photos", "--project", "shop",
                          "--provider", "s3", "--bucket", "b", "--bucket-region", "eu-west-1"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "Added bucket \"photos\".\n");
  ProcessRun set = Run({"projects", "config", "set", "object-storage", "bucket", "photos", "--project", "shop",
                        "--provider", "gcs", "--bucket", "c"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "Set bucket \"photos\".\n");
  EXPECT_EQ(store.Get("pelmoobjectstorages", "default")["spec"]["buckets"][0]["provider"], "gcs");
  ProcessRun last = Run({"projects", "config", "unset", "object-storage", "bucket", "photos", "--project", "shop"});
  EXPECT_EQ(last.status, 1);
  EXPECT_EQ(last.err,
            "Error: bucket \"photos\" is the last remaining bucket; use 'vexa projects config unset object-storage' "
            "to remove the whole configuration\n");
  ProcessRun bad = Run({"projects", "config", "set", "object-storage", "bucket", "photos", "--project", "shop",
                        "--provider", "azure-blob", "--bucket", "b"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "Error: validation failed:\n  [ObjectStorage] spec.buckets[0].credentials.type: required\n");
}

TEST_F(Descriptors, ProjectDocument_RegionChangesAreWorkedOutFirst_AndNoRegionsKeepsThem) {
  pelmo::users::v1::Region us;
  us.set_name("us");
  us.set_organization_name("organizations/" + kOrgId);
  cp.fullRegions.push_back(us);
  ProcessRun refused = Run({"projects", "apply"},
                           "resource: Project\nresourceVersion: v1\nmetadata: {name: shop}\n"
                           "spec: {organization: acme, regions: [us]}\n");
  EXPECT_EQ(refused.status, 1);
  // Refused before "us" is added: the fake control plane would have failed the addition.
  EXPECT_EQ(refused.err,
            "Applying resources:\nError: error applying project: descriptor would remove region(s) eu from project "
            "\"shop\"; use --allow-region-removal to allow this (may cause data loss)\n");

  ProcessRun kept = Run({"projects", "apply", "--allow-region-removal"},
                        "resource: Project\nresourceVersion: v1\nmetadata: {name: shop}\nspec: {organization: acme}\n");
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err, "Applying resources:\n  Project: shop (existing, no changes)\n\nApplied: 1 updated\n");
}

TEST_F(Descriptors, RoleBindings_ABindingListedTwiceIsRequestedOnce) {
  ProcessRun run = Run({"projects", "apply", "--project", "shop"},
                       "resource: RoleBindings\nresourceVersion: v1\n"
                       "spec:\n  bindings:\n  - {group: devs, role: admin}\n  - {group: devs, role: admin}\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Applying resources:\n  RoleBindings: (1 created)\n    devs -> admin\n    devs -> admin\n\n"
                     "Applied: 1 created\n");
  auto sent = cp.Sent<pelmo::projects::v1::CreateRoleBindingRequest>("Projects/CreateRoleBinding");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].role_binding().principal(), "organizations/" + kOrgId + "/groups/devs");
}

// A service's back office as the region's proxy passes calls on: it records each take-down and
// bring-up with the service the proxy header names.
class BackOffice : public pelmo::backoffice::BackofficeService::Service {
 public:
  grpc::Status DownRegion(grpc::ServerContext* ctx, const pelmo::backoffice::DownRegionRequest* req,
                          google::protobuf::Empty*) override {
    Record(ctx, "down " + req->region() + (req->has_new_primary_region() ? " " + req->new_primary_region() : ""));
    return grpc::Status::OK;
  }
  grpc::Status BringUpRegion(grpc::ServerContext* ctx, const pelmo::backoffice::BringUpRegionRequest* req,
                             google::protobuf::Empty*) override {
    Record(ctx, "up " + req->region());
    return grpc::Status::OK;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void Record(grpc::ServerContext* ctx, const std::string& what) {
    auto it = ctx->client_metadata().find("pelmo-proxy-host");
    std::string host = it == ctx->client_metadata().end() ? "" : std::string(it->second.data(), it->second.size());
    std::lock_guard lk(mu_);
    calls_.push_back(host + ": " + what);
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

class RegionSettings : public Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    auto started = api::testing::FakeServer::Start({&backOffice});
    ASSERT_TRUE(started.ok());
    server = std::move(*started);
    cp.projectRegions[0].set_backoffice_proxy_hostname(server->address());
    // A second region answered by the same resource API, so each service is met once per region.
    pelmo::projects::v1::Region us = cp.projectRegions[0];
    us.set_name("projects/" + kProjectId + "/regions/us");
    us.set_primary(false);
    cp.projectRegions.push_back(us);
    store.Put("pelmoservices", "cart",
              R"({"metadata":{"name":"cart"},"spec":{"containers":[{"name":"user-function","image":"i"}]}})");
    store.Put("pelmoservices", "shelf",
              R"({"metadata":{"name":"shelf"},"spec":{"containers":[{"name":"user-function","image":"i"}],)"
              R"("replication":{"mode":"replication-read","replicatedRead":{"primarySelectionMode":"dynamic"}}}})");
  }
  BackOffice backOffice;
  std::unique_ptr<api::testing::FakeServer> server;
};

TEST_F(RegionSettings, DownRegion_ChecksEveryServiceFirst_ThenSendsOneRequestPerServiceAndRegion) {
  ProcessRun refused = Run({"projects", "settings", "down-region", "us", "--project", "shop"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Service [cart] is not explicitly configured with 'mode: replication-read'. Defaulting to 'pinned-region'\n"
            "Error: service [cart] is in 'pinned-region' mode. A [NEW_PRIMARY_REGION] must be specified\n");
  ProcessRun unknown = Run({"projects", "set", "down-region", "ap", "eu", "--project", "shop"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: region [ap] is not in the project's region list, pass --force to down it anyway\n");
  EXPECT_TRUE(backOffice.Calls().empty());

  ProcessRun down = Run({"projects", "settings", "down-region", "us", "eu", "--project", "shop"});
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.err,
            "Service [cart] is not explicitly configured with 'mode: replication-read'. Defaulting to 'pinned-region'\n"
            "Service [cart] downing [us]\nService [shelf] downing [us]\n"
            "Service [cart] downing [us]\nService [shelf] downing [us]\n");
  const std::string suffix = "." + kProjectId + ".svc.cluster.local: ";
  EXPECT_EQ(backOffice.Calls(), (std::vector<std::string>{"cart" + suffix + "down us eu", "shelf" + suffix + "down us eu",
                                                          "cart" + suffix + "down us eu",
                                                          "shelf" + suffix + "down us eu"}));

  ProcessRun up = Run({"projects", "settings", "bring-up-region", "us", "--project", "shop", "--region", "us"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.err, "Service [cart] bringing up [us]\nService [shelf] bringing up [us]\n");
}

}  // namespace descriptor_e2e
}  // namespace vexa::e2e
