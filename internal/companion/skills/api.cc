#include "internal/companion/skills/api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/skills/activity.h"
#include "internal/companion/skills/claude.h"
#include "internal/companion/skills/engine_route.h"
#include "internal/companion/usersettings/usersettings.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/process/group.h"
#include "internal/record/runs.h"
#include "internal/record/store/journal.h"
#include "internal/runrules/runrules.h"

extern char** environ;

namespace vexa::companion::skills {
namespace {

constexpr int64_t kMaxSkillBody = 65536;
constexpr size_t kMaxDescription = 4000;

std::vector<std::string> Segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return text::Split(path, "/");
}

void NotFound(httpx::ResponseWriter& w) { jsonhttp::Error(w, 404, "not found"); }

void Errors(httpx::ResponseWriter& w, const std::string& text) {
  nlohmann::ordered_json body = {{"errors", nlohmann::ordered_json::array({text})}};
  jsonhttp::Send(w, 409, body);
}

// RFC 3339 in UTC with exactly three digits of fraction.
std::string Timestamp(record::store::Time t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  std::string whole = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(ms));
  int64_t frac = (ms.time_since_epoch().count() % 1000 + 1000) % 1000;
  if (!whole.empty() && whole.back() == 'Z') whole.pop_back();
  return whole + Sprintf(".%03dZ", frac);
}

std::string Base36(int64_t v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.push_back(kDigits[v % 36]);
    v /= 36;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// A letter or digit, then at most 127 letters, digits or . _ : / @ + -.
bool ModelName(std::string_view m) {
  if (m.empty() || m.size() > 128 || !std::isalnum(static_cast<unsigned char>(m[0]))) return false;
  return std::all_of(m.begin() + 1, m.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._:/@+-").find(c) != std::string_view::npos;
  });
}

}  // namespace

const std::vector<std::string>& runnable() {
  static const std::vector<std::string> kRunnable = {"vexa:docs", "vexa:specify", "vexa:clarify", "vexa:plan",
                                                     "vexa:tasks"};
  return kRunnable;
}

std::string runJSON(const SkillRun& run) {
  nlohmann::ordered_json o;
  o["runId"] = run.RunID;
  o["system"] = run.System;
  o["skill"] = run.Skill;
  if (!run.Engine.empty()) o["engine"] = run.Engine;
  if (!run.EngineVersion.empty()) o["engineVersion"] = run.EngineVersion;
  if (!run.Sandbox.empty()) o["sandbox"] = run.Sandbox;
  o["state"] = run.State;
  o["output"] = text::Join({run.lines.begin(), run.lines.end()}, "\n");
  if (!run.Error.empty()) o["error"] = run.Error;
  o["at"] = run.At;
  if (!run.EndedAt.empty()) o["endedAt"] = run.EndedAt;
  auto text = json::Dump(o);
  return text.ok() ? *text : R"({"error":"the answer cannot be written as JSON"})";
}

API::API(Options opts) : opts_(std::move(opts)) {}

std::vector<std::string> API::consoleEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

API::~API() {
  {
    std::lock_guard<std::mutex> g(mu_);
    closing_ = true;
    for (auto& [key, run] : latest_) {
      if (run->State == "running" && run->stop) run->stop(std::nullopt);
    }
  }
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(threadsMu_);
      if (threads_.empty()) break;
      t = std::move(threads_.front().thread);
      threads_.pop_front();
    }
    if (t.joinable()) t.join();
  }
}

void API::WaitIdle() {
  std::unique_lock<std::mutex> g(threadsMu_);
  idle_.wait(g, [&] { return active_ == 0; });
}

API::Key API::KeyOf(const std::string& system, const std::string& skill) {
  return system + std::string(1, '\0') + skill;
}

void API::logf(const std::string& line) const {
  if (opts_.Logf) opts_.Logf(line);
}

Result<std::string> API::look(const std::string& program) const {
  return lookPath ? lookPath(program) : process::LookPath(program);
}

