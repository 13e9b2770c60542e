// The local console's optimisation routes in the built program: the status it reports with and
// without a trainer address, and the login's projects read through a fake control plane and a
// fake region resource API, listed across pages and chosen by the host of their api route.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace optimize_console_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kShopA = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";
const std::string kShopB = "1c7c0d4f-6e2a-4d2f-8b62-8e8f5a3a7b21";
const std::string kLab = "2d8d1e5a-7f3b-4e3a-9c73-9f9a6b4b8c32";

// `local console --enable-optimize` on a free port, stopped when the value goes.
class Console {
 public:
  Console(const Home& home, std::vector<std::string> global,
          std::vector<std::pair<std::string, std::string>> env) {
    port_ = testsupport::FreePort();
    std::vector<std::string> args = {VEXA_BINARY};
    args.insert(args.end(), global.begin(), global.end());
    for (const char* a : {"local", "console", "--debug", "--enable-optimize", "--port"}) args.push_back(a);
    args.push_back(std::to_string(port_));
    // Files of their own: the address line of an earlier console must not count for this one.
    out_ = home.path() + "/console-" + std::to_string(port_) + ".out";
    err_ = home.path() + "/console-" + std::to_string(port_) + ".err";
    pid_ = testsupport::SpawnWithHome(args, home.path(), out_, err_, env);
    started_ = testsupport::WaitForOutput(pid_, out_, "Local console: http://");
  }
  ~Console() { testsupport::StopChild(pid_); }
  bool started() const { return started_; }
  std::string log() const { return testsupport::ReadFile(out_) + testsupport::ReadFile(err_); }

  httplib::Result Get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return c.Get(path);
  }
  httplib::Result Choose(const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    httplib::Headers h = {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
    return c.Post("/api/optimize/project", h, body, "application/json");
  }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  bool started_ = false;
  std::string out_, err_;
};

const std::vector<std::pair<std::string, std::string>> kNoAddresses = {
    {"VEXA_OPTIMIZE_URL", ""}, {"TRAINER_URL", ""}};

TEST(OptimizeConsole, StatusAdmitsEveryPathAndNamesTheTrainerVariable) {
  Home home;
  {
    Console console(home, {}, kNoAddresses);
    ASSERT_TRUE(console.started()) << console.log();
    auto got = console.Get("/api/optimize/status");
    ASSERT_TRUE(got) << httplib::to_string(got.error()) << console.log();
    ASSERT_EQ(got->status, 200) << got->body;
    json body = json::parse(got->body);
    EXPECT_EQ(body["enabled"], true);
    EXPECT_EQ(body["admits"].size(), 255u);
    EXPECT_FALSE(body.contains("host"));
    EXPECT_EQ(body["source"], "");
  }
  Console console(home, {}, {{"VEXA_OPTIMIZE_URL", ""}, {"TRAINER_URL", "https://t.example"}});
  ASSERT_TRUE(console.started()) << console.log();
  auto got = console.Get("/api/optimize/status");
  ASSERT_TRUE(got) << httplib::to_string(got.error()) << console.log();
  json body = json::parse(got->body);
  EXPECT_EQ(body["host"], "t.example");
  EXPECT_EQ(body["source"], "TRAINER_URL");
}

class OptimizeProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [id, name] : {std::pair{kShopA, "shop"}, std::pair{kShopB, "shop"}, std::pair{kLab, "lab"}}) {
      pelmo::projects::v1::Project p;
      p.set_name("projects/" + id);
      p.set_friendly_name(name);
      p.mutable_owner()->set_name("organizations/" + kOrgId);
      p.mutable_owner()->set_friendly_name("acme");
      cp.projects.push_back(p);
    }
    cp.projectsPageSize = 2;
    pelmo::projects::v1::Region r;
    r.set_name("projects/" + kLab + "/regions/eu");
    r.set_endpoint(region.endpoint());
    r.set_primary(true);
    r.set_apps_domain_name("eu.apps.example");
    cp.projectRegions.push_back(r);
    // The only HTTP route has the prefix "/": its service takes "/v1/training".
    region.Put("pelmoroutes", json::parse(R"({"apiVersion":"pelmo.dev/v1alpha1","kind":"PelmoRoute",)"
                                          R"("metadata":{"name":"api","namespace":")" + kLab + R"("},)"
                                          R"("spec":{"host":"API.Lab.EU.apps.example.","routes":[)"
                                          R"({"prefix":"/","route":{"service":"trainer"}}]}})"));
    region.PutReadyService("trainer", kLab);
  }

  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(OptimizeProjects, ListedAcrossPages_AmbiguousNameRefused_ApiRouteChosen) {
  Console console(home, {"--host", cp.address(), "--insecure"},
                  {{"VEXA_TOKEN", "refresh-abc"}, {"VEXA_OPTIMIZE_URL", ""}, {"TRAINER_URL", ""}});
  ASSERT_TRUE(console.started()) << console.log();

  auto listed = console.Get("/api/optimize/projects");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body << console.log();
  EXPECT_EQ(json::parse(listed->body),
            json::parse(R"({"projects":[{"id":")" + kShopA + R"(","name":"shop"},{"id":")" + kShopB +
                        R"(","name":"shop"},{"id":")" + kLab + R"(","name":"lab"}]})"));

  auto ambiguous = console.Choose(R"({"project":"shop"})");
  ASSERT_TRUE(ambiguous);
  EXPECT_EQ(ambiguous->status, 409);
  EXPECT_EQ(json::parse(ambiguous->body)["error"],
            "project \"shop\": more than one project goes by that name: 2 projects; choose it by id");

  auto chosen = console.Choose(R"({"project":"lab"})");
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->status, 200) << chosen->body << console.log();
  json status = json::parse(chosen->body);
  EXPECT_EQ(status["project"], (json{{"id", kLab}, {"name", "lab"}}));
  EXPECT_EQ(status["host"], "api.lab.eu.apps.example");
  EXPECT_EQ(status["source"], "route");
  EXPECT_EQ(region.Requests("GET", "/pelmoroutes/api").size(), 1u);
  EXPECT_EQ(region.Requests("GET", "/pelmoservices/trainer").size(), 1u);
}

}  // namespace optimize_console_e2e
}  // namespace vexa::e2e

#endif
