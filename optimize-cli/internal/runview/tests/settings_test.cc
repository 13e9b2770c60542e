#include "optimize-cli/internal/runview/settings.h"

#include <gtest/gtest.h>

#include "optimize-cli/internal/runview/numbers.h"
#include "optimize-cli/internal/runview/tests/fixtures.h"

namespace vexa::optimize::runview {
namespace {

json::Any Parsed(std::string_view text) {
  auto v = json::ParseAny(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Any{};
}

TEST(RunviewNumbers, ThreeForms) {
  struct Case {
    const char* literal;
    const char* plain;
    const char* shortest;
  };
  const Case cases[] = {
      {"256", "256", "256"},
      {"1.50", "1.5", "1.5"},
      {"1e-05", "0.00001", "1e-05"},
      {"0.0001", "0.0001", "0.0001"},
      {"1E+6", "1000000", "1e+06"},
      {"1.5e7", "15000000", "1.5e+07"},
      {"-2.50e-3", "-0.0025", "-0.0025"},
      {"0.0", "0", "0"},
      {"12345678901234567890", "12345678901234567890", "1.2345678901234567e+19"},
      {"0.10000000000000000001", "0.10000000000000000001", "0.1"},
      {"1e99999", "1e99999", "+Inf"},
  };
  for (const auto& c : cases) {
    json::Any n = Parsed(c.literal);
    EXPECT_EQ(plainNumber(n), c.plain) << c.literal;
    EXPECT_EQ(defaultText(n), c.shortest) << c.literal;
  }
  EXPECT_EQ(shortestNumber(0.0002), "0.0002");
  EXPECT_EQ(shortestNumber(100 * 0.03), "3");
}

TEST(RunviewNumbers, DefaultTextOfContainers) {
  EXPECT_EQ(defaultText(Parsed(R"({"b":[1,"x",null],"a":{"c":true}})")),
            "map[a:map[c:true] b:[1 x <nil>]]");
  EXPECT_EQ(defaultText(Parsed("false")), "false");
}

TEST(RunviewSettings, OverrideValues) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"1.5", "1.5"},
      {"1e-07", "0.0000001"},
      {R"("x")", R"("x")"},
      {R"("a \"b\"\n")", R"("a \"b\"\n")"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"([1, 2.50, "s"])", "[1 2.5 s]"},
      {R"({"z": 1e3, "a": [false]})", "map[a:[false] z:1000]"},
  };
  for (const auto& c : cases) EXPECT_EQ(overrideValue(Parsed(c.json)), c.text) << c.json;

  trainer::TrainingConfig config;
  EXPECT_TRUE(verlOverridesLines(&config).empty());
  EXPECT_TRUE(verlOverridesLines(nullptr).empty());
  config.VerlOverrides["b"] = Parsed(R"("x")");
  config.VerlOverrides["a"] = Parsed("1.5");
  EXPECT_EQ(verlOverridesLines(&config),
            (Rows{{"Verl overrides", R"(a=1.5, b="x" (not checked by the service))"}}));
}

