// The run settings section and its engine-settings, override, run-settings and adapter rows
// (see settings.h).
#include "optimize-cli/internal/runview/settings.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/runview/config_lines.h"
#include "optimize-cli/internal/runview/lineage.h"
#include "optimize-cli/internal/runview/numbers.h"
#include "optimize-cli/internal/runview/view_helpers.h"

namespace vexa::optimize::runview {

namespace {

constexpr std::string_view kMixedPrecisionPrefix = "engine.mixed_precision.";
constexpr std::string_view kLayerNumber = "\\d+";

// Readable names of setting keys.
std::string_view settingPhrase(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kPhrases[] = {
      {"rollout.enable_chunked_prefill", "chunked prefill"},
      {"rollout.enable_prefix_caching", "prefix caching"},
      {"rollout.max_num_seqs", "max sequences"},
      {"rollout.max_num_batched_tokens", "max batched tokens"},
      {"reward.num_workers", "workers"},
      {"data.use_dynamic_bsz", "dynamic batching"},
  };
  for (const auto& [k, phrase] : kPhrases) {
    if (k == key) return phrase;
  }
  return {};
}

// Phrases of switches that read better than "name" and "name off".
struct FlagPhrase {
  std::string_view key, on, off;
};
constexpr FlagPhrase kFlagPhrases[] = {
    {"compile.fail_on_recompile_limit_hit", "fail on recompile limit hit",
     "carry on past the recompile limit"},
    {"rollout.enforce_eager", "enforce eager", "CUDA graphs allowed"},
};

std::string lastComponent(std::string_view path) {
  size_t dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

// The engine settings name `key`.
bool hasSetting(const trainer::TrainingConfig* config, std::string_view key) {
  if (config == nullptr || !config->EngineSettings) return false;
  return config->EngineSettings->Settings.count(std::string(key)) > 0;
}

// "\." and "." both separate components in a pattern.
bool cutSeparatorBack(std::string_view& s) {
  if (s.ends_with("\\.")) {
    s.remove_suffix(2);
    return true;
  }
  if (s.ends_with('.')) {
    s.remove_suffix(1);
    return true;
  }
  return false;
}
bool cutSeparatorFront(std::string_view& s) {
  if (s.starts_with("\\.")) {
    s.remove_prefix(2);
    return true;
  }
  if (s.starts_with('.')) {
    s.remove_prefix(1);
    return true;
  }
  return false;
}

}  // namespace

std::string engineSetting(std::string_view key, const json::Any& value) {
  if (value.kind == json::Any::Kind::kBool) {
    for (const auto& f : kFlagPhrases) {
      if (f.key == key) return std::string(value.boolean ? f.on : f.off);
    }
  }
  std::string name(settingPhrase(key));
  if (name.empty()) {
    size_t dot = key.find('.');
    std::string_view tail = dot == std::string_view::npos ? key : key.substr(dot + 1);
    name = text::ReplaceAll(text::ReplaceAll(tail, "_", " "), ".", " ");
  }
  switch (value.kind) {
    case json::Any::Kind::kNull:
      return name + " unset";
    case json::Any::Kind::kBool:
      return value.boolean ? name : name + " off";
    case json::Any::Kind::kNumber:
      return name + " " + plainNumber(value);
    case json::Any::Kind::kString:
      return name + " " + value.text;
    default:
      break;
  }
  auto encoded = json::EncodeAny(value, json::Compact());
  return name + " " + (encoded.ok() ? *encoded : defaultText(value));
}

Rows engineSettingsLines(const trainer::TrainingConfig* config,
                         const trainer::RunSettings* runSettings) {
  Rows rows;
  if (config == nullptr || !config->EngineSettings) return rows;
  const bool precisionShown = runSettings != nullptr && runSettings->Precision.has_value();
  const bool batchShown =
      config->Hyperparams && (config->Hyperparams->Training.MicroBatchPerGpu > 0 ||
                              config->Hyperparams->Training.GradientAccumulation > 0);
  // std::map keeps both the groups and, since the settings come sorted by key, the keys within
  // each group in ascending order.
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [key, value] : config->EngineSettings->Settings) {
    if (precisionShown && key.starts_with(kMixedPrecisionPrefix)) continue;
    if (batchShown && key == "data.use_dynamic_bsz" && value.kind == json::Any::Kind::kBool &&
        !value.boolean) {
      continue;
    }
    size_t dot = key.find('.');
    std::string group = dot == std::string::npos ? "" : key.substr(0, dot);
    groups[group].push_back(engineSetting(key, value));
  }
  for (const auto& [group, texts] : groups) {
    std::string joined = text::Join(texts, ", ");
    rows.emplace_back(rows.empty() ? "Engine settings" : "",
                      group.empty() ? joined : group + ": " + joined);
  }
  return rows;
}

std::string overrideValue(const json::Any& value) {
  if (value.is_number()) return plainNumber(value);
  if (value.is_string()) return Quote(value.text);
  // Numbers inside lists and tables keep the digits they were sent with, like the ones outside.
  return helpers::textForm(value, [](const json::Any& n) { return plainNumber(n); });
}

Rows verlOverridesLines(const trainer::TrainingConfig* config) {
  if (config == nullptr || config->VerlOverrides.empty()) return {};
  std::vector<std::string> texts;
  for (const auto& [key, value] : config->VerlOverrides)
    texts.push_back(key + "=" + overrideValue(value));
  return Rows{{"Verl overrides", text::Join(texts, ", ") + " (not checked by the service)"}};
}

std::string runSettingsLine(const statedPaths& stated, const trainer::RunSettings& rs) {
  std::vector<std::string> parts;
  if (rs.RolloutMemoryShare) {
    parts.push_back("rollout memory share " + shortestNumber(*rs.RolloutMemoryShare) +
                    stated.mark("execution.rollout.memoryShare"));
  }
  parts.push_back(text::ToLower(rs.WeightPrecision) + " weights" +
                  stated.mark("config.model.weightPrecision"));
  parts.push_back(std::string(rs.OffloadWeights ? "weights offloaded between passes"
                                                : "weights stay on the device") +
                  stated.mark("execution.memory.offload.weights"));
  if (rs.OffloadOptimizer) {
    parts.push_back("optimizer state in host memory between updates" +
                    stated.mark("execution.memory.offload.optimizer"));
  } else if (stated.has("execution.memory.offload.optimizer")) {
    parts.push_back("optimizer state stays on the device" + std::string(kStatedMark));
  }
  if (rs.OffloadActivations) {
    parts.push_back("activations in host memory until the backward pass" +
                    stated.mark("execution.memory.offload.activations"));
  } else if (stated.has("execution.memory.offload.activations")) {
    parts.push_back("activations stay on the device" + std::string(kStatedMark));
  }
  parts.push_back(std::string(rs.Sharding == "none" ? "a complete model copy on each device"
                                                    : "sharded across devices") +
                  stated.mark("execution.memory.sharding"));
  return helpers::joinPieces(parts, ", ");
}

std::string precisionLine(const trainer::TrainingConfig* config, const statedPaths& stated,
                          bool runRecorded, const trainer::RunSettings& rs) {
  const trainer::Precision& p = *rs.Precision;
  auto engineMark = [&](std::string_view key) {
    bool marked =
        hasSetting(config, key) && (!runRecorded || stated.has("config.engineSettings.settings"));
    return marked ? std::string(kStatedMark) : std::string();
  };
  return text::Join({"parameters " + p.Parameters + stated.mark("config.model.weightPrecision"),
                     "compute " + p.Compute + engineMark("engine.mixed_precision.param_dtype"),
                     "reduction " + p.Reduction + engineMark("engine.mixed_precision.reduce_dtype"),
                     "buffers " + p.Buffers + engineMark("engine.mixed_precision.buffer_dtype")},
                    ", ");
}

Rows runSettingsLines(const trainer::RunSettings* rs, const trainer::TrainingConfig* config,
                      const statedPaths& runStated) {
  Rows rows;
  if (rs == nullptr) return rows;
  const statedPaths own{.recorded = true, .paths = rs->Stated};
  const statedPaths& stated = runStated.recorded ? runStated : own;
  rows.emplace_back("Run settings", runSettingsLine(stated, *rs));
  if (rs->Precision) {
    rows.emplace_back("Precision", precisionLine(config, stated, runStated.recorded, *rs));
  }
  return rows;
}

bool namedPath(std::string_view path) {
  if (path.find(kLayerNumber) != std::string_view::npos) return false;
  for (const std::string& component : text::Split(path, ".")) {
    if (component.empty()) return false;
    if (component.find_first_of("*\\^$()[]{}?+|") != std::string::npos) return false;
  }
  return true;
}

std::string sharedPath(const std::vector<std::string>& modules) {
  if (modules.empty()) return "";
  std::vector<std::string> shared = text::Split(modules.front(), ".");
  for (const auto& m : modules) {
    std::vector<std::string> parts = text::Split(m, ".");
    size_t n = 0;
    while (n < shared.size() && n < parts.size() && shared[n] == parts[n]) ++n;
    shared.resize(n);
  }
  return text::Join(shared, ".");
}

std::string patternLine(std::string_view pattern) {
  constexpr std::string_view kOpen = "^(?:";
  constexpr std::string_view kClose = ")$";
  if (pattern.size() <= kOpen.size() + kClose.size() || !pattern.starts_with(kOpen) ||
      !pattern.ends_with(kClose)) {
    return "";
  }
  std::string_view inside =
      pattern.substr(kOpen.size(), pattern.size() - kOpen.size() - kClose.size());
  std::optional<std::string> layers;
  std::set<std::string> names;
  for (const std::string& alternative : text::Split(inside, "|")) {
    std::string_view alt = alternative;
    size_t at = alt.find(kLayerNumber);
    if (at == std::string_view::npos) return "";
    std::string_view layer = alt.substr(0, at);
    std::string_view module = alt.substr(at + kLayerNumber.size());
    if (!cutSeparatorBack(layer) || !cutSeparatorFront(module)) return "";
    std::string layerPath = text::ReplaceAll(layer, "\\.", ".");
    std::string modulePath = text::ReplaceAll(module, "\\.", ".");
    if (!namedPath(layerPath) || !namedPath(modulePath)) return "";
    if (layers && *layers != layerPath) return "";
    layers = layerPath;
    names.insert(lastComponent(modulePath));
  }
  return Sprintf("each layer under %s (%s)", *layers,
                 text::Join(std::vector<std::string>(names.begin(), names.end()), ", "));
}

std::string adaptedLine(const std::vector<std::string>& modules) {
  if (modules.empty()) return "";
  if (modules.size() == 1) {
    std::string line = patternLine(modules.front());
    return line.empty() ? modules.front() : line;
  }
  std::set<std::string> distinct;
  for (const auto& m : modules) distinct.insert(lastComponent(m));
  const std::string names =
      text::Join(std::vector<std::string>(distinct.begin(), distinct.end()), ", ");
  const std::string shared = sharedPath(modules);
  if (!shared.empty()) return Sprintf("%d modules under %s (%s)", modules.size(), shared, names);
  return Sprintf("%d modules (%s)", modules.size(), names);
}

Rows runSettingsSection(const printer::Styles& styles, const trainer::Run& run) {
  Rows rows;
  auto add = [&rows](Rows more) {
    for (auto& row : more) rows.push_back(std::move(row));
  };
  const statedPaths stated = statedPaths::of(run.Stated);
  const bool skips = skipsEpochWork(run);

  if (!run.ConfigName.empty()) rows.emplace_back("Config name", run.ConfigName);

  // A run that skips epoch work shows no epoch switches; they are turned off on copies, so the
  // record itself keeps what the service sent.
  std::optional<trainer::TrainingConfig> config = run.Config;
  if (skips && config && config->Hyperparams && config->Hyperparams->Training.ValidateEachEpoch) {
    config->Hyperparams->Training.ValidateEachEpoch = false;
  }
  std::optional<trainer::RunExecution> execution = run.Execution;
  if (skips && execution && execution->SaveEachEpoch) execution->SaveEachEpoch = false;

  const bool inherited = (run.Source && run.Source->Kind == "model") ||
                         (run.Origin && text::EqualFoldASCII(run.Origin->RestoreMode, "weights"));
  add(configLinesWithReference(config ? &*config : nullptr, run.ConfigHash,
                               execution ? &*execution : nullptr, run.DeviceProfile,
                               inherited ? "inherited adapter" : "base model", styles, stated));

  if (std::string line = adaptedLine(run.AdapterTargetModules); !line.empty()) {
    rows.emplace_back("Adapted", std::move(line));
  }
  if (!run.AdapterTargetParameters.empty()) {
    rows.emplace_back("Parameters", text::Join(run.AdapterTargetParameters, ", "));
  }
  if (!run.Engine.empty()) rows.emplace_back("Engine", run.Engine);

  const trainer::TrainingConfig* original = run.Config ? &*run.Config : nullptr;
  const trainer::RunSettings* runSettings = run.RunSettings ? &*run.RunSettings : nullptr;
  add(stated.markEach(engineSettingsLines(original, runSettings),
                      {"config.engineSettings.settings"}));
  add(stated.markEach(verlOverridesLines(original), {"config.verlOverrides"}));

  if (!run.RuntimeRelease.empty()) {
    std::string runtime = run.RuntimeRelease;
    if (run.RuntimeMismatch) runtime += " (job reported " + run.ReportedRuntime + ")";
    rows.emplace_back("Runtime", std::move(runtime));
  }
  add(runSettingsLines(runSettings, original, stated));
  add(originLines(styles, run));
  if (!stated.recorded) rows.emplace_back("Stated", "not recorded for this run");
  return rows;
}

}  // namespace vexa::optimize::runview
