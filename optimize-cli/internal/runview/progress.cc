// Progress, queue and one-line texts of runs and pipelines (see progress.h).
#include "optimize-cli/internal/runview/progress.h"

#include <algorithm>
#include <cmath>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/cells/texts.h"
#include "optimize-cli/internal/runview/view_helpers.h"

namespace vexa::optimize::runview {

namespace {

constexpr int kBarCells = 24;

// A share of 1 as a whole percentage, floored: 0.29 is 28%, as the service computed it.
std::string flooredShare(double share) { return Sprintf("%.0f%%", std::floor(share * 100)); }

// Tenths of a GiB in a MiB count, floored.
std::string gibibytes(int64_t mib) {
  const int64_t tenths = mib >= 0 ? mib * 10 / 1024 : -((-mib * 10 + 1023) / 1024);
  return Sprintf("%.1f", static_cast<double>(tenths) / 10);
}

std::string blockingPhrase(std::string_view reason) {
  if (reason == "OUTSIDE_WORK") return "outside work";
  if (reason == "POOL_CAPACITY") return "a full GPU pool";
  if (reason == "PROJECT_QUOTA") return "the training project's GPU quota";
  if (reason == "CAPACITY_WINDOW") return "a capacity window, since the pool has too few GPUs now";
  if (reason == "NO_DEVICE_TABLE") {
    return "the deployment's devices, since the scheduler has no usable catalog yet";
  }
  if (reason == "FAIRNESS_RESERVATION") return "work that queued first";
  return std::string(reason);
}

int64_t outsideGpus(const std::vector<trainer::WaitingOn>& entries) {
  int64_t sum = 0;
  for (const auto& e : entries) {
    if (e.Kind == "outside") sum += e.Gpus;
  }
  return sum;
}

std::string devices(int64_t n) { return Sprintf("%d %s", n, helpers::gpuWord(n)); }

const trainer::Progress* ptr(const std::optional<trainer::Progress>& p) {
  return p ? &*p : nullptr;
}

}  // namespace

bool isTerminalPhase(std::string_view phase) {
  return std::find(std::begin(terminalPhases), std::end(terminalPhases), phase) !=
         std::end(terminalPhases);
}

bool isMovingPhase(std::string_view phase) {
  return std::find(std::begin(movingPhases), std::end(movingPhases), phase) !=
         std::end(movingPhases);
}

std::string milestone(std::string_view state, const trainer::Progress* progress) {
  auto [fraction, known] = trainer::Fraction(progress);
  if (!known) return std::string(state);
  return Sprintf("%s/%d", state, static_cast<int64_t>(std::floor(fraction * 10)));
}

counts progressCounts(const trainer::Progress& p) {
  if (p.Unit == "MiB" && (p.Total >= 1024 || p.Done >= 1024)) {
    return {gibibytes(p.Done), gibibytes(p.Total), "GiB"};
  }
  return {Sprintf("%d", p.Done), Sprintf("%d", p.Total), p.Unit};
}

std::string percentDone(double fraction) {
  // Tenths of a percent; the small nudge keeps 0.1 from reading as 9.9%.
  const double t = std::floor(fraction * 1000 + 0.000001);
  if (t < 100) return Sprintf("%.1f%%", t / 10);
  return Sprintf("%.0f%%", std::floor(t / 10));
}

std::string lossSuffix(const trainer::Progress& p, std::string_view sep) {
  std::string out;
  if (p.Loss) {
    out += Sprintf("%sloss %.4f", sep, *p.Loss);
    if (p.ValidationLoss) out += Sprintf("%svalidation loss %.4f", sep, *p.ValidationLoss);
    if (p.PreferenceAccuracy) out += Sprintf("%saccuracy %.2f", sep, *p.PreferenceAccuracy);
    if (p.PreferenceMargin) out += Sprintf("%smargin %.4f", sep, *p.PreferenceMargin);
    return out;
  }
  if (p.Reward) {
    if (p.ZeroVarianceGroups) {
      out += Sprintf("%sflat groups %s", sep, flooredShare(*p.ZeroVarianceGroups));
    }
    if (p.RewardZeroFraction) {
      out += Sprintf("%sscored nothing %s", sep, flooredShare(*p.RewardZeroFraction));
    }
    return out + Sprintf("%sreward %.4f", sep, *p.Reward);
  }
  if (p.ValidationLoss) return Sprintf("%svalidation loss %.4f", sep, *p.ValidationLoss);
  return "";
}

std::string progressBar(const trainer::Progress* progress) {
  if (progress == nullptr) return "";
  const counts c = progressCounts(*progress);
  const std::string suffix = lossSuffix(*progress, "  ");
  auto [f, known] = trainer::Fraction(progress);
  if (!known) return Sprintf("%s %s%s", c.unit, c.done, suffix);
  const int n = std::clamp(static_cast<int>(std::floor(kBarCells * f)), 0, kBarCells);
  std::string bar;
  for (int i = 0; i < kBarCells; ++i) bar += i < n ? "\u2588" : "\u2591";
  return Sprintf("%s %s  %s/%s %s%s", bar, text::PadLeft(percentDone(f), 4),
                 text::PadLeft(c.done, c.total.size()), c.total, c.unit, suffix);
}

std::string progressSummary(const trainer::Progress* progress) {
  if (progress == nullptr) return "";
  const counts c = progressCounts(*progress);
  const std::string suffix = lossSuffix(*progress, ", ");
  auto [f, known] = trainer::Fraction(progress);
  if (!known) return Sprintf("%s %s%s", c.done, c.unit, suffix);
  return Sprintf("%s/%s %s (%s)%s", c.done, c.total, c.unit, percentDone(f), suffix);
}

std::string outcomeSummary(const trainer::Progress* progress) {
  if (progress == nullptr) return "";
  if (progress->Total > 0 && progress->Done >= progress->Total) {
    const counts c = progressCounts(*progress);
    return Sprintf("%s %s%s", c.done, c.unit, lossSuffix(*progress, ", "));
  }
  return progressSummary(progress);
}

std::string progressCell(const trainer::Progress* progress) {
  if (progress == nullptr) return "";
  auto [f, known] = trainer::Fraction(progress);
  if (known) return percentDone(f);
  if (progress->Done == 0) return "";
  const counts c = progressCounts(*progress);
  return Sprintf("%s %s", c.done, c.unit);
}

std::string progressPart(std::string_view phase, const trainer::Progress* progress) {
  if (isTerminalPhase(phase)) return outcomeSummary(progress);
  if (isMovingPhase(phase)) return progressBar(progress);
  return "";
}

std::string queuedLine(const trainer::Scheduling* scheduling) {
  if (scheduling == nullptr || scheduling->Lifecycle != "QUEUED") return "";
  std::string out = Sprintf("position %d", scheduling->QueuePosition);
  std::vector<trainer::WaitingOn> rest = scheduling->WaitingOn;
  if (!scheduling->BlockingReason.empty()) {
    out += ", behind " + blockingPhrase(scheduling->BlockingReason);
    if (scheduling->BlockingReason == "OUTSIDE_WORK") {
      // The outside work is the reason itself: its GPUs go beside it, not into the list.
      if (int64_t gpus = outsideGpus(rest); gpus > 0) out += " (" + devices(gpus) + ")";
      std::erase_if(rest, [](const trainer::WaitingOn& e) { return e.Kind == "outside"; });
    }
  }
  if (std::string held = waitingOnPhrase(rest); !held.empty()) out += "; " + held;
  if (scheduling->NextWindow) out += "; can run in " + cells::WindowPhrase(*scheduling->NextWindow);
  return out;
}

std::string waitingOnPhrase(const std::vector<trainer::WaitingOn>& entries) {
  std::vector<std::string> held;
  std::vector<std::string> queued;
  if (int64_t gpus = outsideGpus(entries); gpus >= 1) {
    held.push_back("outside work (" + devices(gpus) + ")");
  }
  for (const auto& e : entries) {
    if (e.Kind == "outside") continue;
    std::string item = waitingOnEntry(e.Kind, e.ID, e.Gpus, e.State, e.Model, e.IdleMillis, e.Owner);
    (e.State == "QUEUED" ? queued : held).push_back(std::move(item));
  }
  std::vector<std::string> parts;
  if (!held.empty()) parts.push_back("held by " + text::Join(held, ", "));
  if (!queued.empty()) parts.push_back("queued ahead: " + text::Join(queued, ", "));
  return text::Join(parts, "; ");
}

std::string waitingOnEntry(std::string_view kind, std::string_view id, int64_t gpus,
                           std::string_view /*state*/, std::string_view model,
                           std::optional<int64_t> idleMillis, std::string_view /*owner*/) {
  if (kind == "endpoint") {
    std::vector<std::string> details;
    if (!model.empty()) details.emplace_back(model);
    if (idleMillis) details.push_back("idle " + cells::HumanDuration(cells::Millis(*idleMillis)));
    std::string out = "endpoint " + cells::ShortID(id);
    if (!details.empty()) out += " (" + text::Join(details, ", ") + ")";
    return out;
  }
  return Sprintf("%s %s (%s)", kind, cells::ShortID(id), devices(gpus));
}

std::string heldWindowLine(const trainer::CapacityWindow& window, const printer::Styles& styles) {
  std::string out = "holds devices of " + cells::WindowPhrase(window);
  if (window.State != "ENDED") return out;
  return styles.Failure(out + "; they may be gone");
}

std::string savedSuffix(const trainer::Run& run) {
  std::vector<std::string> parts;
  if (run.SavedStep && (isMovingPhase(run.Phase) || isTerminalPhase(run.Phase))) {
    parts.push_back(Sprintf("saved step %d", *run.SavedStep));
  }
  if (run.Pause) parts.push_back("pause " + text::ToLower(run.Pause->Lifecycle));
  return text::Join(parts, "  ");
}

std::string runLine(const printer::Styles& styles, const trainer::Run& run) {
  std::string out = cells::PhaseColumn(run.Phase, styles);
  std::string doing = progressPart(run.Phase, ptr(run.Progress));
  if (doing.empty()) doing = queuedLine(run.Scheduling ? &*run.Scheduling : nullptr);
  if (doing.empty() && !run.Progress) doing = run.Stage;
  if (!doing.empty()) out += "  " + doing;
  if (std::string saved = savedSuffix(run); !saved.empty()) out += "  " + saved;
  return out;
}

std::string runMilestone(const trainer::Run& run) {
  std::string out = milestone(run.Phase, ptr(run.Progress));
  if (std::string q = queuedLine(run.Scheduling ? &*run.Scheduling : nullptr); !q.empty()) {
    out += "/" + q;
  }
  if (run.SavedStep) out += Sprintf("/saved%d", *run.SavedStep);
  if (run.Pause) out += "/" + run.Pause->Lifecycle;
  return out;
}

std::string pipelineLine(const printer::Styles& styles, const trainer::Pipeline& pipeline) {
  const std::string column = cells::PhaseColumn(pipeline.Phase, styles);
  if (pipeline.StageCount <= 0 || pipeline.CurrentStage < 0 ||
      pipeline.CurrentStage >= static_cast<int64_t>(pipeline.Stages.size())) {
    return column;
  }
  const trainer::Stage& stage = pipeline.Stages[static_cast<size_t>(pipeline.CurrentStage)];
  std::string out = Sprintf("%s  stage %d/%d %s", column, pipeline.CurrentStage + 1,
                            pipeline.StageCount, stage.Name);
  if (!stage.Run) return out;
  const trainer::StageRun& run = *stage.Run;
  if (std::string part = progressPart(run.Phase, ptr(run.Progress)); !part.empty()) {
    out += "  " + part;
    if (run.Phase == "EVALUATING" && !run.Stage.empty()) out += "  " + run.Stage;
  } else if (run.Stage.empty() || run.Progress) {
    out += "  " + cells::Sentence(run.Phase);
  } else {
    out += "  " + run.Stage;
  }
  return out;
}

}  // namespace vexa::optimize::runview