TEST(RunviewSettings, EngineSettingsGroupAndSort) {
  trainer::TrainingConfig config;
  config.EngineSettings = trainer::EngineSettings{.Engine = "verl"};
  auto& s = config.EngineSettings->Settings;
  s["rollout.max_num_seqs"] = Parsed("256");
  s["rollout.enforce_eager"] = Parsed("false");
  s["actor.ppo_epochs"] = Parsed("2");
  EXPECT_EQ(engineSettingsLines(&config, nullptr),
            (Rows{{"Engine settings", "actor: ppo epochs 2"},
                  {"", "rollout: CUDA graphs allowed, max sequences 256"}}));

  s["seed"] = Parsed("3");
  s["reward.num_workers"] = Parsed("null");
  s["compile.fail_on_recompile_limit_hit"] = Parsed("true");
  s["actor.optim.betas"] = Parsed("[0.9, 0.95]");
  s["actor.use_kl"] = Parsed("true");
  s["actor.use_remove_padding"] = Parsed("false");
  s["engine.mixed_precision.param_dtype"] = Parsed(R"("bf16")");
  s["data.use_dynamic_bsz"] = Parsed("false");
  EXPECT_EQ(
      engineSettingsLines(&config, nullptr),
      (Rows{{"Engine settings", "seed 3"},
            {"", "actor: optim betas [0.9,0.95], ppo epochs 2, use kl, use remove padding off"},
            {"", "compile: fail on recompile limit hit"},
            {"", "data: dynamic batching off"},
            {"", "engine: mixed precision param dtype bf16"},
            {"", "reward: workers unset"},
            {"", "rollout: CUDA graphs allowed, max sequences 256"}}));

  // With a "Precision" row and a "Batch" row shown, the settings they tell are left out; a
  // dynamic-batching switch that is on still shows.
  trainer::RunSettings rs{.Precision = trainer::Precision{}};
  config.Hyperparams = trainer::Hyperparams{};
  config.Hyperparams->Training.GradientAccumulation = 4;
  Rows rows = engineSettingsLines(&config, &rs);
  for (const auto& r : rows) {
    EXPECT_EQ(r.second.find("mixed precision"), std::string::npos) << r.second;
    EXPECT_EQ(r.second.find("dynamic batching"), std::string::npos) << r.second;
  }
  s["data.use_dynamic_bsz"] = Parsed("true");
  EXPECT_EQ(engineSettingsLines(&config, &rs)[3], (Row{"", "data: dynamic batching"}));
  EXPECT_TRUE(engineSettingsLines(nullptr, &rs).empty());
}

TEST(RunviewSettings, AdaptedTargets) {
  struct Case {
    std::vector<std::string> modules;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"q_proj"}, "q_proj"},
      {{"model.layers.0.self_attn.q_proj", "model.layers.0.self_attn.v_proj"},
       "2 modules under model.layers.0.self_attn (q_proj, v_proj)"},
      {{"a.q_proj", "b.q_proj", "b.k_proj"}, "3 modules (k_proj, q_proj)"},
      {{R"(^(?:model\.layers\.\d+\.self_attn\.q_proj|model\.layers\.\d+\.self_attn\.v_proj)$)"},
       "each layer under model.layers (q_proj, v_proj)"},
      {{R"(^(?:model.layers.\d+.mlp.up_proj|model\.layers\.\d+\.mlp\.down_proj|model.layers\.\d+.mlp.up_proj)$)"},
       "each layer under model.layers (down_proj, up_proj)"},
      // Alternatives over different layer paths, other pattern characters, a missing anchor or
      // a missing layer number: the pattern is shown as it stands.
      {{R"(^(?:model\.layers\.\d+\.q_proj|decoder\.layers\.\d+\.q_proj)$)"},
       R"(^(?:model\.layers\.\d+\.q_proj|decoder\.layers\.\d+\.q_proj)$)"},
      {{R"(^(?:model\.layers\.\d+\.(q|v)_proj)$)"}, R"(^(?:model\.layers\.\d+\.(q|v)_proj)$)"},
      {{R"(^(?:model\.layers\.\d+\.q_proj))"}, R"(^(?:model\.layers\.\d+\.q_proj))"},
      {{R"(^(?:model\.layers\.q_proj)$)"}, R"(^(?:model\.layers\.q_proj)$)"},
      {{R"(^(?:\d+\.q_proj)$)"}, R"(^(?:\d+\.q_proj)$)"},
      {{R"(^(?:model\.layers\.\d+\.\d+\.q_proj)$)"}, R"(^(?:model\.layers\.\d+\.\d+\.q_proj)$)"},
      {{"^(?:)$"}, "^(?:)$"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(adaptedLine(c.modules), c.text) << testing::PrintToString(c.modules);
  EXPECT_EQ(sharedPath({"x.y", "z.y"}), "");
  EXPECT_TRUE(namedPath("model.layers"));
  EXPECT_FALSE(namedPath("model..layers"));
  EXPECT_FALSE(namedPath("model.la[y]ers"));
}