bool API::Handles(std::string_view path) {
  std::vector<std::string> s = Segments(path);
  if (s.size() == 1) return s[0] == "engine";
  if (s.size() == 2) return s[0] == "skills";
  if (s.size() == 4) return s[0] == "systems" && s[2] == "skills";
  if (s.size() == 5) return s[0] == "systems" && s[2] == "skills" && s[4] == "stop";
  return false;
}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  std::vector<std::string> s = Segments(r.path);
  if (s.size() == 1 && s[0] == "engine") {
    serveEngine(opts_.ProfilesPath, lookPath, w, r);
  } else if (s.size() == 2 && s[0] == "skills" && s[1] == "available" && r.method == "GET") {
    serveAvailable(w);
  } else if (s.size() == 4 && s[0] == "systems" && s[2] == "skills" && (r.method == "GET" || r.method == "POST")) {
    serveSkill(w, r, s[1], s[3]);
  } else if (s.size() == 5 && s[0] == "systems" && s[2] == "skills" && s[4] == "stop" && r.method == "POST") {
    serveStop(w, s[1], s[3]);
  } else {
    NotFound(w);
  }
}

void API::serveAvailable(httpx::ResponseWriter& w) {
  profilesfile::AskSettings ask = profilesfile::Ask(opts_.ProfilesPath);
  auto chosen = chooseEngine(ask, profilesfile::AskAgent(opts_.ProfilesPath), lookPath);
  nlohmann::ordered_json body;
  if (!chosen.ok()) {
    body = {{"available", false}, {"reason", chosen.error().message() + "."}};
  } else if (dynamic_cast<ClaudeCodeEngine*>(chosen->get()) != nullptr) {
    PluginFound p = vexaPlugin(opts_.ClaudeConfig);
    if (!p.problem.empty()) {
      body = {{"available", false}, {"reason", p.problem}};
    } else {
      body = {{"available", true}};
    }
  } else {
    body = {{"available", true}};
  }
  jsonhttp::Send(w, 200, body);
}

void API::serveSkill(httpx::ResponseWriter& w, httpx::Request& r, const std::string& system,
                     const std::string& skill) {
  const auto& known = runnable();
  if (std::find(known.begin(), known.end(), skill) == known.end()) {
    jsonhttp::Error(w, 404, Sprintf("no skill '%s'", skill));
    return;
  }
  std::optional<SystemInfo> sys = opts_.System ? opts_.System(system) : std::nullopt;
  if (!sys) {
    jsonhttp::Error(w, 404, Sprintf("no system '%s'", system));
    return;
  }
  if (r.method == "GET") {
    std::string body;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = latest_.find(KeyOf(system, skill));
      body = it == latest_.end() ? R"({"state":"none"})" : runJSON(*it->second);
    }
    jsonhttp::SendEncoded(w, 200, body);
    return;
  }
  std::string kind, context, description;
  jsonhttp::Members env;
  env.String("kind", &kind).String("context", &context);
  jsonhttp::Members body;
  body.Object("environment", &env).String("description", &description);
  if (auto err = jsonhttp::Decode(w, r, kMaxSkillBody, body)) {
    jsonhttp::Fail(w, *err);
    return;
  }
  if (!description.empty() && skill != "vexa:specify" && skill != "vexa:docs") {
    jsonhttp::Error(w, 400, "only /vexa:specify and /vexa:docs take a description");
    return;
  }
  if (description.size() > kMaxDescription) {
    jsonhttp::Error(w, 400, Sprintf("the description is longer than %d characters", kMaxDescription));
    return;
  }
  if (kind == "remote") {
    Errors(w, Sprintf("a skill run writes to Local only, not %s: choose Local under Environment to run it", context));
    return;
  }
  if (!kind.empty() && kind != "local") {
    jsonhttp::Error(w, 400, "environment kind must be local or remote");
    return;
  }
  auto l = prepare(sys->folder);
  if (!l.ok()) {
    Errors(w, l.error().message());
    return;
  }
  std::unique_lock<std::mutex> held(mu_);
  if (auto refused = oneConsoleRun(system, sys->name, sys->folder, nullptr, nullptr); !refused.ok()) {
    held.unlock();
    Errors(w, refused.error().message());
    return;
  }
  auto run = start(held, system, skill, sys->folder, description, *l, nullptr);
  std::string id = run.ok() ? (*run)->RunID : "";
  held.unlock();
  if (!run.ok()) {
    jsonhttp::Error(w, 500, run.error().message());
    return;
  }
  jsonhttp::Send(w, 200, nlohmann::ordered_json{{"runId", id}});
}

