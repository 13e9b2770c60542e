// The efficiency route against a fake portfolio service on loopback, read through the
// companion's in-process read function; and the texts the opportunities share.
#include "internal/companion/tokenomics/efficiency/efficiency.h"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/companion/tokenomics/efficiency/opportunities.h"
#include "internal/companion/tokenomics/tests/loopback_read.h"
#include "internal/companion/tokenomics/tokenomics.h"
#include "test/support/loopback_server.h"

namespace vexa::companion::tokenomics::efficiency {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

json Row(const std::string& model, const std::string& useCase, double exchanges, double input,
         double cacheRead, double output, double reasoning) {
  return {{"model", model},
          {"useCase", useCase},
          {"exchanges", exchanges},
          {"spend", {{"value", "1"}}},
          {"unpriced", {{"exchanges", 0}}},
          {"tokens",
           {{"input", input},
            {"cacheRead", cacheRead},
            {"cacheWrite", 0},
            {"output", output},
            {"reasoning", reasoning},
            {"measured", {"INPUT", "CACHE_READ", "OUTPUT", "REASONING"}}}}};
}

// The current period: one use case on m1 reads 40% of its prompts from the cache, another
// 10%; a small reasoning use case runs on m2. The prior period differs in the 10% one's
// prompt length.
json SpendOf(bool prior) {
  double searchInput = prior ? 7'200'000 : 9'000'000, searchCache = prior ? 800'000 : 1'000'000;
  json rows = {Row("m1", "support", 2000, 6'000'000, 4'000'000, 500'000, 0),
               Row("m2", "agent", 500, 100'000, 0, 100'000, 200'000),
               Row("m1", "search", 2000, searchInput, searchCache, 1'000'000, 0),
               Row("m1", "idle", 0, 0, 0, 0, 0)};
  json total = Row("", "", 4500, 6'100'000 + searchInput, 4'000'000 + searchCache, 1'600'000, 200'000);
  return {{"window", {{"hours", 48}}}, {"rows", rows}, {"total", total}, {"completeness", {{"hoursUnknown", 0}}}};
}

json CatalogOf(const std::string& currency) {
  return {{"version", 7},
          {"models",
           {{{"servedName", "m1"}, {"model", {{"provider", "acme"}}}, {"currency", currency},
             {"input", 3}, {"cacheRead", 0.3}, {"output", 15}},
            {{"servedName", "m2"}, {"model", {{"provider", "acme"}}}, {"currency", "USD"},
             {"input", 1}, {"output", 10}, {"reasoning", 10}}}}};
}

class Efficiency : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++reads_;
      }
      json body;
      if (req.path == "/v1/spend") {
        body = empty_ ? json{{"rows", json::array()}, {"total", {{"exchanges", 0}}}}
                      : SpendOf(req.get_param_value("from") != kFrom);
      } else if (req.path == "/v1/pricing/catalog") {
        body = CatalogOf(req.get_param_value("at") == kTo ? "USD" : prior_currency_);
      } else {
        res.status = 404;
        return;
      }
      res.set_content(body.dump(), "application/json");
    });
    srv_.Start();
    read_ = testread::LoopbackRead(srv_);
  }

  std::pair<int, std::string> Post(const std::string& body, const std::string& mode = "production-rd") {
    auto api = tokenomics::New([mode]() -> Result<std::string> { return mode; }, read_, "");
    httpx::Request r;
    r.method = "POST";
    r.path = "/optimize/efficiency";
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    api.ServeHTTP(w, r);
    return {w.status(), w.body()};
  }

  static constexpr const char* kFrom = "2026-10-03T00:00:00Z";
  static constexpr const char* kTo = "2026-10-05T00:00:00Z";
  testsupport::LoopbackServer srv_;
  kit::Read read_;
  std::mutex mu_;
  int reads_ = 0;
  std::string prior_currency_ = "USD";
  bool empty_ = false;
};

constexpr const char* kTwoPeriods =
    R"({"from":"2026-10-03T00:00:00Z","to":"2026-10-05T00:00:00Z",
        "against":{"from":"2026-10-01T00:00:00Z","to":"2026-10-03T00:00:00Z"}})";

