#include "optimize-cli/internal/runview/cost.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

using fixtures::ValueOf;

const UnixTime kCostNow = ParseRFC3339Unix("2026-11-01T12:00:00Z").value();

trainer::Time CostAgo(int64_t seconds) { return trainer::Time{UnixTime{kCostNow.seconds - seconds, 0}, 0}; }

TEST(RunviewCost, GpuLineMeasuredOrEstimated) {
  cells::ClockOverride clock(kCostNow);
  trainer::Run run;
  EXPECT_EQ(gpuLine(run), "");
  run.GpuSeconds = 5400;
  run.TrainedExamples = 1200;
  EXPECT_EQ(gpuLine(run), "5400.0 seconds over 1200 examples");
  run.CostDerived = true;
  run.TrainedExamples = 0;
  EXPECT_EQ(gpuLine(run), "5400.0 seconds (derived)");

  run = trainer::Run{};
  run.Phase = "TRAINING";
  run.Execution = trainer::RunExecution{.Gpus = 8, .RolloutGpus = 2};
  run.Timing = trainer::Timing{.StartedAt = CostAgo(7200), .PhaseEnteredAt = CostAgo(5400)};
  EXPECT_EQ(gpuLine(run), "about 54000 seconds so far, 10 GPUs over 90m of training");
  run.Timing->FinishedAt = CostAgo(0);
  run.Timing->PhaseMillis = {{"TRAINING", 1000}};
  run.Execution = trainer::RunExecution{.Gpus = 1};
  EXPECT_EQ(gpuLine(run), "about 1 seconds, 1 GPU over 1s of training");
  run.Execution.reset();
  EXPECT_EQ(gpuLine(run), "");
}

TEST(RunviewCost, DurationBrokenOutByPhase) {
  cells::ClockOverride clock(kCostNow);
  trainer::Run run;
  EXPECT_EQ(runTimingLine(run), "");
  run.Timing = trainer::Timing{};
  EXPECT_EQ(runTimingLine(run), "");

  run.Phase = "COMPLETED";
  run.Timing = trainer::Timing{.StartedAt = CostAgo(130 * 60 + 300), .FinishedAt = CostAgo(300)};
  EXPECT_EQ(runTimingLine(run), "130m, ended 5m ago");
  run.Timing->StartedAt = CostAgo(250 * 60 + 300);
  EXPECT_EQ(timingLine(&*run.Timing), "4h10m, ended 5m ago");

  // Parts that add up to the elapsed time within a second add no "other".
  run.Timing->PhaseMillis = {{"QUEUED", 10 * 60 * 1000}, {"TRAINING", 240 * 60 * 1000 - 500}};
  EXPECT_EQ(runTimingLine(run), "4h10m, ended 5m ago (queued 10m, training 3h59m)");
  run.Timing->PhaseMillis = {{"TRAINING", 200 * 60 * 1000}, {"PAUSED", 0}};
  EXPECT_EQ(runTimingLine(run), "4h10m, ended 5m ago (training 3h20m, other 50m)");

  run.Phase = "TRAINING";
  run.Timing = trainer::Timing{.StartedAt = CostAgo(125), .PhaseEnteredAt = CostAgo(60)};
  EXPECT_EQ(runTimingLine(run), "2m5s so far (training 60s, other 65s)");
}

TEST(RunviewCost, Throughput) {
  trainer::Run run;
  EXPECT_EQ(throughputLine(run), "");
  run.Metrics = trainer::RunMetrics{};
  run.Metrics->MeanThroughput = 1234567.5;
  EXPECT_EQ(throughputLine(run), "1,234,568 tokens per second per device, the mean over its steps");
  run.Metrics->MeanThroughput = 2.5;
  EXPECT_EQ(throughputLine(run), "3 tokens per second per device, the mean over its steps");
}

TEST(RunviewCost, Preparing) {
  cells::ClockOverride clock(kCostNow);
  trainer::Run run;
  EXPECT_TRUE(preparingLines(run).empty());
  run.Phase = "PREPARING";
  run.Preparing = trainer::Preparing{.Attempt = 1, .Seconds = 95};
  EXPECT_EQ(preparingLines(run), (Rows{{"Preparing", "95s so far"}}));
  run.Preparing->Attempt = 2;
  run.AttemptTiming = trainer::Timing{.PhaseMillis = {{"QUEUED", 61000}}};
  run.Timing = trainer::Timing{
      .Phases = {{.Phase = "PREPARING", .Attempt = 2, .Parts = {{.Label = "old", .Seconds = 9}}},
                 {.Phase = "PREPARING", .Attempt = 1, .Parts = {{.Label = "other", .Seconds = 9}}},
                 {.Phase = "PREPARING",
                  .Attempt = 2,
                  .Parts = {{.Label = "pulling image", .Seconds = 62},
                            {.Label = "tiny", .Seconds = 0.4}}},
                 {.Phase = "TRAINING", .Attempt = 2}}};
  run.Preparing->EarlierAttempts = {{.Attempt = 1, .Seconds = 30}};
  EXPECT_EQ(preparingLines(run),
            (Rows{{"Preparing", "attempt 2: 95s so far, queued 61s"},
                  {"", "  pulling image 62s"},
                  {"Earlier attempts", "attempt 1 30s"}}));
  run.Phase = "TRAINING";
  run.Preparing->Trained = false;
  EXPECT_EQ(ValueOf(preparingLines(run), "Preparing"), "attempt 2: 95s, queued 61s");
}

