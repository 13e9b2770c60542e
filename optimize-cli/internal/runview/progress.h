// The short texts a run, a pipeline and a queued claim read as wherever they are shown: the
// live follower, the listing and the detail views. Progress counts and percentages, loss
// figures, the bar, queue positions and what a claim waits on, held capacity windows, and the
// one-line forms of a run and a pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::runview {

// Phases after which a resource no longer changes.
inline constexpr std::string_view terminalPhases[] = {"COMPLETED", "FAILED", "CANCELLED"};
// Phases in which work advances and a progress bar is shown.
inline constexpr std::string_view movingPhases[] = {
    "TOKENIZING", "PREPARING",  "TRAINING",         "EVALUATING",       "SMOKE_TESTING",
    "GENERATING", "EXTRACTING", "JUDGING",          "BUILDING_DATASET", "WRITING_ARTIFACTS"};

bool isTerminalPhase(std::string_view phase);
bool isMovingPhase(std::string_view phase);

// The state, or "STATE/N" with the completed tenths of a counted resource.
std::string milestone(std::string_view state, const trainer::Progress* progress);

struct counts {
  std::string done;
  std::string total;
  std::string unit;
};
// Done, total and unit as texts; MiB counts of a GiB or more read in GiB with one decimal,
// never rounded up.
counts progressCounts(const trainer::Progress& progress);
// A fraction of 1 as a percentage that is never rounded up: "3.4%", "45%", "100%".
std::string percentDone(double fraction);
// The loss figures after `sep` (", " or two spaces), or the reward figures, or "".
std::string lossSuffix(const trainer::Progress& progress, std::string_view sep);
// A 24-cell bar, the percentage, the counts and the figures; "" without progress.
std::string progressBar(const trainer::Progress* progress);
// "50/200 steps (25%), loss 0.4321" or "120 steps, loss 0.4321"; "" without progress.
std::string progressSummary(const trainer::Progress* progress);
// The finished counts of a resource that is done, else the progress summary.
std::string outcomeSummary(const trainer::Progress* progress);
// The percentage alone, or "120 steps", or "".
std::string progressCell(const trainer::Progress* progress);
// The outcome in a terminal phase, the bar in a moving one, else "".
std::string progressPart(std::string_view phase, const trainer::Progress* progress);

// "position 2, behind a full GPU pool; held by run 1a2b3c4d (4 GPUs)"; "" unless queued.
std::string queuedLine(const trainer::Scheduling* scheduling);
// "held by outside work (2 GPUs), run 1a2b3c4d (1 GPU); queued ahead: ..."; "" for none.
std::string waitingOnPhrase(const std::vector<trainer::WaitingOn>& entries);
std::string waitingOnEntry(std::string_view kind, std::string_view id, int64_t gpus,
                           std::string_view state, std::string_view model,
                           std::optional<int64_t> idleMillis, std::string_view owner);
// "holds devices of the window of ..."; an ended window reads as a failure.
std::string heldWindowLine(const trainer::CapacityWindow& window, const printer::Styles& styles);

// "saved step 40  pause requested"; "" for neither.
std::string savedSuffix(const trainer::Run& run);
// The phase column, then what the run is doing, then the saved suffix.
std::string runLine(const printer::Styles& styles, const trainer::Run& run);
// A key that changes whenever the run's line says something new worth a line in a log.
std::string runMilestone(const trainer::Run& run);
// "Running            stage 2/3 train  <the stage run's progress>".
std::string pipelineLine(const printer::Styles& styles, const trainer::Pipeline& pipeline);

}  // namespace vexa::optimize::runview
