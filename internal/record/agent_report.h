// What a coding agent reports of a run after it closed: the run's transcript kept in the
// idea's folder, the usage booked on the run, the note for a transcript too large for git, and
// the test of the idea's spending limit that follows a booking.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/visits.h"

namespace vexa::record {

// The most bytes git takes in one file; a larger transcript stays on disk only.
inline constexpr int64_t kGitFileLimit = 104857600;

struct WrittenTranscript {
  RunTranscript transcript;                 // {"transcripts/<run>.jsonl", "full"}
  std::optional<store::Oversized> oversized;  // set when over kGitFileLimit
};

// Writes the turns, one JSON object a line with times cut to whole seconds, as the run's
// transcript in the idea's folder. A transcript over kGitFileLimit is first added to the
// idea's git ignore rules.
Result<WrittenTranscript> WriteTranscript(const std::string& root, std::string_view id,
                                          const std::vector<store::Turn>& turns, std::string_view run);

// Once per run, records at the run's visit that its transcript is too large for git and how
// to take it out of git; 404 "no run %s in idea %s" when the idea has no such run.
Result<void> NoteOversizedTranscript(const std::string& root, std::string_view id, std::string_view run,
                                     Time at, const Person& by, const store::Oversized& oversized);

// Books usage on an ended run: one usage entry in its visit, holding the usage, the
// transcript, the attribution and the exchange ids not recorded yet. Nothing is written when
// the recorded usage is final, or when nothing would change. 409 while the run is open, 404
// when the idea has no such run.
Result<void> SetRunUsage(const std::string& root, std::string_view id, std::string_view run,
                         const std::optional<Usage>& usage, const std::optional<RunTranscript>& transcript,
                         const std::optional<store::RunAttribution>& attribution,
                         const std::vector<std::string>& exchanges);

// The agent's own report of a closed run: its turns become the run's transcript (source
// "agent") and its usage is booked; without usage the recorded usage and attribution stay.
// Nothing happens with neither.
Result<void> SetAgentReport(const std::string& root, std::string_view id, const std::optional<Usage>& usage,
                            const std::vector<store::Turn>& turns, const Run& run, const Person& by, Time at);

// Pauses the idea (reason "limit") when its priced usage, in whole cents, has reached its
// spending limit; `costs` (run id to USD, may be null) stand in for what the record holds for
// those runs. An idea paused at its limit whose usage was recounted below it gets one note
// saying so and stays paused. Answers whether it paused the idea now.
Result<bool> PauseAtLimitWith(const std::string& root, std::string_view id,
                              const std::map<std::string, double>* costs, Time at, const Person& author);

}  // namespace vexa::record
