// The specify API: the companion's HTTP area below "/api/companion/specify/<project>/" that
// serves a project's discovery workspace, its specs and (as they join) its ideas. One object
// holds the host's hooks and the one write lock; `dispatch` hands a request to an ordered table
// of route slots and `ServeHTTP` writes the answer as JSON.
//
//   specify::Options opts;
//   opts.Project = [](const std::string& name) { return folderOf(name); };
//   auto api = std::make_shared<specify::API>(std::move(opts));
//   ... api->ServeHTTP(w, r) with r.path below "/api/companion" ...
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"
#include "internal/record/store/person.h"

namespace vexa::record {
struct Derived;
struct SentBack;
struct Sources;
struct Started;
struct Visit;
}  // namespace vexa::record
namespace vexa::record::store {
struct Event;
}  // namespace vexa::record::store
namespace vexa::experience {
struct Policy;
}  // namespace vexa::experience

namespace vexa::companion::specify {

// ---- Answer values.

// What a route answers: one JSON text and the status it goes out with.
struct Value {
  int status = 200;
  std::string json = "null";
};
// A value answered 200, 201 or 202.
Value value(std::string json);
Value created(std::string json);
Value accepted(std::string json);

// A refusal with an HTTP status, answered {"error": message}; its text is the message.
Error httpError(int status, std::string message);
// An error that carries its own status and JSON body (one JSON object).
Error answered(int status, std::string body);
// 405 "method not allowed", answered with an Allow header naming `allow`.
Error methodNotAllowed(std::string allow);

// A route's outcome: none when the request is not the route's, else its value or error.
using Routed = std::optional<Result<Value>>;

// ---- Hooks and the API object.

// Where a new project may be made: the configured project roots and the folder of the system
// active in the console (empty when none).
struct WorkspaceRoots {
  std::vector<std::string> roots;
  std::string active;
};

// A request to run one station of an idea as a console run.
struct StationRun {
  std::string Idea;
  std::string Station;
  std::string Command;
  std::string Args;
  std::string Task;
  record::store::Person By;
  bool Enforced = false;
  bool Acknowledged = false;
};

// What a running agent run is doing: the engine's status and the activity of the run and of
// each of its agents, each as the JSON the engine gives.
struct RunStatus {
  std::string engine;
  std::string agentsReason;
  std::string check;
  std::string stopAgent;
};
struct RunActivity {
  RunStatus Status;
  std::string RunJSON = "null";
  std::map<std::string, std::string> AgentsJSON;
};

// The refusal of a second console run while one runs. It wraps its record refusal (see
// BusyError); the API answers it in its own form {"refused","message","remedy","run","idea"}.
struct Busy : ErrorDetail {
  int Status = 409;
  std::string Kind;
  std::string Message;
  std::string Remedy;
  std::string Run;
  std::string Idea;
};
// The error that carries `busy` around its record refusal.
Error BusyError(const Busy& busy);

// The engine's stop of a run that has no way to be stopped yet; compared by identity.
inline constexpr ErrorId kErrNotStarted{"the run has not started yet; stop it again in a moment"};

// Usage of runs the run-usage joiner holds but has not written into the record yet.
class RunUsageJoiner {
 public:
  virtual ~RunUsageJoiner() = default;
  // Writes the usage still cached for the idea's runs into its record.
  virtual void Flush(const std::string& root, const std::string& idea) = 0;
  // Lays cached usage over the derived idea, in place.
  virtual void Overlay(const std::string& root, record::Derived& idea) = 0;
  virtual void OverlayVisits(const std::string& root, const std::string& idea,
                             std::vector<record::Visit>& visits) = 0;
};

// The latest search for a shipped idea's service.
struct FollowResult {
  std::string at;
  std::string environment;
  std::string searchJSON = "null";
};
// The follower of shipped ideas' services.
class Following {
 public:
  virtual ~Following() = default;
  // The environment followed in, empty when none.
  virtual std::string Connected() = 0;
  virtual std::optional<FollowResult> Latest(const std::string& root, const std::string& idea) = 0;
  // Why the follower cannot reach its environment, empty when it can.
  virtual std::string Unreachable() = 0;
};

// The hooks the host supplies. Only Project is required; each other one may be absent, and the
// API then behaves as the comment says.
struct Options {
  // The folder of a registered project; none when the name is not known.
  std::function<std::optional<std::string>(const std::string& name)> Project;
  // Called after every successful write with the written paths relative to the project folder
  // ("/"-separated). Absent: no notice.
  std::function<void(const std::string& project, const std::string& label,
                     const std::vector<std::string>& paths)>
      Wrote;
  // Where a new project may be made. Absent: project creation is refused.
  std::function<Result<WorkspaceRoots>()> Workspace;
  // Registers a folder as a project and gives its id. Absent: project creation is refused.
  std::function<Result<std::string>(const std::string& folder)> Register;
  // Starts the project's documentation refresh ("story" or empty for the whole). Absent:
  // nothing is asked.
  std::function<void(const std::string& project, const std::string& what)> RefreshDocs;
  // The state of the project's latest documentation run and its time text. Absent: "none"
  // and empty.
  std::function<std::pair<std::string, std::string>(const std::string& project)> DocsRun;
  // The console's platform login, empty when nobody is logged in. Absent: empty.
  std::function<std::string()> Login;
  // Starts an agent run of a station. Absent: station runs are refused.
  std::function<Result<record::Started>(const std::string& project, const StationRun& run)>
      RunStation;
  // Refuses a station command that runs only after the person's confirmation.
  std::function<Result<void>(const std::string& station, const std::string& command)>
      Unconfirmed;
  // Whether `run` is the live run of `skill` in the project.
  std::function<bool(const std::string& project, const std::string& skill,
                     const std::string& run)>
      Live;
  // Asks the console's running run to stop, with `note` as the cause.
  std::function<Result<void>(const std::string& project, const std::string& run,
                             const std::string& note)>
      Stop;
  // What a running agent run is doing; none when the engine holds no such run. Absent: no
  // activity shown.
  std::function<std::optional<RunActivity>(const std::string& project, const std::string& run)>
      Activity;
  // The run-usage joiner. Absent: no flush, no overlay.
  std::shared_ptr<RunUsageJoiner> RunUsage;
  // The follower of shipped ideas' services.
  std::shared_ptr<Following> Follow;
  // Whether the project's signed governance chain has a verified bundle in force, and whether
  // that bundle is a rehearsal. Absent: both false.
  std::function<std::pair<bool, bool>(const std::string& project)> Signed;
  // The host's log, for failures the API does not answer (the undo of a refused run's topic).
  // Absent: not logged.
  std::function<void(const std::string& line)> Logf;
};

// One request as the routes see it.
struct RouteCall {
  const httpx::Request& request;
  std::string project;             // the name in the path
  std::string root;                // the project folder
  std::vector<std::string> parts;  // the path segments after specify/<project>/
};
using Route = std::function<Routed(const RouteCall& call)>;

// The write lock. A plain mutex, which in a debug build remembers its holder and aborts when
// the holder takes it again, since that would deadlock.
class WriteLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mu_;
#ifndef NDEBUG
  std::thread::id holder_;
  std::mutex holder_mu_;
#endif
};

