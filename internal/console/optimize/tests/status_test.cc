// The status, feature and project-choice routes against loopback fakes of the optimisation
// services and a fake project directory.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/console/console.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/console/optimize/tests/page_request.h"
#include "test/support/env.h"
#include "test/support/loopback_server.h"

namespace vexa::console::optimize {
namespace optstatus_test {
namespace {

using nlohmann::json;
using testing_support::PageCall;
using testsupport::ScopedEnv;

// Every variable that names where an optimisation service lives, unset for the test.
class NoAddressVariables {
 public:
  NoAddressVariables() {
    for (const char* v : {"VEXA_OPTIMIZE_URL", "TRAINER_URL", "REGISTRY_URL", "PORTFOLIO_URL",
                          "GATEWAY_URL", "EVAL_URL", "REFINERY_URL", "ROLLOUT_URL",
                          "ASSESSMENT_URL"}) {
      unset_.push_back(std::make_unique<ScopedEnv>(v, std::nullopt));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> unset_;
};


std::string ErrorText(const httpx::Recorder& rec) {
  auto j = json::parse(rec.body(), nullptr, false);
  return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : rec.body();
}

// A directory of fixed projects that records what it was asked.
class FakeDirectory : public ProjectDirectory {
 public:
  std::vector<OptimizeProject> projects;
  std::map<std::string, ProjectRoute> routes;
  std::vector<std::string> asked;

  Result<std::vector<OptimizeProject>> Projects() override {
    asked.push_back("Projects");
    return projects;
  }
  Result<OptimizeProject> Project(const std::string& ref) override {
    asked.push_back("Project " + ref);
    std::vector<OptimizeProject> found;
    for (const auto& p : projects) {
      if (p.id == ref || p.name == ref) found.push_back(p);
    }
    if (found.empty()) return Error(kErrProjectNotVisible);
    if (found.size() > 1) return Errorf("%w: %d projects", Error(kErrProjectAmbiguous), found.size());
    return found[0];
  }
  Result<ProjectRoute> APIRoute(const OptimizeProject& p) override {
    asked.push_back("APIRoute " + p.id);
    auto it = routes.find(p.id);
    if (it == routes.end()) return Error(kErrNoAPIRoute);
    return it->second;
  }
};

class OptimizeRoutes : public ::testing::Test {
 protected:
  void Build(bool enabled) {
    directory = std::make_shared<FakeDirectory>();
    api = NewOptimizeAPI({.enabled = enabled,
                          .token = [](const Context&) -> Result<std::string> {
                            return std::string("user-token");
                          },
                          .directory = directory});
    router = std::make_unique<Router>();
    ASSERT_TRUE(api->RegisterHandlers(*router).ok());
  }
  httpx::Recorder Serve(httpx::Request r) {
    httpx::Recorder rec;
    router->ServeHTTP(rec, r);
    return rec;
  }

  NoAddressVariables clean;
  std::shared_ptr<FakeDirectory> directory;
  std::shared_ptr<OptimizeAPI> api;
  std::unique_ptr<Router> router;
};

TEST_F(OptimizeRoutes, DisabledStatusIsFixedAndTheOtherRoutesAnswer404) {
  Build(false);
  auto rec = Serve(PageCall("GET", "/api/optimize/status"));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "{\"enabled\":false,\"project\":null,\"source\":\"\"}\n");
  for (auto [method, path] : {std::pair{"GET", "/api/optimize/features"},
                              std::pair{"GET", "/api/optimize/projects"},
                              std::pair{"POST", "/api/optimize/project"},
                              std::pair{"GET", "/api/models/projects"}}) {
    auto refused = Serve(PageCall(method, path));
    EXPECT_EQ(refused.status(), 404) << path;
    EXPECT_EQ(ErrorText(refused),
              "Vexa Optimize is not enabled; start the local console with --enable-optimize");
  }
}

TEST_F(OptimizeRoutes, StatusListsEveryAdmittedPathAndTheTrainerVariableOutranksAChoice) {
  Build(true);
  auto rec = Serve(PageCall("GET", "/api/optimize/status"));
  ASSERT_EQ(rec.status(), 200);
  auto body = json::parse(rec.body());
  EXPECT_EQ(body["admits"].size(), 255u);
  EXPECT_EQ(body["admits"][0], (json{{"method", "GET"}, {"path", "training/info"}}));
  EXPECT_FALSE(body.contains("host"));
  EXPECT_EQ(body["source"], "");
  EXPECT_EQ(body["project"], nullptr);

  // Texts from the platform are written so that a page can never read them as markup.
  api->Remember(ProjectChoice{"p-1", "<b>&shop", "shop.apps.example", "route"});
  rec = Serve(PageCall("GET", "/api/optimize/status"));
  EXPECT_NE(rec.body().find("\"project\":{\"id\":\"p-1\",\"name\":\"\\u003cb\\u003e\\u0026shop\"},"
                            "\"host\":\"shop.apps.example\",\"source\":\"route\",\"admits\":["),
            std::string::npos)
      << rec.body();

  ScopedEnv trainer("TRAINER_URL", "https://t.example:8443/base");
  body = json::parse(Serve(PageCall("GET", "/api/optimize/status")).body());
  EXPECT_EQ(body["host"], "t.example:8443");
  EXPECT_EQ(body["source"], "TRAINER_URL");
  EXPECT_EQ(body["project"]["id"], "p-1");

  auto refused = Serve(PageCall("POST", "/api/optimize/status"));
  EXPECT_EQ(refused.status(), 405);
  EXPECT_EQ(ErrorText(refused), "the console does not make that change to Vexa Optimize");
}

// ---- feature probes ----

// One fake that stands for every optimisation service and answers per path.
class FakeServices {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  FakeServices() {
    srv.srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back(req.target);
      auto it = answers.find(req.path);
      Answer a = it == answers.end() ? Answer{404, ""} : it->second;
      res.status = a.status;
      res.set_content(a.body, "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    srv.Start();
  }
  void ServeEverything() {
    std::lock_guard lock(mu);
    answers["/v1/training/capacity/device-hours"] = {400, "{\"error\":\"by\"}"};
    answers["/v1/assessment/serving-density/catalogs"] = {200, "[]"};
    answers["/v1/routing/info"] = {200, "{\"pipeline\":[\"route\"]}"};
    answers["/v1/spend"] = {200, "{\"rows\":[]}"};
    answers["/v1/routing/use-cases"] = {200, "{\"registered\":[]}"};
    answers["/v1/spend/windows"] = {400, "{}"};
    answers["/v1/rollout/info"] = {403, "{}"};
    answers["/v1/evaluation/monitors"] = {200, "{}"};
  }
  void Set(const std::string& path, Answer a) {
    std::lock_guard lock(mu);
    answers[path] = std::move(a);
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }

