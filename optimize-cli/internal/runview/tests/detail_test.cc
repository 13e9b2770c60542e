#include "optimize-cli/internal/runview/detail.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

using fixtures::ValueOf;

const UnixTime kDetailNow = ParseRFC3339Unix("2026-11-01T12:00:00Z").value();

// The sections as lines: each title, then "  label | value" per row; trailing blanks shown
// by the bar and the end of the line.
std::string Render(const std::vector<printer::Section>& sections) {
  std::string out;
  for (const auto& s : sections) {
    out += s.Title + "\n";
    for (const auto& [label, value] : s.Pairs) out += "  " + label + " | " + value + "\n";
  }
  return out;
}

std::string Golden(const std::string& fixture, bool settings = false) {
  cells::ClockOverride clock(kDetailNow);
  return Render(runSections(settings, {}, fixtures::Run(fixture)));
}

TEST(RunviewDetail, QueuedRun) {
  EXPECT_EQ(Golden("queued_run.json"), R"(State
  Run | 1a2b3c4d-1111-4222-8333-444455556666
  Project | 77aa88bb
  Method | sft
  Base model | org/base-7b
  Dataset | dddddddd — 1200 example(s)
  Phase | Queued
  Warning | the dataset has 3 duplicate rows
  About | first try
  Stage | waiting for devices
  Queued | position 1, behind outside work (3 GPUs); held by run abcdef01 (4 GPUs); see training capacity
  Pause at | step 50
  Pipeline | 99999999-1111-4222-8333-444455556666, stage tune
Results
  Model | — (a version is registered when training completes)
  Final metrics | available when the run ends; view current metrics with `vexa-optimize training runs metrics 1a2b3c4d`
Cost
  Duration | 10m so far (checking lengths 5m, queued 5m)
)");
}

TEST(RunviewDetail, TrainingRun) {
  EXPECT_EQ(Golden("training_run.json"), R"(State
  Run | 2b2b2b2b-1111-4222-8333-444455556666
  Project | support
  Method | dpo
  Base model | org/base-7b
  Source | snapshot 5a5a5a5a, restore weights
  Dataset | dddddddd — 1 example(s)
  Evaluated on | m1 on ffffffff by judge, score 0.8123 (e1e1e1e1)
  Evaluated on | — on ffffffff by —, Running (e2e2e2e2)
  Evaluated on | m3 on ffffffff by judge (e3e3e3e3)
  Evaluated on | 2 more; list them all with `vexa-optimize training runs get 2b2b2b2b --jq .evaluations`
  Phase | Training
  Progress | 50/200 steps (25%), loss 0.4321, accuracy 0.70
  Window | holds devices of the window of 8 GPUs that ended at 2026-11-01 11:00Z; they may be gone
  Saved | step 40; the job has reported 50, so a restart loses 10 update(s)
  Resumed | from step 40, with its optimizer state, RNG and data position
Results
  Model | support/helper (a version is registered when training completes)
  Preference | accuracy 0.70, margin 0.4
  Loss | fused (Liger)
  Final metrics | available when the run ends; view current metrics with `vexa-optimize training runs metrics 2b2b2b2b`
Cost
  GPU | about 28800 seconds so far, 8 GPUs over 60m of training
  Duration | 120m so far (queued 10m, preparing 40m, training 60m, other 10m)
  Preparing | 40m
  Training peak | 61.2 GiB per device, held by the training pass
  Memory | at step 40, of 80.0 GiB: weights 14.0, activations 10.0, optimizer 28.0
)");
}

