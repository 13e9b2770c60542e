// A training configuration and its execution settings told in words, as label/value rows: the
// method's hyperparameters and batch, preference and reward settings, data and loss policy,
// sequence, devices and checkpoints. Every piece the user's plan named carries " (stated)".
// Shared by the run's settings, the resolved plan before a start and the fields of a child run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

// The rows of a configuration, none without one. `hash` (may be empty) heads them; `execution`
// and `deviceProfile` (may be absent or empty) give the device and checkpoint rows;
// `reference` names the model a preference run compares against (may be empty).
Rows configLinesWithReference(const trainer::TrainingConfig* config, std::string_view hash,
                              const trainer::RunExecution* execution,
                              std::string_view deviceProfile, std::string_view reference,
                              const printer::Styles& styles, const statedPaths& stated);

// "drop long rows, packed, shuffled at seed 7"; "" when nothing departs from the defaults.
std::string dataPolicyLine(const trainer::DataPolicy& data);
// "last assistant turn(s), tool calls, overridden by column \"mask\"".
std::string lossPolicyLine(const trainer::LossPolicy& loss, const statedPaths& stated);
// "flash_attention_2" → "flash attention 2", "eager" → "eager attention".
std::string attentionName(std::string_view name);
// "beta 0.1, loss sigmoid, reference base model, fused loss off".
std::string preferenceSettings(std::string_view lossType, std::optional<bool> fusedLoss,
                               std::string_view reference, const statedPaths& stated, double beta);
// "rule m:f from bundle b, model m (weight 0.5)".
std::string rewardTerms(const std::vector<trainer::RewardTerm>& terms);

// "Hyperparameters", "Adapter", "Optimizer", "Schedule" and, with batch sizes set, "Batch" of
// a supervised (or preference) configuration on `gpus` devices. `fixedBatch`: the engine does
// not size batches by tokens; `preference`: counted in pairs, not sequences.
Rows supervisedLines(int64_t gpus, bool fixedBatch, bool preference, const statedPaths& stated,
                     const trainer::Hyperparams& hyperparams);
// "Hyperparameters", "Rollouts", "Adapter", "Optimizer", "Schedule" of a reinforcement
// configuration.
Rows reinforcementLines(const statedPaths& stated, const trainer::RlHyperparams& rl);
// "Adapter", "Optimizer", "Schedule"; `prefix` ("config.hyperparams.") leads the stated paths.
Rows groupLines(const trainer::LoraParams& lora, const trainer::OptimizerParams& optimizer,
                const trainer::SchedulerParams& scheduler, const statedPaths& stated,
                std::string_view prefix);
// How many sequences make one optimizer update, and how a pass is filled.
std::string batchSummaryMarked(const trainer::TrainingParams& training, int64_t gpus,
                               bool fixedBatch, const statedPaths& stated);

}  // namespace vexa::optimize::runview
