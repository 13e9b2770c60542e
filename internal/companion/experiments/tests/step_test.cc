// The state machine: guards in order, stage records, holds, effects and their stamps.
#include "internal/companion/experiments/step.h"

#include <gtest/gtest.h>

#include <limits>

#include "internal/companion/experiments/tests/fixture.h"

namespace vexa::companion::experiments {
namespace step_test {

using namespace testing;

StepFacts AllGood() {
  StepFacts f;
  f.NeedsMet = true;
  f.Captured = true;
  f.Projected = 5;
  f.Graded = 10000;
  f.StepGraded = 10000;
  f.LimitsHold = true;
  return f;
}

Action Act(std::string name, bool confirm = true) {
  Action a;
  a.Name = std::move(name);
  a.Confirm = confirm;
  return a;
}

// Steps `x` through the named owner actions, each an hour apart, failing the test on a refusal.
Experiment Through(Experiment x, std::initializer_list<const char*> actions) {
  Time t = x.updated;
  for (const char* name : actions) {
    t += 1h;
    auto r = Step(AllGood(), t, x, Act(name));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return x;
    x = r->experiment;
  }
  return x;
}

std::vector<std::string> Kinds(const std::vector<Effect>& effects) {
  std::vector<std::string> out;
  for (const auto& e : effects) out.push_back(e.kind);
  return out;
}

std::string Refused(const StepFacts& f, const Experiment& x, const Action& a) {
  auto r = Step(f, T0() + 100h, x, a);
  if (r.ok()) return "accepted";
  const GuardError* g = AsGuard(r.error());
  return g ? g->Msg : "not a refusal: " + r.error().message();
}

Experiment InCanary() { return Through(Draft(), {"shadow", "canary"}); }

TEST(Step, RefusalsTable) {
  Experiment draft = Draft();
  Experiment shadow = Through(Draft(), {"shadow"});
  Experiment canary = InCanary();
  Experiment held = canary;
  held.state = "held";
  Experiment closed = Through(Draft(), {"promote-direct", "close"});
  Experiment rolled = Through(Draft(), {"shadow", "rollback"});
  Experiment superseded = Through(Draft(), {"promote-direct"});
  superseded.state = "superseded";
  Experiment no_breach = Draft();
  no_breach.breach.reset();
  Experiment auto_adv = InCanary();
  auto_adv.advance = "auto";
  StepFacts good = AllGood();
  StepFacts no_needs = good;
  no_needs.NeedsMet = false;
  StepFacts pricey = good;
  pricey.Projected = 20.01;
  StepFacts at_budget = good;
  at_budget.Projected = 20;
  StepFacts few = good;
  few.Graded = 99;
  few.StepGraded = 99;
  StepFacts crossed = good;
  crossed.LimitsHold = false;
  Action automatic = Act("advance", false);
  automatic.Automatic = true;
  Action zero_segment = Act("exclude", false);
  zero_segment.Segment = Segment{};
  Action no_reason = Act("continue");
  Action superseded_by_none = Act("superseded");

  struct Case {
    const char* name;
    StepFacts facts;
    Experiment x;
    Action action;
    std::string want;
  } cases[] = {
      {"closed refuses all", good, closed, Act("advance"),
       "the experiment is closed and can no longer change"},
      {"closed refuses unknown too", good, closed, Act("fly"),
       "the experiment is closed and can no longer change"},
      {"rolled back", good, rolled, Act("pause"),
       "the experiment is rolled-back and can no longer change"},
      {"superseded", good, superseded, Act("close"),
       "the experiment is superseded and can no longer change"},
      {"unknown action", good, canary, Act("fly \"now\""), "\"fly \\\"now\\\"\" is not an action"},
      {"shadow at budget", at_budget, draft, Act("shadow"), "accepted"},
      {"shadow a cent over", pricey, draft, Act("shadow"),
       "the shadow would cost $20.01, over the $20.00 budget"},
      {"breach before needs", no_needs, no_breach, Act("shadow"),
       "choose what happens when a limit is crossed first"},
      {"needs", no_needs, draft, Act("shadow"), "the technique's needs are not all met"},
      {"shadow from shadow", good, shadow, Act("shadow"),
       "only a draft or an evaluation can go on, and this is running in shadow"},
      {"evaluate without captures", StepFacts{}, draft, Act("evaluate"),
       "no captured traffic to replay"},
      {"evaluate not a draft", good, shadow, Act("evaluate"), "evaluation starts from a draft"},
      {"promote-direct unconfirmed", good, draft, Act("promote-direct", false),
       "promoting directly needs confirmation"},
      {"canary from draft", good, draft, Act("canary"), "the experiment is draft"},
      {"canary from canary", good, canary, Act("canary"), "canary follows shadow, and this is canary"},
      {"canary unconfirmed", good, shadow, Act("canary", false),
       "starting the canary needs confirmation"},
      {"canary few graded", few, shadow, Act("canary"), "99 of 100 calls graded"},
      {"canary limit crossed", crossed, shadow, Act("canary"), "a limit is crossed"},
      {"owner advances an auto canary", good, auto_adv, Act("advance"),
       "this experiment advances by itself"},
      {"monitor advances a manual canary", good, canary, automatic,
       "this experiment advances when its owner says"},
      {"monitor advance needs no confirmation", good, auto_adv, automatic, "accepted"},
      {"owner advance unconfirmed", good, canary, Act("advance", false),
       "advancing needs confirmation"},
      {"advance few graded", few, canary, Act("advance"), "99 of 100 calls graded at this step"},
      {"advance in shadow", good, shadow, Act("advance"),
       "only a canary advances, and this is shadow"},
      {"pause a draft", good, draft, Act("pause"), "the experiment is draft"},
      {"resume unconfirmed", good,
       [] { auto x = InCanary(); x.state = "paused"; return x; }(), Act("resume", false),
       "resuming needs confirmation"},
      {"exclude zero segment before confirmation", good, held, zero_segment,
       "name the segment to exclude"},
      {"continue without reason", good, held, no_reason,
       "continuing past a crossed limit needs a reason"},
      {"promote in canary", good, canary, Act("promote"),
       "promotion is decided after the canary, and this is canary"},
      {"extend in canary", good, canary, Act("extend"),
       "a canary is extended from its decision, and this is canary"},
      {"close in canary", good, canary, Act("close"), "only a watch closes, and this is canary"},
      {"superseded without by", good, Through(Draft(), {"promote-direct"}), superseded_by_none,
       "name the experiment that superseded it"},
      {"limit-crossed in decide", good, Through(InCanary(), {"advance", "advance", "advance", "advance"}),
       Act("limit-crossed"), "not available in decide"},
      {"limit-crossed without crossing", good, canary, Act("limit-crossed"),
       "say which limit was crossed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refused(c.facts, c.x, c.action), c.want) << c.name;
  }
}

TEST(Step, RefusedStepLeavesRecordAndGivesNoEffects) {
  Experiment x = InCanary();
  Experiment before = x;
  auto r = Step(AllGood(), T0() + 50h, x, Act("nonsense"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(AsGuard(r.error()), nullptr);
  EXPECT_EQ(x.run.seq, before.run.seq);
  EXPECT_EQ(x.updated, before.updated);
  EXPECT_EQ(*SavedJSON(x, 0), *SavedJSON(before, 0));
}

TEST(Step, AcceptedStepStampsEveryEffectAndLeavesInputAlone) {
  Experiment x = Draft();
  Time at = T0() + 3h;
  auto r = Step(AllGood(), at, x, Act("shadow"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(x.stages.empty());
  EXPECT_EQ(x.run.seq, 1);
  const Experiment& y = r->experiment;
  EXPECT_EQ(y.run.seq, 2);
  EXPECT_EQ(y.updated, at);
  EXPECT_EQ(Kinds(r->effects),
            (std::vector<std::string>{"policy-shadow", "change-proposed", "change-stage"}));
  for (const auto& e : r->effects) {
    EXPECT_EQ(e.seq, 2);
    EXPECT_EQ(e.experiment, x.id);
    EXPECT_EQ(e.at, at);
  }
  EXPECT_EQ(r->effects[0].share, 10);
  EXPECT_EQ(r->effects[2].reason, "shadow");
  // From a draft the evaluation is skipped: same instants, "Skipped".
  ASSERT_EQ(y.stages.size(), 2u);
  EXPECT_EQ(y.stages[0].stage, "evaluate");
  EXPECT_TRUE(y.stages[0].skipped);
  EXPECT_EQ(y.stages[0].ended, "Skipped");
  EXPECT_EQ(y.stages[0].from, at);
  EXPECT_EQ(y.stages[0].to, at);
  EXPECT_EQ(y.stages[1].stage, "shadow");
  EXPECT_FALSE(y.stages[1].to.has_value());
}

TEST(Step, ShadowFromEvaluationClosesItAsReplayed) {
  Experiment x = Through(Draft(), {"evaluate", "shadow"});
  ASSERT_EQ(x.stages.size(), 2u);
  EXPECT_EQ(x.stages[0].ended, "Replayed");
  EXPECT_FALSE(x.stages[0].skipped);
  EXPECT_TRUE(x.stages[0].to.has_value());
}

TEST(Step, RampAdvancesThenReachesTheDecision) {
  Experiment x = InCanary();
  ASSERT_EQ(x.run.steps.size(), 1u);
  EXPECT_EQ(x.run.steps[0].share, 1);
  ASSERT_EQ(x.stages.size(), 3u);
  EXPECT_EQ(x.stages[1].ended, "Graded 10000 calls");
  std::vector<double> served;
  for (int i = 0; i < 3; ++i) {
    auto r = Step(AllGood(), x.updated + 1h, x, Act("advance"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->effects.size(), 1u);
    served.push_back(r->effects[0].share);
    x = r->experiment;
  }
  EXPECT_EQ(served, (std::vector<double>{5, 25, 50}));
  EXPECT_EQ(x.run.steps.size(), 4u);
  auto r = Step(AllGood(), x.updated + 1h, x, Act("advance"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->effects.empty());
  EXPECT_EQ(r->experiment.stage, "decide");
  const StageRecord& canary = r->experiment.stages[r->experiment.stages.size() - 2];
  EXPECT_EQ(canary.stage, "canary");
  EXPECT_EQ(canary.ended, "Reached 50%");
}

TEST(Step, ReachedShowsTheShortestShare) {
  Experiment x = Draft();
  x.ramp = {12.5};
  x = Through(x, {"shadow", "canary", "advance"});
  EXPECT_EQ(x.stage, "decide");
  EXPECT_EQ(x.stages[x.stages.size() - 2].ended, "Reached 12.5%");
}

TEST(Step, ExtendRaisesTheSampleAndReturnsToTheDecision) {
  Experiment x = Through(InCanary(), {"advance", "advance", "advance", "advance"});
  x.minSample = 2000;
  x = Through(x, {"extend"});
  EXPECT_EQ(x.minSample, 3000);
  EXPECT_EQ(x.stage, "canary");
  EXPECT_EQ(x.run.step, 3);
  x = Through(x, {"advance"});
  EXPECT_EQ(x.stage, "decide");
  int canaries = 0, decides = 0;
  for (const auto& s : x.stages) {
    canaries += s.stage == "canary";
    decides += s.stage == "decide";
  }
  EXPECT_EQ(canaries, 2);
  EXPECT_EQ(decides, 2);
}

TEST(Step, ExtendSaturates) {
  struct Case {
    int64_t from, want;
  } cases[] = {{2000, 3000}, {3, 4}, {1, 1},
               {std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max()}};
  for (const auto& c : cases) {
    Experiment x = Through(InCanary(), {"advance", "advance", "advance", "advance"});
    x.minSample = c.from;
    auto r = Step(AllGood(), x.updated + 1h, x, Act("extend"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->experiment.minSample, c.want) << c.from;
  }
}

Action Crossed(std::string limit, double value, std::vector<Segment> segments) {
  Action a = Act("limit-crossed", false);
  a.Automatic = true;
  a.Crossing = Crossing{std::move(limit), value, std::move(segments)};
  return a;
}

TEST(Step, HoldSegmentsTakesOutOnlyNewSegments) {
  Experiment x = InCanary();
  x.breach = "hold-segments";
  Segment eu{"x-region", "eu"}, us{"x-region", "us"};
  x.scope.excluded = {eu};
  auto r = Step(AllGood(), T0() + 50h, x, Crossed("p95", 180, {eu, us}));
  ASSERT_TRUE(r.ok());
  const Experiment& y = r->experiment;
  EXPECT_EQ(y.state, "held");
  EXPECT_TRUE(y.run.frozen);
  ASSERT_EQ(y.holds.size(), 2u);
  EXPECT_EQ(y.holds[0].segment, eu);
  EXPECT_FALSE(y.holds[0].resolution.has_value());
  EXPECT_EQ(Kinds(r->effects),
            (std::vector<std::string>{"plan-exclude", "plan-freeze", "change-reason"}));
  EXPECT_EQ(r->effects[0].segment, us);
  EXPECT_EQ(r->effects[2].reason, "p95 crossed its limit at 180");
  EXPECT_EQ(y.scope.excluded, (std::vector<Segment>{eu, us}));
}

TEST(Step, HoldSegmentsWithoutSegmentsHoldsTheScope) {
  Experiment x = InCanary();
  x.breach = "hold-segments";
  auto r = Step(AllGood(), T0() + 50h, x, Crossed("cost", 12.5, {}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->experiment.holds.size(), 1u);
  EXPECT_FALSE(r->experiment.holds[0].segment.has_value());
  EXPECT_EQ(Kinds(r->effects), (std::vector<std::string>{"plan-freeze", "change-reason"}));
  EXPECT_EQ(r->effects[1].reason, "cost crossed its limit at 12.5");
}

TEST(Step, ReasonUsesExponentFormForLargeAndTinyValues) {
  Experiment x = InCanary();
  x.breach = "hold-keep";
  for (auto [value, want] : {std::pair<double, const char*>{1e6, "cost crossed its limit at 1e+06"},
                             {1e-5, "cost crossed its limit at 1e-05"},
                             {100000, "cost crossed its limit at 100000"}}) {
    auto r = Step(AllGood(), T0() + 50h, x, Crossed("cost", value, {}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->effects.back().reason, want);
  }
}

TEST(Step, RollbackBreachAbandonsTheCanary) {
  Experiment x = InCanary();
  x.breach = "rollback";
  x.policyVersions.before = 4;
  auto r = Step(AllGood(), T0() + 50h, x, Crossed("errors", 2, {}));
  ASSERT_TRUE(r.ok());
  const Experiment& y = r->experiment;
  EXPECT_EQ(y.state, "rolled-back");
  EXPECT_EQ(y.holds.at(0).resolution, "rolled-back");
  EXPECT_EQ(y.stages.back().ended, "Rolled back");
  EXPECT_EQ(Kinds(r->effects), (std::vector<std::string>{"policy-rollback", "change-rolled-back"}));
  EXPECT_EQ(r->effects[0].version, 4);
  EXPECT_EQ(r->effects[1].reason, "errors crossed its limit at 2");
}

TEST(Step, UnknownBreachChoiceRecordsNoHold) {
  Experiment x = InCanary();
  x.breach = "shrug";
  EXPECT_EQ(Refused(AllGood(), x, Crossed("cost", 1, {})), "\"shrug\" is not a breach choice");
}

TEST(Step, ContinueRestoresTheShareOnlyAfterHoldAll) {
  for (const char* choice : {"hold-all", "hold-keep"}) {
    Experiment x = Through(InCanary(), {"advance", "advance"});
    x.breach = choice;
    auto held = Step(AllGood(), x.updated + 1h, x, Crossed("quality", -5, {}));
    ASSERT_TRUE(held.ok());
    Action go = Act("continue");
    go.Reason = "judge drift";
    auto r = Step(AllGood(), x.updated + 2h, held->experiment, go);
    ASSERT_TRUE(r.ok());
    if (std::string(choice) == "hold-all") {
      EXPECT_EQ(Kinds(held->effects),
                (std::vector<std::string>{"policy-hold-all", "plan-freeze", "change-reason"}));
      EXPECT_EQ(Kinds(r->effects),
                (std::vector<std::string>{"policy-canary", "plan-unfreeze", "change-reason"}));
      EXPECT_EQ(r->effects[0].share, 25);
    } else {
      EXPECT_EQ(Kinds(r->effects), (std::vector<std::string>{"plan-unfreeze", "change-reason"}));
    }
    EXPECT_EQ(r->experiment.holds.back().resolution, "continued");
    EXPECT_EQ(r->experiment.state, "running");
    EXPECT_FALSE(r->experiment.run.frozen);
  }
}

TEST(Step, ExcludeOfAnExcludedSegmentStillResolvesAndUnfreezes) {
  Experiment x = InCanary();
  x.breach = "hold-keep";
  Segment eu{"x-region", "eu"};
  x.scope.excluded = {eu};
  auto held = Step(AllGood(), T0() + 50h, x, Crossed("p95", 200, {}));
  ASSERT_TRUE(held.ok());
  Action ex = Act("exclude");
  ex.Segment = eu;
  auto r = Step(AllGood(), T0() + 51h, held->experiment, ex);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Kinds(r->effects), (std::vector<std::string>{"plan-unfreeze"}));
  EXPECT_EQ(r->experiment.holds.back().resolution, "excluded");
  EXPECT_EQ(r->experiment.scope.excluded.size(), 1u);
}

TEST(Step, WatchElapsedAtTheBoundary) {
  Experiment x = Through(Draft(), {"promote-direct"});
  ASSERT_TRUE(x.closesAt.has_value());
  Action a = Act("watch-elapsed", false);
  auto early = Step(AllGood(), *x.closesAt - 1ns, x, a);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(AsGuard(early.error())->Msg, "the watch period has not run out");
  auto r = Step(AllGood(), *x.closesAt, x, a);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->experiment.state, "closed");
  EXPECT_EQ(r->experiment.run.ended, "period");
  EXPECT_EQ(r->experiment.stages.back().ended, "Watch period ended");
  EXPECT_EQ(Kinds(r->effects), (std::vector<std::string>{"change-realized"}));
}

TEST(Step, PromoteDirectSkipsTheLiveStages) {
  Experiment x = Draft();
  Time at = T0() + 2h;
  auto r = Step(AllGood(), at, x, Act("promote-direct"));
  ASSERT_TRUE(r.ok());
  const Experiment& y = r->experiment;
  ASSERT_EQ(y.stages.size(), 5u);
  const char* skipped[] = {"evaluate", "shadow", "canary", "decide"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(y.stages[i].stage, skipped[i]);
    EXPECT_TRUE(y.stages[i].skipped);
  }
  EXPECT_EQ(y.stages[4].stage, "watch");
  EXPECT_FALSE(y.stages[4].to.has_value());
  EXPECT_TRUE(y.direct);
  EXPECT_EQ(y.policyVersions.before, 7);
  EXPECT_EQ(y.policyVersions.promoted, 8);
  EXPECT_EQ(y.closesAt, at + 7 * 24h);
  EXPECT_EQ(Kinds(r->effects),
            (std::vector<std::string>{"policy-fleet", "change-approved", "change-live"}));
  EXPECT_EQ(r->effects[0].share, 100);
  EXPECT_EQ(r->effects[0].version, 8);
}

TEST(Step, AnEarlierReportedPolicyVersionIsKept) {
  Experiment x = InCanary();
  x.policyVersions.before = 12;
  Experiment promoted = Through(x, {"advance", "advance", "advance", "advance", "promote"});
  EXPECT_EQ(promoted.policyVersions.before, 12);
  EXPECT_EQ(promoted.policyVersions.promoted, 13);
  Action back = Act("rollback");
  back.Reason = "too slow";
  auto r = Step(AllGood(), T0() + 90h, x, back);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->effects[0].version, 12);
  EXPECT_EQ(r->effects[1].reason, "too slow");
}

TEST(Step, SupersededClosesTheWatch) {
  Experiment x = Through(Draft(), {"promote-direct"});
  Action a = Act("superseded", false);
  a.By = "exp-2026-03-05-support-2";
  auto r = Step(AllGood(), T0() + 9h, x, a);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->experiment.state, "superseded");
  EXPECT_EQ(r->experiment.supersededBy, a.By);
  EXPECT_EQ(r->experiment.stages.back().ended, "Superseded by exp-2026-03-05-support-2");
  EXPECT_TRUE(r->experiment.run.ended.empty());
}

TEST(Step, EffectsLeaveOutWhatTheirKindDoesNotCarry) {
  Effect fleet{"policy-fleet", 3, "exp-2026-03-02-support-1", 100, 8, std::nullopt, "", T0()};
  EXPECT_EQ(EffectJSON(fleet),
            R"({"kind":"policy-fleet","seq":3,"experiment":"exp-2026-03-02-support-1","share":100,)"
            R"("version":8,"at":"2026-03-02T09:00:00Z"})");
  Effect exclude{"plan-exclude", 4, "exp-2026-03-02-support-1", 0, std::nullopt,
                 Segment{"x-region", "eu"}, "", T0() + 1500ms};
  EXPECT_EQ(EffectJSON(exclude),
            R"({"kind":"plan-exclude","seq":4,"experiment":"exp-2026-03-02-support-1",)"
            R"("segment":{"header":"x-region","value":"eu"},"at":"2026-03-02T09:00:01.5Z"})");
}

}  // namespace step_test
}  // namespace vexa::companion::experiments
