// Opening and starting runs: the checks a start passes, the run's id, its local store and the
// approvals it started without.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/specs.h"
#include "internal/record/console_run.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/runstore.h"
#include "internal/record/standing.h"
#include "internal/record/start.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/files.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace run_start_impl {

using store::Refuse;

// How many ids a start draws before it gives up on a free one.
constexpr int kIDTries = 8;

bool Holds(const std::vector<Visit>& visits, const std::string& run) {
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (r.id == run) return true;
    }
  }
  return false;
}

void PrepareVisits(const std::string& root, std::vector<Visit>& visits, const Idea& idea, bool owners) {
  bool agents = idea.decisions == "agent" && readDecisionsPolicy(root).agent;
  countAnswers(root, visits, idea, owners, agents);
}

}  // namespace run_start_impl

void Started::Write(json::Writer& w) const {
  w.Key("idea").String(Idea).Key("station").String(Station).Key("seq").Int(Seq);
  auto run_json = encodeRun(run, nullptr);
  w.Key("run").Raw(run_json.ok() ? *run_json : "null");
  store::codec::WriteStrings(w, "bypassed", Bypassed);
}

std::string Started::JSON() const {
  json::Writer w;
  w.BeginObject();
  Write(w);
  w.EndObject();
  return w.Finish().value_or("{}");
}

std::string Opened::JSON() const {
  json::Writer w;
  w.BeginObject().Key("recorded").Bool(Recorded);
  store::codec::WriteText(w, "reason", Reason);
  if (started) started->Write(w);
  w.EndObject();
  return w.Finish().value_or("{}");
}

Error consoleRunRefusal(std::string_view consoleRun) {
  return store::Refuse(409, "console-run",
                       Sprintf("a command the console started records only its own run, %s, open at its station "
                               "in this project",
                               consoleRun),
                       "start the station from the console");
}

std::optional<Refusal> RefusalOf(const Error& err) {
  const store::RecordError* r = store::AsRecordError(err);
  if (r == nullptr || r->Kind.empty()) return std::nullopt;
  return Refusal{r->Kind, r->Msg, r->Remedy};
}

Result<std::string> newRunID(Time t) {
  unsigned char rnd[2];
  ssize_t n = -1;
  do {
    n = ::getrandom(rnd, sizeof rnd, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof rnd)) return SysError(n < 0 ? errno : EIO, "getrandom");
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  auto hm = std::chrono::hh_mm_ss<std::chrono::seconds>(std::chrono::floor<std::chrono::seconds>(t - days));
  return Sprintf("r-%04d%02d%02d-%02d%02d-%02x%02x", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hm.hours().count(),
                 hm.minutes().count(), rnd[0], rnd[1]);
}

