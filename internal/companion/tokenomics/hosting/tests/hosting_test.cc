// The self-hosting routes against a fake portfolio service on loopback, read through the
// companion's in-process read function; and the pool arithmetic on its own.
#include "internal/companion/tokenomics/hosting/hosting.h"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/companion/tokenomics/tests/loopback_read.h"
#include "internal/companion/tokenomics/tokenomics.h"
#include "test/support/loopback_server.h"

namespace vexa::companion::tokenomics::hosting {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

json Row(const std::string& model, const std::string& useCase, double exchanges,
         const std::string& spend, double input, double output) {
  return {{"model", model},
          {"useCase", useCase},
          {"exchanges", exchanges},
          {"spend", {{"value", spend}}},
          {"unpriced", {{"exchanges", 0}}},
          {"tokens", {{"total", input + output}, {"input", input}, {"output", output}}}};
}

class Hosting : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string by = req.get_param_value("by");
      std::string from = req.get_param_value("from"), to = req.get_param_value("to");
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(req.path + " " + by + " " + from + " " + to);
      }
      json body;
      if (req.path == "/v1/spend" && by == "model") {
        // A day's bucket: 1000 tokens a second on the first day, 500 on the second.
        double tokens = from == "2026-10-01T00:00:00Z" ? 86'400'000 : 21'600'000;
        body = {{"rows", {Row("pool-llm", "", 10, "1.00", tokens, 0), Row("gpt-x", "", 5, "9", 1, 0)}}};
      } else if (req.path == "/v1/spend" && from == "2026-09-01T00:00:00Z") {
        // The comparison span: another model leads there.
        body = {{"rows", {Row("gpt-y", "chat", 50, "20", 1, 1)}}};
      } else if (req.path == "/v1/spend" && solo_) {
        // Nothing else runs in the pool's use case.
        body = {{"rows", {Row("pool-llm", "chat", 300, "1.50", 100'000, 10'000),
                          Row("big", "other", 10, "50", 1, 1), Row("small", "", 10, "5", 1, 1)}}};
      } else if (req.path == "/v1/spend") {
        body = {{"rows",
                 {Row("pool-llm", "chat", 300, "1.50", 100'000, 10'000),
                  Row("gpt-x", "chat", 700, "7.00", 700'000, 70'000),
                  Row("gpt-x", "summary", 100, "1", 5, 5), Row("big", "other", 10, "50", 1, 1)}}};
      } else if (req.path == "/v1/pricing/catalog") {
        body = catalog_;
      } else {
        res.status = 404;
        return;
      }
      res.set_content(body.dump(), "application/json");
    });
    srv_.Start();
    read_ = testread::LoopbackRead(srv_);
    catalog_ = {{"version", 3},
                {"models",
                 {{{"servedName", "pool-llm"}, {"model", {{"provider", "self"}}}, {"assigned", true},
                   {"currency", "USD"}},
                  {{"servedName", "gpt-x"}, {"model", {{"provider", "openai"}}}, {"currency", "USD"},
                   {"input", 2}, {"output", 8}},
                  {{"servedName", "gpt-y"}, {"model", {{"provider", "openai"}}}, {"currency", "USD"},
                   {"input", 1}}}}};
  }

  std::pair<int, std::string> Call(const std::string& method, const std::string& path,
                                    const std::string& body, const std::string& query = "") {
    auto api = tokenomics::New([]() -> Result<std::string> { return std::string("production-rd"); }, read_, "");
    httpx::Request r;
    r.method = method;
    r.path = path;
    r.raw_query = query;
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    api.ServeHTTP(w, r);
    return {w.status(), w.body()};
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  testsupport::LoopbackServer srv_;
  kit::Read read_;
  json catalog_;
  bool solo_ = false;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

std::string ReadBody(const std::string& from, const std::string& to, const std::string& extra = "") {
  return R"({"from":")" + from + R"(","to":")" + to + R"(","pool":"rack-1",)" + extra +
         R"("declared":{"count":2,"hourlyCost":2,"hoursPerMonth":730,"overheadPerMonth":100,
            "capacity":{"tokensPerSecond":2000},"utilization":0.5,"outputWeight":4,
            "mix":{"input":0.8,"output":0.2},"servedNames":["pool-llm"]}})";
}