// Every key in its declared order, with the prior period beside the current one.
constexpr const char* kGolden = R"json({
  "window": {"from": "2026-10-03T00:00:00Z", "to": "2026-10-05T00:00:00Z", "hours": 48},
  "hoursReported": 48,
  "against": {"from": "2026-10-01T00:00:00Z", "to": "2026-10-03T00:00:00Z", "hours": 48},
  "currency": "USD",
  "currencyWhy": null,
  "catalogVersion": 7,
  "savingsAvailable": {"perDay": {"low": 0, "high": 5.05}, "noQualityRisk": {"low": 0, "high": 4.05},
                       "scope": "cache-and-reasoning"},
  "cacheReadShare": {"current": 0.24875621890547264, "prior": 0.26519337016574585, "unavailable": null},
  "failedSpend": {"current": null, "prior": null,
    "unavailable": {"mode": "production", "part": "efficiency-attempts",
      "asks": ["Status, finish reason, duration and attempts on the usage stream",
               "A request-only hash, the requested max_tokens and the request's composition on the usage stream"],
      "why": "Status, finish reason and attempts are not on the usage stream, and no request-only hash finds the re-sent attempt."}},
  "promptTokensPerRequest": {"current": 4466.67, "prior": 4022.22, "unavailable": null},
  "opportunities": [
    {"id": "cache:search:m1", "kind": "cache", "title": "Cache search's prompts",
     "detail": "Peer benchmark; whether its prefix is stable is not known",
     "useCase": "search", "model": "m1", "perDay": {"low": 4.05, "high": 4.05}, "upTo": true,
     "risk": "none", "confidence": "low",
     "facts": [{"label": "Measured on", "value": "2,000 exchanges, search on m1"},
               {"label": "Basis", "value": "support's cache-read share on m1, 40.0%"},
               {"label": "Cache-read share", "value": "10.0% · unchanged from 10.0%"},
               {"label": "Rates", "value": "Catalog version 7: input 3.00 USD, cache read 0.30 USD per million"}],
     "estimate": {"rows": [
        {"label": "Cache-read share reached", "unit": "text", "high": null, "highText": "40.0%"},
        {"label": "Added cache-read tokens per request", "unit": "tokens", "high": 1500, "highText": null},
        {"label": "Estimated saving, the period", "unit": "USD", "high": 8.1, "highText": null},
        {"label": "Estimated saving, per day", "unit": "USD", "high": 4.05, "highText": null}],
      "note": "Excludes cache writes, which this provider path does not report, so the high end is a ceiling. Whether the group would reach the benchmark share is not known, so there is no low end."},
     "lever": {"text": "search-model {\n  cache-system-messages = true  # off by default\n}"},
     "unavailable": {"mode": "production", "part": "efficiency-composition",
       "asks": ["A request-only hash, the requested max_tokens and the request's composition on the usage stream",
                "Each agent's model settings, reported by the runtime"],
       "why": "The request's composition, its tool definitions and their size, is not recorded, nor each agent's model settings."}},
    {"id": "reasoning:agent:m2", "kind": "reasoning", "title": "Lower agent's reasoning",
     "detail": "Reasoning is 67% of its response tokens", "useCase": "agent", "model": "m2",
     "perDay": {"low": 1, "high": 1}, "upTo": true, "risk": "check", "confidence": "medium",
     "facts": [{"label": "Measured on", "value": "500 requests"},
               {"label": "Reasoning share", "value": "67% of response tokens"}],
     "estimate": null,
     "lever": {"text": "agent-model {\n  reasoning-effort = low\n}"},
     "unavailable": {"mode": "production", "part": "efficiency-percentiles",
       "asks": ["Percentiles of input, output and cache-read share per group"],
       "why": "Rollups hold sums, not the percentiles per group the low end needs."}},
    {"id": "context:search:m1:long", "kind": "context", "title": "Trim search's longest conversations",
     "detail": "Prompt tokens per request up 25.0% from the prior period", "useCase": "search", "model": "m1",
     "perDay": null, "upTo": false, "risk": "check", "confidence": "low",
     "facts": [{"label": "Prompt tokens per request", "value": "5,000"}],
     "estimate": null,
     "lever": {"text": "vexa.javasdk.agent.memory.limited-window.max-size = 40"},
     "unavailable": {"mode": "production", "part": "efficiency-percentiles",
       "asks": ["Percentiles of input, output and cache-read share per group"],
       "why": "Rollups hold sums, not the percentiles per group the low end needs."}},
    {"id": "answers:search:m1", "kind": "answers", "title": "Cap search's longest answers",
     "detail": "Response tokens per request up 0.0% from the prior period", "useCase": "search", "model": "m1",
     "perDay": null, "upTo": false, "risk": "check", "confidence": "low",
     "facts": [{"label": "Response tokens per request", "value": "500"}],
     "estimate": null,
     "lever": {"text": "search-model {\n  max-output-tokens = 1024\n}"},
     "unavailable": {"mode": "production", "part": "efficiency-percentiles",
       "asks": ["Percentiles of input, output and cache-read share per group"],
       "why": "Rollups hold sums, not the percentiles per group the low end needs."}}
  ],
  "wasteByKind": [
    {"kind": "cache", "label": "Prompts sent without the cache", "basis": "estimated",
     "basisText": "Each group at the highest cache-read share on its model", "floor": false,
     "current": 8.1, "prior": 6.48, "unavailable": null},
    {"kind": "reasoning", "label": "Reasoning, all", "basis": "measured",
     "basisText": "Measured, where the provider reports it", "floor": false,
     "current": 2, "prior": 2, "unavailable": null},
    {"kind": "attempts", "label": "Failed or discarded attempts", "basis": "measured", "basisText": "Measured",
     "floor": false, "current": null, "prior": null,
     "unavailable": {"mode": "production", "part": "efficiency-attempts",
       "asks": ["Status, finish reason, duration and attempts on the usage stream",
                "A request-only hash, the requested max_tokens and the request's composition on the usage stream"],
       "why": "Status, finish reason and attempts are not on the usage stream, and no request-only hash finds the re-sent attempt."}},
    {"kind": "duplicates", "label": "Duplicate requests", "basis": "measured",
     "basisText": "The same request within 24 hours", "floor": false, "current": null, "prior": null,
     "unavailable": {"mode": "production", "part": "efficiency-duplicates",
       "asks": ["A request-only hash, the requested max_tokens and the request's composition on the usage stream",
                "A response cache at the gateway for exact repeats"],
       "why": "No request-only hash or duplicated division exists, and no response cache at the gateway answers a repeat."}},
    {"kind": "context", "label": "Prompts above each use case's 90th percentile", "basis": "measured",
     "basisText": "Measured", "floor": false, "current": null, "prior": null,
     "unavailable": {"mode": "production", "part": "efficiency-percentiles",
       "asks": ["Percentiles of input, output and cache-read share per group"],
       "why": "Rollups hold sums, not the percentiles per group the low end needs."}},
    {"kind": "answers", "label": "Answers above each use case's 95th percentile", "basis": "measured",
     "basisText": "Measured", "floor": false, "current": null, "prior": null,
     "unavailable": {"mode": "production", "part": "efficiency-percentiles",
       "asks": ["Percentiles of input, output and cache-read share per group"],
       "why": "Rollups hold sums, not the percentiles per group the low end needs."}}
  ]
})json";

