#include "optimize-cli/internal/runview/config_lines.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

using fixtures::Recorded;
using fixtures::ValueOf;

TEST(RunviewBatch, EveryCase) {
  struct Case {
    const char* name;
    int64_t micro, accumulation, tokens, gpus;
    bool fixed;
    std::vector<std::string> stated;
    const char* text;
  };
  const Case cases[] = {
      {"packed across devices", 2, 8, 8192, 4, false,
       {},
       "64 sequence(s) per update across 4 GPUs, passes packed with up to 8192 tokens per GPU"},
      {"packed on one device", 2, 8, 8192, 1, false,
       {},
       "16 sequence(s) per update across 1 GPU, passes packed with up to 8192 tokens per GPU"},
      {"packed, no execution", 2, 8, 8192, 0, false,
       {},
       "16 sequence(s) per GPU per update, passes packed with up to 8192 tokens per GPU"},
      {"packed, lead and tail stated", 2, 8, 8192, 4, false,
       {"config.hyperparams.training.microBatchPerGpu", "config.hyperparams.training.tokensPerGpu"},
       "64 sequence(s) per update across 4 GPUs (stated), passes packed with up to 8192 tokens per "
       "GPU (stated)"},
      {"no token budget, one device", 2, 8, 0, 1, false,
       {},
       "16 sequence(s) per update, 2 per pass"},
      {"no token budget, several devices", 2, 8, 0, 4, false,
       {"config.hyperparams.training.gradientAccumulation"},
       "64 sequence(s) per update across 4 GPUs (stated), 2 per GPU per pass"},
      {"no token budget, no execution", 2, 8, 0, 0, false,
       {},
       "16 sequence(s) per GPU per update, 2 per GPU per pass"},
      {"accumulated by the job", 4, 0, 0, 2, false,
       {},
       "4 sequence(s) per GPU per pass, accumulated by the job"},
      {"sized by the job", 0, 4, 0, 2, false,
       {"config.hyperparams.training.gradientAccumulation"},
       "4 pass(es) per update (stated), sized by the job"},
      {"fixed, nothing multiplied", 4, 0, 0, 2, true,
       {},
       "4 sequence(s) per GPU per pass, accumulated by the job, one conversation per pass"},
      {"fixed tail", 2, 8, 0, 2, true,
       {"config.engineSettings"},
       "32 sequence(s) per update across 2 GPUs, one conversation per pass (stated)"},
      {"fixed ignores the token budget", 2, 8, 8192, 1, true,
       {},
       "16 sequence(s) per update across 1 GPU, one conversation per pass"},
  };
  for (const auto& c : cases) {
    trainer::TrainingParams training{.MicroBatchPerGpu = c.micro,
                                     .GradientAccumulation = c.accumulation,
                                     .TokensPerGpu = c.tokens};
    EXPECT_EQ(batchSummaryMarked(training, c.gpus, c.fixed, Recorded(c.stated)), c.text) << c.name;
  }
}

trainer::Hyperparams Supervised() {
  trainer::Hyperparams h;
  h.Lora = {.Rank = 16, .Alpha = 32, .Dropout = 0.05, .TargetModules = "q_proj,v_proj"};
  h.Optimizer = {.Kind = "AdamW", .LearningRate = 0.0002, .WeightDecay = 0, .MaxGradNorm = 1};
  h.Scheduler = {.Kind = "LINEAR", .WarmupRatio = 0.03, .MinLearningRateRatio = 0.125};
  h.Training = {.Epochs = 3, .MicroBatchPerGpu = 2, .GradientAccumulation = 8};
  return h;
}

TEST(RunviewSupervised, RowsOfASupervisedConfiguration) {
  EXPECT_EQ(
      supervisedLines(
          1, false, false,
          Recorded({"config.hyperparams.lora.rank", "config.hyperparams.lora.targetModules",
                    "config.hyperparams.scheduler.warmupRatio"}),
          Supervised()),
      (Rows{{"Hyperparameters", "3 epoch(s), rank 16 (stated), learning rate 0.0002"},
            {"Adapter", "rank 16 (stated), alpha 32, dropout 0.05, targets q_proj,v_proj (stated)"},
            {"Optimizer", "adamw, weight decay 0, clipped at 1"},
            {"Schedule", "linear, 3% warmup (stated), floor 12.5%"},
            {"Batch", "16 sequence(s) per update, 2 per pass"}}));
}

TEST(RunviewSupervised, PreferenceCountsPairsAndMaxStepsReplacesEpochs) {
  auto h = Supervised();
  h.Training.MaxSteps = 500;
  h.Training.TokensPerGpu = 4096;
  Rows rows = supervisedLines(2, false, true, {}, h);
  EXPECT_EQ(ValueOf(rows, "Hyperparameters"),
            "maxSteps 500, which replaces the epochs, rank 16, learning rate 0.0002");
  EXPECT_EQ(ValueOf(rows, "Batch"),
            "32 pair(s) per update across 2 GPUs, passes packed with up to 4096 tokens per GPU");
}