constexpr const char* kGoldenRead = R"json({
  "model": "pool-llm",
  "pool": "rack-1",
  "window": {"from": "2026-10-01T00:00:00Z", "to": "2026-10-02T12:00:00Z", "hours": 36},
  "currency": "USD",
  "currencyWhy": null,
  "utilization": {
    "average": 0.4167,
    "byDay": [{"day": "2026-10-01", "share": 0.5}, {"day": "2026-10-02", "share": 0.25}],
    "unavailable": {"mode": "production", "part": "serving-metrics",
      "asks": ["A spend series in one call", "Serving metrics per endpoint"],
      "why": "No serving metrics per endpoint, and no hourly series in one call."}},
  "reconciliation": {"tokens": 108000000, "allocated": 2, "allocatedFloor": false,
    "computeHours": 36, "compute": 148.93, "unallocated": 146.93, "recovered": 0.013,
    "impliedRate": {"input": 53.62, "output": 213.72}, "impliedUtilization": 0.007,
    "computeBasis": "declared on the worksheet", "why": null},
  "breakEven": {"comparator": "gpt-x", "tokenizer": {"low": 0.8, "high": 1.25},
    "currentMonthly": 2190000000,
    "breakEvenMonthly": {"low": 490285714, "high": 766071429}, "breakEvenCentral": 612857143,
    "availableMonthly": 15613889, "availableSpendMonthly": 141.94, "availableSpendFloor": false,
    "plant": {"gpuMonth": 1460, "gpuCapacity": 2628000000, "overhead": 100, "minGpus": 1},
    "selfHostedMonthly": [{"gpus": 1, "cost": 1560, "capacityMonthly": 2628000000},
                          {"gpus": 2, "cost": 3020, "capacityMonthly": 5256000000}],
    "hostedPerMillion": {"low": 2.036, "high": 3.182}, "hostedBasis": "measured"},
  "breakEvenUnavailable": null,
  "useCases": [{"useCase": "chat", "share": 0.3}]
})json";

TEST_F(Hosting, ThirtySixHoursReadInTwoDays) {
  auto [status, body] = Call("POST", "/optimize/hosting/read", ReadBody("2026-10-01T00:00:00Z", "2026-10-02T12:00:00Z"));
  ASSERT_EQ(status, 200) << body;
  auto seen = Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(),
                       "/v1/spend model 2026-10-01T00:00:00Z 2026-10-02T00:00:00Z"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(),
                       "/v1/spend model 2026-10-02T00:00:00Z 2026-10-02T12:00:00Z"), 1);
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(ordered_json::parse(body).dump(2), ordered_json::parse(kGoldenRead).dump(2));
}

TEST_F(Hosting, ComparatorWithoutAnOutputRateGivesNoBreakEven) {
  // The comparison span names gpt-y, which has no output rate.
  auto [status, body] = Call("POST", "/optimize/hosting/read",
                             ReadBody("2026-10-01T00:00:00Z", "2026-10-02T12:00:00Z",
                                      R"("against":{"from":"2026-09-01T00:00:00Z","to":"2026-09-02T00:00:00Z"},)"));
  ASSERT_EQ(status, 200) << body;
  json a = json::parse(body);
  EXPECT_TRUE(a["breakEven"].is_null());
  EXPECT_EQ(a["breakEvenUnavailable"]["part"], "hosted-comparator");
  EXPECT_EQ(a["breakEvenUnavailable"]["asks"], json::array());
  EXPECT_EQ(a["useCases"], json::parse(R"([{"useCase":"chat","share":0.3}])"));
}