TEST_F(Efficiency, TwoPeriodsAnswerInDeclaredOrder) {
  auto [status, body] = Post(kTwoPeriods);
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(reads_, 4);
  EXPECT_EQ(ordered_json::parse(body).dump(2), ordered_json::parse(kGolden).dump(2));
}

TEST_F(Efficiency, TwoCurrenciesNullTheTotalsButNotTheOpportunities) {
  prior_currency_ = "EUR";
  auto [status, body] = Post(kTwoPeriods);
  ASSERT_EQ(status, 200) << body;
  json a = json::parse(body);
  EXPECT_TRUE(a["currency"].is_null());
  EXPECT_EQ(a["currencyWhy"],
            "Models are priced in EUR and USD; amounts in different currencies are not added, so a "
            "figure across them is null.");
  EXPECT_TRUE(a["savingsAvailable"]["perDay"].is_null());
  EXPECT_TRUE(a["savingsAvailable"]["noQualityRisk"].is_null());
  for (const auto& w : a["wasteByKind"]) {
    EXPECT_TRUE(w["current"].is_null()) << w.dump();
    EXPECT_TRUE(w["prior"].is_null()) << w.dump();
  }
  ASSERT_EQ(a["opportunities"].size(), 4u);
  EXPECT_EQ(a["opportunities"][0]["perDay"], json::parse(R"({"low":4.05,"high":4.05})"));
  EXPECT_EQ(a["opportunities"][1]["perDay"], json::parse(R"({"low":1,"high":1})"));
}

