// The budget route against fake portfolio and gateway services on loopback, read through the
// companion's in-process read function.
#include "internal/companion/tokenomics/budgets/budgets.h"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/companion/tokenomics/tests/loopback_read.h"
#include "internal/companion/tokenomics/tokenomics.h"
#include "test/support/loopback_server.h"

namespace vexa::companion::tokenomics {
namespace {

using nlohmann::json;

json Spend(const std::string& value, double exchanges, double unpriced = 0) {
  return {{"exchanges", exchanges}, {"spend", {{"value", value}}}, {"unpriced", {{"exchanges", unpriced}}}};
}

class Budgets : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(req.path + "?" + (req.has_param("by") ? req.get_param_value("by") : ""));
      }
      std::string by = req.get_param_value("by");
      json body;
      if (req.path == "/v1/spend") {
        if (by == "none") {
          body = {{"rows", json::array()}, {"total", Spend("12.345", 10)}};
        } else if (by == "tag:team") {
          json a = Spend("3", 5), b = Spend("1", 4, 2);
          a["tags"] = {{"team", "a"}};
          b["team"] = "b";
          body = {{"rows", {a, b, Spend("9", 1)}}};
        } else if (by == "useCase") {
          json c = Spend("2", 4);
          c["useCase"] = "chat";
          body = {{"rows", {c}}};
        } else {
          body = {{"rows", json::array()}};
        }
      } else if (req.path == "/v1/spend/series") {
        json points = json::array();
        for (int i = 0; i < 63; ++i) points.push_back(Spend(std::to_string(1 + i % 3), 2));
        if (by == "none") {
          body = {{"rows", json::array()}, {"total", {{"points", points}}}};
        } else {
          body = {{"rows", json::array()}};
        }
      } else if (req.path == "/v1/pricing/catalog/versions") {
        body = {{"versions", {{{"effectiveAt", "not a time"}}, {{"effectiveAt", "2026-10-20T00:00:00Z"}}}}};
      } else if (req.path == "/v1/pricing/catalog") {
        body = {{"models", {{{"servedName", "m"}, {"currency", "USD"}, {"input", 1}}}}};
      } else {
        res.status = 404;
        return;
      }
      res.set_content(body.dump(), "application/json");
    });
    srv_.Start();
    read_ = testread::LoopbackRead(srv_);
  }

  json Assess(const std::string& body, const std::string& mode, int* status = nullptr) {
    auto api = New([mode]() -> Result<std::string> { return mode; }, read_, "");
    httpx::Request r;
    r.method = "POST";
    r.path = "/optimize/budgets/assess";
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    api.ServeHTTP(w, r);
    if (status) *status = w.status();
    return json::parse(w.body());
  }
  size_t Reads() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.size();
  }

  testsupport::LoopbackServer srv_;
  kit::Read read_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(Budgets, AssessesTheMonthOfTheHour) {
  int status = 0;
  json a = Assess(R"({"at":"2026-10-10T16:45:00+02:00"})", "production", &status);
  ASSERT_EQ(status, 200) << a.dump();
  EXPECT_EQ(Reads(), 10u);
  EXPECT_EQ(a["currency"], "USD");
  EXPECT_TRUE(a["currencyWhy"].is_null());
  EXPECT_EQ(a["period"], json::parse(R"({"label":"October 2026","from":"2026-10-01T00:00:00Z",
      "to":"2026-11-01T00:00:00Z","day":10,"days":31})"));
  EXPECT_EQ(a["gateway"], json::parse(R"({"burn":12.35,"floor":false})"));
  EXPECT_EQ(a["budgetsUnavailable"], json::parse(R"({"mode":"production","part":"budget-amounts"})"));

  auto& m = a["monitors"];
  ASSERT_EQ(m.size(), 5u) << m.dump();
  EXPECT_EQ(m[0]["scope"], json::parse(R"({"division":"gateway","key":null,"value":null})"));
  EXPECT_EQ(m[0]["burn"], 12.35);
  EXPECT_EQ(m[0]["forecast"]["basis"],
            "Estimated; 80% range, backtested over eight weeks; rates change on October 20, "
            "which the forecast does not apply");
  double point = m[0]["forecast"]["point"], low = m[0]["forecast"]["range"]["low"],
         high = m[0]["forecast"]["range"]["high"];
  EXPECT_GT(point, 12.35);
  EXPECT_LE(low, point);
  EXPECT_GE(low, 12.35);
  EXPECT_GE(high, point);

  EXPECT_EQ(m[1]["scope"], json::parse(R"({"division":"team","key":"team","value":"a"})"));
  EXPECT_EQ(m[1]["burn"], 3);
  EXPECT_TRUE(m[1]["note"].is_null());
  EXPECT_EQ(m[1]["forecast"]["basis"],
            "Estimated; linear projection, fewer than seven days of history; rates change on "
            "October 20, which the forecast does not apply");
  EXPECT_EQ(m[2]["scope"]["value"], "b");
  EXPECT_EQ(m[2]["note"], "Excludes 2 unpriced exchanges, so the burn is a floor.");
  EXPECT_EQ(m[3], json::parse(R"({"scope":{"division":"app","key":"app","value":null},
      "burn":null,"forecast":null,"measured":false,"note":"No spend carries the app tag."})"));
  EXPECT_EQ(m[4]["scope"], json::parse(R"({"division":"use-case","key":"useCase","value":"chat"})"));
  EXPECT_EQ(m[4]["note"], "Excludes traffic a rule routed first, which has no use case.");
}