TEST(RunviewSettings, RunSettingsAndPrecision) {
  trainer::RunSettings rs{.WeightPrecision = "FP8",
                          .OffloadWeights = false,
                          .Sharding = "none",
                          .OffloadOptimizer = false,
                          .OffloadActivations = false};
  const statedPaths none{.recorded = true};
  EXPECT_EQ(runSettingsLine(none, rs),
            "fp8 weights, weights stay on the device, a complete model copy on each device");
  const statedPaths offload{.recorded = true, .paths = {"execution.memory"}};
  EXPECT_EQ(runSettingsLine(offload, rs),
            "fp8 weights, weights stay on the device (stated), optimizer state stays on the device "
            "(stated), activations stay on the device (stated), a complete model copy on each "
            "device (stated)");
  EXPECT_TRUE(runSettingsLines(nullptr, nullptr, none).empty());
}

// A child run that keeps its parent's optimizer and schedule: the epoch switches are hidden
// from the rows while the record keeps them.
TEST(RunviewSettings, SectionOfAChildRunThatSkipsEpochWork) {
  const trainer::Run run = fixtures::Run("child_run.json");
  const std::string hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  EXPECT_EQ(
      runSettingsSection({}, run),
      (Rows{
          {"Config name", "long-context"},
          {"Config", hash},
          {"Hyperparameters", "2 epoch(s), rank 16 (stated), learning rate 0.0002"},
          {"Adapter", "rank 16 (stated), alpha 32, dropout 0.05"},
          {"Optimizer", "adamw, weight decay 0.01, clipped at 1"},
          {"Schedule", "cosine, 3% warmup"},
          {"Batch",
           "64 sequence(s) per update across 4 GPUs, passes packed with up to 8192 "
           "tokens per GPU"},
          {"Validation dataset", "ns/chats-val@v1 (stated), every 50 step(s)"},
          {"Data", "drop long rows, packed, shuffled at seed 7 (stated)"},
          {"Sequence", "4096 tokens at bf16, recomputing activations, flash attention 2"},
          {"Execution", "4 H100 GPUs (stated count)"},
          {"Checkpoints", "every 100 step(s), keeping 3, the newest 1 recoverable"},
          {"Adapted", "each layer under model.layers (q_proj, v_proj)"},
          {"Engine", "fsdp"},
          {"Engine settings", "seed 11 (stated)"},
          {"", "actor: clip ratio 0.00001, ppo epochs 2 (stated)"},
          {"", "reward: workers unset (stated)"},
          {"", "rollout: CUDA graphs allowed, max sequences 256 (stated)"},
          {"Verl overrides", R"(a=1.5, b="x" (not checked by the service))"},
          {"Runtime", "2026.11.2 (job reported 2026.11.1)"},
          {"Run settings",
           "bf16 weights, weights stay on the device, activations in host memory "
           "until the backward pass, sharded across devices (stated)"},
          {"Precision", "parameters bf16, compute bf16 (stated), reduction fp32, buffers fp32"},
          {"Parent run", "7d1c2f3a-0000-4000-8000-000000000001"},
          {"Source snapshot", "5e2b8c9d, saved step 1200 of the parent run"},
          {"Restore",
           "training_state; restores the optimizer, RNG and data position; restarts "
           "the schedule over the child budget"},
          {"Epochs",
           "no save or validation reading at an epoch's end: a branch from training "
           "state continues its parent's epochs"},
          {"Budget", "500 additional optimizer update(s)"},
          {"Parent config", "1b4f0e9851971998e732078544c96b36c3d01cedf7caa332359d6f1d83567014"},
      }));
  // The record still holds both switches as the service sent them.
  EXPECT_TRUE(run.Config->Hyperparams->Training.ValidateEachEpoch);
  EXPECT_TRUE(run.Execution->SaveEachEpoch);

  // Without the restore policy the same run validates and saves at each epoch's end.
  trainer::Run plain = run;
  plain.Origin->RestorePolicy = "RESET_TRAINING_STATE";
  Rows rows = runSettingsSection({}, plain);
  auto value = [&rows](const std::string& label) {
    for (const auto& r : rows) {
      if (r.first == label) return r.second;
    }
    return std::string("<no row>");
  };
  EXPECT_EQ(value("Epochs"), "<no row>");
  EXPECT_EQ(value("Validation dataset"),
            "ns/chats-val@v1 (stated), every 50 step(s), before training and at each epoch's end");
  EXPECT_EQ(value("Checkpoints"),
            "every 100 step(s), keeping 3, the newest 1 recoverable; at each epoch's end, keeping "
            "every one");
  // The skip switch alone hides them too.
  plain.Origin->SkipsEpochSavesAndReadings = true;
  rows = runSettingsSection({}, plain);
  EXPECT_EQ(value("Epochs").substr(0, 7), "no save");
}

