// A run's summary figures in words for its "Results": losses, preference and reward figures
// (warning when the reward signal was too flat to train on), a smoke test's verdict and scores,
// how the data fitted the sequence length, and the length analyses that were checked. Each
// builder reads only the members it names, so a caller may pass a partial run.
#pragma once

#include <optional>
#include <string>

#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/runview/stated.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

// "Validation loss", or none.
Rows validationLines(const trainer::Run& run);
// "Training loss", or none.
Rows trainingLossLines(const trainer::Run& run);
// "Preference", "Validation preference" and "Loss", those that apply.
Rows preferenceLines(const trainer::Run& run);
// "accuracy 0.71, margin 0.42 (chosen 1.2, rejected -0.3)"; "" when nothing is present.
std::string preferenceFigures(std::optional<double> accuracy, std::optional<double> margin,
                              std::optional<double> chosen, std::optional<double> rejected);
// "Reward" and "Signal"; or "Final metrics" while the run is still going; or none.
Rows rewardLines(const trainer::Run& run);
// "Check" and "Scores" of a smoke test, or none.
Rows smokeLines(const printer::Styles& styles, const trainer::Run& run);
// "Data fit", or none.
Rows dataFitLines(const trainer::Run& run);
// The "Lengths" text, "" for no row.
std::string lengthCheckLine(const std::optional<trainer::LengthCheck>& check);

}  // namespace vexa::optimize::runview
