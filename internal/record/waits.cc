// Raising and resolving the waits of an idea, and the wait of a run past its time limit.
#include "internal/record/waits.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/record/ideas.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace waits_impl {

bool IsPerson(const Person& p) {
  return p.source != "agent" && p.source != "daemon" && p.login != store::kDaemonLogin;
}

}  // namespace waits_impl

Wait Raised(std::string kind, std::string station, std::string title, std::string detail, std::string ref,
            Time since, std::vector<std::string> answers) {
  Wait w;
  w.kind = std::move(kind);
  w.station = std::move(station);
  w.title = std::move(title);
  w.detail = std::move(detail);
  w.ref = std::move(ref);
  w.since = since;
  w.answers = std::move(answers);
  return w;
}

const std::vector<std::string>& closingEvents(std::string_view kind) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kTable = {
      {"question", {"answered", "decision"}},
      {"signoff", {"signed-off", "declined"}},
      {"confirm", {"confirmed"}},
      {"deviation", {"approved", "declined"}},
  };
  static const std::vector<std::string> kNone;
  for (const auto& [k, events] : kTable) {
    if (k == kind) return events;
  }
  return kNone;
}

std::vector<Wait> approvalWaits(const std::vector<Visit>& visits, bool specAllowed) {
  std::vector<Wait> out;
  for (const auto& row : approvals()) {
    const Visit* v = latestAt(visits, row.station);
    if (v == nullptr || v->Reconstructed || !done(*v) || standing(*v, row.artifact)) continue;
    if (row.artifact == "spec" && !specAllowed) continue;
    out.push_back(Raised(
        "approval", std::string(row.station), "Approve the " + std::string(row.artifact),
        Sprintf("%s ends waiting for approval before the next station runs.", stationCommands(row.station).front()),
        std::string(row.artifact), v->okEnd(), {"approve", "decline"}));
  }
  return out;
}

Wait specWait(const Idea& idea, const std::vector<Visit>& visits, std::string_view tasks) {
  Time since = idea.createdAt;
  const Visit* impl = latestAt(visits, "implement");
  if (impl != nullptr && !impl->Runs.empty()) since = impl->Runs.front().startedAt;
  if (tasks == "missing") {
    return Raised("tasks", "implement", "Write the tasks",
                              "Implement is done once the spec's tasks are, and the spec lists none: it has no "
                              "tasks.md, or one with no task. Run /vexa:tasks.",
                              "tasks", since, {});
  }
  return Raised("link", "implement", "Link the spec",
                            Sprintf("Implement is done once the spec's tasks are. Name the spec: vexa specify idea "
                                    "link --idea %s --spec <spec>.",
                                    idea.id),
                            "spec", since, {});
}

std::vector<Wait> verdictWaits(const std::vector<Visit>& visits) {
  const Visit* v = latestAt(visits, "conform");
  if (v == nullptr || !done(*v) || !v->Exit || v->Exit->verdict == "READY_TO_SHIP") return {};
  const ExitConditions& e = *v->Exit;
  return {Raised(
      "verdict", "conform", "Make the project ready to ship",
      Sprintf("Conform found the project not ready to ship for %s (%s): %d met, %d waiting on a person, %d failed "
              "and %d not run. Act on the manifest, then run /vexa:conform again.",
              e.target, e.verdict, e.met, e.waiting, e.failed, e.notRun),
      e.manifest, v->okEnd(), {})};
}

std::string handedOverAt(const std::vector<Visit>& visits, std::string_view ref) {
  std::string station = "implement";
  std::optional<Time> latest;
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind != "handed-over" || e.what != ref) continue;
      if (!latest || !(e.at < *latest)) {
        latest = e.at;
        station = v.Station;
      }
    }
  }
  return station;
}

bool answered(const std::vector<Visit>& visits, const Wait& wait) {
  const auto& closing = closingEvents(wait.kind);
  if (closing.empty()) return false;
  const Visit* v = latestAt(visits, wait.station);
  if (v == nullptr) return false;
  for (const auto& e : v->Events) {
    if (std::find(closing.begin(), closing.end(), e.kind) == closing.end() || e.at < wait.since) continue;
    if (e.what == wait.ref || e.ref == wait.ref) return true;
    if (wait.kind == "confirm" && e.what == "understanding") return true;
  }
  return false;
}

std::vector<Wait> resolveWaits(const std::vector<Wait>& raw, const std::vector<Visit>& visits,
                               std::string_view station, const Person* viewer, std::string_view owner) {
  std::vector<Wait> out;
  int at = StationIndex(station);
  for (Wait w : raw) {
    if (w.kind == "handover" && w.station.empty()) w.station = handedOverAt(visits, w.ref);
    if (w.station.empty()) w.station = std::string(station);
    if (StationIndex(w.station) > at) continue;
    if (answered(visits, w)) continue;
    if (w.who.empty()) w.who = std::string(owner);
    if (viewer != nullptr && viewer->source != "daemon" && viewer->source != "agent" && !w.who.empty() &&
        (w.who == viewer->login || (!viewer->email.empty() && w.who == viewer->email))) {
      w.who = "you";
    }
    if (w.id.empty()) w.id = w.station + ":" + w.kind + ":" + w.ref;
    if (!w.answers) w.answers = std::vector<std::string>{};
    out.push_back(std::move(w));
  }
  return out;
}

