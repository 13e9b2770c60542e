// The pipeline view (see pipeline.h).
#include "optimize-cli/internal/runview/pipeline.h"

#include <algorithm>

#include "internal/base/format.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/runview/cost.h"
#include "optimize-cli/internal/runview/detail.h"
#include "optimize-cli/internal/runview/progress.h"
#include "optimize-cli/internal/runview/results.h"

namespace vexa::optimize::runview {

namespace {

// The rows with two spaces before each label, so they read as belonging to the stage.
void appendUnder(Rows& rows, const Rows& more) {
  for (const auto& [label, value] : more) rows.emplace_back("  " + label, value);
}

Rows stageBlock(const printer::Styles& styles, const trainer::Stage& stage) {
  Rows rows{{stage.Name, stageLine(styles, stage)}};
  if (!stage.Description.empty()) rows.emplace_back("  purpose", stage.Description);
  if (!stage.ConfigName.empty()) rows.emplace_back("  config", stage.ConfigName);
  if (stage.Run && !stage.Run->RunID.empty()) {
    rows.emplace_back("  run", styles.Reference(stage.Run->RunID));
  }
  if (stage.ElapsedMillis) {
    rows.emplace_back("  duration", cells::HumanDuration(cells::Millis(*stage.ElapsedMillis)));
  }
  if (stage.GpuSeconds) {
    rows.emplace_back("  gpu", Sprintf("%s seconds", Sprintf("%.1f", *stage.GpuSeconds)) +
                                   (stage.CostDerived ? " (derived)" : ""));
  }
  if (stage.Type == "train" && stage.Run) {
    trainer::Run run;
    run.RunID = stage.Run->RunID;
    run.Phase = stage.Run->Phase;
    run.Metrics = stage.Metrics;
    appendUnder(rows, rewardLines(run));
    appendUnder(rows, memoryLines(run));
  }
  if (stage.SmokeVerdict) {
    trainer::Run run;
    run.SmokeVerdict = stage.SmokeVerdict;
    run.Metrics = stage.Metrics;
    appendUnder(rows, smokeLines(styles, run));
  }
  return rows;
}

}  // namespace

Rows pipelineFields(const printer::Styles& styles, const trainer::Pipeline& pipeline) {
  Rows rows{
      {"Pipeline", styles.Subject(pipeline.PipelineID)},
      {"Phase", cells::PhaseLabel(pipeline.Phase, styles)},
      {"Stages", Sprintf("%d of %d", std::min(pipeline.CurrentStage + 1, pipeline.StageCount),
                         pipeline.StageCount)},
  };
  if (!pipeline.Description.empty()) rows.emplace_back("Purpose", pipeline.Description);
  if (std::string gpu = pipelineGpuLine(pipeline); !gpu.empty()) rows.emplace_back("GPU", gpu);
  for (auto& row : failureLines(pipeline.FailureReason, styles)) rows.push_back(std::move(row));
  for (const auto& stage : pipeline.Stages) {
    rows.emplace_back("", "");
    for (auto& row : stageBlock(styles, stage)) rows.push_back(std::move(row));
  }
  return rows;
}

std::string pipelineGpuLine(const trainer::Pipeline& pipeline) {
  double sum = 0;
  int64_t counted = 0;
  bool derived = false;
  for (const auto& stage : pipeline.Stages) {
    if (!stage.GpuSeconds) continue;
    sum += *stage.GpuSeconds;
    ++counted;
    derived = derived || stage.CostDerived;
  }
  if (counted == 0) return "";
  return Sprintf("%.1f seconds over %d stage(s)", sum, counted) + (derived ? " (derived)" : "");
}

std::string stageLine(const printer::Styles& styles, const trainer::Stage& stage) {
  std::string out = Sprintf("%s  %s", stage.Type, stage.State);
  if (stage.Run) {
    const trainer::StageRun& run = *stage.Run;
    if (std::string summary = progressSummary(run.Progress ? &*run.Progress : nullptr);
        !summary.empty()) {
      out += "  " + summary;
    } else if (!run.Stage.empty()) {
      out += "  " + run.Stage;
    }
  }
  if (!stage.ModelID.empty()) {
    out += "  " + styles.Reference(stage.ModelID);
    if (stage.Type == "evaluate" && !stage.Dataset.empty()) {
      out += " on " + styles.Reference(cells::ShortID(stage.Dataset));
    }
  } else if (!stage.Dataset.empty()) {
    out += "  " + styles.Reference(cells::ShortID(stage.Dataset));
  }
  if (stage.MeanScore) {
    out += Sprintf("  score %.4f", *stage.MeanScore);
    out += stage.GraderKey.empty() ? ", grader not recorded" : " by " + stage.GraderKey;
  }
  return out;
}

}  // namespace vexa::optimize::runview