  testsupport::LoopbackServer srv;
  std::mutex mu;
  std::map<std::string, Answer> answers;
  std::vector<std::string> seen;
};

class FeatureProbes : public OptimizeRoutes {
 protected:
  void SetUp() override {
    Build(true);
    Point(fake);
  }
  // Every surface at `at`.
  void Point(FakeServices& at) {
    vars.clear();
    for (const char* v : {"TRAINER_URL", "PORTFOLIO_URL", "GATEWAY_URL", "EVAL_URL", "ROLLOUT_URL",
                          "ASSESSMENT_URL"}) {
      vars.push_back(std::make_unique<ScopedEnv>(v, at.srv.Url("")));
    }
  }
  std::map<std::string, json> States() {
    auto rec = Serve(PageCall("GET", "/api/optimize/features"));
    EXPECT_EQ(rec.status(), 200) << rec.body();
    std::map<std::string, json> out;
    json body = json::parse(rec.body());
    for (const auto& f : body["features"]) out[f["id"]] = f;
    return out;
  }

  FakeServices fake;
  std::vector<std::unique_ptr<ScopedEnv>> vars;
};

TEST_F(FeatureProbes, EveryRouteServedIsEightYes_CachedUntilAnAddressMoves) {
  fake.ServeEverything();
  auto rec = Serve(PageCall("GET", "/api/optimize/features"));
  ASSERT_EQ(rec.status(), 200);
  auto features = json::parse(rec.body())["features"];
  ASSERT_EQ(features.size(), 8u);
  const char* order[] = {"trainer-serving",   "assessment",      "gateway-pipeline", "spend-divisions",
                         "routing-use-cases", "portfolio-money", "rollout",          "evaluation"};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(features[i], (json{{"id", order[i]}, {"served", "yes"}})) << i;
  }
  EXPECT_EQ(fake.Seen().size(), 8u);

