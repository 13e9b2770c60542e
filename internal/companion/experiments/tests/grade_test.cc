// Picking exchanges to grade and grading them with a fake grader.
#include "internal/companion/experiments/grade.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/companion/experiments/tests/fixture.h"

namespace vexa::companion::experiments {
namespace grade_test {

using namespace testing;

Exchange Ex(std::string id, std::string arm, int seconds, std::string conversation = "") {
  Exchange e;
  e.ID = std::move(id);
  e.Arm = std::move(arm);
  e.At = T0() + std::chrono::seconds(seconds);
  e.Conversation = std::move(conversation);
  e.Status = 200;
  e.Input = "question";
  e.Output = "answer";
  e.Model = "m";
  e.Region = "eu-1";
  return e;
}

std::string IDs(const std::vector<Exchange>& l) {
  std::string s;
  for (const auto& e : l) s += (s.empty() ? "" : " ") + e.ID;
  return s;
}

// Fixed scores; fails on the call numbered `fail_at` (from 1).
class FakeGrader : public Grader {
 public:
  int calls = 0, fail_at = 0;
  std::vector<GradeRequest> asked;
  Result<GradeResult> Grade(const Context&, const GradeRequest& req) override {
    ++calls;
    asked.push_back(req);
    if (calls == fail_at) return Error("judge unavailable");
    return GradeResult{0.5, "judge-v2"};
  }
};

TEST(ToGrade, UngradableExchangesAreNeverPicked) {
  Experiment x = Draft();
  x.stage = "canary";
  Exchange noStatus = Ex("s0", "canary", 1), denied = Ex("d", "canary", 2),
           failed = Ex("f", "canary", 3), silent = Ex("o", "canary", 4), ok = Ex("ok", "canary", 5);
  noStatus.Status = 0;
  denied.Denied = true;
  failed.Status = 500;
  silent.Output = "";
  EXPECT_EQ(IDs(toGrade({noStatus, denied, failed, silent, ok}, {}, 10, x)), "ok");
  EXPECT_EQ(IDs(toGrade({ok}, {"ok"}, 10, x)), "");
}

TEST(ToGrade, CanaryStageFleetThenCanaryOldestFirst) {
  Experiment x = Draft();
  x.stage = "canary";
  std::vector<Exchange> in;
  for (int i = 0; i < 5; ++i) in.push_back(Ex(Sprintf("c%d", i), "canary", 100 - i));
  for (int i = 0; i < 30; ++i) in.push_back(Ex(Sprintf("f%02d", i), "fleet", i));
  EXPECT_EQ(IDs(toGrade(in, {}, 10, x)), "f00 f01 f02 f03 f04 f05 f06 f07 f08 f09 c4 c3 c2 c1 c0");
}

TEST(ToGrade, ShadowStagePairsWithTheConversationsFirstFleetExchange) {
  Experiment x = Draft();
  x.stage = "shadow";
  std::vector<Exchange> in = {
      Ex("f-late", "fleet", 9, "k1"), Ex("f-first", "fleet", 1, "k1"),
      Ex("f-other", "fleet", 2, "k2"), Ex("s1", "shadow", 3, "k1"), Ex("s2", "shadow", 4, "k1"),
      Ex("s3", "shadow", 5, ""),       Ex("s4", "shadow", 6, "k2")};
  // The first fleet exchange of k1 is paired once; a shadow without a conversation goes alone.
  EXPECT_EQ(IDs(toGrade(in, {}, 100, x)), "s1 f-first s2 s3 s4 f-other");
  EXPECT_EQ(IDs(toGrade(in, {"f-first"}, 2, x)), "s1 s2");

  std::vector<Exchange> many;
  for (int i = 0; i < 150; ++i) {
    many.push_back(Ex(Sprintf("s%d", i), "shadow", 1000 + i, Sprintf("k%d", i)));
    many.push_back(Ex(Sprintf("f%d", i), "fleet", i, Sprintf("k%d", i)));
  }
  EXPECT_EQ(toGrade(many, {}, 100, x).size(), 200u);
}

TEST(GradeNew, FirstErrorEndsTheBatchWithTheScoresSoFar) {
  Experiment x = Draft();
  x.stage = "canary";
  std::vector<Exchange> in;
  for (int i = 0; i < 5; ++i) in.push_back(Ex(Sprintf("c%d", i), "canary", i, "conv"));
  FakeGrader g;
  g.fail_at = 3;
  Time now = T0() + std::chrono::hours(1);
  // An exchange graded under an older judge is not graded again.
  std::vector<Score> stored = {{"c0", "", "canary", "eu-1", "m", 1, "judge-v1", T0()}};
  Graded got = gradeNew(Context::Background(), g, in, 10, x, stored, now);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->message(), "judge unavailable");
  ASSERT_EQ(got.scores.size(), 2u);
  EXPECT_EQ(got.scores[0].exchange, "c1");
  EXPECT_EQ(got.scores[1].exchange, "c2");
  EXPECT_EQ(got.scores[0].conversation, "conv");
  EXPECT_EQ(got.scores[0].judge, "judge-v2");
  EXPECT_EQ(got.scores[0].at, now);
  EXPECT_EQ(g.asked[0].input, "question");
  EXPECT_EQ(g.asked[0].expected, "");

  FakeGrader idle;
  Graded none = gradeNew(Context::Background(), idle, {}, 10, x, {}, now);
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.scores.empty());
  EXPECT_EQ(idle.calls, 0);
}

}  // namespace grade_test
}  // namespace vexa::companion::experiments
