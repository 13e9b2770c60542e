// The replayer with a fake gateway function and a fake grader, writing its progress through
// the real store into a throwaway experiments folder.
#include "internal/companion/experiments/replay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/companion/experiments/store.h"
#include "internal/companion/experiments/tests/fixture.h"

namespace vexa::companion::experiments {
namespace replay_test {

using namespace testing;

// The candidate scores lower than the baseline on every request.
class FixedGrader : public Grader {
 public:
  Result<GradeResult> Grade(const Context&, const GradeRequest& req) override {
    return GradeResult{req.model == "big-model" ? 1.0 : 0.5, "judge-v1"};
  }
};

struct FakeGateway {
  std::mutex mu;
  std::vector<std::vector<std::pair<std::string, std::string>>> headers;
  std::vector<std::string> bodies;
  std::atomic<int> calls{0};
  std::function<GatewayResponse(const std::string& model)> answer = [](const std::string& model) {
    return GatewayResponse{200, "200 OK",
                           Sprintf(R"({"model":"%s","choices":[{"message":{"content":"hi"}}],)"
                                   R"("usage":{"prompt_tokens":1000,"completion_tokens":500,)"
                                   R"("prompt_tokens_details":{"cached_tokens":200}}})",
                                   model)};
  };

  GatewayFunc Func() {
    return [this](const Context&, const std::vector<std::pair<std::string, std::string>>& h,
                  const std::string& body, size_t) -> Result<GatewayResponse> {
      ++calls;
      std::string model;
      for (const auto& [k, v] : h)
        if (k == "x-optimize-model") model = v;
      {
        std::lock_guard lk(mu);
        headers.push_back(h);
        bodies.push_back(body);
      }
      return answer(model);
    };
  }
};

std::vector<Recorded> Requests(int n, bool system = true) {
  std::vector<Recorded> out;
  for (int i = 0; i < n; ++i)
    out.push_back({Sprintf("ex-%d", i), T0(), system ? "be brief" : "", "question", "eu-1", "support"});
  return out;
}

Rates PricedRates() {
  Rates r;
  r.Add("big-model", Prices{.Input = 10, .Output = 20});  // 0.02 a request (cached tokens at the input price)
  r.Add("small-model", Prices{.Input = 1, .Output = 2});   // 0.002 a request
  return r;
}

struct Rig {
  TempDir dir;
  store st{dir.path()};
  FakeGateway gw;
  std::vector<std::string> logs;
  std::mutex logMu;
  int64_t asked = 0;