TEST_F(Budgets, ResearchModeKeepsTheReasons) {
  json a = Assess(R"({"at":"2026-10-10T14:00:00Z"})", "production-rd");
  EXPECT_EQ(a["budgetsUnavailable"]["asks"].size(), 2u);
  EXPECT_EQ(a["budgetsUnavailable"]["why"],
            "No shipped service holds a budget, so burn is shown without an amount to compare.");
}

TEST_F(Budgets, FirstHourOfTheMonthReadsNoMonthToDateSpend) {
  json a = Assess(R"({"at":"2026-10-01T00:00:00Z"})", "production");
  EXPECT_EQ(Reads(), 6u);
  EXPECT_EQ(a["gateway"], json::parse(R"({"burn":0.0,"floor":false})"));
  EXPECT_EQ(a["monitors"][0]["burn"], 0);
}

TEST_F(Budgets, RefusesBadRequests) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"at":"tomorrow"})", 400, "at must be an RFC 3339 instant, such as 2026-10-10T16:00:00Z"},
      {R"({"profile":"other"})", 400,
       "the console reads the Vexa Optimize environment of its login and no other: \"other\" is not it"},
  };
  for (const auto& c : cases) {
    int status = 0;
    json a = Assess(c.body, "production", &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(a["error"], c.error);
  }
  int status = 0;
  json a = Assess(R"({"extra":1})", "production", &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(Reads(), 0u);
}

TEST(Forecast, StudentTQuantile) {
  struct Case {
    double df, t;
  } cases[] = {{1, 3.0776835}, {2, 1.8856181}, {5, 1.4758840}, {30, 1.3104150}, {1000, 1.2823987}};
  for (const auto& c : cases) EXPECT_NEAR(budgets::T80(c.df), c.t, 1e-6) << c.df;
}

TEST(Forecast, LinearWithoutHistoryCountsTheDayInProgress) {
  using namespace std::chrono;
  budgets::ProjectionInput in;
  in.start = sys_days(2026y / October / 1);
  in.end = sys_days(2026y / November / 1);
  in.until = in.start + days(9) + hours(18);  // 9.75 days elapsed
  in.burn = 97.5;                              // 10 a day
  auto p = budgets::Project(in);
  EXPECT_EQ(p.basis, "linear");
  // A quarter of the 10th day and 21 whole days remain.
  EXPECT_NEAR(p.point, 97.5 + 2.5 + 210, 1e-9);
  EXPECT_EQ(p.low, p.point);
  EXPECT_EQ(p.high, p.point);
}

TEST(Forecast, RebaseAndStraddleSentences) {
  using namespace std::chrono;
  budgets::ProjectionInput in;
  in.start = sys_days(2026y / October / 1);
  in.end = sys_days(2026y / November / 1);
  in.until = in.start + days(20);
  in.burn = 20;
  for (int i = 0; i < 20; ++i) in.days.push_back({in.start + days(i), 1.0});
  in.reason = "rates changed";
  in.rebase = in.start + days(15) + hours(6);  // leaves 5 of the last 7 days
  EXPECT_EQ(budgets::Project(in).Basis(),
            "Estimated; 80% range, backtested over 20 days; re-based on October 16, when rates changed");
  in.rebase = in.start + days(18);  // leaves 2
  EXPECT_EQ(budgets::Project(in).Basis(),
            "Estimated; 80% range, backtested over 20 days; the level includes days from before "
            "the change on October 19, when rates changed, too few days since to re-base on");
}

}  // namespace
}  // namespace vexa::companion::tokenomics
