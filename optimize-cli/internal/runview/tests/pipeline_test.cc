#include "optimize-cli/internal/runview/pipeline.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

trainer::Stage Named(std::string name, std::string type, std::string state) {
  trainer::Stage s;
  s.Name = std::move(name);
  s.Type = std::move(type);
  s.State = std::move(state);
  return s;
}

TEST(RunviewPipeline, HeadBlockCountsStagesAndSumsDevices) {
  trainer::Pipeline p;
  p.PipelineID = "p1";
  p.Phase = "COMPLETED";
  p.CurrentStage = 3;
  p.StageCount = 3;
  EXPECT_EQ(pipelineFields({}, p),
            (Rows{{"Pipeline", "p1"}, {"Phase", "Completed"}, {"Stages", "3 of 3"}}));
  EXPECT_EQ(pipelineGpuLine(p), "");
  p.Stages = {Named("a", "curate", "DONE"), Named("b", "train", "DONE"), Named("c", "evaluate", "DONE")};
  p.Stages[0].GpuSeconds = 12.5;
  p.Stages[1].GpuSeconds = 30;
  p.Stages[1].CostDerived = true;
  EXPECT_EQ(pipelineGpuLine(p), "42.5 seconds over 2 stage(s) (derived)");
  p.Stages[1].CostDerived = false;
  EXPECT_EQ(pipelineGpuLine(p), "42.5 seconds over 2 stage(s)");
  p.CurrentStage = 1;
  p.Description = "nightly";
  p.FailureReason = "stage b failed\nmore";
  Rows rows = pipelineFields({}, p);
  EXPECT_EQ(Rows(rows.begin(), rows.begin() + 7),
            (Rows{{"Pipeline", "p1"},
                  {"Phase", "Completed"},
                  {"Stages", "2 of 3"},
                  {"Purpose", "nightly"},
                  {"GPU", "42.5 seconds over 2 stage(s)"},
                  {"Failure", "stage b failed \u2026 (1 more lines with -o json)"},
                  {"", ""}}));
}

TEST(RunviewPipeline, StageBlocks) {
  const printer::Styles s = fixtures::Marked();
  trainer::Pipeline p;
  p.PipelineID = "p2";
  p.Phase = "RUNNING";
  p.StageCount = 2;
  trainer::Stage train = Named("tune", "train", "RUNNING");
  train.Description = "fit";
  train.ConfigName = "cfg";
  train.Run = trainer::StageRun{.RunID = "r1", .Phase = "TRAINING",
                                .Progress = trainer::Progress{.Unit = "steps", .Done = 50, .Total = 200}};
  train.ElapsedMillis = 90'000;
  train.GpuSeconds = 30;
  train.CostDerived = true;
  train.Metrics = trainer::RunMetrics{};
  train.Metrics->PeakMemoryGb = 20;
  trainer::Stage smoke = Named("check", "train", "FAILED");
  smoke.ElapsedMillis = 600'000;
  smoke.SmokeVerdict = trainer::SmokeVerdict{.Passed = false, .Finding = "diverged"};
  p.Stages = {train, smoke};
  EXPECT_EQ(pipelineFields(s, p),
            (Rows{{"Pipeline", s.Subject("p2")},
                  {"Phase", s.Phase("RUNNING", "Running")},
                  {"Stages", "1 of 2"},
                  {"GPU", "30.0 seconds over 1 stage(s) (derived)"},
                  {"", ""},
                  {"tune", "train  RUNNING  50/200 steps (25%)"},
                  {"  purpose", "fit"},
                  {"  config", "cfg"},
                  {"  run", s.Reference("r1")},
                  {"  duration", "90s"},
                  {"  gpu", "30.0 seconds (derived)"},
                  {"  Final metrics", "available when the run ends; view current metrics with "
                                      "`vexa-optimize training runs metrics r1`"},
                  {"  Training peak", "20.0 GiB per device, held by the training pass"},
                  {"", ""},
                  {"check", "train  FAILED"},
                  {"  duration", "10m"},
                  {"  Check", s.Failure("diverged")}}));
}

TEST(RunviewPipeline, StageLines) {
  const printer::Styles s = fixtures::Marked();
  trainer::Stage e = Named("eval", "evaluate", "DONE");
  e.ModelID = "org/model@2";
  e.Dataset = "dddddddd-1111-4222-8333-444455556666";
  e.MeanScore = 0.81234;
  EXPECT_EQ(stageLine(s, e), "evaluate  DONE  " + s.Reference("org/model@2") + " on " +
                                 s.Reference("dddddddd") + "  score 0.8123, grader not recorded");
  e.GraderKey = "judge";
  e.Type = "train";
  e.Run = trainer::StageRun{.Stage = "packing"};
  EXPECT_EQ(stageLine({}, e), "train  DONE  packing  org/model@2  score 0.8123 by judge");
  e.ModelID.clear();
  e.MeanScore.reset();
  e.Run->Stage.clear();
  EXPECT_EQ(stageLine({}, e), "train  DONE  dddddddd");
}

}  // namespace
}  // namespace vexa::optimize::runview