void API::serveStop(httpx::ResponseWriter& w, const std::string& system, const std::string& skill) {
  bool dropped = false, stopping = false;
  std::shared_ptr<IdeaRun> idea;
  {
    std::lock_guard<std::mutex> g(mu_);
    Key key = KeyOf(system, skill);
    auto it = latest_.find(key);
    std::shared_ptr<SkillRun> run = it == latest_.end() ? nullptr : it->second;
    if (run && run->State == "running" && !run->idea && !run->stop) {
      jsonhttp::Error(w, 409, Sprintf("the run of /%s has not started yet; stop it again in a moment", skill));
      return;
    }
    dropped = queued_.erase(key) > 0;
    if (run && run->State == "running") {
      if (run->idea) {
        idea = run->idea;
      } else {
        run->stop(StopCause("stopped in the console"));
        stopping = true;
      }
    }
  }
  if (idea && !dropped) {
    jsonhttp::Error(w, 404,
                    Sprintf("/%s is running for idea %s, not as a skill run; stop it with POST ideas/%s/runs/%s/stop",
                            skill, idea->idea, idea->idea, idea->run));
    return;
  }
  if (stopping || dropped) {
    jsonhttp::Send(w, 202, nlohmann::ordered_json{{"stopping", stopping}, {"dropped", dropped}});
    return;
  }
  jsonhttp::Error(w, 404, Sprintf("no run of /%s is running or queued in system '%s'", skill, system));
}

Result<Launch> API::prepare(const std::string& project) {
  Launch l;
  l.ask = profilesfile::Ask(opts_.ProfilesPath);
  if (engine) {
    l.engine = engine;
  } else {
    VEXA_TRY(l.engine, chooseEngine(l.ask, profilesfile::AskAgent(opts_.ProfilesPath), lookPath));
  }
  bool claude = dynamic_cast<ClaudeCodeEngine*>(l.engine.get()) != nullptr;
  if (claude && !l.ask.Model.empty() && !ModelName(l.ask.Model)) {
    return Errorf("the ask model %q in profiles.json is not a model name", l.ask.Model);
  }
  if (auto dir = usersettings::Dir(opts_.ClaudeConfig); dir.ok()) {
    VEXA_TRY(l.user, usersettings::Read(*dir));
    l.subagents = subagentsAllowed(project, *dir,
                                   opts_.ManagedSettings.empty() ? kManagedSettings : opts_.ManagedSettings);
  }
  VEXA_TRY(l.rules, runrules::Load(project));
  if (dynamic_cast<ACPEngine*>(l.engine.get()) != nullptr) {
    VEXA_TRY(auto plugin, acpPlugin());
    l.plugin = std::move(plugin.first);
    l.server = std::move(plugin.second);
  } else if (claude) {
    PluginFound p = vexaPlugin(opts_.ClaudeConfig);
    if (!p.problem.empty()) return Error(p.problem);
    l.plugin = p.folder;
    VEXA_TRY(l.server, ownServer(p.server));
  }
  return l;
}

std::string API::stamp() {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  if (ms <= lastStamp_) ms = lastStamp_ + 1;
  lastStamp_ = ms;
  return Base36(ms);
}

Fingerprint API::fingerprint(const std::string& project, const std::vector<std::string>& files) {
  if (guardTaken) guardTaken();
  return fingerprintOf(project, files);
}

