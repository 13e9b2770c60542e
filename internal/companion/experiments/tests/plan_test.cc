// The traffic plan: which experiment governs a use case, and with what shares.
#include "internal/companion/experiments/plan.h"

#include <gtest/gtest.h>

#include "internal/companion/experiments/tests/fixture.h"

namespace vexa::companion::experiments {
namespace plan_test {

using namespace testing;

// A live experiment in `stage` created `hours` after T0.
Experiment Live(std::string id, std::string stage, int hours, int64_t step = 0) {
  Experiment x = Draft(std::move(id));
  x.state = "running";
  x.stage = std::move(stage);
  x.created = T0() + std::chrono::hours(hours);
  x.run.step = step;
  return x;
}

// A whole-use-case promotion in watch with the given excluded segments.
Experiment Watched(std::string id, int hours, std::vector<Segment> excluded) {
  Experiment x = Live(std::move(id), "watch", hours);
  x.stages.push_back({"watch", x.created, std::nullopt, 0, 0, "", false});
  x.scope.excluded = std::move(excluded);
  return x;
}

const Segment kEU{"x-region", "eu"};

TEST(PlanOf, NoExperimentsGivesAnEmptyMap) {
  EXPECT_EQ(*PlanJSON(PlanOf({})), R"({"useCases":{}})");
}

TEST(PlanOf, CanaryAtItsSecondShareAndALaterExperimentGoverns) {
  Experiment canary = Live("exp-2026-03-02-support-1", "canary", 0, 1);
  auto plan = PlanOf({canary});
  ASSERT_EQ(plan.useCases.count("support"), 1u);
  const PlanEntry& e = plan.useCases.at("support");
  EXPECT_EQ(e.canary, 5);
  EXPECT_EQ(e.shadow, 0);
  EXPECT_EQ(e.experiment, canary.id);
  EXPECT_EQ(*PlanJSON(plan),
            R"({"useCases":{"support":{"experiment":"exp-2026-03-02-support-1","candidate":"small-model",)"
            R"("baseline":"big-model","canary":5,"shadow":0,"segment":null,"excluded":[],"frozen":false,)"
            R"("promoted":false}}})");
  // A later shadow on the same use case governs it, whatever the list order.
  Experiment later = Live("exp-2026-03-02-support-2", "shadow", 5);
  plan = PlanOf({later, canary});
  EXPECT_EQ(plan.useCases.at("support").experiment, later.id);
  EXPECT_EQ(plan.useCases.at("support").shadow, 10);
  EXPECT_EQ(plan.useCases.at("support").canary, 0);
}

TEST(PlanOf, HeldAndPausedCanaries) {
  struct Case {
    const char* state;
    const char* choice;
    double canary;
  } cases[] = {{"held", "hold-all", 0}, {"held", "hold-keep", 5}, {"paused", nullptr, 5}};
  for (const auto& c : cases) {
    Experiment x = Live("exp-2026-03-02-support-1", "canary", 0, 1);
    x.state = c.state;
    x.run.frozen = true;
    if (c.choice) x.holds.push_back({T0(), "cost", std::nullopt, 12, c.choice, std::nullopt});
    Plan plan = PlanOf({x});
    const PlanEntry& e = plan.useCases.at("support");
    EXPECT_EQ(e.canary, c.canary) << c.state << " " << (c.choice ? c.choice : "");
    EXPECT_EQ(e.shadow, 0);
    EXPECT_TRUE(e.frozen);
  }
}

TEST(PlanOf, PromotionKeepingASegmentOnTheBaseline) {
  Experiment kept = Watched("exp-2026-03-02-support-1", 0, {kEU});
  auto plan = PlanOf({kept});
  const PlanEntry& e = plan.useCases.at("support");
  EXPECT_TRUE(e.promoted);
  EXPECT_EQ(e.excluded, std::vector<Segment>{kEU});
  EXPECT_EQ(e.canary + e.shadow, 0);
  EXPECT_FALSE(e.segment.has_value());
  // A closed one counts the same; a later promotion that keeps nothing removes the entry.
  kept.state = "closed";
  Experiment all = Watched("exp-2026-03-02-support-2", 10, {});
  EXPECT_TRUE(PlanOf({kept}).useCases.count("support"));
  EXPECT_FALSE(PlanOf({all, kept}).useCases.count("support"));
  // But not the entry of a live experiment.
  Experiment live = Live("exp-2026-03-02-support-3", "shadow", 5);
  EXPECT_EQ(PlanOf({kept, live, all}).useCases.at("support").experiment, live.id);
}

TEST(PlanOf, ExperimentsThatAddNothing) {
  Experiment superseded = Watched("exp-2026-03-02-support-1", 0, {kEU});
  superseded.state = "superseded";
  Experiment rolled = Watched("exp-2026-03-02-support-2", 0, {kEU});
  rolled.state = "rolled-back";
  Experiment segmented = Watched("exp-2026-03-02-support-3", 0, {kEU});
  segmented.scope.segment = Segment{"x-region", "us"};
  Experiment draft = Draft();
  Experiment evaluating = Live("exp-2026-03-02-support-4", "evaluate", 0);
  Experiment direct_skipped = Live("exp-2026-03-02-support-5", "watch", 0);
  direct_skipped.stages.push_back({"watch", T0(), T0(), 0, 0, "Skipped", true});
  direct_skipped.scope.excluded = {kEU};
  for (const auto& x : {superseded, rolled, segmented, draft, evaluating, direct_skipped}) {
    EXPECT_TRUE(PlanOf({x}).useCases.empty()) << x.id;
    EXPECT_TRUE(keptOnBaseline(x).empty()) << x.id;
  }
}

}  // namespace plan_test
}  // namespace vexa::companion::experiments