class API {
 public:
  explicit API(Options opts);
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The router: the answer value, or the error to answer.
  Result<Value> dispatch(const httpx::Request& r);
  // Writes `dispatch`'s answer as JSON.
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);

  // Puts `route` into the named slot of the router's table; false when there is no such slot.
  // The slots, in the order they are tried: for every method "ideas", "experience",
  // "station-experience"; then for GET "topic-sources", "run-events", "discovery", "design",
  // "screens", "fixed-reads"; for every other method "probe-writes", "condition-writes",
  // "discovery-write", "run-write". Two slots stand outside the project table: "create-project"
  // (POST specify/projects) and "task-progress" (GET systems/<system>/tasks, called with the
  // system as the project).
  bool Fill(std::string_view slot, Route route);

  // The documentation refresh a write asks for, if any.
  void refreshDocs(const std::string& project, const std::string& label,
                   const std::vector<std::string>& paths);

  // GET discovery/topics/<t>/sources.
  Routed topicSources(const std::string& root, const std::vector<std::string>& parts);
  // Whether the topic's idea is still active: the first derived idea on the topic decides.
  Result<bool> ideaActive(const std::string& root, const std::string& topic);

  const Options opts;
  // The write lock: one for the whole API, all projects together. Every write holds it from
  // before its first read of what it changes until its answer and its notice are made, so
  // writes and their notices come one at a time and in order. Never taken twice by a thread.
  WriteLock mu;
  // What ideas are derived from besides the record: topics, specs, facts, components.
  std::function<Result<record::Sources>(const std::string& root)> sources;
  // The clock of every write and derivation.
  std::function<std::chrono::system_clock::time_point()> now;
  // A project's experience policy.
  std::function<Result<experience::Policy>(const std::string& root)> policy;
  // Records an answer event on the idea's visit of `station` (the current one when empty).
  std::function<Result<record::store::Event>(const std::string& root, const std::string& idea,
                                             const std::string& station,
                                             const record::store::Event& event)>
      answer;

  // Runs `write` (a write into the idea's record from outside the HTTP side: the run-usage
  // joiner, the idea follower) under the write lock, and on success notes ".vexa/record/<idea>/"
  // with `label`. `root` is not used.
  Result<void> RecordWrite(const std::string& project, const std::string& root,
                           const std::string& idea, const std::string& label,
                           const std::function<Result<void>()>& write);

 private:
  struct Slot {
    std::string_view name;
    Route route;  // empty until that route is built
  };
  Slot* slot(std::vector<Slot>& table, std::string_view name);

  // Tried for every method, then for GET only, then for every other method; in order.
  std::vector<Slot> any_;
  std::vector<Slot> reads_;
  std::vector<Slot> writes_;
  // The rows outside the project table.
  std::vector<Slot> top_;

  // The four exit-condition writes of the project table (mode, sign-off, gate, include);
  // none for a request that is not one of them.
  Routed conditionRow(const RouteCall& call);
};

// GET routes of the discovery workspace and the specs; none for a path that is not theirs.
Routed discoveryRoute(const std::string& root, const std::vector<std::string>& parts);

// What a write records beside its own arguments: the project's sources as read for it, the
// person writing and the time.
struct WriteContext {
  const record::Sources& src;
  record::store::Person by;
  std::chrono::system_clock::time_point now;
};
// Sends the idea back to `station` with `reason` (checked and flattened first), with the same
// refusals as the console's send-back; adopts an idea known only from the project's folders.
// Takes no lock of the API: the command line calls it directly.
Result<record::SentBack> SendBack(const std::string& root, const record::Derived& idea,
                                  const std::string& station, std::string reason,
                                  const WriteContext& ctx);

}  // namespace vexa::companion::specify
