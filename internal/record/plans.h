// What the engine of visits uses of an idea's plans, tasks, review gates, mocks and run
// threads: the text checks of task decisions and threads, the check that the record's folders
// are plain folders, and the waits those records raise. A project whose ideas hold no gates or
// mocks folder raises no such waits, which is all this library answers until those records
// are read here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"

namespace vexa::record {

// Not blank, at most 500 bytes, and one plain line (no "|", no line break, no runs of white
// space) once trimmed.
bool decisionText(std::string_view text);
// Not blank, at most `most` bytes, and no control character (line feed included).
bool threadText(std::string_view text, size_t most);
// `.vexa`, `.vexa/record`, the idea's folder and `.vexa/record/.locks` are plain folders (or
// missing), never links.
Result<void> checkTaskRecordPath(const std::string& root, std::string_view idea);

// One thread of work inside a run, derived from its "thread-started", "thread-done" and
// "thread-failed" events.
struct RunThread {
  std::string id;  // "TH-<n>"
  std::string run;
  std::string title;
  std::string agent;
  Time startedAt{};
  std::optional<Time> endedAt;
  std::optional<std::string> outcome;  // "done" or "failed"
  std::optional<std::string> reason;
  std::string JSON() const;
};
// The threads of one run (or of every run when `run` is empty), by start, run and number.
std::vector<RunThread> runThreads(const std::vector<Event>& events, std::string_view run);
// "TH-" and a number from 1 without leading zero, at most three digits.
bool ValidThreadID(std::string_view id);
// The number of a thread id, 0 when it has none.
int threadN(std::string_view id);

// Keeps a snapshot of the idea's current plan for a run when the plan holds anything.
Result<void> capturePlan(const std::string& root, const Idea& idea, int64_t seq, std::string_view station,
                         std::string_view run, bool flag, std::string_view kind, Time t);

// The waits of an idea's review gates, mocks and raised task decisions.
std::vector<Wait> gateWaits(const std::string& root, std::string_view idea);
std::vector<Wait> mockWaits(const std::string& root, std::string_view idea);
std::vector<Wait> taskDecisionWaits(const std::vector<Visit>& visits);

}  // namespace vexa::record