  // The spend probe asks for the last whole UTC hour, divided by app.
  std::time_t now = std::time(nullptr);
  bool asked = false;
  for (const auto& target : fake.Seen()) {
    if (target.rfind("/v1/spend?", 0) != 0) continue;
    asked = true;
    char from[32], to[32];
    std::time_t h = now - now % 3600;
    std::time_t before = h - 3600;
    std::strftime(to, sizeof to, "%Y-%m-%dT%H%%3A00%%3A00Z", std::gmtime(&h));
    std::strftime(from, sizeof from, "%Y-%m-%dT%H%%3A00%%3A00Z", std::gmtime(&before));
    EXPECT_EQ(target, std::string("/v1/spend?from=") + from + "&to=" + to + "&by=app");
  }
  EXPECT_TRUE(asked);

  States();
  EXPECT_EQ(fake.Seen().size(), 8u) << "a decided result is answered from the cache";

  FakeServices moved;
  moved.ServeEverything();
  Point(moved);
  auto again = States();
  EXPECT_EQ(moved.Seen().size(), 8u);
  EXPECT_EQ(again["evaluation"]["served"], "yes");
}

TEST_F(FeatureProbes, DecisionsByAnswer) {
  struct Case {
    std::string path;
    FakeServices::Answer answer;
    std::string feature, served, reason;
  };
  const Case cases[] = {
      {"/v1/training/capacity/device-hours", {404, ""}, "trainer-serving", "no", "the service has no such route"},
      {"/v1/training/capacity/device-hours", {200, "{}"}, "trainer-serving", "unknown", "the service answered 200"},
      {"/v1/training/capacity/device-hours", {500, ""}, "trainer-serving", "unknown", "the training service answered 500"},
      {"/v1/training/capacity/device-hours", {401, ""}, "trainer-serving", "unknown", "not signed in; run vexa auth login"},
      {"/v1/routing/info", {200, "{\"name\":\"router\"}"}, "gateway-pipeline", "no", "the router does not state its pipeline"},
      {"/v1/routing/info", {200, "[1]"}, "gateway-pipeline", "unknown", "the answer is not a JSON object"},
      {"/v1/spend", {400, "{\"error\":\"division-not-known\"}"}, "spend-divisions", "no", "the portfolio does not divide spend by app"},
      {"/v1/spend", {400, "{\"error\":\"from\"}"}, "spend-divisions", "unknown", "the service answered 400"},
      {"/v1/routing/use-cases", {200, "{\"useCases\":[]}"}, "routing-use-cases", "no", "the router lists only the working set of use cases"},
      {"/v1/evaluation/monitors", {404, ""}, "evaluation", "no", "the service has no such route"},
      {"/v1/rollout/info", {409, ""}, "rollout", "unknown", "the service answered 409"},
  };
  for (const auto& c : cases) {
    fake.ServeEverything();
    fake.Set(c.path, c.answer);
    // The address stays the same, so a decided result would be answered from the cache.
    api->Remember(std::nullopt);
    auto states = States();
    EXPECT_EQ(states[c.feature]["served"], c.served) << c.path << " " << c.answer.status;
    EXPECT_EQ(states[c.feature].value("reason", ""), c.reason) << c.path << " " << c.answer.status;
  }
}

TEST_F(FeatureProbes, UnknownIsNeverCached) {
  fake.ServeEverything();
  fake.Set("/v1/training/capacity/device-hours", {500, ""});
  States();
  EXPECT_EQ(fake.Seen().size(), 8u);
  fake.Set("/v1/training/capacity/device-hours", {400, ""});
  EXPECT_EQ(States()["trainer-serving"]["served"], "yes");
  EXPECT_EQ(fake.Seen().size(), 16u);
}

TEST_F(FeatureProbes, AddressInTheClearIsNoAndNothingLeaves) {
  fake.ServeEverything();
  ScopedEnv clear("TRAINER_URL", "http://trainer.example");
  auto states = States();
  EXPECT_EQ(states["trainer-serving"]["served"], "no");
  EXPECT_EQ(states["trainer-serving"]["reason"],
            "the trainer service at http://trainer.example must use https, since reads carry your "
            "access token");
  for (const auto& target : fake.Seen()) EXPECT_EQ(target.find("/v1/training"), std::string::npos);
}

// ---- project choice ----

httpx::Request Choice(const std::string& body) {
  return PageCall("POST", "/api/optimize/project", body);
}

TEST_F(OptimizeRoutes, EnteredHostIsNormalisedAndShownAsEntered) {
  Build(true);
  directory->projects = {{"p-1", "shop"}};
  auto rec = Serve(Choice(R"({"project":" shop ","host":"https://Opt.Example.COM./"})"));
  ASSERT_EQ(rec.status(), 200) << rec.body();
  auto body = json::parse(rec.body());
  EXPECT_EQ(body["project"], (json{{"id", "p-1"}, {"name", "shop"}}));
  EXPECT_EQ(body["host"], "opt.example.com");
  EXPECT_EQ(body["source"], "entered");
  // The choice now stands in for the loopback defaults.
  auto resolved = api->Resolve("trainer");
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->address, "https://opt.example.com");
}

TEST_F(OptimizeRoutes, EnteredHostRefusals_LeaveNoProjectChosen) {
  Build(true);
  directory->projects = {{"p-1", "shop"}};
  const std::pair<std::string, std::string> cases[] = {
      {"http://opt.example.com", "\"http://opt.example.com\": only https is accepted, since reads carry your access token"},
      {"opt.example.com:8443", "\"opt.example.com:8443\" names a port; enter only the host"},
      {"https://opt.example.com/v1", "\"https://opt.example.com/v1\" names a path; enter only the host"},
      {"opt.example.com?", "\"opt.example.com?\" names a query or a fragment; enter only the host"},
      {"https://me@opt.example.com", "\"https://me@opt.example.com\" names userinfo; enter only the host"},
      {"192.0.2.7", "\"192.0.2.7\" is an IP address; enter a DNS name"},
      {"https://[2001:db8::1]", "\"https://[2001:db8::1]\" is an IP address; enter a DNS name"},
      {"localhost", "\"localhost\" is not a single DNS name"},
  };
  for (const auto& [host, message] : cases) {
    api->Remember(ProjectChoice{"p-0", "old", "old.example.com", "entered"});
    auto rec = Serve(Choice(json{{"project", "shop"}, {"host", host}}.dump()));
    EXPECT_EQ(rec.status(), 400) << host;
    EXPECT_EQ(ErrorText(rec), "project \"shop\": " + message);
    EXPECT_FALSE(api->Chosen().has_value()) << host;
  }
  EXPECT_EQ(ParseEnteredHost("  ").error().message(),
            "enter a host; nothing entered is not a single DNS name");
}

TEST_F(OptimizeRoutes, ChoiceRefusalsByDirectoryAndRoute) {
  Build(true);
  directory->projects = {{"p-1", "shop"}, {"p-2", "shop"}, {"p-3", "lab"}, {"p-4", "bad"}};
  directory->routes["p-3"] = ProjectRoute{"api.p3.apps.example", "apps.example", "trainer", true};
  directory->routes["p-4"] = ProjectRoute{"api.elsewhere.example", "apps.example", "trainer", true};

  auto rec = Serve(Choice(R"({"project":"shop"})"));
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(ErrorText(rec),
            "project \"shop\": more than one project goes by that name: 2 projects; choose it by id");
  rec = Serve(Choice(R"({"project":"nope"})"));
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(ErrorText(rec), "project \"nope\": not a project this login can see");
  rec = Serve(Choice(R"({"project":"p-1"})"));
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(ErrorText(rec), "project \"p-1\": no route named api in the project's primary region");
  rec = Serve(Choice(R"({"project":"bad"})"));
  EXPECT_EQ(rec.status(), 422);
  EXPECT_EQ(ErrorText(rec),
            "project \"bad\": the api route's host \"api.elsewhere.example\" is not under the "
            "region's apps domain \"apps.example\"");

  rec = Serve(Choice(R"({"project":"lab"})"));
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(json::parse(rec.body())["source"], "route");
  EXPECT_EQ(json::parse(rec.body())["host"], "api.p3.apps.example");

  ScopedEnv trainer("TRAINER_URL", "https://t.example");
  size_t asked = directory->asked.size();
  rec = Serve(Choice(R"({"project":"lab","host":"opt.example.com"})"));
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(ErrorText(rec),
            "project \"lab\": TRAINER_URL is set, so the console reads Optimize at that address; "
            "unset it to enter a host");
  EXPECT_EQ(directory->asked.size(), asked);
}

TEST_F(OptimizeRoutes, ChoiceBodyAndMethodRefusals) {
  Build(true);
  const std::pair<std::string, std::string> cases[] = {
      {"", "send the project to choose as JSON, such as {\"project\":\"my-project\"}"},
      {"[1]", "send the project to choose as JSON, such as {\"project\":\"my-project\"}"},
      {R"({"project":7})", "send the project to choose as JSON, such as {\"project\":\"my-project\"}"},
      {R"({"project":"  ","other":1})", "name the project to choose"},
  };
  for (const auto& [body, message] : cases) {
    auto rec = Serve(Choice(body));
    EXPECT_EQ(rec.status(), 400) << body;
    EXPECT_EQ(ErrorText(rec), message) << body;
  }
  auto get = Serve(PageCall("GET", "/api/optimize/project"));
  EXPECT_EQ(get.status(), 405);
  EXPECT_EQ(ErrorText(get), "choose a project with POST");
  auto r = Choice(R"({"project":"shop"})");
  r.header.Del("Origin");
  EXPECT_EQ(Serve(std::move(r)).status(), 403);
  EXPECT_TRUE(directory->asked.empty());
}

TEST_F(OptimizeRoutes, ProjectListInDirectoryOrder) {
  Build(true);
  directory->projects = {{"p-2", "b<"}, {"p-1", "a"}};
  auto rec = Serve(PageCall("GET", "/api/optimize/projects"));
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(),
            "{\"projects\":[{\"id\":\"p-2\",\"name\":\"b\\u003c\"},{\"id\":\"p-1\",\"name\":\"a\"}]}\n");
  directory->projects.clear();
  EXPECT_EQ(Serve(PageCall("GET", "/api/optimize/projects")).body(), "{\"projects\":[]}\n");

  auto none = NewOptimizeAPI({.enabled = true});
  Router bare;
  ASSERT_TRUE(none->RegisterHandlers(bare).ok());
  httpx::Recorder rec2;
  auto r = PageCall("GET", "/api/optimize/projects");
  bare.ServeHTTP(rec2, r);
  EXPECT_EQ(rec2.status(), 503);
  EXPECT_EQ(ErrorText(rec2), "the console has no login to list projects with; run vexa auth login");
}

TEST(CheckRoute, Refusals) {
  struct Case {
    std::string host, domain, service;
    bool in_project;
    std::string want;  // the host, or the refusal
  };
  const Case cases[] = {
      {"API.Shop.Apps.Example.", ".apps.example.", "trainer", true, "api.shop.apps.example"},
      {"10.0.0.1", "apps.example", "trainer", true, "the api route's host \"10.0.0.1\" is not a single DNS name"},
      {"api.shop.apps.example", "", "trainer", true,
       "the project's primary region states no apps domain to check the api route's host against"},
      {"apps.example", "apps.example", "trainer", true,
       "the api route's host \"apps.example\" is not under the region's apps domain \"apps.example\""},
      {"api.apps.example", "apps.example", "", true, "the api route sends /v1/training to no service"},
      {"api.apps.example", "apps.example", "gone", false,
       "the api route sends /v1/training to \"gone\", which is not a service in the project"},
  };
  for (const auto& c : cases) {
    auto got = CheckRoute(c.host, c.domain, c.service, c.in_project);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.host;
  }
}

TEST(IsDNSName, Cases) {
  for (std::string_view ok : {"a.b", "opt.example.com", "x-1.y2", "a.b1c"}) EXPECT_TRUE(IsDNSName(ok)) << ok;
  for (std::string_view bad : {"", "com", "a..b", "-a.b", "a-.b", "A.b", "a.123", "a_b.c", "a.b."}) {
    EXPECT_FALSE(IsDNSName(bad)) << bad;
  }
  EXPECT_FALSE(IsDNSName(std::string(64, 'a') + ".b"));
  EXPECT_TRUE(IsDNSName(std::string(63, 'a') + ".b"));
}

}  // namespace
}  // namespace optstatus_test
}  // namespace vexa::console::optimize
