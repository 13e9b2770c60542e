// The "Settings" section of a run: its configuration rows, adapter targets, engine and engine
// settings, raw overrides for the reinforcement engine, runtime release, memory placement and
// precision, and lineage. The engine-settings and override rows also serve the resolved plan
// and child runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_any.h"
#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

// The rows of the run's "Settings" section.
Rows runSettingsSection(const printer::Styles& styles, const trainer::Run& run);

// "Engine settings" rows, one per group of settings (the part of the key before its first
// dot), the group without a name first. Settings that the "Precision" or "Batch" rows already
// tell are left out.
Rows engineSettingsLines(const trainer::TrainingConfig* config,
                         const trainer::RunSettings* runSettings);
// One setting in words: "max sequences 256", "CUDA graphs allowed", "seed unset".
std::string engineSetting(std::string_view key, const json::Any& value);
// The "Verl overrides" row, or none.
Rows verlOverridesLines(const trainer::TrainingConfig* config);
// One override value: a number in plain decimal form, a text quoted, anything else in its
// default text form (numbers inside keep the digits they were sent with).
std::string overrideValue(const json::Any& value);

// "Run settings" and "Precision". The run's own stated paths mark them when the run recorded
// them; otherwise the run settings' own list does.
Rows runSettingsLines(const trainer::RunSettings* runSettings,
                      const trainer::TrainingConfig* config, const statedPaths& runStated);
std::string runSettingsLine(const statedPaths& stated, const trainer::RunSettings& runSettings);
// `runRecorded`: the run recorded its own stated paths, so engine-level precision settings
// count as stated only when those paths name the engine settings.
std::string precisionLine(const trainer::TrainingConfig* config, const statedPaths& stated,
                          bool runRecorded, const trainer::RunSettings& runSettings);

// The adapter's target modules in words: "2 modules under a.b (q_proj, v_proj)", or "" for none.
std::string adaptedLine(const std::vector<std::string>& modules);
// One module pattern of the form ^(?:layers\.\d+\.module|...)$ read as "each layer under
// layers (module, ...)"; "" when the pattern is not of that form. Read as text: the pattern is
// never compiled.
std::string patternLine(std::string_view pattern);
// Every dot-separated component is non-empty and holds no pattern character.
bool namedPath(std::string_view path);
// The leading components every module shares, joined by dots; "" when the first differ.
std::string sharedPath(const std::vector<std::string>& modules);

}  // namespace vexa::optimize::runview
