// The runs half of the record store: the local store folder an open run writes into, moving it
// into the idea's record when the run ends, the events written while a run is open, the state of
// the working tree at a run's start and end, the Conform manifest, the idea a console-started
// command is scoped to, and ending runs left open for a day.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/store/types.h"
#include "internal/record/visits.h"

namespace vexa::record {

// Creates the run's folder in the local run store (owner-only, 0700) and writes its `meta.json`.
// The folder itself is created exclusively, so two runs never share one: a folder that exists
// already is refused with kind "run-exists". Other failures are refused 500 "run-store".
Result<std::string> openStoreRun(const std::string& root, const store::RunMeta& meta);

// Moves the run's local store into the idea's folder: every plain file but `meta.json`,
// `baseline.json` and temporary files is written there whole, then the store is removed. Links
// in the store are never followed. Nothing happens when the run has no store.
Result<void> flushRun(const std::string& root, std::string_view id, std::string_view run);

// Checks the kind, then appends the run's event under the idea's lock.
Result<void> WriteRunEvent(const std::string& root, std::string_view id, std::string_view run, int64_t seq,
                           std::string_view station, Event e);

// Checks the kind and, under the idea's lock, finds the visit numbered `seq` (at `station` when
// given) before appending the event there.
Result<void> AppendEventAt(const std::string& root, std::string_view id, int64_t seq,
                           std::string_view station, Event e);

// Whether `commit` is a commit id: 7 to 64 lower-case hex digits.
bool isCommitID(std::string_view commit);

// Path (project-relative) → content state: "<size> <sha256>" of a plain file, "link <sha256 of
// its target>" of a symbolic link (never followed), "" for a path that is gone.
using TreeState = std::map<std::string, std::string>;

// The files git sees as changed against `commit`, and the untracked files it does not ignore,
// without those of the record itself.
Result<TreeState> treeState(const std::string& root, const std::string& commit);
// Writes the tree state at `commit` as `baseline.json` into `folder` when the commit is a commit
// id and the tree can be read; otherwise writes nothing. Only a failed write is an error.
Result<void> writeBaseline(const std::string& root, const std::string& folder, const std::string& commit);
std::optional<TreeState> readBaseline(const std::string& folder);
// The paths of `state` that the baseline lacks or holds otherwise, in order.
std::vector<std::string> changedSince(const TreeState& state, const TreeState* baseline);

// Records the Conform manifest of a run: the named file (a plain file inside the project), or
// one rendered from the project's conditions with the idea's recorded results and the verdict
// for release; written as "%02d-conform.%s.manifest.json" in the idea's folder. Returns the
// summary the run keeps.
Result<ExitConditions> recordManifest(const std::string& root, std::string_view id, int64_t seq,
                                      std::string_view run, const std::string& manifestFile,
                                      const std::string& policyPath, Time t);

// The idea a command works on: the idea of the open console run `runID` when it names one
// (another idea is refused 409), else the named idea; none without either.
struct IdeaScoped {
  std::string idea;
  std::string spec;
};
Result<IdeaScoped> IdeaScope(const std::string& root, std::string_view id, std::string_view runID);

// Marks a run as live in this process until the returned release is called, so that the sweep
// of stale runs leaves it alone.
std::function<void()> HoldLive(std::string_view run);

// Ends, as failed, every run of the local run store that started more than a day before `now`
// and is not live in this process. Returns the runs ended and the errors met on the way.
struct StoppedRuns {
  std::vector<std::string> ids;
  std::optional<Error> error;
};
StoppedRuns StopStale(const std::string& root, Time now);

// The runs of the project's ideas that have started and not ended, in the record's order (ideas
// as listed, then visits, then runs); an idea whose files cannot be read is passed over.
Result<std::vector<store::ActiveRun>> OpenRuns(const std::string& root);

}  // namespace vexa::record