TEST_F(Hosting, WithoutPeersInThePoolsUseCasesTheLargestSpenderIsTheComparator) {
  solo_ = true;
  catalog_["models"].push_back(json::parse(
      R"({"servedName":"big","model":{"provider":"self"},"currency":"USD","input":1,"output":2})"));
  auto [status, body] = Call("POST", "/optimize/hosting/read", ReadBody("2026-10-01T00:00:00Z", "2026-10-02T00:00:00Z"));
  ASSERT_EQ(status, 200) << body;
  json a = json::parse(body);
  ASSERT_FALSE(a["breakEven"].is_null()) << body;
  EXPECT_EQ(a["breakEven"]["comparator"], "big");
  // Same provider, so the same tokenizer; none of its traffic is in the pool's use case, so
  // its price is measured over all of it: (1 × 1 + 1 × 2) / 2.
  EXPECT_EQ(a["breakEven"]["tokenizer"], json::parse(R"({"low":1,"high":1})"));
  EXPECT_EQ(a["breakEven"]["hostedBasis"], "measured");
  EXPECT_EQ(a["breakEven"]["hostedPerMillion"], json::parse(R"({"low":1.5,"high":1.5})"));
  EXPECT_EQ(a["breakEven"]["availableMonthly"], 0);
  EXPECT_TRUE(a["breakEvenUnavailable"].is_null());
}

TEST_F(Hosting, TwoCurrenciesLeaveTheChargeUnknown) {
  catalog_["models"][1]["currency"] = "EUR";
  auto [status, body] = Call("POST", "/optimize/hosting/read", ReadBody("2026-10-01T00:00:00Z", "2026-10-02T00:00:00Z"));
  ASSERT_EQ(status, 200) << body;
  json a = json::parse(body);
  std::string why = "Models are priced in EUR and USD; amounts in different currencies are not added, so a figure across them is null.";
  EXPECT_EQ(a["currencyWhy"], why);
  EXPECT_TRUE(a["reconciliation"]["allocated"].is_null());
  EXPECT_EQ(a["reconciliation"]["why"], why);
}

TEST_F(Hosting, WindowLimitIsCheckedBeforeAnyRead) {
  auto [status, body] = Call("POST", "/optimize/hosting/read", ReadBody("2026-01-01T00:00:00Z", "2027-01-02T01:00:00Z"));
  EXPECT_EQ(status, 400);
  EXPECT_EQ(json::parse(body)["error"], "the window is at most 366 days, one read of spend for each");
  EXPECT_TRUE(Seen().empty());
  std::tie(status, body) = Call("POST", "/optimize/hosting/read", ReadBody("2026-01-01T00:00:00Z", "2027-01-02T00:00:00Z"));
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(json::parse(body)["utilization"]["byDay"].size(), 366u);
}

TEST_F(Hosting, ReadRefusals) {
  std::string period = R"("from":"2026-10-01T00:00:00Z","to":"2026-10-02T00:00:00Z")";
  struct Case {
    std::string body, error;
  } cases[] = {
      {"{" + period + R"(,"pool":"  "})", "name the pool"},
      {"{" + period + R"(,"pool":"p"})", "declare the pool's compute on the worksheet: no shipped service keeps it"},
      {"{" + period + R"(,"pool":"p","declared":{"count":1,"hourlyCost":1,"hoursPerMonth":1,
         "capacity":{"tokensPerSecond":1},"utilization":1,"mix":{"input":1}}})",
       "the pool serves no names; list them on the worksheet"},
      {"{" + period + R"(,"pool":"p","declared":{"count":0}})", "count is how many accelerators, more than none"},
  };
  for (const auto& c : cases) {
    auto [status, body] = Call("POST", "/optimize/hosting/read", c.body);
    EXPECT_EQ(status, 400) << c.body;
    EXPECT_EQ(json::parse(body)["error"], c.error) << c.body;
  }
  EXPECT_TRUE(Seen().empty());
}

TEST_F(Hosting, BasisListsUnassignedEntries) {
  auto [status, body] = Call("GET", "/optimize/prices/basis", "", "profile=");
  ASSERT_EQ(status, 200) << body;
  json a = json::parse(body);
  EXPECT_EQ(a["catalogVersion"], 3);
  EXPECT_EQ(a["rows"], json::parse(R"([{"servedName":"gpt-x","basis":"list","provider":"openai"},
                                        {"servedName":"gpt-y","basis":"list","provider":"openai"}])"));
  EXPECT_EQ(a["basisUnavailable"]["part"], "pricing-basis");
  std::tie(status, body) = Call("POST", "/optimize/prices/basis", "");
  EXPECT_EQ(status, 405);
}

