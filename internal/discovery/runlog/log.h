// The folder of one probe run and its files: the event log that one writer process appends to
// while any number of readers follow it, the writer's lock and end marker, and the stop
// requests other processes leave for the writer.
//
//   VEXA_TRY(auto log, runlog::OpenRunLog(root, id));
//   VEXA_TRY(auto held, log->Hold());
//   log->Append(event);  ...  log->Finish();
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/runlog/events.h"

namespace vexa::json {
class Writer;
}

namespace vexa::discovery::runlog {

inline constexpr ErrorId kErrLogFull{"the run's event file is full"};
inline constexpr ErrorId kErrRunReadSlow{"the run's events could not be read in time"};

// From this size on, progress and heartbeat events are dropped.
inline constexpr int64_t kQuietSize = 8 * 1024 * 1024;
// From this size on, only end and stopped events are written.
inline constexpr int64_t kFullSize = 10 * 1024 * 1024;

// <root>/.vexa/discovery/runs/<id>; "run %q is not a run id" for an id of the wrong form.
Result<std::string> RunFolder(const std::string& root, std::string_view id);

class RunLog {
 public:
  ~RunLog();
  const std::string& id() const { return id_; }
  const std::string& folder() const { return folder_; }

  // Takes the writer's lock, trying for 2 seconds: "run %s already has a writer".
  Result<void> Hold();
  // Stamps, checks and appends one event. Safe from many threads at once.
  Result<void> Append(Event& event);
  // Marks the run as finished and lets go of the writer's lock.
  Result<void> Finish();

 private:
  friend Result<std::unique_ptr<RunLog>> OpenRunLog(const std::string&, std::string_view);
  RunLog(std::string id, std::string folder) : id_(std::move(id)), folder_(std::move(folder)) {}
  std::string id_;
  std::string folder_;
  std::mutex mu_;
  int writer_fd_ = -1;
};

// Makes the run's folder and its .gitignore.
Result<std::unique_ptr<RunLog>> OpenRunLog(const std::string& root, std::string_view id);

// Appends a request to stop `probe` (the whole run when empty) to the run's stop file.
Result<void> RequestStop(const std::string& root, std::string_view id, std::string_view probe,
                         std::chrono::system_clock::time_point at);

// One page of a run's events as the console reads it.
struct RunPage {
  std::string run;
  std::vector<std::string> events;  // the lines, verbatim
  int64_t nextAfter = 0;
  std::string cut;  // "", "rows" or "bytes"
  int64_t skipped = 0;
  bool ended = false;
  std::string endReason;  // "", "finished" or "process gone"
};

void WriteRunPage(json::Writer& w, const RunPage& page);

struct RunScan {
  RunPage page;
  std::set<std::string> started;
  std::set<std::string> ended;
};

// The events after `after`, at most `limit` (0: no row limit) and 256 KiB of lines.
Result<RunScan> scanRun(const std::string& root, std::string_view id, int64_t after,
                        int64_t limit);

struct ProbeState {
  std::set<std::string> started;
  std::set<std::string> ended;
  bool runEnded = false;
};
Result<ProbeState> RunProbeState(const std::string& root, std::string_view id);

}  // namespace vexa::discovery::runlog