TEST(RunviewSupervised, NoBatchRowWithoutBatchSizesAndNoTargetsForDefault) {
  auto h = Supervised();
  h.Training.MicroBatchPerGpu = 0;
  h.Training.GradientAccumulation = -1;
  h.Lora.TargetModules = "default";
  h.Scheduler.WarmupRatio = 0;
  Rows rows = supervisedLines(1, false, false, {}, h);
  EXPECT_EQ(ValueOf(rows, "Batch"), "<no row>");
  EXPECT_EQ(ValueOf(rows, "Adapter"), "rank 16, alpha 32, dropout 0.05");
  EXPECT_EQ(ValueOf(rows, "Schedule"), "linear, floor 12.5%");
}

TEST(RunviewConfig, DpoBatchFromTheConfigurationAndFixedBatchFromEngineSettings) {
  trainer::TrainingConfig config{.Method = "DPO", .Hyperparams = Supervised(), .MaxSeqLength = 512};
  config.EngineSettings = trainer::EngineSettings{.Engine = "fsdp"};
  config.EngineSettings->Settings["data.use_dynamic_bsz"] = json::Any::Bool(false);
  trainer::RunExecution execution{.Gpus = 2};
  Rows rows = configLinesWithReference(&config, "", &execution, "", "", {}, {});
  EXPECT_EQ(ValueOf(rows, "Batch"),
            "32 pair(s) per update across 2 GPUs, one conversation per pass");
  // A true switch is no fixed batch.
  config.EngineSettings->Settings["data.use_dynamic_bsz"] = json::Any::Bool(true);
  config.Hyperparams->Training.TokensPerGpu = 1000;
  rows = configLinesWithReference(&config, "", &execution, "", "", {}, {});
  EXPECT_EQ(ValueOf(rows, "Batch"),
            "32 pair(s) per update across 2 GPUs, passes packed with up to 1000 tokens per GPU");
}

TEST(RunviewConfig, ReinforcementRowsShowEpochsWithoutStepsAndNoBatch) {
  trainer::TrainingConfig config{.Method = "grpo", .MaxSeqLength = 2048};
  config.RlHyperparams =
      trainer::RlHyperparams{.Epochs = 2,
                             .MaxSteps = 0,
                             .GroupSize = 8,
                             .KlBeta = 0.04,
                             .Temperature = 0.7,
                             .MaxCompletionLength = 512,
                             .Lora = {.Rank = 8, .Alpha = 16},
                             .Optimizer = {.Kind = "adamw", .LearningRate = 1e-05},
                             .Scheduler = {.Kind = "constant"},
                             .PromptsPerStep = 16};
  Rows rows = configLinesWithReference(&config, "", nullptr, "", "", {},
                                       Recorded({"config.rlHyperparams.temperature"}));
  EXPECT_EQ(rows, (Rows{{"Hyperparameters", "2 epoch(s), group 8, rank 8, learning rate 1e-05"},
                        {"Rollouts",
                         "temperature 0.7 (stated), KL weight 0.04, 16 prompt(s) a step, "
                         "up to 512 token(s) each"},
                        {"Adapter", "rank 8, alpha 16, dropout 0"},
                        {"Optimizer", "adamw, weight decay 0, clipped at 0"},
                        {"Schedule", "constant"},
                        {"Sequence", "2048 tokens"}}));
  config.RlHyperparams->MaxSteps = 1;
  rows = configLinesWithReference(&config, "", nullptr, "", "", {}, {});
  EXPECT_EQ(ValueOf(rows, "Hyperparameters"), "1 step(s), group 8, rank 8, learning rate 1e-05");
}

TEST(RunviewConfig, NoRowsWithoutAConfigurationAndSequenceAlways) {
  EXPECT_TRUE(configLinesWithReference(nullptr, "abc", nullptr, "", "", {}, {}).empty());
  trainer::TrainingConfig config{.MaxSeqLength = 4096};
  config.Model = trainer::ModelParams{.Precision = "", .AttentionImplementation = "SDPA"};
  EXPECT_EQ(configLinesWithReference(&config, "", nullptr, "", "", {}, {}),
            (Rows{{"Sequence", "4096 tokens at "}}));
  config.Model = trainer::ModelParams{
      .Precision = "BF16", .GradientCheckpointing = false, .AttentionImplementation = "eager"};
  EXPECT_EQ(configLinesWithReference(&config, "", nullptr, "", "", {},
                                     Recorded({"config.model.attentionImplementation"})),
            (Rows{{"Sequence", "4096 tokens at bf16, eager attention (stated)"}}));
}

