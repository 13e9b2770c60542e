// Result metric rows of a run (see results.h).
#include "optimize-cli/internal/runview/results.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/runview/progress.h"

namespace vexa::optimize::runview {

namespace {

// A share of 1 as the nearest whole percentage; a tie goes to the even number.
std::string nearestPercent(double share) { return Sprintf("%.0f%%", share * 100); }

std::string fourOrDash(const std::optional<double>& v) {
  return v ? Sprintf("%.4f", *v) : std::string(cells::kDash);
}

}  // namespace

Rows validationLines(const trainer::Run& run) {
  if (!run.Metrics || !run.Metrics->ValidationLoss) return {};
  std::string value = Sprintf("%.4f", *run.Metrics->ValidationLoss);
  if (run.Metrics->ValidationPerplexity) {
    value += Sprintf(" (perplexity %s)", Sprintf("%.2f", *run.Metrics->ValidationPerplexity));
  }
  return {{"Validation loss", value}};
}

Rows trainingLossLines(const trainer::Run& run) {
  if (!run.Metrics || !run.Metrics->FinalLoss) return {};
  const trainer::RunMetrics& m = *run.Metrics;
  std::string value = Sprintf("%.4f", *m.FinalLoss);
  if (m.InitialLoss) value = Sprintf("%.4f", *m.InitialLoss) + " \u2192 " + value;
  if (m.MeanLoss) value += Sprintf(" (mean %.4f)", *m.MeanLoss);
  return {{"Training loss", value}};
}

std::string preferenceFigures(std::optional<double> accuracy, std::optional<double> margin,
                              std::optional<double> chosen, std::optional<double> rejected) {
  std::vector<std::string> head;
  if (accuracy) head.push_back(Sprintf("accuracy %.2f", *accuracy));
  if (margin) head.push_back(Sprintf("margin %.3g", *margin));
  std::vector<std::string> rewards;
  if (chosen) rewards.push_back(Sprintf("chosen %.3g", *chosen));
  if (rejected) rewards.push_back(Sprintf("rejected %.3g", *rejected));
  std::string out = text::Join(head, ", ");
  if (rewards.empty()) return out;
  if (!out.empty()) out += ' ';
  return out + "(" + text::Join(rewards, ", ") + ")";
}

Rows preferenceLines(const trainer::Run& run) {
  if (!run.Metrics || !run.Metrics->Preference) return {};
  const trainer::PreferenceMetrics& p = *run.Metrics->Preference;
  Rows rows;
  if (std::string v = preferenceFigures(p.FinalAccuracy, p.FinalMargin, p.FinalChosenReward,
                                        p.FinalRejectedReward);
      !v.empty()) {
    rows.emplace_back("Preference", v);
  }
  if (std::string v = preferenceFigures(p.ValidationAccuracy, p.ValidationMargin,
                                        p.ValidationChosenReward, p.ValidationRejectedReward);
      !v.empty()) {
    rows.emplace_back("Validation preference", v);
  }
  if (p.FusedLoss) rows.emplace_back("Loss", *p.FusedLoss ? "fused (Liger)" : "unfused");
  return rows;
}

Rows rewardLines(const trainer::Run& run) {
  if (run.Metrics && (run.Metrics->InitialReward || run.Metrics->FinalReward)) {
    const trainer::RunMetrics& m = *run.Metrics;
    Rows rows{{"Reward", Sprintf("%s \u2192 %s", fourOrDash(m.InitialReward),
                                 fourOrDash(m.FinalReward))}};
    if (m.ZeroVarianceGroups) {
      std::string signal =
          Sprintf("%s of groups had no spread", nearestPercent(*m.ZeroVarianceGroups));
      if (*m.ZeroVarianceGroups > 0.9) {
        signal += " \u2014 those contribute no gradient, so this run barely trained";
      }
      if (m.RewardZeroFraction) {
        signal += Sprintf(", %s of rollouts scored nothing", nearestPercent(*m.RewardZeroFraction));
      }
      rows.emplace_back("Signal", signal);
    }
    return rows;
  }
  if (!run.Phase.empty() && !isTerminalPhase(run.Phase)) {
    return {{"Final metrics",
             Sprintf("available when the run ends; view current metrics with "
                     "`vexa-optimize training runs metrics %s`",
                     cells::ShortID(run.RunID))}};
  }
  return {};
}

Rows smokeLines(const printer::Styles& styles, const trainer::Run& run) {
  if (!run.SmokeVerdict) return {};
  const trainer::SmokeVerdict& v = *run.SmokeVerdict;
  std::string check = v.Passed ? styles.Subject(v.Finding) : styles.Failure(v.Finding);
  if (!v.Detail.empty()) check = Sprintf("%s \u2014 %s", check, v.Detail);
  Rows rows{{"Check", check}};
  if (run.Metrics && run.Metrics->ReproductionScore) {
    const trainer::RunMetrics& m = *run.Metrics;
    std::string scores = Sprintf("reproduction %s", Sprintf("%.2f", *m.ReproductionScore));
    if (m.GraderScore) scores += Sprintf(", grader %s", Sprintf("%.2f", *m.GraderScore));
    if (m.ScoredExamples) {
      scores += Sprintf(" over %s example(s)", Sprintf("%d", *m.ScoredExamples));
    }
    rows.emplace_back("Scores", scores);
  }
  return rows;
}

Rows dataFitLines(const trainer::Run& run) {
  if (!run.Metrics || !run.Metrics->DataFit) return {};
  const trainer::DataFit& d = *run.Metrics->DataFit;
  std::vector<std::string> parts;
  if (d.AtMaxSeqLength && d.Examples) {
    parts.push_back(Sprintf("%d of %d %s reached maxSeqLength", *d.AtMaxSeqLength, *d.Examples,
                            text::EqualFoldASCII(run.Method, "dpo") ? "pairs" : "rows"));
  }
  if (d.Dropped.value_or(0) > 0) {
    parts.push_back(Sprintf("%d dropped with nothing left to train on", *d.Dropped));
  }
  if (d.TooLong.value_or(0) > 0) {
    parts.push_back(Sprintf("%d left out as longer than maxSeqLength", *d.TooLong));
  }
  if (d.Trimmed.value_or(0) > 0) {
    std::string trimmed = Sprintf("%d trimmed to maxSeqLength", *d.Trimmed);
    if (d.TurnsRemoved) trimmed += Sprintf(" by removing %d oldest turn(s)", *d.TurnsRemoved);
    parts.push_back(trimmed);
  }
  if (d.RowsMerged.value_or(0) > 0) {
    parts.push_back(
        Sprintf("%d with assistant messages in a row merged into one turn", *d.RowsMerged));
  }
  if (d.PaddingFraction) {
    parts.push_back(Sprintf("batches %s padding", nearestPercent(*d.PaddingFraction)));
  }
  if (parts.empty()) return {};
  return {{"Data fit", text::Join(parts, "; ")}};
}

std::string lengthCheckLine(const std::optional<trainer::LengthCheck>& check) {
  if (!check) return "";
  if (!check->NotRun.empty()) return check->Status + ": " + check->NotRun;
  std::vector<std::string> analyses;
  for (const auto& a : check->Analyses) {
    analyses.push_back((a.Validation ? "validation dataset" : "dataset") +
                       std::string(" against analysis ") + a.AnalysisID);
  }
  if (analyses.empty()) return check->Status;
  return check->Status + ", " + text::Join(analyses, ", ");
}

}  // namespace vexa::optimize::runview
