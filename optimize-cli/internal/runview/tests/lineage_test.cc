#include "optimize-cli/internal/runview/lineage.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexa::optimize::runview {
namespace {

TEST(RunviewLineage, SavedAndResumed) {
  struct Case {
    std::optional<int64_t> saved;
    int64_t observed;
    bool restore;
    const char* text;
  };
  const Case cases[] = {
      {120, 120, false, "step 120 (latest reported step)"},
      {120, 100, false, "step 120 (latest reported step)"},
      {120, 150, false, "step 120; the job has reported 150, so a restart loses 30 update(s)"},
      {0, 5, false, "step 0; the job has reported 5, so a restart loses 5 update(s)"},
      {std::nullopt, 40, true,
       "nothing yet; 40 update(s) reported, and a restart begins again at step 0"},
      {std::nullopt, 40, false, "nothing; 40 update(s) reported and none of them can be restored"},
      {std::nullopt, 0, true, ""},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), false,
       "step -9223372036854775808; the job has reported 9223372036854775807, so a restart loses "
       "9223372036854775807 update(s)"},
  };
  for (const auto& c : cases) {
    trainer::Run run;
    run.SavedStep = c.saved;
    run.ObservedStep = c.observed;
    run.RestoreAvailable = c.restore;
    EXPECT_EQ(savedLine(run), c.text);
  }
  trainer::Run run;
  EXPECT_EQ(resumedLine(run), "");
  run.StartedFresh = true;
  EXPECT_EQ(resumedLine(run), "from the base model; this attempt restored no save");
  run.ResumedFromStep = 0;
  EXPECT_EQ(resumedLine(run), "from step 0, with its optimizer state, RNG and data position");
}

TEST(RunviewLineage, Uploads) {
  EXPECT_EQ(uploadsLine(std::nullopt), "");
  EXPECT_EQ(uploadsLine(trainer::SnapshotUploads{.Pending = 0, .Skipped = 0}), "");
  EXPECT_EQ(uploadsLine(trainer::SnapshotUploads{.Pending = 1, .Skipped = 0}),
            "1 snapshot pending upload");
  EXPECT_EQ(uploadsLine(trainer::SnapshotUploads{.Pending = 0, .Skipped = 2}), "2 skipped");
  EXPECT_EQ(uploadsLine(trainer::SnapshotUploads{.Pending = 3, .Skipped = 1}),
            "3 snapshots pending upload, 1 skipped");
}

TEST(RunviewLineage, Pause) {
  const printer::Styles bad{.bad = {"31"}, .on = true};
  trainer::PauseStatus pause{.Checkpoint = "weights",
                             .Lifecycle = "OVERTAKEN",
                             .RequestedAfterStep = 90,
                             .SnapshotID = "5e2b8c9d-1111-4000-8000-00000000000a",
                             .SavedStep = 100,
                             .Failure = "upload failed",
                             .ResourcesReleased = true};
  EXPECT_EQ(pauseLine(bad, pause),
            "overtaken: training finished before the pause took effect; checkpoint weights, "
            "requested after observed step 90");
  pause.Lifecycle = "PAUSED";
  pause.AtStep = 500;
  EXPECT_EQ(pauseLine(bad, pause),
            "paused, checkpoint weights, at step 500; saved step 100 as snapshot 5e2b8c9d; "
            "\x1b[31mupload failed\x1b[0m; devices released");
  pause.SavedStep.reset();
  pause.Failure.clear();
  pause.ResourcesReleased = false;
  EXPECT_EQ(pauseLine({}, pause), "paused, checkpoint weights, at step 500");
}

TEST(RunviewLineage, UnrecordedSaves) {
  const printer::Styles bad{.bad = {"31"}, .on = true};
  const std::vector<trainer::UnrecordedSave> two{{.SnapshotID = "a", .Step = 100},
                                                 {.SnapshotID = "b", .Step = 200}};
  EXPECT_EQ(unrecordedSavesLine("CLEANING_UP", two, true, bad),
            "step 100, step 200 (trying again)");
  EXPECT_EQ(unrecordedSavesLine("FAILED", two, true, bad), "\x1b[31mstep 100, step 200\x1b[0m");
  EXPECT_EQ(unrecordedSavesLine("FAILED", two, false, {}),
            "step 100, step 200, and the saves the job left could not all be listed");
  EXPECT_EQ(unrecordedSavesLine("FAILED", {}, false, {}),
            "the saves the job left could not be listed");
  EXPECT_EQ(unrecordedSavesLine("cleaning_up", {}, false, bad),
            "\x1b[31mthe saves the job left could not be listed\x1b[0m");
}

