// The agent-run API: the companion's area that runs a coding agent on the project of a
// registered system. Skill runs (one of the product's slash-command skills) are started,
// watched, stopped and queued through its routes; station runs of an idea are started through
// RunStation by the specify API. Every run is prepared (engine, ask settings, user settings,
// run rules, plugin and MCP server), started through its engine, followed to its end, checked
// against the governed-file guard, summarised in the write journal, and followed by the request
// queued behind it.
//
//   skills::Options o;
//   o.ProfilesPath = profiles;
//   o.System = [](const std::string& id) -> std::optional<skills::SystemInfo> { ... };
//   auto api = std::make_shared<skills::API>(std::move(o));
//   if (skills::API::Handles(path)) api->ServeHTTP(w, r);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/companion/skills/choice.h"
#include "internal/companion/skills/contract.h"
#include "internal/companion/skills/guard.h"
#include "internal/httpx/http.h"
#include "internal/record/store/types.h"
#include "internal/sdd/marketplace.h"

namespace vexa::record {
struct Run;
struct Sources;
struct Started;
}  // namespace vexa::record

namespace vexa::companion::skills {

// The skills a skill run may run.
const std::vector<std::string>& runnable();

// StopRun of a run whose stop is not in place yet; compared by identity.
inline constexpr ErrorId kErrNotStarted{"the run has not started yet; stop it again in a moment"};
// StopRun when no running run of the system has the id.
inline constexpr ErrorId kErrNoSuchRun{"the console is running no such run"};

// A registered system: its display name and project folder.
struct SystemInfo {
  std::string name;
  std::string folder;
};

// What the host binds. Every function may be unset and is then skipped.
struct Options {
  std::string ProfilesPath;
  std::function<std::optional<SystemInfo>(const std::string& system)> System;
  // One entry of the console's write journal.
  std::function<void(const std::string& system, const std::string& summary,
                     const std::vector<std::string>& paths)>
      Wrote;
  // Claude Code's settings folder; empty for its default.
  std::string ClaudeConfig;
  // Claude Code's managed-settings folder; empty for kManagedSettings.
  std::string ManagedSettings;
  // A project's idea sources, for working out where an idea goes next.
  std::function<Result<record::Sources>(const std::string& project)> Sources;
  // Hand a finished station run's usage and transcript to the run-usage joiner.
  std::function<void(const std::string& system, const std::string& checkout, const std::string& idea,
                     const std::string& run)>
      JoinUsage;
  std::function<void(const std::string& system, const std::string& checkout, const std::string& idea,
                     const std::string& run, const std::optional<record::store::Usage>& usage,
                     const std::vector<record::store::Turn>& turns)>
      ReportUsage;
  // Starts the transcript of an idea run's agent; unset keeps none.
  record::store::TranscriptFactory Transcripts;
  std::function<void(const std::string& line)> Logf;
  // The marketplace command cache for ACP runs without the product's plugin; empty for the
  // default ("plugin" under VEXA_LOCAL_DIR, else under ~/.vexa/local).
  std::string PluginCache;
  // Fetches the marketplace's commands; unset for sdd::DownloadMarketplaceBundleFrom.
  std::function<Result<sdd::MarketplaceBundle>(const sdd::MarketplaceSource& source)> Marketplace;
  // The console's lifetime; every run's cancellation derives from it.
  vexa::Context Context = vexa::Context::Background();
};

// One run: the latest of its (system, skill) pair. Its mutable members change under the
// API's lock only.
struct SkillRun {
  std::string RunID;
  std::string System;
  std::string Skill;
  std::string Engine;
  std::string EngineVersion;
  std::string Sandbox;
  std::string State;  // "running", "done" or "failed"
  std::string Error;
  std::string At;
  std::string EndedAt;

  std::deque<std::string> lines;  // the output tail, at most kOutputTail entries
  std::string path;
  std::shared_ptr<IdeaRun> idea;
  std::vector<std::string> guarded;
  Fingerprint guard;
  int64_t writes = 0;
  std::shared_ptr<RunActivity> activity;
  Reach reach;
  CancelCauseFunc stop;
  ApprovalsCopy approvals;
};
inline constexpr size_t kOutputTail = 20;

// The run as its JSON object, members in order, "output" holding the tail.
std::string runJSON(const SkillRun& run);

// A request to run one station command of an idea.
struct StationRun {
  std::string Idea;
  std::string Station;
  std::string Command;  // with its leading "/"
  std::string Args;
  std::string Task;
  record::store::Person By;
  bool Enforced = false;
  bool Acknowledged = false;
};

// The refusal of a station run while another idea's console run is open in the project: it
// wraps the record refusal (kind "busy") and names that run and its idea.
struct Busy : ErrorDetail {
  std::string Run;
  std::string Idea;
};

// The 409 "needs-confirmation" refusal of a run that is not contained.
Error NeedsConfirmation(const std::string& station, bool acp);

// What a running station run is doing.
struct ActivityView {
  std::string engine;
  Reach reach;
  record::store::Activity run;
  std::map<std::string, record::store::Activity> agents;
};

// The environment of an idea run: the run's tagging headers in `headersVar` (when named) and
// VEXA_GATEWAY_HEADERS, with VEXA_RUN_ID and VEXA_RUN_SERVICE.
std::vector<std::string> taggedEnv(const std::vector<std::string>& env, const IdeaRun& ir,
                                   const std::string& headersVar);

// The artifactId of the project's pom.xml at `revision`; empty when git has none there.
Result<std::string> serviceAt(const std::string& project, const std::string& revision);

// The plugin folder and MCP server definition of the product's Claude Code plugin, or the
// problem (a sentence) that keeps its skills from running.
struct PluginFound {
  std::string folder;
  std::string server;
  std::string problem;
};
PluginFound vexaPlugin(const std::string& claudeConfig);
// The definition with "command" set to this program's own path.
Result<std::string> ownServer(const std::string& definition);

class API {
 public:
  explicit API(Options opts);
  // Stops every running run and waits for its follower.
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // Whether a path below the companion's prefix is this area's.
  static bool Handles(std::string_view path);
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);