TEST(RunviewSettings, SectionOfARunWithoutStatedPaths) {
  const trainer::Run run = fixtures::Run("unstated_run.json");
  EXPECT_EQ(runSettingsSection({}, run),
            (Rows{
                {"Hyperparameters", "1 epoch(s), group 8, rank 8, learning rate 1e-05"},
                {"Rollouts",
                 "temperature 1, KL weight 0.04, 32 prompt(s) a step, up to 1024 token(s) each"},
                {"Adapter", "rank 8, alpha 16, dropout 0, targets all-linear, over the experts"},
                {"Optimizer", "adamw, weight decay 0, clipped at 0.5"},
                {"Schedule", "constant, floor 10%"},
                {"Reward",
                 "rule graders.exact:score from bundle 0123456789ab, model c0ffee (weight 0.5)"},
                {"Sequence", "2048 tokens"},
                {"Execution", "1 GPU, 1 for the rollout engine, 64 GiB host memory"},
                {"Run settings",
                 "rollout memory share 0.45, bf16 weights (stated), weights offloaded "
                 "between passes (stated), optimizer state in host memory between "
                 "updates, a complete model copy on each device"},
                {"Precision",
                 "parameters bf16 (stated), compute bf16 (stated), reduction fp32, buffers fp32"},
                {"Stated", "not recorded for this run"},
            }));
}

TEST(RunviewSettings, ReferencePhraseAndStylesOn) {
  trainer::Run run = fixtures::Run("child_run.json");
  run.Config->Method = "dpo";
  run.Config->Preference = trainer::PreferenceParams{.Beta = 0.1, .LossType = "sigmoid"};
  run.Origin->RestoreMode = "Weights";
  printer::Styles styles{.ref = {"36"}, .on = true};
  Rows rows = runSettingsSection(styles, run);
  auto value = [&rows](const std::string& label) {
    for (const auto& r : rows) {
      if (r.first == label) return r.second;
    }
    return std::string("<no row>");
  };
  EXPECT_EQ(value("Preference"), "beta 0.1, loss sigmoid, reference inherited adapter");
  EXPECT_EQ(value("Batch").substr(0, 16), "64 pair(s) per u");
  EXPECT_EQ(value("Validation dataset"),
            "\x1b[36mns/chats-val@v1\x1b[0m (stated), every 50 step(s)");
  EXPECT_EQ(value("Parent run"), "\x1b[36m7d1c2f3a-0000-4000-8000-000000000001\x1b[0m");
  EXPECT_EQ(value("Source snapshot"), "\x1b[36m5e2b8c9d\x1b[0m, saved step 1200 of the parent run");
  run.Origin.reset();
  run.Source->Kind = "model";
  rows = runSettingsSection({}, run);
  EXPECT_EQ(value("Preference"), "beta 0.1, loss sigmoid, reference inherited adapter");
  run.Source->Kind = "Model";
  rows = runSettingsSection({}, run);
  EXPECT_EQ(value("Preference"), "beta 0.1, loss sigmoid, reference base model");
}

TEST(RunviewSettings, StatedOverridesAndEngineSettingsRows) {
  trainer::Run run = fixtures::Run("child_run.json");
  run.Stated = std::vector<std::string>{"config.verlOverrides.a"};
  Rows rows = runSettingsSection({}, run);
  EXPECT_EQ(fixtures::ValueOf(rows, "Verl overrides"),
            R"(a=1.5, b="x" (not checked by the service) (stated))");
  EXPECT_EQ(fixtures::ValueOf(rows, "Engine settings"), "seed 11");
  // Naming the engine settings group states every engine row.
  run.Stated = std::vector<std::string>{"config.engineSettings"};
  rows = runSettingsSection({}, run);
  EXPECT_EQ(fixtures::ValueOf(rows, "Engine settings"), "seed 11 (stated)");
  EXPECT_EQ(fixtures::ValueOf(rows, "Verl overrides"),
            R"(a=1.5, b="x" (not checked by the service))");
}

}  // namespace
}  // namespace vexa::optimize::runview