TEST(RunviewLineage, Workspace) {
  const printer::Styles bad{.bad = {"31"}, .on = true};
  EXPECT_EQ(workspaceLine(std::nullopt, bad), "");
  EXPECT_EQ(workspaceLine(trainer::Workspace{}, bad), "");
  trainer::Workspace ws{
      .Attempts = {
          {.Attempt = 1, .Node = "n1", .Directory = "/w/1", .Left = {"core.1"}, .LeftCount = 1},
          {.Attempt = 2, .Node = "n2", .Directory = "/w/2"}}};
  EXPECT_EQ(workspaceLine(ws, bad), "nothing left after attempt 2");
  ws.Attempts.back().Left = {"a.bin", "b.bin"};
  ws.Attempts.back().LeftCount = 5;
  EXPECT_EQ(workspaceLine(ws, {}), "5 left in /w/2 on n2 after attempt 2: a.bin, b.bin");
  EXPECT_EQ(workspaceLine(ws, bad),
            "\x1b[31m5 left in /w/2 on n2 after attempt 2: a.bin, b.bin\x1b[0m");
}

TEST(RunviewLineage, OriginRows) {
  trainer::Run run;
  EXPECT_TRUE(originLines({}, run).empty());
  run.Origin = trainer::RunOrigin{.ParentRunID = "p",
                                  .SnapshotID = "s",
                                  .SourceStep = 7,
                                  .RestoreMode = "weights",
                                  .RestorePolicy = "RESET_TRAINING_STATE"};
  EXPECT_EQ(originLines({}, run),
            (Rows{{"Parent run", "p"},
                  {"Source snapshot", "s, saved step 7 of the parent run"},
                  {"Restore",
                   "weights; loads weights; initializes the optimizer, schedule, RNG and "
                   "data position"}}));
}

TEST(RunviewLineage, RestoreSummary) {
  EXPECT_EQ(restoreSummary({.RestoreMode = "training_state",
                            .RestorePolicy = "PRESERVE_OPTIMIZER_RESTART_SCHEDULE",
                            .RestoreReason = "the parent kept its training state"}),
            "training_state; restores the optimizer, RNG and data position; restarts the schedule "
            "over the child budget; chosen by auto: the parent kept its training state");
  EXPECT_EQ(restoreSummary({.RestoreMode = "weights", .RestorePolicy = "KEEP_ALL"}),
            "weights; uses state policy KEEP_ALL");
  EXPECT_EQ(restoreSummary({}), "\u2014; uses state policy \u2014");
}

TEST(RunviewLineage, BranchLength) {
  struct Case {
    std::optional<int64_t> budget, epochs, maxSteps;
    const char* text;
  };
  const Case cases[] = {
      {1, 3, 500, "1 step"},
      {0, std::nullopt, std::nullopt, "0 steps"},
      {250, std::nullopt, std::nullopt, "250 steps"},
      {std::nullopt, 1, 500, "1 epoch, maxSteps 500"},
      {std::nullopt, 2, 0, "2 epochs, maxSteps 0"},
      {std::nullopt, std::nullopt, 9, "maxSteps 9"},
      {std::nullopt, 1, std::nullopt, "1 epoch"},
      {std::nullopt, 0, std::nullopt, "0 epochs"},
      {std::nullopt, std::nullopt, std::nullopt, "-"},
  };
  for (const auto& c : cases) {
    trainer::BranchEntry entry;
    entry.BudgetSteps = c.budget;
    entry.Epochs = c.epochs;
    entry.MaxSteps = c.maxSteps;
    EXPECT_EQ(branchLength(entry), c.text);
  }
}

TEST(RunviewLineage, ConfigLength) {
  trainer::TrainingConfig config{.Method = "GRPO"};
  config.Hyperparams = trainer::Hyperparams{};
  config.Hyperparams->Training = {.Epochs = 3, .MaxSteps = 10};
  config.RlHyperparams = trainer::RlHyperparams{.Epochs = 1, .MaxSteps = 200};

  auto l = configLength(config, nullptr);
  EXPECT_EQ(l.epochs, 1);
  EXPECT_EQ(l.maxSteps, 200);
  EXPECT_FALSE(l.stated);

  trainer::BranchOverrides changes;
  changes.Hyperparams =
      trainer::SupervisedOverrides{.Training = trainer::TrainingOverrides{.Epochs = 4}};
  EXPECT_FALSE(configLength(config, &changes).stated);
  changes.RlHyperparams = trainer::ReinforcementOverrides{.MaxSteps = 50};
  EXPECT_TRUE(configLength(config, &changes).stated);

  config.Method = "";  // any other method reads the supervised length
  l = configLength(config, &changes);
  EXPECT_EQ(l.epochs, 3);
  EXPECT_EQ(l.maxSteps, 10);
  EXPECT_TRUE(l.stated);
  changes.Hyperparams->Training->Epochs.reset();
  EXPECT_FALSE(configLength(config, &changes).stated);
  config.Hyperparams.reset();
  l = configLength(config, nullptr);
  EXPECT_EQ(l.epochs, 0);
  EXPECT_EQ(l.maxSteps, 0);
}

}  // namespace
}  // namespace vexa::optimize::runview
