// The records the store keeps for the engines above it: the idea document, a run's usage and
// its attribution, transcripts and their turns, and the small views of open runs. Each has its
// JSON form here (members in their written order), so that every engine writes them alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/store/event.h"
#include "internal/record/store/person.h"

namespace vexa::record::store {

using Time = std::chrono::system_clock::time_point;

inline constexpr std::string_view kIdeaSchema = "vexa.idea/v1";

// The project an idea is for: a new one with a name, or the project it sits in ("extends").
struct Project {
  std::string kind;  // "new" or "extends"
  std::string name;
  std::string movedTo;
  bool operator==(const Project&) const = default;
};

// Where an idea came from when a program raised it from a finding.
struct IdeaSource {
  std::string kind;     // "finding"
  std::string program;  // 1 to 64 of a-z, 0-9 and "-", starting with a letter or digit
  std::string finding;  // "fd-" and 16 lower-case hex digits
  bool operator==(const IdeaSource&) const = default;
  // 400 refusals naming the member that is off.
  Result<void> check() const;
};

struct Paused {
  Time at;
  Person by;
  std::string reason;  // "owner" or "limit"
  std::string note;
  bool operator==(const Paused&) const = default;
};

struct Dropped {
  Time at;
  Person by;
  std::string note;
  bool operator==(const Dropped&) const = default;
};

// The idea document `idea.json`; its own events fold in when it is read.
struct Idea {
  std::string writtenBy;
  std::string id;
  std::string title;
  std::string words;
  Time createdAt;
  Person owner;
  Project project;
  std::string topic;
  std::string spec;
  std::string lane;
  std::optional<double> limitUsd;
  std::string advance;
  std::optional<Paused> paused;
  std::optional<Dropped> dropped;
  std::string followUpOf;
  std::string splitFrom;
  std::string decisions;
  std::optional<int64_t> runLimitMinutes;
  std::string experienceJSON;  // the experience choice, kept exactly as written
  std::optional<IdeaSource> source;

  // Not written: the idea's own events, and why the record could not be read (set only on the
  // stand-in a listing gives for a damaged idea).
  std::vector<Event> events;
  std::string Damaged;

