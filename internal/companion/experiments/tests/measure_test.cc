// Reading captured exchanges and measuring experiments from golden capture documents.
#include "internal/companion/experiments/measure.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/experiments/tests/fixture.h"
#include "internal/companion/tokenomics/kit/kit.h"

namespace vexa::companion::experiments {
namespace measure_test {

using namespace testing;

struct Cap {
  std::string id, arm, region = "eu-1", model;
  int seconds = 0;
  double millis = 100;
  int status = 200;
  std::string conversation;
};

// A capture document in the capture cache's normalised form, tagged for the draft experiment.
std::string Capture(const Cap& c) {
  std::string region = c.region.empty() ? "" : Sprintf(R"(,"region":"%s")", c.region);
  return Sprintf(
      R"({"timestamp":"%s","input":"question %s","output":"answer %s","systemPrompt":"be brief",)"
      R"("optimize":{"exchangeId":"%s","modelServed":"%s","status":%d,"durationMillis":%v,)"
      R"("conversation":{"value":"%s"},"billable":{"input":1000,"output":500},)"
      R"("tags":{"experiment":"exp-2026-03-02-support-1","arm":"%s","use-case":"support"%s}}})",
      FormatRFC3339Nano(T0() + std::chrono::seconds(c.seconds)), c.id, c.id, c.id, c.model,
      c.status, c.millis, c.conversation, c.arm, region);
}

Exchange Parsed(const std::string& doc) {
  auto p = ParseExchange(doc);
  EXPECT_TRUE(p.accepted) << doc;
  return p.exchange;
}

TEST(ParseExchange, TagsHeadersAndCuts) {
  // Plain traffic: "none" in tag and header is no experiment; texts are cut to 1500 bytes,
  // inside a multi-byte character when it falls there; the region defaults to "unknown".
  std::string long_input = std::string(1499, 'a') + "\xc3\xa9" + "tail";
  std::string plain = R"({"Timestamp":"2026-03-02T09:00:00Z","INPUT":")" + long_input +
                      R"(","systemPrompt":"secret","modelId":"m1","optimize":{"modelServed":"",)"
                      R"("tags":{"experiment":"none","arm":"none","use-case":"support"},)"
                      R"("optimizeHeaders":{"x-optimize-experiment":"none","x-optimize-arm":"none"}}})";
  auto p = ParseExchange(plain);
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(p.exchange.Experiment, "");
  EXPECT_EQ(p.exchange.Arm, "none");
  EXPECT_EQ(p.exchange.Region, "unknown");
  EXPECT_EQ(p.exchange.Model, "m1");
  EXPECT_EQ(p.exchange.System, "");
  EXPECT_EQ(p.exchange.Input, std::string(1499, 'a') + "\xc3");
  EXPECT_EQ(p.at, T0());

  // Neither experiment nor use-case traffic, an unreadable time, a member of the wrong type.
  for (std::string doc : {
           R"({"timestamp":"2026-03-02T09:00:00Z","optimize":{"tags":{"experiment":"none"}}})",
           R"({"timestamp":"yesterday","optimize":{"tags":{"use-case":"support"}}})",
           R"({"timestamp":"2026-03-02T09:00:00Z","optimize":{"status":"ok","tags":{"use-case":"s"}}})",
           R"([1,2])", R"({"timestamp":)"})
    EXPECT_FALSE(ParseExchange(doc).accepted) << doc;

