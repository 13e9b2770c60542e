// Configuration, hyperparameter and batch rows (see config_lines.h).
#include "optimize-cli/internal/runview/config_lines.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/runview/numbers.h"
#include "optimize-cli/internal/runview/view_helpers.h"

namespace vexa::optimize::runview {

namespace {

using helpers::joinPieces;

// The engine sizes every pass by one conversation when the plan turned dynamic batching off.
bool fixedBatchOf(const trainer::TrainingConfig& config) {
  if (!config.EngineSettings) return false;
  const auto& settings = config.EngineSettings->Settings;
  auto it = settings.find("data.use_dynamic_bsz");
  return it != settings.end() && it->second.kind == json::Any::Kind::kBool && !it->second.boolean;
}

std::string validationLine(const trainer::TrainingConfig& config, const printer::Styles& styles,
                           const statedPaths& stated) {
  std::vector<std::string> parts;
  parts.push_back(styles.Reference(cells::ShortID(config.Data->ValidationDataset)) +
                  stated.mark("config.data.validationDataset"));
  if (config.Hyperparams) {
    const auto& training = config.Hyperparams->Training;
    if (training.ValidationFrequencySteps > 0) {
      parts.push_back(Sprintf("every %d step(s)", training.ValidationFrequencySteps) +
                      stated.mark("config.hyperparams.training.validationFrequencySteps"));
    }
    if (training.ValidateEachEpoch) {
      parts.push_back("before training and at each epoch's end" +
                      stated.mark("config.hyperparams.training.validateEachEpoch"));
    }
    if (training.ValidationBatchSize > 0) {
      parts.push_back(Sprintf("%d conversation(s) a call", training.ValidationBatchSize) +
                      stated.mark("config.hyperparams.training.validationBatchSize"));
    }
  }
  return joinPieces(parts, ", ");
}

std::string sequenceLine(const trainer::TrainingConfig& config, const statedPaths& stated) {
  std::string out = Sprintf("%d tokens", config.MaxSeqLength) + stated.mark("config.maxSeqLength");
  if (!config.Model) return out;
  const auto& model = *config.Model;
  out += " at " + text::ToLower(model.Precision) + stated.mark("config.model.precision");
  if (model.GradientCheckpointing.value_or(false)) {
    out += ", recomputing activations" + stated.mark("config.model.gradientCheckpointing");
  }
  const std::string attention = text::ToLower(model.AttentionImplementation);
  if (!attention.empty() && attention != "sdpa") {
    out += ", " + attentionName(attention) + stated.mark("config.model.attentionImplementation");
  }
  return out;
}

std::string executionLine(const trainer::RunExecution& execution, std::string_view profile,
                          const statedPaths& stated) {
  std::string out =
      profile.empty()
          ? Sprintf("%d %s", execution.Gpus, helpers::gpuWord(execution.Gpus))
          : Sprintf("%d %s %s", execution.Gpus, profile, helpers::gpuWord(execution.Gpus));
  out += deviceMark(stated, !profile.empty());
  if (execution.RolloutGpus >= 1) {
    out += ", " + Sprintf("%d for the rollout engine", execution.RolloutGpus) +
           stated.mark("execution.rolloutGpus");
  }
  if (execution.HostMemoryGiB > 0) {
    out += ", " + Sprintf("%d GiB host memory", execution.HostMemoryGiB) +
           stated.mark("execution.hostMemoryGiB");
  }
  return out;
}

std::string checkpointsLine(const trainer::RunExecution& e, const statedPaths& stated) {
  std::vector<std::string> parts;
  if (e.SaveEvery > 0) {
    std::vector<std::string> every{
        Sprintf("every %d step(s)", e.SaveEvery) + stated.mark("execution.saveEvery"),
        Sprintf("keeping %d", e.KeepAdapters) + stated.mark("execution.keepAdapters")};
    if (e.KeepRecoverable >= 1) {
      every.push_back(Sprintf("the newest %d recoverable", e.KeepRecoverable) +
                      stated.mark("execution.keepRecoverable"));
    }
    parts.push_back(joinPieces(every, ", "));
  }
  if (e.SaveEachEpoch) {
    parts.push_back("at each epoch's end, keeping every one" +
                    stated.mark("execution.saveEachEpoch"));
  }
  if (e.ResumableSaveEvery >= 1 || e.ResumableSaveMinutes >= 1) {
    std::string saves = e.ResumableSaveEvery >= 1 ? Sprintf("%d save(s)", e.ResumableSaveEvery) +
                                                        stated.mark("execution.resumableSaveEvery")
                                                  : "the default number of saves";
    std::string minutes = e.ResumableSaveMinutes > 0
                              ? Sprintf("%d minute(s)", e.ResumableSaveMinutes) +
                                    stated.mark("execution.resumableSaveMinutes")
                              : "the default time";
    parts.push_back(
        Sprintf("while uploads fall behind, resumable after at most %s or %s", saves, minutes));
  }
  return joinPieces(parts, "; ");
}

// The text of a batch computed as if the batch were not fixed: step counts per update and how
// a pass is filled.
std::string batchText(const trainer::TrainingParams& training, int64_t n, bool fixed,
                      const statedPaths& stated) {
  const std::string prefix = "config.hyperparams.training.";
  const std::string micro = prefix + "microBatchPerGpu";
  const std::string accumulation = prefix + "gradientAccumulation";
  const int64_t m = training.MicroBatchPerGpu;
  const int64_t g = training.GradientAccumulation;
  const int64_t t = training.TokensPerGpu;
  const int64_t p = helpers::product(m, g);
  const std::string conversation =
      "one conversation per pass" + stated.mark("config.engineSettings.settings");

  if (fixed && p == 0) return batchText(training, n, false, stated) + ", " + conversation;

  if (p <= 0 || (!fixed && t <= 0)) {
    const std::string_view perGpu = n == 1 ? "" : " per GPU";
    if (m != 0 && g != 0) {
      std::string lead;
      if (n > 1) {
        lead = Sprintf("%d sequence(s) per update across %s", helpers::product(p, n),
                       Sprintf("%d %s", n, "GPUs"));
      } else if (n == 1) {
        lead = Sprintf("%d sequence(s) per update", p);
      } else {
        lead = Sprintf("%d sequence(s) per GPU per update", p);
      }
      return lead + stated.mark(accumulation) + ", " + Sprintf("%d%s per pass", m, perGpu) +
             stated.mark(micro);
    }
    if (m != 0) {
      return Sprintf("%d sequence(s)%s per pass", m, perGpu) + stated.mark(micro) +
             ", accumulated by the job";
    }
    return Sprintf("%d pass(es) per update", g) + stated.mark(accumulation) + ", sized by the job";
  }

  std::string lead = n < 1 ? Sprintf("%d sequence(s) per GPU per update", p)
                           : Sprintf("%d sequence(s) per update across %s", helpers::product(p, n),
                                     Sprintf("%d %s", n, helpers::gpuWord(n)));
  if (stated.has({micro, accumulation})) lead += kStatedMark;
  std::string tail = fixed ? conversation
                           : Sprintf("passes packed with up to %d tokens per GPU", t) +
                                 stated.mark(prefix + "tokensPerGpu");
  return lead + ", " + tail;
}

}  // namespace

std::string attentionName(std::string_view name) {
  std::string out = text::ReplaceAll(name, "_", " ");
  if (out.find("attention") == std::string::npos) out += " attention";
  return out;
}

std::string dataPolicyLine(const trainer::DataPolicy& data) {
  std::vector<std::string> parts;
  const std::string truncation = text::ToLower(data.Truncation);
  if (truncation == "drop") {
    parts.push_back("drop long rows");
  } else if (truncation == "oldest") {
    parts.push_back("trim the oldest turns of long rows");
  } else if (truncation == "oldest_or_drop") {
    parts.push_back("trim the oldest turns of long rows, drop rows that still do not fit");
  } else if (!truncation.empty() && truncation != "error") {
    parts.push_back("truncate " + truncation);
  }
  if (text::EqualFoldASCII(data.ConsecutiveAssistantMessages, "refuse")) {
    parts.push_back("refuse assistant messages in a row");
  }
  if (data.Packing) parts.push_back("packed");
  if (!data.Shuffle) {
    parts.push_back("unshuffled");
  } else if (data.Seed != 0) {
    parts.push_back(Sprintf("shuffled at seed %d", data.Seed));
  }
  return joinPieces(parts, ", ");
}

std::string lossPolicyLine(const trainer::LossPolicy& loss, const statedPaths& stated) {
  std::vector<std::string> parts;
  parts.push_back((loss.AssistantTurns.empty() ? std::string("last") : loss.AssistantTurns) +
                  " assistant turn(s)" + stated.mark("config.loss.assistantTurns"));
  if (loss.TrainOnToolCalls)
    parts.push_back("tool calls" + stated.mark("config.loss.trainOnToolCalls"));
  if (loss.TrainOnToolResults) {
    parts.push_back("tool results" + stated.mark("config.loss.trainOnToolResults"));
  }
  if (!loss.ExplicitLossMaskColumn.empty()) {
    parts.push_back(Sprintf("overridden by column %q", loss.ExplicitLossMaskColumn) +
                    stated.mark("config.loss.explicitLossMaskColumn"));
  }
  return joinPieces(parts, ", ");
}

std::string preferenceSettings(std::string_view lossType, std::optional<bool> fusedLoss,
                               std::string_view reference, const statedPaths& stated, double beta) {
  std::string out = "beta " + shortestNumber(beta) + stated.mark("config.preference.beta") +
                    ", loss " + text::ToLower(lossType) + stated.mark("config.preference.lossType");
  if (!reference.empty()) out += ", reference " + std::string(reference);
  if (fusedLoss.has_value() && !*fusedLoss) {
    out += ", fused loss off" + stated.mark("config.preference.fusedLoss");
  }
  return out;
}

std::string rewardTerms(const std::vector<trainer::RewardTerm>& terms) {
  std::vector<std::string> texts;
  for (const auto& term : terms) {
    std::string one;
    if (term.Kind == "rule") {
      one = "rule " + term.Module;
      if (!term.Function.empty()) one += ":" + term.Function;
      one += " from bundle " + cells::ShortID(term.Bundle);
    } else if (term.Kind == "model") {
      one = "model " + (term.Model.empty() ? term.ConfigHash : term.Model);
    } else if (term.Kind == "endpoint") {
      one = "endpoint " + term.Model + " at " + term.URL;
    } else {
      one = term.Kind;
    }
    if (term.Weight != 1) one += " (weight " + shortestNumber(term.Weight) + ")";
    texts.push_back(std::move(one));
  }
  return text::Join(texts, ", ");
}

Rows groupLines(const trainer::LoraParams& lora, const trainer::OptimizerParams& optimizer,
                const trainer::SchedulerParams& scheduler, const statedPaths& stated,
                std::string_view prefix) {
  auto mark = [&](std::string_view tail) {
    return stated.mark(std::string(prefix) + std::string(tail));
  };
  std::vector<std::string> adapter{
      Sprintf("rank %d", lora.Rank) + mark("lora.rank"),
      Sprintf("alpha %d", lora.Alpha) + mark("lora.alpha"),
      "dropout " + shortestNumber(lora.Dropout) + mark("lora.dropout")};
  if (!lora.TargetModules.empty() && lora.TargetModules != "default") {
    adapter.push_back("targets " + lora.TargetModules + mark("lora.targetModules"));
  }
  if (lora.AdaptExperts) adapter.push_back("over the experts" + mark("lora.adaptExperts"));

  std::vector<std::string> opt{
      text::ToLower(optimizer.Kind) + mark("optimizer.kind"),
      "weight decay " + shortestNumber(optimizer.WeightDecay) + mark("optimizer.weightDecay"),
      "clipped at " + shortestNumber(optimizer.MaxGradNorm) + mark("optimizer.maxGradNorm")};

  std::vector<std::string> schedule{text::ToLower(scheduler.Kind) + mark("scheduler.kind")};
  if (scheduler.WarmupRatio > 0) {
    schedule.push_back(shortestNumber(100 * scheduler.WarmupRatio) + "% warmup" +
                       mark("scheduler.warmupRatio"));
  }
  if (scheduler.MinLearningRateRatio > 0) {
    schedule.push_back("floor " + shortestNumber(100 * scheduler.MinLearningRateRatio) + "%" +
                       mark("scheduler.minLearningRateRatio"));
  }
  return Rows{{"Adapter", joinPieces(adapter, ", ")},
              {"Optimizer", joinPieces(opt, ", ")},
              {"Schedule", joinPieces(schedule, ", ")}};
}

std::string batchSummaryMarked(const trainer::TrainingParams& training, int64_t gpus,
                               bool fixedBatch, const statedPaths& stated) {
  return batchText(training, gpus, fixedBatch, stated);
}

Rows supervisedLines(int64_t gpus, bool fixedBatch, bool preference, const statedPaths& stated,
                     const trainer::Hyperparams& hyperparams) {
  const auto& training = hyperparams.Training;
  std::vector<std::string> head;
  if (training.MaxSteps > 0) {
    head.push_back(Sprintf("maxSteps %d, which replaces the epochs", training.MaxSteps) +
                   stated.mark("config.hyperparams.training.maxSteps"));
  } else {
    head.push_back(Sprintf("%d epoch(s)", training.Epochs) +
                   stated.mark("config.hyperparams.training.epochs"));
  }
  head.push_back(Sprintf("rank %d", hyperparams.Lora.Rank) +
                 stated.mark("config.hyperparams.lora.rank"));
  head.push_back("learning rate " + shortestNumber(hyperparams.Optimizer.LearningRate) +
                 stated.mark("config.hyperparams.optimizer.learningRate"));

  Rows rows{{"Hyperparameters", joinPieces(head, ", ")}};
  for (auto& row : groupLines(hyperparams.Lora, hyperparams.Optimizer, hyperparams.Scheduler,
                              stated, "config.hyperparams.")) {
    rows.push_back(std::move(row));
  }
  if (training.MicroBatchPerGpu > 0 || training.GradientAccumulation > 0) {
    std::string batch = batchSummaryMarked(training, gpus, fixedBatch, stated);
    if (preference) batch = text::ReplaceAll(batch, "sequence(s)", "pair(s)");
    rows.emplace_back("Batch", std::move(batch));
  }
  return rows;
}

Rows reinforcementLines(const statedPaths& stated, const trainer::RlHyperparams& rl) {
  std::vector<std::string> head;
  if (rl.MaxSteps >= 1) {
    head.push_back(Sprintf("%d step(s)", rl.MaxSteps) +
                   stated.mark("config.rlHyperparams.maxSteps"));
  } else {
    head.push_back(Sprintf("%d epoch(s)", rl.Epochs) + stated.mark("config.rlHyperparams.epochs"));
  }
  head.push_back(Sprintf("group %d", rl.GroupSize) + stated.mark("config.rlHyperparams.groupSize"));
  head.push_back(Sprintf("rank %d", rl.Lora.Rank) + stated.mark("config.rlHyperparams.lora.rank"));
  head.push_back("learning rate " + shortestNumber(rl.Optimizer.LearningRate) +
                 stated.mark("config.rlHyperparams.optimizer.learningRate"));
  std::vector<std::string> rollouts{
      "temperature " + shortestNumber(rl.Temperature) +
          stated.mark("config.rlHyperparams.temperature"),
      "KL weight " + shortestNumber(rl.KlBeta) + stated.mark("config.rlHyperparams.klBeta"),
      Sprintf("%d prompt(s) a step", rl.PromptsPerStep) +
          stated.mark("config.rlHyperparams.promptsPerStep"),
      Sprintf("up to %d token(s) each", rl.MaxCompletionLength) +
          stated.mark("config.rlHyperparams.maxCompletionLength")};

  Rows rows{{"Hyperparameters", joinPieces(head, ", ")}, {"Rollouts", joinPieces(rollouts, ", ")}};
  for (auto& row :
       groupLines(rl.Lora, rl.Optimizer, rl.Scheduler, stated, "config.rlHyperparams.")) {
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows configLinesWithReference(const trainer::TrainingConfig* config, std::string_view hash,
                              const trainer::RunExecution* execution,
                              std::string_view deviceProfile, std::string_view reference,
                              const printer::Styles& styles, const statedPaths& stated) {
  Rows rows;
  if (config == nullptr) return rows;
  const auto& c = *config;
  auto add = [&rows](Rows more) {
    for (auto& row : more) rows.push_back(std::move(row));
  };

  if (!hash.empty()) rows.emplace_back("Config", styles.Reference(hash));
  if (c.Hyperparams) {
    add(supervisedLines(execution != nullptr ? execution->Gpus : 0, fixedBatchOf(c),
                        text::EqualFoldASCII(c.Method, "dpo"), stated, *c.Hyperparams));
  }
  if (c.RlHyperparams) add(reinforcementLines(stated, *c.RlHyperparams));
  if (c.Preference) {
    rows.emplace_back("Preference",
                      preferenceSettings(c.Preference->LossType, c.Preference->FusedLoss, reference,
                                         stated, c.Preference->Beta));
  }
  if (c.Reward && !c.Reward->Terms.empty()) {
    rows.emplace_back("Reward", rewardTerms(c.Reward->Terms) + stated.mark("config.reward"));
  }
  if (c.Data && !c.Data->ValidationDataset.empty()) {
    rows.emplace_back("Validation dataset", validationLine(c, styles, stated));
  }
  if (c.Data) {
    if (std::string line = dataPolicyLine(*c.Data); !line.empty()) {
      if (stated.has({"config.data.truncation", "config.data.packing", "config.data.shuffle",
                      "config.data.consecutiveAssistantMessages"})) {
        line += kStatedMark;
      }
      rows.emplace_back("Data", std::move(line));
    }
  }
  if (c.Loss) rows.emplace_back("Loss", lossPolicyLine(*c.Loss, stated));
  rows.emplace_back("Sequence", sequenceLine(c, stated));
  if (!c.WarmStartConfigHash.empty()) {
    rows.emplace_back("Source config", styles.Reference(c.WarmStartConfigHash));
  }
  if (execution != nullptr) {
    rows.emplace_back("Execution", executionLine(*execution, deviceProfile, stated));
    if (std::string line = checkpointsLine(*execution, stated); !line.empty()) {
      rows.emplace_back("Checkpoints", std::move(line));
    }
  }
  return rows;
}

}  // namespace vexa::optimize::runview
