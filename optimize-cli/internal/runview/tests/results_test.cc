#include "optimize-cli/internal/runview/results.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

using fixtures::ValueOf;

trainer::Run WithMetrics(const trainer::RunMetrics& m) {
  trainer::Run run;
  run.Metrics = m;
  return run;
}

TEST(RunviewResults, Losses) {
  trainer::RunMetrics m;
  m.FinalLoss = 0.4123;
  EXPECT_EQ(ValueOf(trainingLossLines(WithMetrics(m)), "Training loss"), "0.4123");
  m.InitialLoss = 1.2;
  m.MeanLoss = 0.6;
  EXPECT_EQ(ValueOf(trainingLossLines(WithMetrics(m)), "Training loss"),
            "1.2000 \u2192 0.4123 (mean 0.6000)");
  EXPECT_TRUE(validationLines(WithMetrics(m)).empty());
  m.ValidationLoss = 0.5;
  EXPECT_EQ(validationLines(WithMetrics(m)), (Rows{{"Validation loss", "0.5000"}}));
  m.ValidationPerplexity = 1.6487;
  EXPECT_EQ(validationLines(WithMetrics(m)), (Rows{{"Validation loss", "0.5000 (perplexity 1.65)"}}));
  EXPECT_TRUE(trainingLossLines(trainer::Run{}).empty());
}

TEST(RunviewResults, PreferenceFigures) {
  EXPECT_EQ(preferenceFigures(std::nullopt, std::nullopt, 1.25, -0.5), "(chosen 1.25, rejected -0.5)");
  EXPECT_EQ(preferenceFigures(0.715, 0.123456, std::nullopt, 2000), "accuracy 0.71, margin 0.123 (rejected 2e+03)");
  EXPECT_EQ(preferenceFigures(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "");
  trainer::RunMetrics m;
  m.Preference = trainer::PreferenceMetrics{.FinalAccuracy = 0.5, .FusedLoss = false};
  EXPECT_EQ(preferenceLines(WithMetrics(m)),
            (Rows{{"Preference", "accuracy 0.50"}, {"Loss", "unfused"}}));
  m.Preference = trainer::PreferenceMetrics{.ValidationMargin = 0.25, .FusedLoss = true};
  EXPECT_EQ(preferenceLines(WithMetrics(m)),
            (Rows{{"Validation preference", "margin 0.25"}, {"Loss", "fused (Liger)"}}));
}

TEST(RunviewResults, RewardAndItsSignal) {
  trainer::RunMetrics m;
  m.FinalReward = 0.75;
  EXPECT_EQ(rewardLines(WithMetrics(m)), (Rows{{"Reward", "\u2014 \u2192 0.7500"}}));
  m.RewardZeroFraction = 0.3;
  EXPECT_EQ(rewardLines(WithMetrics(m)).size(), 1u);
  m.ZeroVarianceGroups = 0.95;
  EXPECT_EQ(ValueOf(rewardLines(WithMetrics(m)), "Signal"),
            "95% of groups had no spread \u2014 those contribute no gradient, so this run barely "
            "trained, 30% of rollouts scored nothing");
  m.ZeroVarianceGroups = 0.9;
  m.RewardZeroFraction.reset();
  EXPECT_EQ(ValueOf(rewardLines(WithMetrics(m)), "Signal"), "90% of groups had no spread");
  // The nearest whole percentage, a tie going to the even number.
  m.ZeroVarianceGroups = 0.125;
  EXPECT_EQ(ValueOf(rewardLines(WithMetrics(m)), "Signal"), "12% of groups had no spread");

  trainer::Run run;
  run.RunID = "1a2b3c4d-1111-4222-8333-444455556666";
  run.Phase = "TRAINING";
  EXPECT_EQ(rewardLines(run),
            (Rows{{"Final metrics",
                   "available when the run ends; view current metrics with `vexa-optimize training "
                   "runs metrics 1a2b3c4d`"}}));
  run.Phase = "COMPLETED";
  EXPECT_TRUE(rewardLines(run).empty());
  run.Phase = "";
  EXPECT_TRUE(rewardLines(run).empty());
}

TEST(RunviewResults, SmokeCheck) {
  const printer::Styles s = fixtures::Marked();
  trainer::Run run;
  EXPECT_TRUE(smokeLines(s, run).empty());
  run.SmokeVerdict = trainer::SmokeVerdict{.Passed = true, .Finding = "reproduces", .Detail = "close"};
  EXPECT_EQ(smokeLines(s, run), (Rows{{"Check", s.Subject("reproduces") + " \u2014 close"}}));
  run.SmokeVerdict = trainer::SmokeVerdict{.Passed = false, .Finding = "diverged"};
  run.Metrics = trainer::RunMetrics{};
  run.Metrics->ReproductionScore = 0.5;
  run.Metrics->GraderScore = 0.25;
  run.Metrics->ScoredExamples = 12;
  EXPECT_EQ(smokeLines(s, run), (Rows{{"Check", s.Failure("diverged")},
                                      {"Scores", "reproduction 0.50, grader 0.25 over 12 example(s)"}}));
}

TEST(RunviewResults, DataFitAndLengths) {
  trainer::RunMetrics m;
  m.DataFit = trainer::DataFit{.Examples = 100, .AtMaxSeqLength = 0, .Dropped = 0, .TooLong = 0,
                               .Trimmed = 0, .RowsMerged = 0};
  trainer::Run run = WithMetrics(m);
  run.Method = "DPO";
  EXPECT_EQ(dataFitLines(run), (Rows{{"Data fit", "0 of 100 pairs reached maxSeqLength"}}));
  m.DataFit->Examples.reset();
  EXPECT_TRUE(dataFitLines(WithMetrics(m)).empty());
  m.DataFit = trainer::DataFit{.Examples = 10, .AtMaxSeqLength = 2, .Dropped = 1, .TooLong = 3,
                               .Trimmed = 4, .TurnsRemoved = 5, .RowsMerged = 6,
                               .PaddingFraction = 0.185};
  EXPECT_EQ(ValueOf(dataFitLines(WithMetrics(m)), "Data fit"),
            "2 of 10 rows reached maxSeqLength; 1 dropped with nothing left to train on; 3 left "
            "out as longer than maxSeqLength; 4 trimmed to maxSeqLength by removing 5 oldest "
            "turn(s); 6 with assistant messages in a row merged into one turn; batches 18% padding");

  EXPECT_EQ(lengthCheckLine(std::nullopt), "");
  trainer::LengthCheck c{.Status = "skipped", .NotRun = "no analysis yet"};
  EXPECT_EQ(lengthCheckLine(c), "skipped: no analysis yet");
  c = trainer::LengthCheck{.Status = "checked",
                           .Analyses = {{.Dataset = "d", .Validation = false, .AnalysisID = "a1"},
                                        {.Dataset = "v", .Validation = true, .AnalysisID = "a2"}}};
  EXPECT_EQ(lengthCheckLine(c),
            "checked, dataset against analysis a1, validation dataset against analysis a2");
  c.Analyses.clear();
  EXPECT_EQ(lengthCheckLine(c), "checked");
}

}  // namespace
}  // namespace vexa::optimize::runview