  // The header stands in for an empty tag; the exact member name wins over a case variant.
  auto h = ParseExchange(
      R"({"timestamp":"2026-03-02T09:00:00.25Z","optimize":{"Status":500,"status":201,)"
      R"("decisions":[{"denyStatus":0}],"tags":{"experiment":""},)"
      R"("optimizeHeaders":{"x-optimize-experiment":"exp-1","x-optimize-arm":"canary"}}})");
  ASSERT_TRUE(h.accepted);
  EXPECT_EQ(h.exchange.Experiment, "exp-1");
  EXPECT_EQ(h.exchange.Arm, "canary");
  EXPECT_EQ(h.exchange.Status, 201);
  EXPECT_FALSE(h.exchange.Failed());
}

TEST(Exchange, Failed) {
  struct Case {
    int64_t status;
    bool denied, failed;
  } cases[] = {{0, false, false}, {200, false, false}, {302, false, true},
               {503, false, true}, {200, true, true},  {0, true, true}};
  for (const auto& c : cases) {
    Exchange e;
    e.Status = c.status;
    e.Denied = c.denied;
    EXPECT_EQ(e.Failed(), c.failed) << c.status << " " << c.denied;
  }
}

TEST(Percentile, NearestRank) {
  auto upTo = [](int n) {
    std::vector<double> v;
    for (int i = n; i >= 1; --i) v.push_back(i);
    return v;
  };
  EXPECT_FALSE(percentile({}, 0.95));
  EXPECT_EQ(percentile({5}, 0.95), 5);
  EXPECT_EQ(percentile(upTo(20), 0.95), 19);
  EXPECT_EQ(percentile(upTo(19), 0.95), 19);
  EXPECT_EQ(percentile(upTo(40), 0.95), 38);
}

TEST(ChangeOf, NeedsTwentyGradesAndTenCalls) {
  auto totals = [](int64_t calls, int64_t graded, double passed) {
    Totals t;
    t.Calls = calls;
    t.Graded = graded;
    t.Passed = passed;
    t.Cost = 0.1 * static_cast<double>(calls);
    t.P95 = 100;
    return t;
  };
  Change few = changeOf(totals(9, 19, 19), totals(30, 20, 18));
  EXPECT_FALSE(few.Quality);
  EXPECT_EQ(few.QualityMargin, 0);
  EXPECT_FALSE(few.Cost);
  EXPECT_FALSE(few.Errors);
  Change enough = changeOf(totals(10, 20, 18), totals(10, 20, 18));
  EXPECT_EQ(enough.Quality, 0);
  EXPECT_GT(enough.QualityMargin, 0);
  EXPECT_EQ(enough.Cost, 0);
  EXPECT_EQ(enough.P95, 0);
  EXPECT_EQ(enough.Errors, 0);
  EXPECT_FALSE(changeOf(totals(10, 20, 0), totals(10, 20, 18)).Quality);  // baseline rate 0
  Totals unpriced = totals(500, 0, 0);
  unpriced.Unpriced = 1;
  EXPECT_FALSE(unpriced.CostPerCall());
  EXPECT_FALSE(changeOf(totals(500, 0, 0), unpriced).Cost);
  Totals empty = totalsOf({}, {}, Rates());
  EXPECT_EQ(empty.Calls, 0);
  EXPECT_FALSE(empty.P95);
  EXPECT_FALSE(empty.CostPerCall());
  EXPECT_FALSE(empty.QualityRate());
}

TEST(Rates, FirstCatalogueEntryDecides) {
  tokenomics::kit::Catalog cat;
  tokenomics::kit::CatalogEntry noOutput;
  noOutput.servedName = "m";
  noOutput.input = 1;
  tokenomics::kit::CatalogEntry full = noOutput;
  full.output = 2;
  full.reasoning = 5;
  tokenomics::kit::CatalogEntry other = full;
  other.servedName = "n";
  cat.models = {noOutput, full, other};
  Rates r = RatesOfCatalog(cat);
  EXPECT_FALSE(r.Of("m"));
  ASSERT_TRUE(r.Of("n"));
  // Cache tokens without their own price pay the input price; reasoning its own.
  Tokens t{1'000'000, 1'000'000, 0, 1'000'000, 1'000'000};
  EXPECT_DOUBLE_EQ(tokenCost(t, *r.Of("n")), 1 + 1 + 2 + 5);
}

TEST(FirstOfConversation, EarliestOfEachInListOrder) {
  Exchange a{.ID = "a", .Conversation = "c", .At = T0() + std::chrono::seconds(5)};
  Exchange b{.ID = "b", .Conversation = "c", .At = T0()};
  Exchange c{.ID = "c", .Conversation = "", .At = T0()};
  Exchange d{.ID = "d", .Conversation = "c", .At = T0()};
  std::vector<std::string> ids;
  for (const auto& e : firstOfConversation({a, b, c, d})) ids.push_back(e.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));
}

Rates GoldenRates() {
  Rates r;
  r.Add("big-model", Prices{.Input = 10, .Output = 20});
  r.Add("small-model", Prices{.Input = 1, .Output = 2});
  return r;
}