Result<std::shared_ptr<SkillRun>> API::start(std::unique_lock<std::mutex>& held, const std::string& system,
                                             const std::string& skill, const std::string& project,
                                             const std::string& description, const Launch& l,
                                             std::shared_ptr<IdeaRun> ir) {
  auto run = std::make_shared<SkillRun>();
  run->RunID = "r" + stamp();
  run->System = system;
  run->Skill = skill;
  run->State = "running";
  run->At = Timestamp(now());
  run->Engine = l.engine->name();
  run->EngineVersion = l.engine->version();
  run->Sandbox = "unknown";
  run->path = project;
  run->idea = ir;
  run->activity = std::make_shared<RunActivity>(now);
  run->reach = l.engine->reach();
  Key key = KeyOf(system, skill);
  std::shared_ptr<SkillRun> previous;
  if (auto it = latest_.find(key); it != latest_.end()) previous = it->second;
  latest_[key] = run;

  held.unlock();
  run->guarded = guarded(project, ir != nullptr);
  run->writes = record::store::MarkWrites(project);
  run->guard = fingerprint(project, run->guarded);
  run->approvals = copyApprovals(project);
  held.lock();

  auto [deadline, cancelDeadline] =
      WithDeadlineCause(opts_.Context, Context::Clock::now() + backstop, StopCause("stopped at the 7-day backstop"));
  auto [ctx, stop] = WithCancelCause(deadline);

  std::vector<std::string> env = l.user.Environ(consoleEnv());
  env.push_back("VEXA_CONSOLE_STARTED=1");
  if (ir) env = taggedEnv(env, *ir, l.engine->headersVar());

  SessionInput in;
  in.l = l;
  in.skill = skill;
  in.description = description;
  in.ir = ir;
  in.project = project;
  in.env = std::move(env);
  in.logf = [this](const std::string& line) { logf(line); };
  in.activity = run->activity;
  in.guarded = run->guarded;
  in.transcripts = opts_.Transcripts;
  auto session = l.engine->begin(ctx, in);
  if (!session.ok()) {
    stop(std::nullopt);
    cancelDeadline();
    if (previous) {
      latest_[key] = previous;
    } else {
      latest_.erase(key);
    }
    return session.error();
  }
  run->stop = stop;
  std::shared_ptr<Session> s(std::move(*session));
  std::function<void()> cancelAll = [stop = stop, cancelDeadline = cancelDeadline] {
    stop(std::nullopt);
    cancelDeadline();
  };
  std::lock_guard<std::mutex> g(threadsMu_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = threads_.erase(it);
  }
  ++active_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Follower{std::thread([this, run, s, ctx = ctx, cancelAll, done] {
                                follow(run, s, ctx, cancelAll);
                                std::lock_guard<std::mutex> g(threadsMu_);
                                --active_;
                                done->store(true);
                                idle_.notify_all();
                              }),
                              done});
  return run;
}

void API::addOutput(SkillRun& run, const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& l : lines) run.lines.push_back(l);
  while (run.lines.size() > kOutputTail) run.lines.pop_front();
}