Time runLimitDue(const Visit& visit, const Run& run, int64_t limit) {
  Time start = run.startedAt;
  for (const auto& e : visit.Events) {
    if (e.kind == "run-limit-answered" && e.ref == run.id && waits_impl::IsPerson(e.by) && e.what != "stopped" &&
        e.at > start) {
      start = e.at;
    }
  }
  return start + std::chrono::minutes(limit);
}

std::optional<Wait> runLimitWait(const Idea& idea, const std::vector<Visit>& visits,
                                 const std::optional<Running>& running, Time now) {
  if (!idea.runLimitMinutes || !running) return std::nullopt;
  for (const auto& v : visits) {
    if (v.Superseded()) continue;
    for (const auto& r : v.Runs) {
      if (r.id != running->run.id) continue;
      Time due = runLimitDue(v, running->run, *idea.runLimitMinutes);
      if (now < due) return std::nullopt;
      int64_t open = std::chrono::duration_cast<std::chrono::minutes>(now - running->run.startedAt).count();
      Wait w;
      w.kind = "run-limit";
      w.station = running->Station;
      w.ref = running->run.id;
      w.since = due;
      w.title = Sprintf("%s has passed its %s limit", Capitalised(running->Station),
                        FormatMinutes(*idea.runLimitMinutes));
      w.detail = Sprintf("The run has been open %s. It goes on until a person keeps waiting, stops it or changes "
                         "the limit.",
                         FormatMinutes(open));
      w.answers = std::vector<std::string>{"keep-waiting", "stop", "change-limit"};
      return w;
    }
  }
  return std::nullopt;
}

Result<Event> AnswerRunLimit(const std::string& root, std::string_view id, std::string_view run,
                             std::string_view answer, std::optional<int64_t> limit, const Person& by, Time t) {
  std::string what;
  if (answer == "keep-waiting") {
    what = "keep-waiting";
  } else if (answer == "stop") {
    what = "stopped";
  } else if (answer == "change-limit") {
    what = "limit-changed";
  } else {
    return store::Refuse(400, "",
                         Sprintf("a run past its limit is answered keep-waiting, stop or change-limit, not %q", answer));
  }
  if (!waits_impl::IsPerson(by)) {
    return store::Refuse(403, "person-only", "answering a run that passed its time limit stays with a person",
                         "ask a person, who answers it on the idea");
  }
  if (answer == "change-limit") VEXA_CHECK(checkRunLimit(limit));
  Event e;
  e.at = std::chrono::floor<std::chrono::seconds>(t);
  e.by = Person{by.login, by.source, ""};
  e.kind = "run-limit-answered";
  e.ref = std::string(run);
  e.what = what;
  if (answer == "change-limit" && limit) e.to = std::to_string(*limit);
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    const Visit* visit = nullptr;
    const Run* open = nullptr;
    for (const auto& v : w.visits) {
      if (v.Superseded()) continue;
      bool holds = std::any_of(v.Runs.begin(), v.Runs.end(), [&](const Run& r) { return r.id == run; });
      if (!holds) continue;
      visit = &v;
      for (const auto& r : v.Runs) {
        if (!r.endedAt) open = &r;
      }
      break;
    }
    if (visit == nullptr || open == nullptr || open->id != run) {
      return store::Refuse(404, "", Sprintf("idea %s has no open run %s", id, run));
    }
    for (const auto& ev : visit->Events) {
      if (ev.kind == "run-limit-answered" && ev.ref == run && ev.what == "stopped" && waits_impl::IsPerson(ev.by)) {
        return store::Refuse(409, "stopping", Sprintf("run %s is being stopped", run),
                             Sprintf("wait for it to close; if its process is gone, stop it with POST "
                                     "ideas/%s/runs/%s/stop",
                                     id, run));
      }
    }
    Running running{visit->Station, visit->Seq, *open};
    if (!runLimitWait(w.idea, w.visits, running, e.at)) {
      return store::Refuse(409, "", Sprintf("run %s has not passed the idea's run time limit", run));
    }
    if (answer == "change-limit") {
      Event change;
      change.at = e.at;
      change.by = e.by;
      change.kind = "run-limit";
      change.what = limit ? std::to_string(*limit) : "";
      VEXA_CHECK(changeIdea(root, w.idea, change));
    }
    return appendEvent(root, id, visit->Seq, visit->Station, e);
  }));
  return e;
}

}  // namespace vexa::record