// Twenty fleet and twenty canary exchanges in one region, all graded: the candidate's quality
// falls 5.56 % against a margin of 19.06 %, so the -3 % limit holds.
MeasureInput Golden() {
  MeasureInput in;
  in.Experiment = Draft();
  in.Experiment.stage = "canary";
  in.Experiment.state = "running";
  for (int i = 0; i < 20; ++i) {
    std::string f = Sprintf("f%02d", i), c = Sprintf("c%02d", i);
    in.Exchanges.push_back(Parsed(Capture({f, "fleet", "eu-1", "big-model", i, 100.0 + i})));
    in.Exchanges.push_back(Parsed(Capture({c, "canary", "eu-1", "small-model", i, 150.0 + i})));
    in.Scores.push_back({f, "", "fleet", "eu-1", "big-model", i < 18 ? 1.0 : 0.0, "judge-v1", T0()});
    in.Scores.push_back({c, "", "canary", "eu-1", "small-model", i < 17 ? 1.0 : 0.0, "judge-v1",
                         T0()});
  }
  // A served-by-the-wrong-model exchange does not count, and one from before the stage neither.
  in.Exchanges.push_back(Parsed(Capture({"x1", "canary", "eu-1", "big-model", 3})));
  in.Exchanges.push_back(Parsed(Capture({"x2", "canary", "eu-1", "small-model", -10})));
  in.Rates = GoldenRates();
  in.From = T0();
  in.StepFrom = T0() + std::chrono::seconds(10);
  return in;
}

TEST(Measure, GoldenWindows) {
  MeasureInput in = Golden();
  Measured m = Measure(in);
  EXPECT_FALSE(m.Crossing);
  EXPECT_EQ(m.CandidateCalls, 20);
  EXPECT_NEAR(m.Change.QualityMargin, 19.0606, 1e-3);
  auto doc = WindowsJSON(m.Windows, 2);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // The spend counts every non-fleet exchange of the input, the two filtered ones included.
  EXPECT_EQ(*doc, R"({
  "sample": "Canary, n = 20",
  "values": {
    "cost": {
      "value": -90,
      "worst": -90,
      "worstSegment": {
        "header": "x-region",
        "value": "eu-1"
      }
    },
    "errors": {
      "value": 0,
      "worst": 0,
      "worstSegment": {
        "header": "x-region",
        "value": "eu-1"
      }
    },
    "p95": {
      "value": 50,
      "worst": 50,
      "worstSegment": {
        "header": "x-region",
        "value": "eu-1"
      }
    },
    "quality": {
      "value": -5.56,
      "worst": -5.56,
      "worstSegment": {
        "header": "x-region",
        "value": "eu-1"
      }
    }
  },
  "spend": {
    "cost": 0.062,
    "projected": 0.222,
    "budget": 20
  },
  "graded": 20,
  "stepGraded": 10,
  "series": [
    {
      "from": "2026-03-02T08:45:00Z",
      "to": "2026-03-02T09:00:00Z",
      "arm": "canary",
      "segment": "eu-1",
      "calls": 1,
      "errors": 0,
      "cost": 0.002,
      "p95": 100,
      "graded": 0,
      "quality": null
    },
    {
      "from": "2026-03-02T09:00:00Z",
      "to": "2026-03-02T09:15:00Z",
      "arm": "canary",
      "segment": "eu-1",
      "calls": 21,
      "errors": 0,
      "cost": 0.06,
      "p95": 168,
      "graded": 20,
      "quality": 0.85
    },
    {
      "from": "2026-03-02T09:00:00Z",
      "to": "2026-03-02T09:15:00Z",
      "arm": "fleet",
      "segment": "eu-1",
      "calls": 20,
      "errors": 0,
      "cost": 0.4,
      "p95": 118,
      "graded": 20,
      "quality": 0.9
    }
  ],
  "judge": "judge-v1"
})");
}

