// What a run engine is and what it is given and gives back: the launch a run is prepared
// with, the input of an engine's begin, the session it starts, how the session ended, and the
// cause a run is stopped with.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/companion/usersettings/usersettings.h"
#include "internal/record/store/person.h"
#include "internal/record/store/types.h"
#include "internal/runrules/runrules.h"

namespace vexa::companion::skills {

class RunActivity;
class RunEngine;

// Why a run was cancelled; its text is the reason the run's ending gives.
struct StopCauseDetail : ErrorDetail {};
Error StopCause(std::string text);
// The text of the stop cause carried by `err`, or nothing.
std::optional<std::string> StopCauseOf(const Error& err);

// How a session ended: state "done" or "failed", outcome "ok", "failed" or "stopped", the
// reason (empty on success), the agent's usage and the transcript of an idea run.
struct Ending {
  std::string state;
  std::string reason;
  std::string outcome;
  std::optional<record::store::Usage> usage;
  std::shared_ptr<record::store::AgentTranscript> transcript;
};

// Why the console cannot follow a run's sub-agents, question a running run, or stop one
// sub-agent; an empty text means it can.
struct Reach {
  std::string agents;
  std::string check;
  std::string stopAgent;
};

// How an agent counts tokens: its input count holds the cached input read; it counts
// thinking apart from its output.
struct TokenSemantics {
  bool inputHoldsCached = false;
  bool thoughtsApart = false;
};

// The idea run a station run belongs to.
struct IdeaRun {
  std::string idea;
  std::string station;
  std::string run;
  int64_t seq = 0;
  record::store::Person by;
  std::string service;
  std::function<void()> release;
};

// What a run is prepared with.
struct Launch {
  std::shared_ptr<RunEngine> engine;
  profilesfile::AskSettings ask;
  std::string plugin;  // the plugin folder handed to the agent
  std::string server;  // the MCP server definition, raw JSON
  usersettings::Settings user;
  runrules::Rules rules;
  bool subagents = false;
};

// What an engine's begin is given.
struct SessionInput {
  Launch l;
  std::string skill;
  std::string description;
  std::shared_ptr<IdeaRun> ir;  // null for a skill run
  std::string project;
  std::vector<std::string> env;
  std::function<void(const std::string& line)> logf;
  // The run's live activity, fed by the session (may be null).
  std::shared_ptr<RunActivity> activity;
  // The run's governed paths, which an ACP agent may never change.
  std::vector<std::string> guarded;
  // Starts the transcript of an idea run; unset keeps none.
  record::store::TranscriptFactory transcripts;
};

// A started run.
class Session {
 public:
  virtual ~Session() = default;
  // Follows the run to its end, handing the agent's output lines to `output`, and says how it
  // ended. `ctx` is the run's cancellation.
  virtual Ending follow(const Context& ctx,
                        const std::function<void(const std::vector<std::string>&)>& output) = 0;
  // Removes the run's temporary files, ignoring failures.
  virtual void remove() = 0;
};

class RunEngine {
 public:
  virtual ~RunEngine() = default;
  virtual Result<std::unique_ptr<Session>> begin(const Context& ctx, const SessionInput& in) = 0;
  // The environment variable that carries the run's tagging headers to the agent, or empty.
  virtual std::string headersVar() const = 0;
  virtual std::string name() const = 0;
  virtual Reach reach() const = 0;
  virtual std::string version() const = 0;
};

// The ending of a run whose cancellation fired: "stopped" with the stop cause's text, or
// "the console stopped" when it was cancelled without one.
Ending stopped(const Context& ctx);

}  // namespace vexa::companion::skills
