// Saves, pause and lineage rows, and the lengths of child runs (see lineage.h).
#include "optimize-cli/internal/runview/lineage.h"

#include <limits>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"

namespace vexa::optimize::runview {

namespace {

constexpr std::string_view kPreserveOptimizer = "PRESERVE_OPTIMIZER_RESTART_SCHEDULE";

std::string counted(int64_t n, std::string_view word) {
  return Sprintf("%d %s%s", n, word, n == 1 ? "" : "s");
}

bool reinforcementMethod(std::string_view method) {
  const std::string m = text::ToLower(method);
  return m == "grpo" || m == "gspo";
}

}  // namespace

bool skipsEpochWork(const trainer::Run& run) {
  return run.Origin && (run.Origin->SkipsEpochSavesAndReadings ||
                        run.Origin->RestorePolicy == kPreserveOptimizer);
}

std::string savedLine(const trainer::Run& run) {
  if (run.SavedStep) {
    // Held as wide integers: a lag between two service numbers must not overflow.
    const __int128 lag = static_cast<__int128>(run.ObservedStep) - *run.SavedStep;
    if (lag <= 0) return Sprintf("step %d (latest reported step)", *run.SavedStep);
    const int64_t lost = lag > std::numeric_limits<int64_t>::max()
                             ? std::numeric_limits<int64_t>::max()
                             : static_cast<int64_t>(lag);
    return Sprintf("step %d; the job has reported %d, so a restart loses %d update(s)",
                   *run.SavedStep, run.ObservedStep, lost);
  }
  if (run.ObservedStep == 0) return "";
  if (run.RestoreAvailable) {
    return Sprintf("nothing yet; %d update(s) reported, and a restart begins again at step 0",
                   run.ObservedStep);
  }
  return Sprintf("nothing; %d update(s) reported and none of them can be restored",
                 run.ObservedStep);
}

std::string resumedLine(const trainer::Run& run) {
  if (run.ResumedFromStep) {
    return Sprintf("from step %d, with its optimizer state, RNG and data position",
                   *run.ResumedFromStep);
  }
  if (run.StartedFresh) return "from the base model; this attempt restored no save";
  return "";
}

std::string uploadsLine(const std::optional<trainer::SnapshotUploads>& uploads) {
  if (!uploads || (uploads->Pending < 1 && uploads->Skipped < 1)) return "";
  std::vector<std::string> parts;
  if (uploads->Pending >= 1) {
    parts.push_back(Sprintf("%d %s pending upload", uploads->Pending,
                            uploads->Pending == 1 ? "snapshot" : "snapshots"));
  }
  if (uploads->Skipped >= 1) parts.push_back(Sprintf("%d skipped", uploads->Skipped));
  return text::Join(parts, ", ");
}

std::string pauseLine(const printer::Styles& styles, const trainer::PauseStatus& pause) {
  const std::string moment =
      pause.AtStep ? Sprintf("at step %d", *pause.AtStep)
                   : Sprintf("requested after observed step %d", pause.RequestedAfterStep);
  if (pause.Lifecycle == "OVERTAKEN") {
    return Sprintf("overtaken: training finished before the pause took effect; checkpoint %s, %s",
                   pause.Checkpoint, moment);
  }
  std::string out =
      Sprintf("%s, checkpoint %s, %s", text::ToLower(pause.Lifecycle), pause.Checkpoint, moment);
  if (pause.SavedStep) {
    out += Sprintf("; saved step %d as snapshot %s", *pause.SavedStep,
                   cells::ShortID(pause.SnapshotID));
  }
  if (!pause.Failure.empty()) out += "; " + styles.Failure(pause.Failure);
  if (pause.ResourcesReleased) out += "; devices released";
  return out;
}

std::string unrecordedSavesLine(std::string_view phase,
                                const std::vector<trainer::UnrecordedSave>& saves, bool complete,
                                const printer::Styles& styles) {
  std::vector<std::string> steps;
  for (const auto& save : saves) steps.push_back(Sprintf("step %d", save.Step));
  std::string out = text::Join(steps, ", ");
  if (!complete) {
    out = steps.empty() ? "the saves the job left could not be listed"
                        : out + ", and the saves the job left could not all be listed";
  }
  if (phase == "CLEANING_UP") return out + " (trying again)";
  return styles.Failure(out);
}

std::string workspaceLine(const std::optional<trainer::Workspace>& workspace,
                          const printer::Styles& styles) {
  if (!workspace || workspace->Attempts.empty()) return "";
  const auto& last = workspace->Attempts.back();
  if (last.LeftCount != 0) {
    return styles.Failure(Sprintf("%d left in %s on %s after attempt %d: %s", last.LeftCount,
                                  last.Directory, last.Node, last.Attempt,
                                  text::Join(last.Left, ", ")));
  }
  return Sprintf("nothing left after attempt %d", last.Attempt);
}

Rows originLines(const printer::Styles& styles, const trainer::Run& run) {
  Rows rows;
  if (!run.Origin) return rows;
  const auto& origin = *run.Origin;
  rows.emplace_back("Parent run", styles.Reference(origin.ParentRunID));
  rows.emplace_back("Source snapshot", Sprintf("%s, saved step %d of the parent run",
                                               styles.Reference(cells::ShortID(origin.SnapshotID)),
                                               origin.SourceStep));
  rows.emplace_back("Restore", restoreSummary(origin));
  if (skipsEpochWork(run)) {
    rows.emplace_back("Epochs",
                      "no save or validation reading at an epoch's end: a branch from training "
                      "state continues its parent's epochs");
  }
  if (run.BudgetSteps) {
    rows.emplace_back("Budget", Sprintf("%d additional optimizer update(s)", *run.BudgetSteps));
  }
  if (!run.ParentConfigHash.empty()) {
    rows.emplace_back("Parent config", styles.Reference(run.ParentConfigHash));
  }
  return rows;
}

std::string restorePolicyPhrase(std::string_view policy) {
  if (policy == "RESET_TRAINING_STATE") {
    return "loads weights; initializes the optimizer, schedule, RNG and data position";
  }
  if (policy == kPreserveOptimizer) {
    return "restores the optimizer, RNG and data position; restarts the schedule over the child "
           "budget";
  }
  return "uses state policy " + (policy.empty() ? std::string(cells::kDash) : std::string(policy));
}

std::string restoreSummary(const trainer::RunOrigin& origin) {
  std::string out =
      Sprintf("%s; %s", origin.RestoreMode.empty() ? std::string(cells::kDash) : origin.RestoreMode,
              restorePolicyPhrase(origin.RestorePolicy));
  if (!origin.RestoreReason.empty()) out += "; chosen by auto: " + origin.RestoreReason;
  return out;
}

std::string branchLength(const trainer::BranchEntry& entry) {
  if (entry.BudgetSteps) return counted(*entry.BudgetSteps, "step");
  if (entry.Epochs && entry.MaxSteps) {
    return counted(*entry.Epochs, "epoch") + Sprintf(", maxSteps %d", *entry.MaxSteps);
  }
  if (entry.MaxSteps) return Sprintf("maxSteps %d", *entry.MaxSteps);
  if (entry.Epochs) return counted(*entry.Epochs, "epoch");
  return "-";
}

configuredLength configLength(const trainer::TrainingConfig& config,
                              const trainer::BranchOverrides* changes) {
  configuredLength out;
  if (reinforcementMethod(config.Method)) {
    if (config.RlHyperparams) {
      out.epochs = config.RlHyperparams->Epochs;
      out.maxSteps = config.RlHyperparams->MaxSteps;
    }
    out.stated = changes != nullptr && changes->RlHyperparams &&
                 (changes->RlHyperparams->Epochs || changes->RlHyperparams->MaxSteps);
    return out;
  }
  if (config.Hyperparams) {
    out.epochs = config.Hyperparams->Training.Epochs;
    out.maxSteps = config.Hyperparams->Training.MaxSteps;
  }
  out.stated = changes != nullptr && changes->Hyperparams && changes->Hyperparams->Training &&
               (changes->Hyperparams->Training->Epochs || changes->Hyperparams->Training->MaxSteps);
  return out;
}

}  // namespace vexa::optimize::runview