TEST(RunviewCost, PhaseHistory) {
  cells::ClockOverride clock(kCostNow);
  trainer::Run run;
  EXPECT_EQ(phaseRows(run), (Rows{{"History", "not recorded for this run"}}));
  run.Timing = trainer::Timing{
      .StartedAt = CostAgo(3600),
      .Phases = {{.Phase = "QUEUED", .EnteredAt = CostAgo(3600), .Millis = 800, .Attempt = 1,
                  .Partial = true},
                 {.Phase = "PREPARING", .EnteredAt = CostAgo(3599), .Millis = 125000, .Attempt = 1,
                  .Parts = {{.Label = "image", .Seconds = 100}}},
                 {.Phase = "PREPARING", .EnteredAt = CostAgo(3000), .Millis = 60000, .Attempt = 2,
                  .Parts = {{.Label = "image", .Seconds = 40}, {.Label = "tiny", .Seconds = 0.5}}},
                 {.Phase = "TRAINING", .EnteredAt = CostAgo(600), .Attempt = 2}}};
  EXPECT_EQ(phaseRows(run), (Rows{{"History", "starts partway: earlier phases were not recorded"},
                                  {"Queued", "attempt 1: <1s"},
                                  {"Preparing", "2m5s"},
                                  {"Preparing", "attempt 2: 60s"},
                                  {"", "  image 40s"},
                                  {"Training", "10m so far"}}));
  run.Timing->FinishedAt = CostAgo(0);
  EXPECT_EQ(phaseRows(run).back(), (Row{"Training", "ended 10m ago"}));
}

TEST(RunviewCost, MemoryRows) {
  trainer::Numbers peak{{"1", 40.0}, {"2", 55.5}, {"01", 99}, {"head", 99}, {"3", 55.5}};
  trainer::Numbers start{{"2", 12.0}};
  EXPECT_EQ(hostMemoryInUse(peak, start, 99.0),
            "55.5 GiB in use on node 2 at peak (12.0 GiB at start); node 1 40.0 GiB; node 3 55.5 GiB");
  EXPECT_EQ(hostMemoryInUse({{"01", 3}, {"head", 4}}, {}, 7.25), "7.2 GiB in use at peak");
  struct Case {
    const char* key;
    int64_t position;
    bool ok;
  } cases[] = {{"1", 1, true},   {"12", 12, true}, {"01", 0, false}, {"0", 0, false},
               {"+1", 0, false}, {"-1", 0, false}, {"head", 0, false}, {"", 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(nodePosition(c.key), (std::pair<int64_t, bool>{c.position, c.ok})) << c.key;
  }

  trainer::DeviceMemory m;
  EXPECT_EQ(memoryBreakdown(m), "at step \u2014, of \u2014 GiB: ");
  m = trainer::DeviceMemory{.Step = 40, .DeviceGb = 80, .WeightsGb = 16, .GradientsGb = 2,
                            .OptimizerGb = 32, .ActivationsGb = 8, .GenerationGb = 12,
                            .FreeGb = 4.04, .PeakPhase = "generation"};
  EXPECT_EQ(memoryBreakdown(m),
            "at step 40, of 80.0 GiB: weights 16.0, generation 12.0, optimizer 32.0, free 4.0; "
            "the update held gradients 2.0, activations 8.0");
  m.PeakPhase = "update";
  EXPECT_EQ(memoryBreakdown(m),
            "at step 40, of 80.0 GiB: weights 16.0, gradients 2.0, activations 8.0, optimizer "
            "32.0, free 4.0; generating held 12.0");

  trainer::Run run;
  run.Metrics = trainer::RunMetrics{};
  run.Metrics->PeakMemoryGb = 30.25;
  run.Metrics->PeakDeviceMemoryGb = 70;
  run.Metrics->PeakHostMemoryGb = 100;
  EXPECT_EQ(memoryLines(run), (Rows{{"Training peak", "30.2 GiB per device, held by the training pass"},
                                    {"Device peak", "70.0 GiB per device, every process on it"},
                                    {"Host memory", "100.0 GiB in use at peak"}}));
}

}  // namespace
}  // namespace vexa::optimize::runview
