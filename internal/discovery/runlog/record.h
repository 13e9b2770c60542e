// The record of the last probe run, `.vexa/discovery/run.json`: what was studied, which probes
// ran, failed or were stopped, and a digest of each result file, so that later checks can
// tell whether a cited result is the one the run produced and nobody has changed it since.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/probe.h"
#include "internal/discovery/model/target.h"

namespace vexa::discovery::runlog {

// The command the run driver names in the record.
inline constexpr std::string_view kRunCommand = "vexa specify probes run";

struct Record {
  std::string system;
  std::string study;
  std::vector<std::string> selected;
  std::map<std::string, std::vector<std::string>> unavailable;
  std::map<std::string, std::string> failed;
  std::map<std::string, std::string> stopped;
  std::optional<model::DeclaredTarget> target;
  std::string database_var;
  std::string started_at;
  std::string finished_at;
  std::string command;
  std::map<std::string, std::string> results;
  std::string runId;

  // Selected and not failed; a stopped probe counts as ran.
  bool Ran(std::string_view probe) const;
  // The record names its command and has a readable start and a finish not before it.
  Result<void> Complete() const;
  // The probe's result file under `root` still has the recorded digest.
  Result<void> VerifyResult(const std::string& root, std::string_view probe) const;
};

Record NewRecord(std::string system, std::string study, const std::vector<std::string>& selected,
                 const std::map<std::string, std::vector<std::string>>& unavailable,
                 std::string started_at);

// <root>/.vexa/discovery
std::string DiscoveryDir(const std::string& root);

// The record's JSON text, two-space indent and a final newline.
Result<std::string> RecordJSON(const Record& rec);
Result<void> WriteRecord(const std::string& root, const Record& rec);
// The record, or nothing when the file cannot be read or is not a record.
std::optional<Record> ReadRecord(const std::string& root);

// SHA-256 in lower-case hex of `content` with every CR LF read as LF.
std::string ResultDigest(std::string_view content);

// The text of the probe picker for `level`.
std::string RenderPicker(std::string_view level, const model::Capabilities& offered,
                         const std::vector<model::Probe>& declared);

}  // namespace vexa::discovery::runlog
