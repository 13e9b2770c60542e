// How much of a run is safe and where it came from: the last saved step and what a restart
// would lose, how the current attempt resumed, uploads behind, a requested pause, saves the
// job left unrecorded, files left in the node's workspace, and a child run's parent, source
// snapshot, restore and length.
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

// A child run that keeps its parent's epochs makes no save and no validation reading at an
// epoch's end.
bool skipsEpochWork(const trainer::Run& run);

// The "Saved" text, "" for no row.
std::string savedLine(const trainer::Run& run);
// The "Resumed" text, "" for no row.
std::string resumedLine(const trainer::Run& run);
// The "Uploads" text, "" for no row.
std::string uploadsLine(const std::optional<trainer::SnapshotUploads>& uploads);
// The "Pause" text.
std::string pauseLine(const printer::Styles& styles, const trainer::PauseStatus& pause);
// The "Unrecorded" text: plain while the run is cleaning up (it tries again), in the failure
// style otherwise.
std::string unrecordedSavesLine(std::string_view phase,
                                const std::vector<trainer::UnrecordedSave>& saves, bool complete,
                                const printer::Styles& styles);
// The "Workspace" text of the last attempt, "" for no row.
std::string workspaceLine(const std::optional<trainer::Workspace>& workspace,
                          const printer::Styles& styles);
// "Parent run", "Source snapshot", "Restore", and when they apply "Epochs", "Budget" and
// "Parent config"; none for a run without an origin.
Rows originLines(const printer::Styles& styles, const trainer::Run& run);

// How a restore policy treats the training state.
std::string restorePolicyPhrase(std::string_view policy);
// "weights; loads weights; initializes ...", with "; chosen by auto: REASON" when one is given.
std::string restoreSummary(const trainer::RunOrigin& origin);
// The length of a child run: "1 step", "2 epochs, maxSteps 500", "maxSteps 9", "-".
std::string branchLength(const trainer::BranchEntry& entry);

struct configuredLength {
  int64_t epochs = 0;
  int64_t maxSteps = 0;
  // The change document states the length itself.
  bool stated = false;
};
// The length a configuration states, read from the reinforcement settings for grpo and gspo
// and from the supervised ones otherwise; `changes` may be absent.
configuredLength configLength(const trainer::TrainingConfig& config,
                              const trainer::BranchOverrides* changes);

}  // namespace vexa::optimize::runview
