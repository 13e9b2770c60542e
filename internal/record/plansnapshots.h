// An idea's plan as its spec's files hold it now, and the versioned snapshots of it kept in
// the idea's record folder ("NN-<station>-<run>.plan.json"), written once and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/plan/plan.h"
#include "internal/record/visits.h"

namespace vexa::record {

// A file of the idea's spec folder `specs/<spec>/`, found by a walk from the project root that
// opens each folder on the way without following a link and keeps the last one open, so that
// reading and rewriting the file stay in the folder that was checked even when a link is
// swapped into the path meanwhile.
class SpecFile {
 public:
  SpecFile(int dir, std::string name, std::string path);
  SpecFile(SpecFile&& o) noexcept;
  SpecFile& operator=(SpecFile&& o) noexcept;
  SpecFile(const SpecFile&) = delete;
  SpecFile& operator=(const SpecFile&) = delete;
  ~SpecFile();

  // The file's absolute path.
  const std::string& path() const { return path_; }
  // The file's bytes; refused 400 when it has become a link.
  Result<std::string> Read() const;
  // Replaces the file whole through the record's writer (temporary file, rename, journal).
  Result<void> Write(std::string_view bytes) const;

 private:
  friend Result<SpecFile> openSpecFile(const std::string& root, const Idea& idea, std::string_view name);
  int dir_ = -1;
  std::string name_;
  std::string path_;
};

// `name` ("tasks.md" or "plan.md") in the idea's spec folder. Refused 409 when the idea names
// no spec and 400 when a part of the path is a link; a missing part fails with
// "read <name>: <cause>" whose cause IsNotExist tells.
Result<SpecFile> openSpecFile(const std::string& root, const Idea& idea, std::string_view name);
// The absolute path of that file, checked the same way.
Result<std::string> ideaSpecFile(const std::string& root, const Idea& idea, std::string_view name);
// The plan assembled from a spec's files; a missing file reads as empty.
Result<plan::PlanSnapshot> currentPlan(const std::string& root, const Idea& idea);
// The idea's snapshots, across its folder and the stores of its open runs, ordered by visit,
// capture time and run name and numbered from 1. A linked, unreadable or invalid snapshot file
// damages the record.
Result<std::vector<plan::PlanSnapshot>> readPlanSnapshots(const std::string& root, std::string_view idea);
// Keeps `current` as the idea's next plan version unless it equals the latest one but for check
// marks. Callers hold the idea's lock.
Result<void> capturePlanSnapshot(const std::string& root, const Idea& idea, int64_t seq, std::string_view station,
                                 std::string_view run, bool reconstructed, std::string_view by, Time t,
                                 plan::PlanSnapshot current);

// The JSON forms of the plan: absent optionals are null and lists [] (a decision's empty
// conflict is left out).
std::string snapshotJSON(const plan::PlanSnapshot& snapshot);
// Phases, tasks with their check marks cleared, and decisions: what makes a new version.
std::string planContentJSON(const plan::PlanSnapshot& snapshot);
// The members of the plan's parts, shared with the plan view and the task detail.
void writePlanPhase(json::Writer& w, const plan::PlanPhase& phase);
void writeTaskFiles(json::Writer& w, const std::vector<plan::TaskFile>& files);
void writeDecisionOptions(json::Writer& w, const std::vector<plan::DecisionOption>& options);
// Absent and null members both leave the zero value; a member of the wrong type fails.
Result<plan::PlanSnapshot> decodeSnapshot(std::string_view text);

}  // namespace vexa::record