TEST(Measure, CrossingsHoldsAndNearRegion) {
  // Only the quality limit; 100 grades per side and region, the baseline passing 90 of them.
  auto input = [](int euPasses, int usPasses, std::vector<HoldRecord> holds) {
    MeasureInput in;
    in.Experiment = Draft();
    in.Experiment.stage = "canary";
    in.Experiment.limits = {{"quality", "min", -3, "%"}};
    in.Experiment.holds = std::move(holds);
    in.Rates = GoldenRates();
    int n = 0;
    for (std::string region : {"eu-1", "us-1"}) {
      int passes = region == "eu-1" ? euPasses : usPasses;
      for (int i = 0; i < 100; ++i, ++n) {
        std::string f = Sprintf("f%d", n), c = Sprintf("c%d", n);
        in.Exchanges.push_back(Parsed(Capture({f, "fleet", region, "big-model", i})));
        in.Exchanges.push_back(Parsed(Capture({c, "canary", region, "small-model", i})));
        in.Scores.push_back({f, "", "fleet", region, "big-model", i < 90 ? 1.0 : 0.0, "j", T0()});
        in.Scores.push_back({c, "", "canary", region, "small-model", i < passes ? 1.0 : 0.0, "j",
                             T0()});
      }
    }
    in.From = T0();
    return in;
  };
  // eu-1 (-33.33) crosses past its margin and is worse than the overall -19.44; us-1 (-5.56)
  // is inside its margin.
  Measured m = Measure(input(60, 85, {}));
  ASSERT_TRUE(m.Crossing);
  EXPECT_EQ(m.Crossing->Limit, "quality");
  EXPECT_EQ(m.Crossing->Value, -33.33);
  EXPECT_EQ(m.Crossing->Segments, (std::vector<Segment>{{"x-region", "eu-1"}}));

  // Continued on eu-1: the overall is silenced with it, and us-1 does not cross.
  HoldRecord eu{T0(), "quality", Segment{"x-region", "eu-1"}, -33.33, "hold-all", "continued"};
  EXPECT_FALSE(Measure(input(60, 85, {eu})).Crossing);
  HoldRecord all{T0(), "quality", std::nullopt, -19.44, "hold-all", "continued"};
  EXPECT_FALSE(Measure(input(60, 60, {all})).Crossing);

  // Only the overall crosses (its margin is narrower): the first region below the limit
  // inside its margin becomes the segment.
  Measured near = Measure(input(80, 80, {}));
  ASSERT_TRUE(near.Crossing);
  EXPECT_EQ(near.Crossing->Value, -11.11);
  EXPECT_EQ(near.Crossing->Segments, (std::vector<Segment>{{"x-region", "eu-1"}}));
}

TEST(Measure, JudgesAndSeriesCap) {
  MeasureInput in;
  in.Experiment = Draft();
  in.Experiment.stage = "canary";
  in.Rates = GoldenRates();
  in.Scores = {{"a", "", "canary", "r", "m", 1, "A", T0()}, {"b", "", "canary", "r", "m", 1, "A", T0()},
               {"a", "", "canary", "r", "m", 0, "B", T0()}, {"c", "", "canary", "r", "m", 1, "B", T0()}};
  // 1001 windows of one exchange each: the first window drops out.
  for (int i = 0; i <= 1000; ++i)
    in.Exchanges.push_back(Parsed(Capture({Sprintf("e%d", i), "fleet", "eu-1", "big-model", i * 900})));
  Measured m = Measure(in);
  EXPECT_EQ(m.Judge, "B");
  EXPECT_TRUE(m.JudgeChanged);
  EXPECT_EQ(m.Scored.size(), 2u);
  EXPECT_EQ(m.Scored["a"].score, 0);
  ASSERT_EQ(m.Windows.series.size(), 1000u);
  EXPECT_EQ(m.Windows.series.front().from, T0() + std::chrono::seconds(900));
  EXPECT_EQ(m.Windows.sample, "");
  EXPECT_EQ(m.Windows.graded, 0);

  in.Scores = {{"a", "", "canary", "r", "m", 1, "", T0()}, {"b", "", "canary", "r", "m", 1, "B", T0()}};
  EXPECT_FALSE(Measure(in).JudgeChanged);
}

TEST(Countable, ArmsServedByTheirModels) {
  Experiment x = Draft();
  std::vector<Exchange> in = {{.ID = "1", .Arm = "fleet", .Model = "big-model"},
                              {.ID = "2", .Arm = "fleet", .Model = "small-model"},
                              {.ID = "3", .Arm = "shadow", .Model = "small-model"},
                              {.ID = "4", .Arm = "canary", .Model = "big-model"},
                              {.ID = "5", .Arm = "replay", .Model = "other"}};
  auto ids = [](const std::vector<Exchange>& l) {
    std::string s;
    for (const auto& e : l) s += e.ID;
    return s;
  };
  EXPECT_EQ(ids(Countable(in, x)), "135");
  x.origin = Origin{"rollouts", "restore:support:7"};
  EXPECT_EQ(ids(Countable(in, x)), "12345");
}

TEST(Commas, EveryThreeDigits) {
  EXPECT_EQ(commas(0), "0");
  EXPECT_EQ(commas(999), "999");
  EXPECT_EQ(commas(12480), "12,480");
  EXPECT_EQ(commas(1234567), "1,234,567");
}

}  // namespace measure_test
}  // namespace vexa::companion::experiments