  // Who owned the idea at `t`: its creator, replaced in stored order by each "owner-changed"
  // event not after `t` (the new owner's login in `to`, its source in `what`).
  Person ownerAt(Time t) const;
};

// "schema" first; members the idea does not have are left out.
Result<std::string> encodeIdea(const Idea& idea);
Result<Idea> decodeIdea(std::string_view json);

struct ModelUsage {
  std::string model;
  int64_t requests = 0;
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
  int64_t cacheReadTokens = 0;
  int64_t cacheWriteTokens = 0;
  bool operator==(const ModelUsage&) const = default;
};

// A run's model usage. A cost of none is written as null; "gateway-unknown" as the source
// marks usage whose cost cannot be known.
struct Usage {
  std::vector<ModelUsage> models;
  int64_t requests = 0;
  int64_t toolCalls = 0;
  std::optional<double> costUsd;
  std::vector<std::string> unpricedModels;
  std::string source;
  bool final = false;
  std::string reason;
  bool notShared = false;
  std::optional<double> priorCostUsd;
  bool operator==(const Usage&) const = default;
};

Result<std::string> encodeUsage(const Usage& u);
Result<Usage> decodeUsage(std::string_view json);

// One minute of an agent's activity; tokens stay null unless the agent reported any.
struct ActivityMinute {
  int64_t turns = 0;
  int64_t toolCalls = 0;
  std::optional<int64_t> tokens;
  bool operator==(const ActivityMinute&) const = default;
};

// What a running agent (or one of its sub-agents) is doing: its last activity, whether a tool
// call is still open, and its last minutes, oldest first. Null members before any activity.
struct Activity {
  std::optional<Time> lastAt;
  std::optional<std::string> kind;
  std::optional<std::string> what;
  bool open = false;
  std::vector<ActivityMinute> minutes;
  bool operator==(const Activity&) const = default;
};

// {"lastAt","kind","what","open","minutes":[{"turns","toolCalls","tokens"}]}.
Result<std::string> encodeActivity(const Activity& a);

struct AgentUsage {
  std::string agent;
  std::optional<Usage> usage;
  int64_t turns = 0;
  bool operator==(const AgentUsage&) const = default;
};
struct TaskUsage {
  std::string task;
  std::string agent;
  Time startedAt;
  Time endedAt;
  std::optional<double> costUsd;
  bool operator==(const TaskUsage&) const = default;
};
struct RaisedTurn {
  std::string decision;
  int64_t turn = 0;
  bool operator==(const RaisedTurn&) const = default;
};
// Who used what in a run; `reason` (null when none) says why there is no attribution.
struct RunAttribution {
  std::vector<AgentUsage> agents;
  std::vector<TaskUsage> tasks;
  std::optional<std::string> reason;
  std::vector<RaisedTurn> raised;
  bool operator==(const RunAttribution&) const = default;
};

Result<std::string> encodeAttribution(const RunAttribution& a);
Result<RunAttribution> decodeAttribution(std::string_view json);

// Where a run's transcript is kept.
struct Transcript {
  std::string path;
  std::string kept;  // "full" or "none"
  std::string until;
  std::string source;  // "agent" or "gateway"; empty means the gateway
  bool operator==(const Transcript&) const = default;
};
struct TranscriptReason {
  std::string kind;
  std::string reason;
  bool operator==(const TranscriptReason&) const = default;
};

struct ToolTurn {
  std::string name;
  std::string arg;      // one line
  std::string summary;
  std::string result;   // at most kToolResultMax bytes and an ellipsis
  bool operator==(const ToolTurn&) const = default;
};
inline constexpr size_t kToolResultMax = 4000;

// One turn of a run's conversation; every member but "kind" and "at" left out when empty.
struct Turn {
  std::string kind;  // "person", "model" or "tool"
  Time at;
  std::string who;
  std::string model;
  std::string text;
  std::optional<ToolTurn> tool;
  std::string agent;
  std::string raised;
  bool operator==(const Turn&) const = default;
};

Result<std::string> encodeTurn(const Turn& t);
Result<Turn> decodeTurn(std::string_view json);

// The turns of one coding agent's session, built while the agent works and read when its run
// is closed. Guards itself: the engine feeds it while other threads may read it.
class AgentTranscript {
 public:
  virtual ~AgentTranscript() = default;
  // One stream-JSON line of Claude Code.
  virtual void ClaudeCodeLine(std::string_view line) = 0;
  // One raw session update of an ACP agent, with the model the agent currently uses.
  virtual void ACPUpdate(std::string_view update, const std::string& model) = 0;
  // The turns; or no turns and the reason when the session held no message or tool call.
  virtual std::pair<std::vector<Turn>, std::string> Turns() const = 0;
};

// Starts the transcript of one session: the login of the person it runs for, the first
// prompt (its first turn) and the clock that stamps turns. The host provides it; without one
// a run keeps no transcript.
using TranscriptFactory = std::function<std::shared_ptr<AgentTranscript>(
    const std::string& login, const std::string& prompt, std::function<Time()> clock)>;

// The meta of a run's local store folder (`meta.json`).
struct RunMeta {
  std::string run;
  std::string idea;
  int64_t seq = 0;
  std::string station;
  std::string command;
  std::string where;  // "laptop" or "console"
  Time startedAt;
  bool operator==(const RunMeta&) const = default;
};

Result<std::string> encodeRunMeta(const RunMeta& m);
Result<RunMeta> decodeRunMeta(std::string_view json);

// An open run of the project.
struct ActiveRun {
  std::string Run;
  std::string Idea;
  std::string Station;
  int64_t Seq = 0;
  std::string Command;
  std::string Where;
  Time StartedAt;
};

// A transcript too large for git: its path below the record and its size.
struct Oversized {
  std::string Path;
  int64_t Bytes = 0;
};

}  // namespace vexa::record::store
