// Station runs: an idea's station command started by the console, recorded at the idea's
// station, closed with the agent's report when it ends, and followed by the next station when
// that needs no confirmation.
#include <charconv>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/skills/api.h"
#include "internal/companion/skills/claude.h"
#include "internal/companion/skills/cmdline.h"
#include "internal/process/git.h"
#include "internal/record/agent_report.h"
#include "internal/record/derive.h"
#include "internal/record/policy.h"
#include "internal/record/runs.h"
#include "internal/record/runstore.h"
#include "internal/record/store/person.h"
#include "internal/record/store/refusal.h"
#include "internal/stationtools/stationtools.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::companion::skills {
namespace {

constexpr size_t kMaxArgs = 4000;
constexpr int64_t kMaxPom = 1048576;

using record::store::Refuse;

bool StationCommand(const std::string& command) {
  for (std::string_view station : record::Stations()) {
    for (std::string_view c : record::stationCommands(station)) {
      if (c == command) return true;
    }
  }
  return false;
}

bool IsACP(const RunEngine* e) { return dynamic_cast<const ACPEngine*>(e) != nullptr; }

// The run's hold on being live ends once: when it is closed or its start failed.
void Done(IdeaRun& ir) {
  if (!ir.release) return;
  auto release = std::move(ir.release);
  ir.release = nullptr;
  release();
}

std::string EnvName(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

std::string RemedyFor(const std::string& run) {
  return "wait for it to end; if its process is gone, stop it with POST ideas/:id/runs/:run/stop or vexa "
         "specify run close --run " +
         run + " --outcome stopped";
}

}  // namespace

Error NeedsConfirmation(const std::string& station, bool acp) {
  std::string msg =
      acp ? Sprintf("The %s run is not contained: its ACP agent decides which of its calls it asks about, so it "
                    "can reach your files, credentials and network.",
                    station)
          : Sprintf("The %s run is not contained: it can reach your files, credentials and network.", station);
  return Refuse(409, "needs-confirmation", msg, "start the run again and confirm it");
}

Result<void> API::Unconfirmed(const std::string& station, const std::string& command) {
  std::shared_ptr<RunEngine> e = engine;
  if (!e) {
    auto chosen = chooseEngine(profilesfile::Ask(opts_.ProfilesPath), profilesfile::AskAgent(opts_.ProfilesPath),
                               lookPath);
    if (chosen.ok()) e = *chosen;
  }
  bool acp = IsACP(e.get());
  if (acp || stationtools::Shell(bareCommand(command))) return NeedsConfirmation(station, acp);
  return Ok();
}

std::vector<std::string> taggedEnv(const std::vector<std::string>& env, const IdeaRun& ir,
                                   const std::string& headersVar) {
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"x-vexa-idea", ir.idea},          {"x-vexa-station", ir.station},          {"x-vexa-run", ir.run},
      {"x-optimize-vexa-idea", ir.idea}, {"x-optimize-vexa-station", ir.station}, {"x-optimize-vexa-run", ir.run}};
  auto tagName = [&](std::string_view name) {
    for (const auto& [n, v] : tags) {
      if (text::EqualFoldASCII(n, name)) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  std::vector<std::string> kept;
  for (const auto& entry : env) {
    std::string name = EnvName(entry);
    if (text::EqualFoldASCII(name, "VEXA_RUN_ID") || text::EqualFoldASCII(name, "VEXA_RUN_SERVICE") ||
        text::EqualFoldASCII(name, "VEXA_GATEWAY_HEADERS")) {
      continue;
    }
    if (!headersVar.empty() && text::EqualFoldASCII(name, headersVar)) {
      std::string value = entry.size() > name.size() ? entry.substr(name.size() + 1) : "";
      for (std::string line : text::Split(value, "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view header = text::TrimSpace(std::string_view(line).substr(0, colon));
        if (!header.empty() && !tagName(header)) kept.push_back(line);
      }
      continue;
    }
    out.push_back(entry);
  }
  for (const auto& [n, v] : tags) kept.push_back(n + ": " + v);
  std::string headers = text::Join(kept, "\n");
  if (!headersVar.empty()) out.push_back(headersVar + "=" + headers);
  out.push_back("VEXA_GATEWAY_HEADERS=" + headers);
  out.push_back("VEXA_RUN_ID=" + ir.run);
  out.push_back("VEXA_RUN_SERVICE=" + ir.service);
  return out;
}

Result<std::string> serviceAt(const std::string& project, const std::string& revision) {
  if (revision.empty()) return std::string();
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
  auto size = process::Git(ctx, project, {"cat-file", "-s", revision + ":./pom.xml"});
  if (!size.ok()) {
    cancel();
    return std::string();
  }
  std::string_view t = text::TrimSpace(*size);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) {
    cancel();
    return Errorf("pom.xml at %s: %q is not a whole number", revision, t);
  }
  if (n > kMaxPom) {
    cancel();
    return Errorf("pom.xml at %s is larger than %d bytes", revision, kMaxPom);
  }
  process::CaptureOptions capped;
  capped.max_out = static_cast<size_t>(kMaxPom);
  capped.discard_stderr = true;
  auto shown = process::GitCapture(ctx, project, {"show", revision + ":./pom.xml"}, capped);
  cancel();
  if (!shown.ok() || !shown->status.Success()) return std::string();
  return vexaproject::DecodePom(shown->out).first.ArtifactID;
}

std::string API::checkoutOf(const std::string& system, const std::string& folder) {
  if (opts_.System) {
    if (auto s = opts_.System(system); s && !s->folder.empty()) return s->folder;
  }
  return folder;
}

Result<void> API::oneConsoleRun(const std::string& system, const std::string& name, const std::string& project,
                                const IdeaRun* earlier, const StationRun* req) {
  (void)record::StopStale(project, now());
  VEXA_TRY(std::vector<record::store::ActiveRun> open, record::OpenRuns(project));
  for (const auto& r : open) {
    if (r.Where != "console") continue;
    if (req != nullptr && r.Idea == req->Idea) {
      return Refuse(409, "running", Sprintf("%s is already running idea %s as run %s", r.Command, r.Idea, r.Run),
                    RemedyFor(r.Run));
    }
    Error refusal = Refuse(409, "busy", Sprintf("%s has a console run open: run %s for idea %s", name, r.Run, r.Idea),
                           RemedyFor(r.Run));
    auto busy = std::make_shared<Busy>();
    busy->Run = r.Run;
    busy->Idea = r.Idea;
    return Error::Make(refusal.message(), &refusal).WithDetail(busy);
  }
  for (const auto& [key, run] : latest_) {
    if (run->System != system || run->State != "running") continue;
    if (earlier != nullptr && run->idea && run->idea->run == earlier->run) continue;
    return Refuse(409, "console-run", Sprintf("a console run is already open in %s: /%s", name, run->Skill),
                  "wait for it to end");
  }
  return Ok();
}

Result<record::Started> API::RunStation(const std::string& system, const StationRun& req) {
  return runStation(system, nullptr, req);
}

Result<record::Started> API::runStation(const std::string& system, const IdeaRun* earlier, const StationRun& req) {
  std::string name(bareCommand(req.Command));
  if (req.Command.empty() || req.Command.front() != '/' || !StationCommand("/" + name)) {
    return Refuse(400, "", Sprintf("%s is not a station command", req.Command));
  }
  if (req.Args.size() > kMaxArgs) {
    std::string remedy =
        req.Command == "/vexa:specify"
            ? Sprintf("start /vexa:specify with a shorter description as its args, or start a new idea with words of "
                      "at most %d characters; no command edits an idea's words",
                      kMaxArgs)
            : Sprintf("start %s with input of at most %d characters", req.Command, kMaxArgs);
    return Refuse(400, "too-long",
                  Sprintf("the input to %s is longer than the %d characters a command takes", req.Command, kMaxArgs),
                  remedy);
  }
  std::optional<SystemInfo> sys = opts_.System ? opts_.System(system) : std::nullopt;
  if (!sys) return Refuse(404, "", Sprintf("no system '%s'", system));
  auto prepared = prepare(sys->folder);
  if (!prepared.ok()) return Refuse(409, "", prepared.error().message());
  const Launch& l = *prepared;
  bool acp = IsACP(l.engine.get());
  if ((acp || stationtools::Shell(bareCommand(name))) && !req.Acknowledged) return NeedsConfirmation(req.Station, acp);

  std::unique_lock<std::mutex> held(mu_);
  VEXA_CHECK(oneConsoleRun(system, sys->name, sys->folder, earlier, &req));
  auto service = serviceAt(sys->folder, "HEAD");
  if (!service.ok()) return Refuse(409, "", service.error().message());
  record::RunStart rs;
  rs.Idea = req.Idea;
  rs.Station = req.Station;
  rs.Command = req.Command;
  rs.Args = req.Args;
  rs.Task = req.Task;
  rs.Where = "console";
  rs.Harness = l.engine->name();
  rs.Sandbox = "unknown";
  rs.HarnessVersion = l.engine->version();
  rs.Service = *service;
  rs.By = req.By;
  rs.Caller = record::store::CallerFromEnv(l.user.Environ(consoleEnv()));
  rs.Enforced = req.Enforced;
  rs.Now = now();
  VEXA_TRY(record::Started started, record::StartRun(sys->folder, rs));
  auto ir = std::make_shared<IdeaRun>();
  ir->idea = started.Idea;
  ir->station = started.Station;
  ir->run = started.run.id;
  ir->seq = started.Seq;
  ir->by = req.By;
  ir->service = *service;
  ir->release = holdLive ? holdLive(started.run.id) : record::HoldLive(started.run.id);
  auto run = start(held, system, name, sys->folder, req.Args, l, ir);
  if (!run.ok()) {
    record::CloseRequest c;
    c.Idea = started.Idea;
    c.Run = started.run.id;
    c.Outcome = "failed";
    c.Error = run.error().message();
    c.ByConsole = true;
    c.At = now();
    (void)record::CloseRun(sys->folder, c);
    Done(*ir);
    return run.error();
  }
  return started;
}

std::optional<record::Run> API::closeIdeaRun(const std::string& system, const std::string& project, IdeaRun& ir,
                                             std::string outcome, const std::optional<record::store::Usage>& usage,
                                             const std::string& reason, const std::string& lastLine,
                                             const std::shared_ptr<record::store::AgentTranscript>& transcript) {
  record::CloseRequest c;
  c.Idea = ir.idea;
  c.Run = ir.run;
  c.Outcome = outcome;
  c.Error = reason;
  c.ByConsole = true;
  c.Said = lastLine;
  c.At = now();
  record::CloseResult result = record::CloseRun(project, c);
  std::optional<record::Run> closed;
  if (!result.closed) {
    logf(Sprintf("run %s of idea %s was not closed: %v", ir.run, ir.idea,
                 result.error ? *result.error : Error("no run was closed")));
  } else {
    closed = result.closed->run;
    if (closed->outcome) outcome = *closed->outcome;
    std::vector<record::store::Turn> turns;
    if (transcript) {
      auto [t, why] = transcript->Turns();
      turns = std::move(t);
      if (!why.empty()) {
        logf(Sprintf("run %s of idea %s keeps no transcript of its agent's: %s", ir.run, ir.idea, why));
      }
    }
    std::optional<record::store::Usage> u = usage;
    if (u) {
      u->toolCalls = static_cast<int64_t>(
          std::count_if(turns.begin(), turns.end(), [](const record::store::Turn& t) { return t.tool.has_value(); }));
    }
    if (u || !turns.empty()) {
      if (opts_.ReportUsage) {
        opts_.ReportUsage(system, checkoutOf(system, project), ir.idea, ir.run, u, turns);
      } else {
        auto reported = record::SetAgentReport(project, ir.idea, u, turns, *closed,
                                               record::store::Person{"vexa-daemon", "daemon", ""}, now());
        if (!reported.ok()) {
          logf(Sprintf("what the agent of run %s of idea %s reported was not recorded: %v", ir.run, ir.idea,
                       reported.error()));
        }
      }
    }
    if (opts_.JoinUsage) opts_.JoinUsage(system, checkoutOf(system, project), ir.idea, ir.run);
  }
  if (!opts_.JoinUsage) {
    auto paused = record::PauseAtLimitWith(project, ir.idea, nullptr, now(), ir.by);
    if (!paused.ok()) logf(Sprintf("idea %s was not checked against its limit: %v", ir.idea, paused.error()));
  }
  if (closed && outcome == "ok") {
    if (auto moved = advance(system, project, ir, *closed); !moved.ok()) {
      logf(Sprintf("idea %s did not advance from %s: %v", ir.idea, ir.station, moved.error()));
    }
  }
  Done(ir);
  return closed;
}

Result<void> API::advance(const std::string& system, const std::string& project, const IdeaRun& ir,
                          const record::Run& closed) {
  VEXA_TRY(bool enforced, record::Enforced(project, ""));
  if (enforced) return Ok();
  record::Sources sources;
  if (opts_.Sources) {
    VEXA_TRY(sources, opts_.Sources(project));
  }
  VEXA_TRY(record::Derived d, record::Find(project, &ir.by, now(), ir.idea, sources));
  const record::Run* ran = nullptr;
  for (const auto& v : d.Visits) {
    for (const auto& r : v.Runs) {
      if (r.id == closed.id && ran == nullptr) ran = &r;
    }
  }
  std::string from = record::GoesOnFrom(d, ir.station, ran);
  if (from.empty()) return Ok();
  VEXA_TRY(record::Derived fromD, record::From(d, from));
  record::Advanced adv = record::Advance(fromD, from);
  if (!adv.step) return Ok();
  StationRun next;
  next.Idea = ir.idea;
  next.Station = adv.step->station;
  next.Command = adv.step->command;
  next.Args = record::StationArgs(fromD, adv.step->command);
  next.By = ir.by;
  auto started = runStation(system, &ir, next);
  if (!started.ok()) {
    const auto* refusal = record::store::AsRecordError(started.error());
    if (refusal != nullptr && refusal->Kind == "needs-confirmation") return Ok();
    return started.error();
  }
  record::Event e;
  e.kind = "advanced";
  e.at = started->run.startedAt;
  e.by = ir.by;
  e.what = adv.step->station;
  e.ref = started->run.id;
  e.from = from;
  return record::AppendEventAt(project, ir.idea, started->Seq, started->Station, std::move(e));
}

}  // namespace vexa::companion::skills