std::string API::lastLine(const SkillRun& run) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = run.lines.rbegin(); it != run.lines.rend(); ++it) {
    std::string_view t = text::TrimSpace(*it);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::string API::guardFailure(SkillRun& run) {
  Fingerprint after = fingerprint(run.path, run.guarded);
  record::store::Writes writes = record::store::WritesSince(run.path, run.writes);
  std::vector<std::string> keys = changed(run.guard, after, writes.states);
  if (keys.empty()) return {};
  std::string out = Sprintf("the run changed %s, which a console run may not change", text::Join(keys, ", "));
  std::vector<std::string> failed = restoreApprovals(run.path, run.approvals, keys);
  if (!failed.empty()) out += Sprintf("; %s could not be put back as it was", text::Join(failed, ", "));
  return out;
}

void API::follow(std::shared_ptr<SkillRun> run, std::shared_ptr<Session> session, Context ctx,
                 std::function<void()> cancelAll) {
  Ending e = session->follow(ctx, [&](const std::vector<std::string>& lines) { addOutput(*run, lines); });
  session->remove();
  std::string state = e.state, reason = e.reason, outcome = e.outcome;
  if (std::string g = guardFailure(*run); !g.empty()) {
    reason = reason.empty() ? g : g + "; " + reason;
    state = "failed";
    outcome = "failed";
  }
  if (run->idea) {
    auto closed = closeIdeaRun(run->System, run->path, *run->idea, outcome, e.usage, reason, lastLine(*run),
                               e.transcript);
    if (closed && (closed->outcomeText() == "failed" || closed->outcomeText() == "stopped")) {
      state = "failed";
      if (closed->error && !closed->error->empty()) reason = *closed->error;
    }
  }
  if (opts_.Wrote) {
    std::string summary = "Ran /" + run->Skill;
    if (state == "failed") summary += " (failed: " + reason + ")";
    opts_.Wrote(run->System, summary, {"./"});
  }
  std::string queued;
  bool next = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    run->State = state;
    run->Error = reason;
    run->EndedAt = Timestamp(now());
    run->activity = nullptr;
    Key key = KeyOf(run->System, run->Skill);
    if (auto it = queued_.find(key); it != queued_.end()) {
      queued = it->second;
      queued_.erase(it);
      next = !closing_;
    }
  }
  cancelAll();
  if (!next || opts_.Context.Done()) return;
  // The queued request is prepared before the lock is taken: preparing may look up programs and
  // fetch commands, which must not hold up every route of the area.
  auto prepared = prepare(run->path);
  Result<void> started = Ok();
  if (!prepared.ok()) {
    started = prepared.error();
  } else {
    std::unique_lock<std::mutex> held(mu_);
    started = oneConsoleRun(run->System, run->System, run->path, nullptr, nullptr);
    if (started.ok() && !closing_) {
      auto s = start(held, run->System, run->Skill, run->path, queued, *prepared, nullptr);
      if (!s.ok()) started = s.error();
    }
  }
  if (!started.ok()) {
    logf(Sprintf("the queued /%s in %s did not start: %v", run->Skill, run->System, started.error()));
  }
}

Result<void> API::RequestSkill(const std::string& system, const std::string& skill,
                               const std::string& description) {
  const auto& known = runnable();
  if (std::find(known.begin(), known.end(), skill) == known.end()) return Errorf("no skill '%s'", skill);
  std::optional<SystemInfo> sys = opts_.System ? opts_.System(system) : std::nullopt;
  if (!sys) return Errorf("no system '%s'", system);
  VEXA_TRY(Launch l, prepare(sys->folder));
  std::unique_lock<std::mutex> held(mu_);
  Key key = KeyOf(system, skill);
  if (auto it = latest_.find(key); it != latest_.end() && it->second->State == "running") {
    auto q = queued_.find(key);
    if (q == queued_.end() || !q->second.empty()) queued_[key] = description;
    return Ok();
  }
  VEXA_CHECK(oneConsoleRun(system, sys->name, sys->folder, nullptr, nullptr));
  VEXA_TRY(auto run, start(held, system, skill, sys->folder, description, l, nullptr));
  (void)run;
  return Ok();
}

std::pair<std::string, std::string> API::SkillState(const std::string& system, const std::string& skill) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = latest_.find(KeyOf(system, skill));
  if (it == latest_.end()) return {"none", ""};
  return {it->second->State, it->second->At};
}

std::string API::LiveRun(const std::string& system, const std::string& command) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = latest_.find(KeyOf(system, command));
  if (it == latest_.end() || it->second->State != "running" || !it->second->idea) return {};
  return it->second->idea->run;
}

Result<void> API::StopRun(const std::string& system, const std::string& id, const std::string& reason) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& [key, run] : latest_) {
    if (run->System != system || run->State != "running") continue;
    if (run->RunID != id && !(run->idea && run->idea->run == id)) continue;
    if (!run->stop) return Error(kErrNotStarted);
    run->stop(StopCause(reason));
    queued_.erase(key);
    return Ok();
  }
  return Error(kErrNoSuchRun);
}

std::optional<ActivityView> API::Activity(const std::string& system, const std::string& ideaRunID) {
  ActivityView v;
  std::shared_ptr<RunActivity> activity;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [key, run] : latest_) {
      if (run->System == system && run->State == "running" && run->idea && run->idea->run == ideaRunID) {
        v.engine = run->Engine;
        v.reach = run->reach;
        activity = run->activity;
        break;
      }
    }
  }
  if (v.engine.empty()) return std::nullopt;
  if (activity) std::tie(v.run, v.agents) = activity->served();
  return v;
}

}  // namespace vexa::companion::skills