TEST(RunviewConfig, ExecutionAndCheckpoints) {
  trainer::TrainingConfig config{.MaxSeqLength = 1};
  struct Case {
    trainer::RunExecution execution;
    const char* checkpoints;
  };
  const Case cases[] = {
      {{.Gpus = 2, .SaveEvery = 0}, "<no row>"},
      {{.Gpus = 2, .SaveEvery = 50, .KeepAdapters = 2}, "every 50 step(s), keeping 2"},
      {{.Gpus = 2, .SaveEachEpoch = true}, "at each epoch's end, keeping every one"},
      {{.Gpus = 2,
        .SaveEvery = 10,
        .KeepAdapters = 1,
        .SaveEachEpoch = true,
        .KeepRecoverable = 2,
        .ResumableSaveEvery = 3},
       "every 10 step(s), keeping 1, the newest 2 recoverable; at each epoch's end, keeping every "
       "one; while uploads fall behind, resumable after at most 3 save(s) or the default time"},
      {{.Gpus = 2, .ResumableSaveMinutes = 15},
       "while uploads fall behind, resumable after at most the default number of saves or 15 "
       "minute(s)"},
  };
  for (const auto& c : cases) {
    Rows rows = configLinesWithReference(&config, "", &c.execution, "", "", {}, {});
    EXPECT_EQ(ValueOf(rows, "Checkpoints"), c.checkpoints);
    EXPECT_EQ(ValueOf(rows, "Execution"), "2 GPUs");
  }
  trainer::RunExecution wide{.Gpus = 8, .RolloutGpus = 2, .HostMemoryGiB = 512};
  EXPECT_EQ(ValueOf(configLinesWithReference(&config, "", &wide, "A100", "", {},
                                             Recorded({"execution.hostMemoryGiB"})),
                    "Execution"),
            "8 A100 GPUs, 2 for the rollout engine, 512 GiB host memory (stated)");
}

TEST(RunviewConfig, ValidationDatasetPieces) {
  trainer::TrainingConfig config{.Hyperparams = trainer::Hyperparams{}, .MaxSeqLength = 1};
  config.Data =
      trainer::DataPolicy{.ValidationDataset = "0123456789abcdef0123456789abcdef", .Shuffle = true};
  config.Hyperparams->Training = {
      .ValidationFrequencySteps = 25, .ValidateEachEpoch = true, .ValidationBatchSize = 4};
  Rows rows =
      configLinesWithReference(&config, "", nullptr, "", "", {},
                               Recorded({"config.hyperparams.training.validationBatchSize"}));
  EXPECT_EQ(ValueOf(rows, "Validation dataset"),
            "0123456789ab, every 25 step(s), before training and at each epoch's end, 4 "
            "conversation(s) a call (stated)");
  // Shuffled at seed 0 with nothing else set departs from nothing: no "Data" row.
  EXPECT_EQ(ValueOf(rows, "Data"), "<no row>");
}

TEST(RunviewConfig, DataPolicyLine) {
  struct Case {
    trainer::DataPolicy data;
    const char* text;
  };
  const Case cases[] = {
      {{.Truncation = "DROP", .Shuffle = true}, "drop long rows"},
      {{.Truncation = "oldest", .Shuffle = true}, "trim the oldest turns of long rows"},
      {{.Truncation = "oldest_or_drop", .Shuffle = true},
       "trim the oldest turns of long rows, drop rows that still do not fit"},
      {{.Truncation = "Error", .Shuffle = true}, ""},
      {{.Truncation = "Middle", .Shuffle = true}, "truncate middle"},
      {{.Packing = true, .Shuffle = false, .ConsecutiveAssistantMessages = "Refuse"},
       "refuse assistant messages in a row, packed, unshuffled"},
      {{.Shuffle = true, .Seed = 42, .ConsecutiveAssistantMessages = "merge"},
       "shuffled at seed 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(dataPolicyLine(c.data), c.text);
}

TEST(RunviewConfig, SmallBuilders) {
  EXPECT_EQ(attentionName("flash_attention_2"), "flash attention 2");
  EXPECT_EQ(attentionName("eager"), "eager attention");
  EXPECT_EQ(lossPolicyLine({}, {}), "last assistant turn(s)");
  EXPECT_EQ(preferenceSettings("SIGMOID", std::nullopt, "", {}, 0.1), "beta 0.1, loss sigmoid");
  EXPECT_EQ(preferenceSettings("ipo", true, "base model", {}, 0.5),
            "beta 0.5, loss ipo, reference base model");
  EXPECT_EQ(preferenceSettings("ipo", false, "inherited adapter",
                               Recorded({"config.preference.beta", "config.preference.lossType",
                                         "config.preference.fusedLoss"}),
                               1e-05),
            "beta 1e-05 (stated), loss ipo (stated), reference inherited adapter, fused loss off "
            "(stated)");
  EXPECT_EQ(
      rewardTerms({{.Kind = "rule", .Weight = 1, .Bundle = "b", .Module = "m"},
                   {.Kind = "rule", .Weight = 0.5, .Bundle = "b", .Module = "m", .Function = "f"},
                   {.Kind = "model", .Weight = 2, .ConfigHash = "h"},
                   {.Kind = "model", .Weight = 1, .ConfigHash = "h", .Model = "judge"},
                   {.Kind = "endpoint", .Weight = 1, .URL = "https://x", .Model = "m"},
                   {.Kind = "Rule", .Weight = 1}}),
      "rule m from bundle b, rule m:f from bundle b (weight 0.5), model h (weight 2), model "
      "judge, endpoint m at https://x, Rule");
}

}  // namespace
}  // namespace vexa::optimize::runview
