// The experiment store: one folder per experiment below the store's root, holding record.json
// (the record and its run state), events.jsonl (one line per recorded change) and the stage
// documents. One lock serialises every public operation, reads included.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/experiments/experiment.h"
#include "internal/companion/experiments/windows.h"

namespace vexa::companion::experiments {

// Writes a JSON document (given as text) indented by two spaces with a closing line feed,
// through a temporary file renamed over the target, so a reader never sees half a document
// and a failure leaves the previous one and no temporary file.
Result<void> writeJSON(const std::string& path, std::string_view json);

class store {
 public:
  explicit store(std::string root);

  const std::string& root() const { return root_; }

  // Every readable experiment: those still going first, then the closed, superseded and rolled
  // back ones; each group oldest first, ties by id.
  Result<std::vector<Experiment>> List();
  Result<Experiment> Get(std::string_view id);
  // Appends the event to the log, then writes the record: an event may stand for a record
  // write that failed, never the reverse.
  Result<void> Put(const Experiment& x, const Event& e);
  // The record alone, without an event (usage bookkeeping).
  Result<void> PutRecord(const Experiment& x);
  // The stored document of a stage (only the last element of the name is used); nothing when
  // none is stored.
  Result<std::optional<std::string>> StageData(std::string_view id, std::string_view stage);
  Result<void> PutStageData(std::string_view id, std::string_view stage, std::string_view json);

  // The stored windows; nothing (and no error) before the first measurement.
  Result<std::optional<experiments::Windows>> Windows(std::string_view id);
  Result<void> PutWindows(std::string_view id, const experiments::Windows& w);
  // Appends the scores to scores.jsonl in one write; an empty list does nothing at all.
  Result<void> AppendScores(std::string_view id, const std::vector<Score>& scores);
  // Every score in file order; one line that does not decode fails the whole read.
  Result<std::vector<Score>> Scores(std::string_view id);

  // The experiment's folder, or kErrNotFound for an id the store does not accept.
  Result<std::string> dir(std::string_view id) const;

 private:
  Result<std::vector<Experiment>> list();
  Result<Experiment> get(std::string_view id);
  Result<void> put(const Experiment& x, const Event& e);
  Result<void> putRecord(const Experiment& x);
  Result<std::string> stagePath(std::string_view id, std::string_view stage) const;

  std::string root_;
  std::mutex mu_;
};

}  // namespace vexa::companion::experiments