TEST(RunviewDetail, CompletedReinforcementRun) {
  EXPECT_EQ(Golden("completed_grpo_run.json"), R"(State
  Run | 3c3c3c3c-1111-4222-8333-444455556666
  Project | support
  Method | grpo
  Base model | org/base-7b
  Dataset | dddddddd — 500 example(s)
  Phase | Completed
  Progress | 300/300 steps (100%), flat groups 95%, reward 0.6100
  Saved | step 300 (latest reported step)
Results
  Model | support/helper@3, the save at 5e5e5e5e, engine step 300, run step 300
  Snapshot version | support/helper@2 from 4d4d4d4d, engine step 150, run step 150, the end of epoch 1; swept trainingState 3h ago
  Snapshot version | support/helper@3 from 5e5e5e5e, engine step 300, run step 300; the same save as the run's model
  Artifact | registry/support/helper:3
  Reward | 0.2000 → 0.6100
  Signal | 95% of groups had no spread — those contribute no gradient, so this run barely trained, 12% of rollouts scored nothing
  Start checks | ✓ passed 1 of 1 in 5s
  Data fit | 12 of 500 rows reached maxSeqLength; batches 25% padding
  Lengths | checked, dataset against analysis an-1
  Judge instructions | from the grader spec, sha256 0123456789ab: Score helpfulness. (1 more lines; -o json shows all of it)
Cost
  GPU | 21600.0 seconds over 500 examples
  Duration | 3h, ended 60m ago (queued 30m, training 150m)
  Throughput | 18,234 tokens per second per device, the mean over its steps
)");
}

TEST(RunviewDetail, FailedSmokeTestRun) {
  EXPECT_EQ(Golden("failed_smoke_run.json"), R"(State
  Run | 4d4d4d4d-2222-4222-8333-444455556666
  Project | —
  Method | sft
  Base model | —
  Dataset | dddddddd — 64 example(s)
  Phase | Failed
  Failure | job 0a0a0a0a exited at 2026-11-01 11:30Z … (2 more lines with -o json)
  Unrecorded | 
Results
  Check | did not reproduce — loss rose after step 4
  Scores | reproduction 0.31, grader 0.50 over 64 example(s)
Cost
  Duration | 11m, ended 29m ago (training 5m, other 6m)
)");
}

TEST(RunviewDetail, SettingsSectionOnlyWhenAsked) {
  cells::ClockOverride clock(kDetailNow);
  const trainer::Run run = fixtures::Run("completed_grpo_run.json");
  std::vector<std::string> titles;
  for (const auto& s : runSections(true, {}, run)) titles.push_back(s.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"State", "Results", "Cost", "Settings"}));
  EXPECT_EQ(runSections(false, {}, run).size(), 3u);
}

TEST(RunviewDetail, SmallLines) {
  EXPECT_EQ(firstLine("  one line  "), "one line");
  EXPECT_EQ(firstLine("\nfirst\nsecond\nthird\n"), "first \u2026 (2 more lines with -o json)");
  EXPECT_TRUE(failureLines("", {}).empty());

  const printer::Styles s = fixtures::Marked();
  EXPECT_EQ(sourceLine("model", "org/model-7b", "weights", s),
            "model " + s.Reference("org/model-7b") + ", restore weights");
  EXPECT_EQ(sourceLine("snapshot", "5a5a5a5a-1111-4222-8333-444455556666", "all", {}),
            "snapshot 5a5a5a5a, restore all");

  trainer::Run run;
  run.Phase = "CANCELLED";
  EXPECT_EQ(modelLine({}, run), "\u2014 (not registered; the run did not complete)");
  run.ModelName = "helper";
  run.Phase = "COMPLETED";
  EXPECT_EQ(modelLine(s, run), s.Reference("helper"));
}

TEST(RunviewDetail, ProgressWinsOverStageAndAQueuedClaimShowsNoWindow) {
  trainer::Run run;
  run.Stage = "packing";
  run.Progress = trainer::Progress{.Unit = "steps", .Done = 1, .Total = 2};
  run.Scheduling = trainer::Scheduling{.Lifecycle = "QUEUED", .QueuePosition = 4,
                                       .GrantedInWindow = trainer::CapacityWindow{}};
  const Rows state = runSections(false, {}, run).front().Pairs;
  EXPECT_EQ(ValueOf(state, "Progress"), "1/2 steps (50%)");
  EXPECT_EQ(ValueOf(state, "Stage"), "<no row>");
  EXPECT_EQ(ValueOf(state, "Window"), "<no row>");
  EXPECT_EQ(ValueOf(state, "Queued"), "position 4; see training capacity");
  run.Smoke = trainer::SmokeParams{};
  EXPECT_EQ(ValueOf(runSections(false, {}, run)[1].Pairs, "Model"), "<no row>");
}

}  // namespace
}  // namespace vexa::optimize::runview
