// The run detail view (see detail.h).
#include "optimize-cli/internal/runview/detail.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/cells/texts.h"
#include "optimize-cli/internal/runview/cost.h"
#include "optimize-cli/internal/runview/lineage.h"
#include "optimize-cli/internal/runview/progress.h"
#include "optimize-cli/internal/runview/results.h"
#include "optimize-cli/internal/runview/settings.h"
#include "optimize-cli/internal/runview/start_checks.h"

namespace vexa::optimize::runview {

namespace {

constexpr size_t kEvaluationsShown = 3;

void append(Rows& rows, Rows more) {
  rows.insert(rows.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

void appendIf(Rows& rows, std::string_view label, std::string value) {
  if (!value.empty()) rows.emplace_back(std::string(label), std::move(value));
}

Rows stateRows(const printer::Styles& styles, const trainer::Run& run) {
  Rows rows;
  rows.emplace_back("Run", styles.Subject(run.RunID));
  rows.emplace_back("Project", !run.ProjectName.empty() ? run.ProjectName
                                                        : cells::ShortID(run.ProjectID));
  rows.emplace_back("Method", cells::Dash(run.Method));
  rows.emplace_back("Base model", cells::Dash(run.BaseModel));
  if (run.Source) {
    rows.emplace_back("Source", sourceLine(run.Source->Kind, run.Source->Reference,
                                           run.Source->Restore, styles));
  }
  rows.emplace_back("Dataset", Sprintf("%s \u2014 %d example(s)",
                                       styles.Reference(cells::ShortID(run.Dataset)),
                                       run.ExampleCount));
  append(rows, evaluatedOnLines(styles, run));
  rows.emplace_back("Phase", cells::PhaseLabel(run.Phase, styles));
  for (const auto& w : run.Warnings) rows.emplace_back("Warning", w);
  appendIf(rows, "About", run.Description);
  if (std::string progress = progressSummary(run.Progress ? &*run.Progress : nullptr);
      !progress.empty()) {
    rows.emplace_back("Progress", progress);
  } else {
    appendIf(rows, "Stage", run.Stage);
  }
  const trainer::Scheduling* scheduling = run.Scheduling ? &*run.Scheduling : nullptr;
  if (std::string queued = queuedLine(scheduling); !queued.empty()) {
    rows.emplace_back("Queued", queued + "; see training capacity");
  }
  if (scheduling != nullptr && scheduling->Lifecycle != "QUEUED" && scheduling->GrantedInWindow) {
    rows.emplace_back("Window", heldWindowLine(*scheduling->GrantedInWindow, styles));
  }
  appendIf(rows, "Saved", savedLine(run));
  appendIf(rows, "Resumed", resumedLine(run));
  appendIf(rows, "Uploads", uploadsLine(run.SnapshotUploads));
  if (run.PauseAtStep) rows.emplace_back("Pause at", Sprintf("step %d", *run.PauseAtStep));
  if (run.Pause) rows.emplace_back("Pause", pauseLine(styles, *run.Pause));
  append(rows, failureLines(run.FailureReason, styles));
  if (run.UnrecordedSaves) {
    // Shown even when empty: a complete record that lists nothing still says so.
    rows.emplace_back("Unrecorded",
                      unrecordedSavesLine(run.Phase, run.UnrecordedSaves->Saves,
                                          run.UnrecordedSaves->Complete, styles));
  }
  appendIf(rows, "Workspace", workspaceLine(run.Workspace, styles));
  if (!run.PipelineID.empty()) {
    rows.emplace_back("Pipeline", cells::PipelineStageLine(run.PipelineID, run.StageName, styles));
  }
  return rows;
}

Rows resultRows(const printer::Styles& styles, const trainer::Run& run) {
  Rows rows;
  if (!run.Smoke) rows.emplace_back("Model", modelLine(styles, run));
  for (const auto& version : run.SnapshotModels) {
    std::string value = styles.Reference(version.Model) + " from " +
                        cells::SourceSnapshotLine(styles, version.Snapshot);
    if (run.ModelSnapshot && run.ModelSnapshot->SnapshotID == version.Snapshot.SnapshotID) {
      value += "; the same save as the run's model";
    }
    rows.emplace_back("Snapshot version", value);
  }
  appendIf(rows, "Artifact", run.ProviderModelRef);
  append(rows, validationLines(run));
  append(rows, trainingLossLines(run));
  append(rows, preferenceLines(run));
  append(rows, rewardLines(run));
  append(rows, startChecksLines(styles, run));
  append(rows, smokeLines(styles, run));
  append(rows, dataFitLines(run));
  appendIf(rows, "Lengths", lengthCheckLine(run.LengthCheck));
  if (const auto& j = run.JudgeInstructions) {
    rows.emplace_back("Judge instructions", cells::JudgeInstructionsLine(j->Source, j->Digest, j->Text));
  }
  if (const auto& j = run.RewardModelInstructions) {
    rows.emplace_back("Reward model instructions",
                      cells::JudgeInstructionsLine(j->Source, j->Digest, j->Text));
  }
  return rows;
}

Rows costRows(const trainer::Run& run) {
  Rows rows;
  appendIf(rows, "GPU", gpuLine(run));
  appendIf(rows, "Duration", runTimingLine(run));
  appendIf(rows, "Throughput", throughputLine(run));
  append(rows, preparingLines(run));
  append(rows, memoryLines(run));
  return rows;
}

}  // namespace

std::vector<printer::Section> runSections(bool settings, const printer::Styles& styles,
                                          const trainer::Run& run) {
  std::vector<printer::Section> sections{
      {"State", stateRows(styles, run)},
      {"Results", resultRows(styles, run)},
      {"Cost", costRows(run)},
  };
  if (settings) sections.push_back({"Settings", runSettingsSection(styles, run)});
  return sections;
}

Rows evaluatedOnLines(const printer::Styles& styles, const trainer::Run& run) {
  Rows rows;
  for (size_t i = 0; i < run.Evaluations.size() && i < kEvaluationsShown; ++i) {
    const trainer::RunEvaluation& e = run.Evaluations[i];
    std::string value = e.ModelID.empty() ? std::string(cells::kDash) : styles.Reference(e.ModelID);
    value += " on " + styles.Reference(cells::ShortID(e.Dataset));
    value += " by " + cells::Dash(e.GraderKey);
    if (e.MeanScore) {
      value += Sprintf(", score %.4f", *e.MeanScore);
    } else if (e.Phase != "COMPLETED") {
      value += ", " + cells::PhaseLabel(e.Phase, styles);
    }
    value += " (" + cells::ShortID(e.EvaluationID) + ")";
    rows.emplace_back("Evaluated on", value);
  }
  if (run.Evaluations.size() > kEvaluationsShown) {
    rows.emplace_back(
        "Evaluated on",
        Sprintf("%d more; list them all with `vexa-optimize training runs get %s --jq .evaluations`",
                static_cast<int64_t>(run.Evaluations.size() - kEvaluationsShown),
                cells::ShortID(run.RunID)));
  }
  return rows;
}

std::string sourceLine(std::string_view kind, std::string_view reference,
                       std::string_view restore, const printer::Styles& styles) {
  std::string shown = kind == "model" ? std::string(reference) : cells::ShortID(reference);
  return Sprintf("%s %s, restore %s", kind, styles.Reference(shown), restore);
}

std::string modelLine(const printer::Styles& styles, const trainer::Run& run) {
  if (!run.ModelID.empty()) {
    std::string out = styles.Reference(run.ModelID);
    if (run.ModelSnapshot) {
      out += ", the save at " + cells::SourceSnapshotLine(styles, *run.ModelSnapshot);
    }
    return out;
  }
  std::string name = cells::Dash(run.ModelName);
  if (!run.ProjectName.empty() && !run.ModelName.empty()) {
    name = run.ProjectName + "/" + run.ModelName;
  }
  std::string out = styles.Reference(name);
  if (run.Phase == "FAILED" || run.Phase == "CANCELLED") {
    return out + " (not registered; the run did not complete)";
  }
  if (run.Phase == "COMPLETED") return out;
  return out + " (a version is registered when training completes)";
}

Rows failureLines(std::string_view failure, const printer::Styles& styles) {
  if (failure.empty()) return {};
  return {{"Failure", styles.Failure(firstLine(cells::Readable(failure)))}};
}

std::string firstLine(std::string_view text) {
  std::string_view trimmed = text::TrimSpace(text);
  const size_t cut = trimmed.find('\n');
  if (cut == std::string_view::npos) return std::string(trimmed);
  const size_t more = text::Split(trimmed.substr(cut + 1), "\n").size();
  return Sprintf("%s \u2026 (%d more lines with -o json)", trimmed.substr(0, cut),
                 static_cast<int64_t>(more));
}

}  // namespace vexa::optimize::runview
