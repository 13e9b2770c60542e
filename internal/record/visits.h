// Station visits: the nine stations and their slash commands, the receipt of each visit with
// its runs (run entries and usage entries) and events, reading every visit of an idea back
// from its folder and from the local store of its open runs, writing receipts and runs, and
// the small judgements every other step makes on a visit.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/store/event.h"
#include "internal/record/store/types.h"

namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::record {

using Time = std::chrono::system_clock::time_point;
using store::Event;
using store::Idea;
using store::Person;
using store::Usage;

inline constexpr std::string_view kReceiptSchema = "vexa.receipt/v1";

// discover, specify, clarify, plan, tasks, implement, review, conform, ship.
const std::array<std::string_view, 9>& Stations();
// The station's place in Stations, -1 for a name that is no station.
int StationIndex(std::string_view station);
// The slash commands that run at a station, its own first; empty for no station.
const std::vector<std::string_view>& stationCommands(std::string_view station);
// "plan" → "Plan".
std::string Capitalised(std::string_view s);

// The stations whose work an owner approves, with the artifact approved.
struct ApprovalRow {
  std::string_view station;
  std::string_view artifact;
};
const std::array<ApprovalRow, 2>& approvals();

// The exit-condition summary a Conform run leaves on its visit.
struct ExitConditions {
  std::string manifest;
  std::string target;
  std::string verdict;
  int64_t met = 0;
  int64_t waiting = 0;
  int64_t notRun = 0;
  int64_t failed = 0;
  std::string run;
  bool operator==(const ExitConditions&) const = default;
};
// The summary as the JSON object a run entry and the record view hold.
void WriteExitConditions(json::Writer& w, const ExitConditions& e);

struct RunBy {
  std::string login;
  std::string source;
  std::optional<std::string> gatewayCaller;
  bool operator==(const RunBy&) const = default;
};

struct FilesChanged {
  int64_t count = 0;
  std::vector<std::string> paths;
  bool operator==(const FilesChanged&) const = default;
};

struct Output {
  std::string path;
  std::string commit;
  bool operator==(const Output&) const = default;
};

struct QuestionOption {
  std::string key;
  std::string text;
  std::string effect;  // "go-on" or "send-back"
  std::string to;
  std::string reason;
  bool operator==(const QuestionOption&) const = default;
};

// Writes the member "options" when there are any.
void WriteQuestionOptions(json::Writer& w, const std::vector<QuestionOption>& options);

// A run's kept transcript; `until` is null when empty.
struct RunTranscript {
  std::string path;
  std::string kept;
  std::optional<Time> until;
  std::string source;
  bool operator==(const RunTranscript&) const = default;
};

// One run of a station command, as its run entry holds it.
struct Run {
  std::string id;
  std::string command;
  std::string args;
  Time startedAt{};
  std::optional<Time> endedAt;
  std::optional<std::string> outcome;  // "ok", "failed", "stopped" or "waiting"
  std::optional<std::string> error;
  std::string question;
  std::string gate;
  std::vector<QuestionOption> options;
  std::string experienceQuestion;
  RunBy by;
  std::string where;
  std::optional<std::string> harness;
  std::string sandbox;
  std::string harnessVersion;
  std::string service;
  std::string commitStart;
  std::string gitUnavailable;
  std::optional<std::string> commitEnd;
  std::optional<FilesChanged> filesChanged;
  std::vector<Output> outputs;
  std::vector<std::string> tasks;
  std::optional<Usage> usage;
  std::vector<std::string> exchanges;
  std::optional<RunTranscript> transcript;
  std::optional<store::TranscriptReason> transcriptReason;
  std::optional<store::RunAttribution> attribution;

  // Keys of the stored entry that none of the above names, with their raw JSON, kept so that
  // writing the run back loses nothing.
  std::map<std::string, std::string> extra;

  bool ended() const { return endedAt.has_value(); }
  std::string outcomeText() const { return outcome.value_or(""); }
};

// The run entry: the run's members in their order, `exitConditions` last when given; with
// kept unknown keys, every key in byte order instead.
Result<std::string> encodeRun(const Run& run, const ExitConditions* summary);
// A run entry (without its `kind`); `id` must pass reID.
Result<Run> decodeRun(std::string_view json);
// The keys of `json` (an object) that are not run keys, with their raw values; none when
// every key is known.
Result<std::optional<std::map<std::string, std::string>>> unknownKeys(std::string_view json);

// A usage entry: the usage a closed run was booked with.
struct UsageEntry {
  std::string id;
  Time at{};
  std::optional<Usage> usage;
  std::vector<std::string> exchanges;
  std::optional<RunTranscript> transcript;
  std::optional<store::RunAttribution> attribution;
};
Result<std::string> encodeUsageEntry(const UsageEntry& u);
// Whether `a` stands over `b`, and the entry that stands among several.
bool later(const UsageEntry& a, const UsageEntry& b);
const UsageEntry& newestUsage(const std::vector<UsageEntry>& entries);

struct Receipt {
  std::string Schema;
  std::string Idea;
  std::string Station;
  int64_t Seq = 0;
  bool Reconstructed = false;
  std::vector<Run> Runs;
  std::optional<ExitConditions> Exit;
};

// A receipt as read, with its events.
struct Visit : Receipt {
  std::vector<Event> Events;
  // Set by countAnswers before approvals are judged.
  std::shared_ptr<const store::Idea> owner;
  bool agent = false;
  std::string spec;

  bool Superseded() const;
  // The latest end of an "ok" run that is no "/vexa:analyze" run; the zero time when none.
  Time okEnd() const;
  // None while a run is open; else the latest run end or event time, none when that is zero.
  std::optional<Time> endedAt() const;
  // The ended non-analyze run with the latest end (the later stored on a tie); none while a
  // run is open.
  const Run* lastRun() const;
  const Run* lastEnded() const;
  // The run stopped to ask and was answered with an option that goes on.
  bool wentOn(const Run& run) const;
};

// The latest visit at `station` that is not superseded, or null.
const Visit* latestAt(const std::vector<Visit>& visits, std::string_view station);

// Every visit of the idea, from its folder and the local stores of its open runs (the idea's
// folder winning a clash), sorted by number and then by their first run's start.
Result<std::vector<Visit>> ReadVisits(const std::string& root, std::string_view id);
struct RunsRead {
  std::vector<Run> runs;
  std::optional<ExitConditions> summary;
};
Result<RunsRead> readRuns(const std::string& root, std::string_view id, std::string_view key);
// Adds the "superseded" marks of later send-backs to the visits, in memory only.
void supersedeByLaterSendBack(std::vector<Visit>& visits);

std::string receiptFile(const std::string& root, std::string_view id, int64_t seq,
                        std::string_view station);
// Writes the receipt's header when there is none yet, then each of its runs.
Result<void> writeReceipt(const std::string& root, Receipt& receipt);
Result<void> appendRun(const std::string& root, const Receipt& receipt,
                       const ExitConditions* summary, const Run& run);

// The idea that holds the run: 404 "no run %s in this project" when none does.
Result<std::string> findRun(const std::string& root, std::string_view run);

// The record's git runner: git through the safe runner with a 20 s limit, the output trimmed.
using GitRunner =
    std::function<Result<std::string>(const std::string& folder, const std::vector<std::string>& args)>;
Result<std::string> git(const std::string& folder, const std::vector<std::string>& args);
// Replaces the runner until the returned guard is destroyed (tests).
class ScopedGitRunner {
 public:
  explicit ScopedGitRunner(GitRunner runner);
  ~ScopedGitRunner();
  ScopedGitRunner(const ScopedGitRunner&) = delete;
  ScopedGitRunner& operator=(const ScopedGitRunner&) = delete;

 private:
  GitRunner saved_;
};

struct GitFacts {
  std::string commit;                   // short HEAD, empty when unknown
  std::optional<std::string> refusal;   // why git is not run in the project
};
GitFacts gitFacts(const std::string& root);

// Specs written by runs.
using HeldSpecs = std::map<std::string, std::string>;  // spec → idea naming it
Result<HeldSpecs> heldSpecs(const std::string& root);
using SpecTest = std::function<bool(const std::string& name)>;
std::string writtenSpec(const std::string& root, std::string_view id, const Run& run,
                        const HeldSpecs& held, const SpecTest* accept);
std::string specIn(const std::string& root, const Idea& idea, const std::vector<Visit>& visits,
                   const HeldSpecs& held);
std::string specOf(const std::string& root, const Idea& idea, const std::vector<Visit>& visits);

// The cost of a usage that counts against a spending limit, in USD.
double LimitCostUsd(const Usage* usage);

}  // namespace vexa::record