Result<Started> StartRun(const std::string& root, const RunStart& req) {
  using namespace run_start_impl;
  if (StationIndex(req.Station) < 0) {
    return Refuse(400, "", Sprintf("%q is not a station; stations are %s", req.Station, stationList()));
  }
  const auto& cmds = stationCommands(req.Station);
  bool analyzeHere = req.Command == "/vexa:analyze" && StationIndex(req.Station) >= StationIndex("tasks");
  if (!analyzeHere && std::find(cmds.begin(), cmds.end(), req.Command) == cmds.end()) {
    std::vector<std::string> names(cmds.begin(), cmds.end());
    return Refuse(400, "", Sprintf("%s does not run at %s; it runs %s", req.Command, req.Station,
                                   text::Join(names, " or ")));
  }
  std::string where = req.Where.empty() ? "laptop" : req.Where;
  if (where != "laptop" && where != "console") {
    return Refuse(400, "", Sprintf("where is laptop or console, not %q", req.Where));
  }
  if (auto refresh = RefreshRunning(root); !refresh.ok()) return Refuse(409, "", refresh.error().message());
  Time now = std::chrono::floor<std::chrono::seconds>(req.Now);
  (void)StopStale(root, now);
  Started out;
  VEXA_CHECK(store::withIdeaLock(root, req.Idea, [&]() -> Result<void> {
    VEXA_TRY(Idea idea, ReadIdea(root, req.Idea));
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, req.Idea));
    PrepareVisits(root, visits, idea, req.Enforced);
    std::string tasks = specTasks(root, idea, visits);
    VEXA_CHECK(startable(idea, visits, req.Station, req.Enforced, tasks));
    std::string ideaStation(Stations()[static_cast<size_t>(atIndex(visits))]);
    if (req.Command == "/vexa:analyze" && req.Station != "review" && req.Station != ideaStation) {
      return Refuse(400, "", Sprintf("/vexa:analyze runs at %s, where idea %s is, not at %s",
                                     Capitalised(ideaStation), idea.id, Capitalised(req.Station)));
    }
    if (const Visit* v = latestAt(visits, req.Station)) {
      for (auto it = v->Runs.rbegin(); it != v->Runs.rend(); ++it) {
        if (it->ended()) continue;
        return Refuse(409, "running",
                      Sprintf("%s is running at %s of idea %s as run %s", it->command, Capitalised(req.Station),
                              idea.id, it->id),
                      Sprintf("wait for it to end, or stop it: vexa specify run close --run %s --outcome stopped",
                              it->id));
      }
    }
    auto missing = missingApprovals(visits, req.Station);
    GitFacts facts = gitFacts(root);
    Run run;
    run.command = req.Command;
    run.args = req.Args;
    run.startedAt = now;
    run.by.login = req.By.login;
    run.by.source = req.By.source;
    if (!req.Caller.empty()) run.by.gatewayCaller = req.Caller;
    run.where = where;
    if (!req.Harness.empty()) run.harness = req.Harness;
    run.sandbox = req.Sandbox;
    run.harnessVersion = req.HarnessVersion;
    run.service = req.Service;
    run.commitStart = facts.commit;
    run.gitUnavailable = facts.refusal.value_or("");
    if (!req.Task.empty()) run.tasks = {req.Task};
    Receipt receipt;
    bool joined = !visits.empty() && visits.back().Station == req.Station && !visits.back().Superseded();
    if (joined) {
      receipt = visits.back();
    } else {
      int64_t seq = 1;
      for (const auto& v : visits) seq = std::max(seq, v.Seq + 1);
      receipt.Idea = idea.id;
      receipt.Station = req.Station;
      receipt.Seq = seq;
    }
    // A run id draws two random bytes per minute; a clash with a store folder or a run of the
    // idea draws again, so that two runs never share a store.
    std::string dir;
    for (int attempt = 0;; ++attempt) {
      if (attempt >= kIDTries) {
        return Refuse(409, "run-exists", Sprintf("no free run id was drawn for idea %s in %d tries", idea.id, kIDTries),
                      "start the run again");
      }
      VEXA_TRY(run.id, newRunID(now));
      if (Holds(visits, run.id)) continue;
      store::RunMeta meta{run.id, idea.id, receipt.Seq, req.Station, req.Command, where, now};
      auto opened = openStoreRun(root, meta);
      if (opened.ok()) {
        dir = *opened;
        break;
      }
      const store::RecordError* r = store::AsRecordError(opened.error());
      if (r == nullptr || r->Kind != "run-exists") return opened.error();
    }
    if (auto base = writeBaseline(root, dir, run.commitStart); !base.ok()) {
      (void)store::removeTree(dir);
      return base.error();
    }
    Result<void> written = Ok();
    if (joined) {
      written = appendRun(root, receipt, nullptr, run);
    } else {
      receipt.Runs = {run};
      written = writeReceipt(root, receipt);
    }
    if (!written.ok()) {
      (void)store::removeTree(dir);
      return written.error();
    }
    out.Bypassed = missing.value_or(std::vector<std::string>{});
    for (const auto& artifact : out.Bypassed) {
      Event e;
      e.at = now;
      e.by = Person{req.By.login, req.By.source, ""};
      e.kind = "approval-bypassed";
      e.what = artifact;
      e.ref = run.id;
      VEXA_TRY(std::string json, store::encodeEvent(e));
      auto appended =
          store::appendEntryIn(dir, Sprintf("%02d-%s.events.", receipt.Seq, receipt.Station), now, json);
      if (!appended.ok()) {
        // A run whose start failed would hold its visit as "running" until someone stops it.
        (void)store::removeTree(dir);
        return appended.error();
      }
    }
    out.Idea = idea.id;
    out.Station = receipt.Station;
    out.Seq = receipt.Seq;
    out.run = run;
    return Ok();
  }));
  return out;
}

Result<Opened> OpenRun(const std::string& root, const RunOpen& req) {
  using store::Refuse;
  Opened out;
  if (!req.ConsoleRun.empty()) {
    auto open = openConsoleRun(root, req.ConsoleRun, req.Station);
    if (open && (req.Idea.empty() || req.Idea == open->idea)) {
      out.Recorded = true;
      out.started = Started{open->idea, open->station, open->seq, open->run, {}};
      return out;
    }
    return consoleRunRefusal(req.ConsoleRun);
  }
  if (req.Station.empty() || req.Command.empty()) return Refuse(400, "", "a run names its station and command");
  VEXA_TRY(bool enforced, Enforced(root, req.Policy));
  auto idea = Resolve(root, req.Idea);
  if (!idea.ok()) {
    const store::RecordError* r = store::AsRecordError(idea.error());
    if (r != nullptr && r->Kind == "no-idea" && req.Idea.empty()) {
      if (enforced) {
        return Refuse(409, "no-idea-enforced", r->Msg + "; in Enforced mode every station command runs for an idea",
                      "pass --idea ID, or adopt the project's ideas with vexa specify ideas adopt");
      }
      out.Reason = r->Msg + "; this run is not recorded";
      return out;
    }
    if (enforced) {
      return Refuse(409, "idea-unresolved",
                    idea.error().message() + "; in Enforced mode every station command runs for an idea",
                    "pass --idea with an idea from vexa specify idea list");
    }
    return idea.error();
  }
  RunStart start = req;
  start.Idea = *idea;
  start.Enforced = enforced;
  VEXA_TRY(Started started, StartRun(root, start));
  out.Recorded = true;
  out.started = std::move(started);
  return out;
}

}  // namespace vexa::record