  ReplayOptions Options(int n_available) {
    ReplayOptions o;
    o.Requests = [this, n_available](const Context&, const std::string&,
                                     int64_t n) -> Result<std::vector<Recorded>> {
      asked = n;
      return Requests(static_cast<int>(std::min<int64_t>(n, n_available)));
    };
    o.Gateway = gw.Func();
    o.Grader = std::make_shared<FixedGrader>();
    o.Rates = [](const Context&) -> Result<Rates> { return PricedRates(); };
    return o;
  }
  std::function<void(const std::string&)> Log() {
    return [this](const std::string& l) {
      std::lock_guard lk(logMu);
      logs.push_back(l);
    };
  }
  nlohmann::ordered_json Evaluate(const std::string& id) {
    auto bytes = st.StageData(id, "evaluate");
    EXPECT_TRUE(bytes.ok() && *bytes);
    return nlohmann::ordered_json::parse(**bytes);
  }
};

TEST(Replayer, BudgetStopMakesOfEqualDone) {
  Rig s;
  Experiment x = Draft();
  x.budget = 0.5;  // 23 pairs at 0.022 each
  Replayer r(s.st, s.Log(), Context::Background(), s.Options(1000));
  ASSERT_TRUE(r.Run(Context::Background(), x).ok());
  EXPECT_EQ(s.asked, 200);
  auto doc = s.Evaluate(x.id);
  int64_t done = doc["progress"]["done"], of = doc["progress"]["of"];
  EXPECT_EQ(of, done);
  EXPECT_GE(done, 23);
  EXPECT_LT(done, 200);
  EXPECT_EQ(doc["diff"]["worse"], done);
  EXPECT_EQ(doc["worst"].size(), 5u);
  EXPECT_EQ(doc["worst"][0]["reason"], "The baseline's answer passed and the candidate's did not");
  EXPECT_EQ(doc["frontier"][0]["costPerCall"], 0.02);
  EXPECT_EQ(doc["frontier"][1]["quality"], -50);
  EXPECT_EQ(doc["box"]["maxCostPerCall"], 0.016);  // the -20 % cost limit
  EXPECT_EQ(doc["box"]["minQuality"], -3);
  EXPECT_EQ(s.gw.calls, 2 * done);
}

TEST(Replayer, RequestShapeAndProgress) {
  Rig s;
  Experiment x = Draft();
  x.budget = 1000;
  ReplayOptions o = s.Options(150);
  o.Workers = 1;
  Replayer r(s.st, s.Log(), Context::Background(), o);
  ASSERT_TRUE(r.Run(Context::Background(), x).ok());
  auto doc = s.Evaluate(x.id);
  EXPECT_EQ(doc["progress"]["done"], 150);
  EXPECT_EQ(doc["progress"]["of"], 150);
  ASSERT_FALSE(s.gw.bodies.empty());
  EXPECT_EQ(s.gw.bodies[0],
            R"({"messages":[{"content":"be brief","role":"system"},{"content":"question","role":"user"}],"model":"auto"})");
  EXPECT_EQ(s.gw.headers[0],
            (std::vector<std::pair<std::string, std::string>>{
                {"Content-Type", "application/json"},
                {"x-optimize-arm", "replay"},
                {"x-optimize-model", "big-model"},
                {"x-optimize-experiment", "exp-2026-03-02-support-1"},
                {"x-optimize-use-case", "support"},
                {"x-region", "eu-1"}}));
  EXPECT_TRUE(s.logs.empty());
}

TEST(Replayer, RefusedAnswersCountAsFailed) {
  struct Case {
    GatewayResponse answer;
  } cases[] = {
      {{429, "429 Too Many Requests", "slow down"}},
      {{200, "200 OK", R"({"model":"","choices":[]})"}},
      {{200, "200 OK", R"({"model":"other-model","choices":[{"message":{"content":"x"}}]})"}},
  };
  for (const auto& c : cases) {
    Rig s;
    s.gw.answer = [&](const std::string&) { return c.answer; };
    Experiment x = Draft();
    Replayer r(s.st, s.Log(), Context::Background(), s.Options(3));
    ASSERT_TRUE(r.Run(Context::Background(), x).ok());
    auto doc = s.Evaluate(x.id);
    EXPECT_EQ(doc["progress"]["done"], 3);
    EXPECT_TRUE(doc["frontier"].empty());
    ASSERT_EQ(s.logs.size(), 1u);
    EXPECT_EQ(s.logs[0],
              "experiments replay: exp-2026-03-02-support-1: 3 of 3 requests could not be replayed");
  }
}

TEST(Replayer, DefaultsAndOneReplayPerExperiment) {
  Rig s;
  std::atomic<int> sources{0};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  ReplayOptions o = s.Options(1);
  o.Requests = [&](const Context&, const std::string&, int64_t) -> Result<std::vector<Recorded>> {
    ++sources;
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return released; });
    return Requests(1);
  };
  Experiment x = Draft();
  {
    Replayer r(s.st, s.Log(), Context::Background(), o);
    EXPECT_EQ(r.options().N, 200);
    EXPECT_EQ(r.options().Workers, 4);
    r.Start(Context::Background(), x);
    r.Start(Context::Background(), x);
    {
      std::lock_guard lk(mu);
      released = true;
    }
    cv.notify_all();
  }  // waits for the replay
  EXPECT_EQ(sources, 1);
  EXPECT_EQ(s.Evaluate(x.id)["progress"]["done"], 1);
}

TEST(Evaluation, WorstRowsBoxAndEmpty) {
  Experiment x = Draft();
  x.limits = {{"cost", "max", 10, "%"}};
  std::vector<ReplayPair> pairs;
  for (int i = 0; i < 6; ++i)
    pairs.push_back({{Sprintf("r%d", i)}, 1, 0, 0.01, 0.005, true});
  pairs.push_back({{"win"}, 0, 1, 0.01, 0.005, true});
  EvaluateData d = evaluation(pairs, 7, 10, x);
  EXPECT_EQ(d.worse, 6);
  EXPECT_EQ(d.better, 1);
  EXPECT_EQ(d.worst.size(), 5u);
  EXPECT_DOUBLE_EQ(d.maxCostPerCall, 0.011);
  EXPECT_EQ(d.minQuality, -3);

  auto empty = EvaluateJSON(evaluation({}, 0, 150, x));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, R"({
  "kind": "evaluate",
  "progress": {
    "done": 0,
    "of": 150
  },
  "frontier": [],
  "box": {
    "maxCostPerCall": 0,
    "minQuality": 0
  },
  "diff": {
    "better": 0,
    "same": 0,
    "worse": 0
  },
  "worst": []
})");
}

}  // namespace replay_test
}  // namespace vexa::companion::experiments
