// The companion host builds the token-economics set over the shared optimisation environment:
// a loopback service gets the development token without a login, the console mode is read
// from the settings on every answer, and the set is off while the optimisation services are.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/companion/companion.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "test/support/loopback_server.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;

class TokenomicsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VEXA_OPTIMIZE_URL", "PORTFOLIO_URL", "GATEWAY_URL"}) unsetenv(v);
    char tmpl[] = "/tmp/vexa-tokhost-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    srv_.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        auth_ = req.get_header_value("Authorization");
      }
      nlohmann::json body = {{"rows", nlohmann::json::array()}};
      if (req.path == "/v1/pricing/catalog/versions") body = {{"versions", nlohmann::json::array()}};
      if (req.path == "/v1/pricing/catalog") {
        body = nlohmann::json::parse(R"({"version":4,"models":[
            {"servedName":"own","assigned":true,"model":{"provider":"self"}},
            {"servedName":"gpt-x","assigned":false,"model":{"provider":"openai"}}]})");
      }
      res.set_content(body.dump(), "application/json");
    });
    srv_.Start();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Mode(const std::string& mode) {
    fs::create_directories(dir_ + "/canvas");
    std::ofstream(dir_ + "/canvas/profiles.json") << R"({"console":{"mode":")" + mode + R"("}})";
  }
  std::shared_ptr<Companion> Start(bool enabled) {
    Options o;
    o.ConfigDir = dir_;
    o.OptimizeEnabled = enabled;
    o.Resolver = std::make_shared<optimizeenv::Resolver>();
    o.Resolver->Discover(srv_.Url(""));
    return New(Context::Background(), o);
  }
  std::pair<int, nlohmann::json> Post(Companion& c, const std::string& path, const std::string& body) {
    httpx::Request r;
    r.method = "POST";
    r.path = r.raw_path = path;
    r.host = "127.0.0.1:9889";
    r.remote_addr = "127.0.0.1:50000";
    r.header.Set("Content-Type", "application/json");
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    c.ServeCompanion(w, r);
    return {w.status(), nlohmann::json::parse(w.body(), nullptr, false)};
  }

  std::string dir_;
  testsupport::LoopbackServer srv_;
  std::mutex mu_;
  std::string auth_;
};

TEST_F(TokenomicsHost, BudgetsReadLoopbackServicesAndFollowTheMode) {
  Mode("production");
  auto c = Start(true);
  auto [status, a] = Post(*c, "/api/companion/optimize/budgets/assess", R"({"at":"2026-10-10T16:45:00+02:00"})");
  ASSERT_EQ(status, 200) << a.dump();
  EXPECT_EQ(a["budgetsUnavailable"], nlohmann::json::parse(R"({"mode":"production","part":"budget-amounts"})"));
  {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_TRUE(auth_.starts_with("Bearer eyJ")) << auth_;
  }
  // The setting is read again for the next answer.
  Mode("production-rd");
  std::tie(status, a) = Post(*c, "/api/companion/optimize/budgets/assess", R"({"at":"2026-10-10T14:00:00Z"})");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(a["budgetsUnavailable"]["asks"].size(), 2u);
}

TEST_F(TokenomicsHost, PricesBasisListsOnlyUnassignedEntries) {
  Mode("production");
  auto c = Start(true);
  httpx::Request r;
  r.method = "GET";
  r.path = r.raw_path = "/api/companion/optimize/prices/basis";
  r.raw_query = "profile=";
  r.host = "127.0.0.1:9889";
  r.remote_addr = "127.0.0.1:50000";
  httpx::Recorder w;
  c->ServeCompanion(w, r);
  ASSERT_EQ(w.status(), 200) << w.body();
  auto a = nlohmann::json::parse(w.body());
  EXPECT_EQ(a["catalogVersion"], 4);
  EXPECT_EQ(a["rows"], nlohmann::json::parse(R"([{"servedName":"gpt-x","basis":"list","provider":"openai"}])"));
  EXPECT_EQ(a["basisUnavailable"], nlohmann::json::parse(R"({"mode":"production","part":"pricing-basis"})"));
}

TEST_F(TokenomicsHost, ReadsAreRefusedWhileOptimiseIsOff) {
  Mode("production");
  auto c = Start(false);
  auto [status, a] = Post(*c, "/api/companion/optimize/budgets/assess", "{}");
  EXPECT_EQ(status, 502);
  EXPECT_EQ(a["error"], "Vexa Optimize is not enabled; start the local console with --enable-optimize");
}

}  // namespace
}  // namespace vexa::companion