  // For other areas; each takes the lock itself.
  Result<void> RequestSkill(const std::string& system, const std::string& skill, const std::string& description);
  // (state, at): "none" and empty when the pair never ran.
  std::pair<std::string, std::string> SkillState(const std::string& system, const std::string& skill);
  // The idea-run id of the pair's running station run; empty otherwise.
  std::string LiveRun(const std::string& system, const std::string& command);
  Result<void> StopRun(const std::string& system, const std::string& id, const std::string& reason);
  std::optional<ActivityView> Activity(const std::string& system, const std::string& ideaRunID);
  Result<record::Started> RunStation(const std::string& system, const StationRun& req);
  // The needs-confirmation refusal when the command would start a run that is not contained.
  Result<void> Unconfirmed(const std::string& station, const std::string& command);

  // The plugin folder and MCP server entry (JSON) of an ACP run: the installed plugin's, or
  // the cached marketplace commands with this program as the server.
  Result<std::pair<std::string, std::string>> acpPlugin();
  // The folder of the marketplace's commands in the cache, refreshed at most once a day.
  Result<std::string> cachedCommands();

  // Waits until no follower is running (tests).
  void WaitIdle();

  // Set before the first run, by tests; the host leaves them as they are.
  std::function<void()> guardTaken;
  std::shared_ptr<RunEngine> engine;
  std::chrono::seconds backstop{604800};
  LookPathFn lookPath;
  std::function<std::function<void()>(const std::string& run)> holdLive;
  std::function<record::store::Time()> now = [] { return std::chrono::system_clock::now(); };

 private:
  using Key = std::string;  // system, NUL, skill
  static Key KeyOf(const std::string& system, const std::string& skill);
  // This process's environment, which an agent inherits whole: its MCP server is this program
  // and needs the console's credentials.
  static std::vector<std::string> consoleEnv();

  Result<Launch> prepare(const std::string& project);
  Result<std::shared_ptr<SkillRun>> start(std::unique_lock<std::mutex>& held, const std::string& system,
                                          const std::string& skill, const std::string& project,
                                          const std::string& description, const Launch& l,
                                          std::shared_ptr<IdeaRun> ir);
  void follow(std::shared_ptr<SkillRun> run, std::shared_ptr<Session> session, Context ctx,
              std::function<void()> cancelAll);
  std::string guardFailure(SkillRun& run);
  Fingerprint fingerprint(const std::string& project, const std::vector<std::string>& files);
  std::string stamp();
  std::string lastLine(const SkillRun& run);
  void addOutput(SkillRun& run, const std::vector<std::string>& lines);
  void logf(const std::string& line) const;
  Result<std::string> look(const std::string& program) const;

  // Refuses a run while another console run is open in the project; called with the lock held.
  Result<void> oneConsoleRun(const std::string& system, const std::string& name, const std::string& project,
                             const IdeaRun* earlier, const StationRun* req);
  Result<record::Started> runStation(const std::string& system, const IdeaRun* earlier, const StationRun& req);
  std::optional<record::Run> closeIdeaRun(const std::string& system, const std::string& project, IdeaRun& ir,
                                          std::string outcome, const std::optional<record::store::Usage>& usage,
                                          const std::string& reason, const std::string& lastLine,
                                          const std::shared_ptr<record::store::AgentTranscript>& transcript);
  Result<void> advance(const std::string& system, const std::string& project, const IdeaRun& ir,
                       const record::Run& closed);
  std::string checkoutOf(const std::string& system, const std::string& folder);

  void serveAvailable(httpx::ResponseWriter& w);
  void serveSkill(httpx::ResponseWriter& w, httpx::Request& r, const std::string& system,
                  const std::string& skill);
  void serveStop(httpx::ResponseWriter& w, const std::string& system, const std::string& skill);

  Options opts_;
  std::mutex mu_;
  std::map<Key, std::shared_ptr<SkillRun>> latest_;
  std::map<Key, std::string> queued_;
  int64_t lastStamp_ = 0;
  bool closing_ = false;  // the API is going away: queued requests no longer start
  std::mutex cacheMu_;    // the marketplace command cache, one run at a time

  // The follower threads; each marks itself done, and done ones are joined when the next
  // starts, so that a long-lived console does not keep the stacks of finished runs.
  struct Follower {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threadsMu_;
  std::condition_variable idle_;
  std::list<Follower> threads_;
  int active_ = 0;
};

}  // namespace vexa::companion::skills