TEST_F(Hosting, Worksheet) {
  auto [status, body] = Call("POST", "/optimize/hosting/worksheet",
                             R"({"inputs":{"count":2,"hourlyCost":2,"hoursPerMonth":730,"overheadPerMonth":100,
                                 "capacity":{"tokensPerSecond":1000},"utilization":0.5,"outputWeight":4,
                                 "mix":{"input":0.8,"output":0.2}}})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body, R"({"monthlyCompute":3020,"expectedWeightedTokens":2102400000,)"
                  R"("rate":{"input":1.44,"output":5.75},"basis":"Allocated compute, 50% utilization assumed"})"
                  "\n");
}

TEST(HostingPool, ChecksInOrder) {
  PoolInputs ok;
  ok.count = 2;
  ok.hourlyCost = 1;
  ok.hoursPerMonth = 730;
  ok.tokensPerSecond = 10;
  ok.utilization = 1;
  ok.mixInput = 1;
  EXPECT_FALSE(ok.Check().has_value());
  struct Case {
    std::function<void(PoolInputs&)> change;
    std::string error;
  } cases[] = {
      {[](PoolInputs& p) { p.count = 0, p.minGpus = 5; }, "count is how many accelerators, more than none"},
      {[](PoolInputs& p) { p.minGpus = 3; }, "minGpus is the fewest accelerators the model needs, at most count"},
      {[](PoolInputs& p) { p.hoursPerMonth = 0; }, "hourlyCost and hoursPerMonth are more than none"},
      {[](PoolInputs& p) { p.tokensPerSecond = 0; }, "capacity.tokensPerSecond is more than none"},
      {[](PoolInputs& p) { p.utilization = 0; }, "utilization is a share, more than none and at most 1"},
      {[](PoolInputs& p) { p.utilization = 1.01; }, "utilization is a share, more than none and at most 1"},
      {[](PoolInputs& p) { p.overheadPerMonth = -1; }, "overheadPerMonth is not negative"},
      {[](PoolInputs& p) { p.outputWeight = -1; }, "outputWeight and the mix shares are not negative"},
      {[](PoolInputs& p) { p.mixInput = 0, p.mixOutput = 1; },
       "mix and outputWeight must give the tokens some weight: a mix of only output tokens needs an outputWeight above none"},
  };
  for (const auto& c : cases) {
    PoolInputs p = ok;
    c.change(p);
    auto err = p.Check();
    ASSERT_TRUE(err.has_value()) << c.error;
    EXPECT_EQ(err->message(), c.error);
  }
}

TEST(HostingPool, RatesStepsAndCrossings) {
  EXPECT_DOUBLE_EQ(RoundRate(0.0567), 0.057);
  EXPECT_DOUBLE_EQ(RoundRate(0.567), 0.57);
  // Eight steps at most, from the first count.
  auto steps = Steps(3, 100, 1000, 10, 1e9);
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps.front().gpus, 3);
  EXPECT_EQ(steps.back().gpus, 10);
  EXPECT_DOUBLE_EQ(steps.back().cost, 1010);
  EXPECT_DOUBLE_EQ(steps.back().capacityMonthly, 10000);
  EXPECT_EQ(Steps(1, 100, 1000, 0, 0).size(), 1u);
  // A crossing that would need more than a thousand accelerators is none.
  EXPECT_FALSE(BreakEvenVolume(1, 1000, 1, 0, 1, 1).has_value());
  EXPECT_FALSE(BreakEvenVolume(1, 1000, 1000, 0, 0, 1).has_value());
  // One accelerator costs 100 a month and carries 800 million tokens at 80%: buying at 1 per
  // million costs the same at 100 million.
  auto v = BreakEvenVolume(1, 100, 1e9, 0, 1, 1);
  ASSERT_TRUE(v.has_value());
  EXPECT_DOUBLE_EQ(*v, 1e8);
  Plant plant{100, 1e9, 0, 2};
  EXPECT_EQ(plant.GPUsFor(1e8), 2);
  EXPECT_EQ(plant.GPUsFor(2e9), 3);
}

}  // namespace
}  // namespace vexa::companion::tokenomics::hosting
