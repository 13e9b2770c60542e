#include "optimize-cli/internal/runview/progress.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/runview/tests/fixtures.h"

#include "optimize-cli/internal/cells/cells.h"

namespace vexa::optimize::runview {
namespace {

// A phase word in its 19-column field.
std::string Col(const std::string& word) { return word + std::string(19 - word.size(), ' '); }

trainer::Progress Counted(std::string unit, int64_t done, int64_t total) {
  trainer::Progress p;
  p.Unit = std::move(unit);
  p.Done = done;
  p.Total = total;
  return p;
}

trainer::WaitingOn Entry(std::string kind, std::string id, int64_t gpus, std::string state = "") {
  trainer::WaitingOn e;
  e.Kind = std::move(kind);
  e.ID = std::move(id);
  e.Gpus = gpus;
  e.State = std::move(state);
  return e;
}

TEST(RunviewProgress, PercentDoneNeverRoundsUp) {
  struct Case {
    double f;
    const char* want;
  } cases[] = {{0, "0.0%"},      {0.0999, "9.9%"}, {0.1, "10%"},  {0.034, "3.4%"},
               {0.45, "45%"},    {0.29, "29%"},    {0.9999, "99%"}, {1, "100%"},
               {0.3, "30%"},     {0.07, "7.0%"},   {0.57, "57%"}};
  for (const auto& c : cases) EXPECT_EQ(percentDone(c.f), c.want) << c.f;
}

TEST(RunviewProgress, CountsInGibibytesFromAGibibyte) {
  struct Case {
    trainer::Progress p;
    counts want;
  } cases[] = {
      {Counted("MiB", 512, 2048), {"0.5", "2.0", "GiB"}},
      {Counted("MiB", 1023, 1023), {"1023", "1023", "MiB"}},
      {Counted("MiB", 1024, 1023), {"1.0", "0.9", "GiB"}},
      {Counted("MiB", 2047, 4096), {"1.9", "4.0", "GiB"}},
      {Counted("steps", 50, 200), {"50", "200", "steps"}},
      {Counted("steps", 5000, 10000), {"5000", "10000", "steps"}},
  };
  for (const auto& c : cases) {
    counts got = progressCounts(c.p);
    EXPECT_EQ(got.done, c.want.done);
    EXPECT_EQ(got.total, c.want.total);
    EXPECT_EQ(got.unit, c.want.unit);
  }
}

TEST(RunviewProgress, SummariesBarsAndMilestones) {
  trainer::Progress p = Counted("steps", 50, 200);
  p.Loss = 0.43214;
  EXPECT_EQ(progressSummary(&p), "50/200 steps (25%), loss 0.4321");
  EXPECT_EQ(progressBar(&p),
            "\u2588\u2588\u2588\u2588\u2588\u2588\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
            "\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591  25%   50/200 steps  "
            "loss 0.4321");
  EXPECT_EQ(progressCell(&p), "25%");
  EXPECT_EQ(milestone("TRAINING", &p), "TRAINING/2");
  EXPECT_EQ(outcomeSummary(&p), "50/200 steps (25%), loss 0.4321");
  p.Done = 250;
  EXPECT_EQ(outcomeSummary(&p), "250 steps, loss 0.4321");
  EXPECT_EQ(milestone("TRAINING", &p), "TRAINING/10");

  trainer::Progress open = Counted("steps", 120, 0);
  open.Loss = 0.4321;
  EXPECT_EQ(progressPart("TRAINING", &open), "steps 120  loss 0.4321");
  EXPECT_EQ(progressSummary(&open), "120 steps, loss 0.4321");
  EXPECT_EQ(progressCell(&open), "120 steps");
  EXPECT_EQ(milestone("TRAINING", &open), "TRAINING");
  EXPECT_EQ(progressPart("QUEUED", &open), "");
  EXPECT_EQ(progressCell(nullptr), "");
  EXPECT_EQ(progressCell(&(open = Counted("steps", 0, 0))), "");
  EXPECT_EQ(milestone("QUEUED", nullptr), "QUEUED");
}

TEST(RunviewProgress, LossSuffixTakesTheFirstGroupThatApplies) {
  trainer::Progress p;
  p.Loss = 0.5;
  p.ValidationLoss = 0.6;
  p.PreferenceAccuracy = 0.712;
  p.PreferenceMargin = 0.25;
  p.Reward = 1;
  EXPECT_EQ(lossSuffix(p, ", "), ", loss 0.5000, validation loss 0.6000, accuracy 0.71, margin 0.2500");
  p.Loss.reset();
  p.ZeroVarianceGroups = 0.29;
  p.RewardZeroFraction = 0.999;
  EXPECT_EQ(lossSuffix(p, "  "), "  flat groups 28%  scored nothing 99%  reward 1.0000");
  p.Reward.reset();
  p.ValidationAccuracy = 0.9;
  EXPECT_EQ(lossSuffix(p, ", "), ", validation loss 0.6000");
  p.ValidationLoss.reset();
  EXPECT_EQ(lossSuffix(p, ", "), "");
}

TEST(RunviewProgress, QueueLines) {
  trainer::Scheduling s;
  s.Lifecycle = "QUEUED";
  s.QueuePosition = 1;
  s.BlockingReason = "OUTSIDE_WORK";
  s.WaitingOn = {Entry("outside", "x", 2), Entry("run", "1a2b3c4d-1111-4222-8333-444455556666", 4),
                 Entry("outside", "y", 1)};
  EXPECT_EQ(queuedLine(&s),
            "position 1, behind outside work (3 GPUs); held by run 1a2b3c4d (4 GPUs)");

  s.QueuePosition = 2;
  s.BlockingReason = "POOL_CAPACITY";
  s.WaitingOn = {Entry("run", "1a2b3c4d-1111-4222-8333-444455556666", 4)};
  EXPECT_EQ(queuedLine(&s), "position 2, behind a full GPU pool; held by run 1a2b3c4d (4 GPUs)");

  s.BlockingReason = "SOMETHING_NEW";
  s.WaitingOn = {Entry("outside", "x", 2),
                 Entry("run", "aaaaaaaa-1111-4222-8333-444455556666", 1, "QUEUED")};
  s.NextWindow = trainer::CapacityWindow{.Devices = 8, .State = "UPCOMING"};
  s.NextWindow->From.instant = ParseRFC3339Unix("2026-03-04T05:06:00Z").value();
  EXPECT_EQ(queuedLine(&s),
            "position 2, behind SOMETHING_NEW; held by outside work (2 GPUs); queued ahead: run "
            "aaaaaaaa (1 GPU); can run in the window of 8 GPUs from 2026-03-04 05:06Z");
  s.Lifecycle = "GRANTED";
  EXPECT_EQ(queuedLine(&s), "");
  EXPECT_EQ(queuedLine(nullptr), "");

  EXPECT_EQ(waitingOnPhrase({Entry("outside", "o", 1)}), "held by outside work (1 GPU)");
  EXPECT_EQ(waitingOnPhrase({Entry("outside", "o", 0)}), "");
  EXPECT_EQ(waitingOnEntry("endpoint", "bbbbbbbb-1111-4222-8333-444455556666", 2, "", "m", 125000,
                           "me"),
            "endpoint bbbbbbbb (m, idle 2m5s)");
  EXPECT_EQ(waitingOnEntry("endpoint", "e1", 2, "", "", std::nullopt, ""), "endpoint e1");
}

TEST(RunviewProgress, HeldWindowEndedReadsAsAFailure) {
  const printer::Styles s = fixtures::Marked();
  trainer::CapacityWindow w{.Devices = 2, .State = "OPEN"};
  w.Until.instant = ParseRFC3339Unix("2026-03-04T05:06:00Z").value();
  EXPECT_EQ(heldWindowLine(w, s), "holds devices of the window of 2 GPUs open until 2026-03-04 05:06Z");
  w.State = "ENDED";
  EXPECT_EQ(heldWindowLine(w, s),
            s.Failure("holds devices of the window of 2 GPUs that ended at 2026-03-04 05:06Z; they "
                      "may be gone"));
}

TEST(RunviewProgress, RunAndPipelineLines) {
  trainer::Run run;
  run.Phase = "QUEUED";
  run.Stage = "waiting";
  run.SavedStep = 40;
  EXPECT_EQ(runLine({}, run), Col("Queued") + "  waiting");
  run.Scheduling = trainer::Scheduling{.Lifecycle = "QUEUED", .QueuePosition = 3};
  EXPECT_EQ(runLine({}, run), Col("Queued") + "  position 3");
  EXPECT_EQ(runMilestone(run), "QUEUED/position 3/saved40");
  run.Phase = "TRAINING";
  run.Scheduling.reset();
  run.Progress = Counted("steps", 0, 0);
  run.Pause = trainer::PauseStatus{.Lifecycle = "REQUESTED"};
  EXPECT_EQ(runLine({}, run), Col("Training") + "  steps 0  saved step 40  pause requested");
  EXPECT_EQ(runMilestone(run), "TRAINING/saved40/REQUESTED");

  trainer::Pipeline p;
  p.Phase = "RUNNING";
  p.StageCount = 2;
  p.Stages.resize(2);
  p.Stages[1].Name = "tune";
  p.CurrentStage = 2;
  EXPECT_EQ(pipelineLine({}, p), Col("Running"));
  p.CurrentStage = 1;
  EXPECT_EQ(pipelineLine({}, p), Col("Running") + "  stage 2/2 tune");
  p.Stages[1].Run = trainer::StageRun{.Phase = "AWAITING_CAPACITY", .Stage = "booking"};
  EXPECT_EQ(pipelineLine({}, p), Col("Running") + "  stage 2/2 tune  booking");
  p.Stages[1].Run->Stage.clear();
  EXPECT_EQ(pipelineLine({}, p), Col("Running") + "  stage 2/2 tune  Awaiting capacity");
  p.Stages[1].Run = trainer::StageRun{.Phase = "EVALUATING", .Stage = "judging",
                                      .Progress = Counted("examples", 3, 0)};
  EXPECT_EQ(pipelineLine({}, p), Col("Running") + "  stage 2/2 tune  examples 3  judging");
}

TEST(RunviewProgress, PhaseTables) {
  EXPECT_TRUE(isTerminalPhase("CANCELLED"));
  EXPECT_FALSE(isTerminalPhase("PAUSED"));
  EXPECT_TRUE(isMovingPhase("WRITING_ARTIFACTS"));
  EXPECT_FALSE(isMovingPhase("QUEUED"));
}

}  // namespace
}  // namespace vexa::optimize::runview