TEST_F(Efficiency, ProductionModeDropsReasonsAndSortsKeys) {
  auto [status, body] = Post(R"({"from":"2026-10-03T00:00:00Z","to":"2026-10-05T00:00:00Z"})", "production");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(reads_, 2);
  json a = json::parse(body);
  EXPECT_TRUE(a["against"].is_null());
  EXPECT_EQ(a["failedSpend"]["unavailable"], json::parse(R"({"mode":"production","part":"efficiency-attempts"})"));
  EXPECT_TRUE(a["wasteByKind"][0]["prior"].is_null());
  EXPECT_EQ(a["opportunities"][0]["facts"][2]["value"], "10.0%");
  EXPECT_EQ(a["opportunities"][2]["detail"], "Prompt tokens per request");
  EXPECT_EQ(body.find("\"against\""), body.find("\"against\":null"));
  EXPECT_LT(body.find("\"against\""), body.find("\"cacheReadShare\""));
}

TEST_F(Efficiency, APeriodWithoutTrafficDividesByNothing) {
  empty_ = true;
  auto [status, body] = Post(R"({"from":"2026-10-03T00:00:00Z","to":"2026-10-05T00:00:00Z"})");
  ASSERT_EQ(status, 200) << body;
  json a = json::parse(body);
  EXPECT_TRUE(a["opportunities"].is_null());
  EXPECT_EQ(a["savingsAvailable"]["perDay"], json::parse(R"({"low":0,"high":0})"));
  EXPECT_EQ(a["savingsAvailable"]["noQualityRisk"], json::parse(R"({"low":0,"high":0})"));
  EXPECT_TRUE(a["cacheReadShare"]["current"].is_null());
  EXPECT_TRUE(a["promptTokensPerRequest"]["current"].is_null());
  EXPECT_EQ(a["wasteByKind"][0]["current"], 0);
  EXPECT_TRUE(a["wasteByKind"][1]["current"].is_null());
  EXPECT_EQ(a["wasteByKind"][1]["basisText"], "the provider does not report reasoning tokens");
}

TEST_F(Efficiency, RefusalsComeBeforeAnyRead) {
  struct Case {
    std::string method, body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "", 405, "/optimize/efficiency takes POST"},
      {"POST", "", 400, ""},
      {"POST", R"({"from":"2026-10-03T00:00:00Z","to":"2026-10-03T00:00:00Z"})", 400, "from must be before to"},
      {"POST", R"({"from":"2026-10-03T00:00:00Z","to":"2026-10-05T00:00:00Z","against":{"from":"x","to":"y"}})",
       400, "against.from must be an RFC 3339 instant, such as 2026-10-01T00:00:00Z"},
      {"POST", R"({"from":"2026-10-03T00:00:00Z","to":"2026-10-05T00:00:00Z","extra":1})", 400, ""},
  };
  for (const auto& c : cases) {
    auto api = tokenomics::New(nullptr, read_, "");
    httpx::Request r;
    r.method = c.method;
    r.path = "/optimize/efficiency";
    r.body = std::make_shared<httpx::StringBody>(c.body);
    httpx::Recorder w;
    api.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json::parse(w.body())["error"], c.error) << c.body;
    }
  }
  EXPECT_EQ(reads_, 0);
}

TEST(EfficiencyTexts, Commas) {
  struct {
    double x;
    const char* want;
  } cases[] = {{1234567, "1,234,567"}, {999, "999"}, {1000, "1,000"}, {-1234, "-1,234"},
               {2.5, "2"}, {3.5, "4"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(Commas(c.x), c.want) << c.x;
}

TEST(EfficiencyTexts, MoneyAndShareMove) {
  EXPECT_EQ(Money("", 1.5), "1.50");
  EXPECT_EQ(Money("USD", 1.5), "1.50 USD");
  EXPECT_EQ(ShareMove(0.25, 0.2504), "25.0% \u00b7 unchanged from 25.0%");
  EXPECT_EQ(ShareMove(0.25, 0.30), "30.0% \u00b7 up 5.0 points from 25.0%");
  EXPECT_EQ(ShareMove(0.30, 0.25), "25.0% \u00b7 down 5.0 points from 30.0%");
  EXPECT_EQ(ShareMove(std::nullopt, 0.3), "30.0%");
}

TEST(EfficiencyTexts, LongestNeedsAThousandExchanges) {
  Side s;
  kit::SpendRow small;
  small.model = "m";
  small.useCase = "u";
  small.exchanges = 999;
  small.tokens.input = 1e6;
  s.rows = {small};
  EXPECT_TRUE(Longest(nullptr, s).empty());
  s.rows[0].exchanges = 1000;
  auto ops = Longest(nullptr, s);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].id, "context:u:m:long");
  EXPECT_EQ(ops[1].id, "answers:u:m");
  EXPECT_EQ(ops[0].facts[0].second, "1,000");
}

}  // namespace
}  // namespace vexa::companion::tokenomics::efficiency
