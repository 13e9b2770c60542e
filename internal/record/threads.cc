// Starting and ending the research threads of a run. A thread is only ever two events of the
// run's visit; its state is derived from them each time.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/record/console_run.h"
#include "internal/record/ideas.h"
#include "internal/record/plan/tasks.h"
#include "internal/record/planwrites.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

namespace threads_impl {

constexpr size_t kTitleMax = 200;
constexpr size_t kReasonMax = 500;
// Thread ids have at most three digits.
constexpr int kThreadNumberEnd = 1000;

Error bad(std::string msg) { return store::Refuse(400, "", std::move(msg)); }

}  // namespace threads_impl

Result<void> checkThreadOptions(const ThreadAction& a) {
  using namespace threads_impl;
  if (!plan::ValidAgentID(a.agent) || a.agent.size() > 16) return bad("an agent is agent-<positive number>");
  if (a.action == "end") {
    if (!ValidThreadID(a.thread) || !a.title.empty()) {
      return bad("end names the thread, TH-<positive number>, that start returned");
    }
    if (a.outcome == "done") {
      if (!a.reason.empty()) return bad("a done thread takes no text");
    } else if (a.outcome == "failed") {
      if (!threadText(a.reason, kReasonMax)) {
        return bad(Sprintf("a failed thread takes one sentence, one line of at most %d bytes", kReasonMax));
      }
    } else {
      return bad("a thread ends done or failed");
    }
    return Ok();
  }
  if (a.action == "start") {
    if (!a.thread.empty() || !a.outcome.empty() || !a.reason.empty()) {
      return bad("start takes a title only; the CLI assigns the thread's id");
    }
    if (!threadText(a.title, kTitleMax)) return bad(Sprintf("a thread's title is one line of at most %d bytes", kTitleMax));
    return Ok();
  }
  return bad("a thread action is start or end");
}

Result<RunThread> ApplyThread(const std::string& root, const ThreadAction& a) {
  using namespace threads_impl;
  VEXA_CHECK(checkTaskRecordPath(root, ""));
  VEXA_CHECK(checkThreadOptions(a));
  VEXA_CHECK(ConsoleRunOnly(a.consoleRun, a.run));
  VEXA_TRY(std::string ideaID, findRun(root, a.run));
  VEXA_CHECK(checkTaskRecordPath(root, ideaID));
  RunThread result;
  VEXA_CHECK(store::withIdeaLock(root, ideaID, [&]() -> Result<void> {
    VEXA_TRY(Idea idea, ReadIdea(root, ideaID));
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, ideaID));
    VEXA_CHECK(writable(idea, visits));
    if (idea.paused) return store::Refuse(409, "paused", Sprintf("idea %s is paused", idea.id), "resume the idea first");
    const Visit* visit = nullptr;
    const Run* run = nullptr;
    for (const auto& v : visits) {
      for (const auto& r : v.Runs) {
        if (run == nullptr && r.id == a.run) {
          visit = &v;
          run = &r;
        }
      }
    }
    if (run == nullptr || run->ended()) return store::Refuse(409, "", "the thread's run is not open", "open a station run");
    if (run->where == "console" && a.consoleRun.empty()) {
      return store::Refuse(409, "console-run", "thread belongs to console run " + run->id, "record it from that run");
    }
    if (a.at < run->startedAt) return store::Refuse(400, "", "a thread action cannot precede its run");
    std::vector<RunThread> threads = runThreads(visit->Events, a.run);

    Event e;
    e.at = a.at;
    e.by = Person{a.agent, "agent", ""};
    e.ref = a.run;
    e.agent = a.agent;
    if (a.action == "start") {
      for (const auto& t : threads) {
        if (t.agent != a.agent || t.endedAt) continue;
        if (t.title == a.title) {
          result = t;
          return Ok();
        }
        return store::Refuse(409, "thread-taken", Sprintf("%s already has open thread %s", a.agent, t.id),
                             "end that thread first");
      }
      if (threads.size() >= kRunThreadsMax) {
        return store::Refuse(409, "", Sprintf("run %s has %d threads, the most a run records", a.run, kRunThreadsMax),
                             "end the run, or record the work as fewer threads");
      }
      int highest = 0;
      for (const auto& t : threads) highest = std::max(highest, threadN(t.id));
      // A record edited by hand may already use the last number an id can have.
      if (highest + 1 >= kThreadNumberEnd) {
        return store::Refuse(409, "", Sprintf("run %s has no free thread number below TH-%d", a.run, kThreadNumberEnd),
                             "end the run and record the work in a new run");
      }
      e.kind = "thread-started";
      e.what = Sprintf("TH-%d", highest + 1);
      e.note = a.title;
    } else {
      auto it = std::find_if(threads.begin(), threads.end(), [&](const RunThread& t) { return t.id == a.thread; });
      if (it == threads.end()) {
        return store::Refuse(404, "", Sprintf("run %s has no thread %s", a.run, a.thread), "start the thread first");
      }
      if (it->agent != a.agent) {
        return store::Refuse(409, "thread-taken", "only the agent that started the thread may end it",
                             "ask " + it->agent + " to end it");
      }
      if (it->endedAt) {
        if (it->outcome == a.outcome && it->reason.value_or("") == a.reason) {
          result = *it;
          return Ok();
        }
        return store::Refuse(409, "", Sprintf("thread %s has already ended %s", a.thread, it->outcome.value_or("")));
      }
      e.kind = a.outcome == "failed" ? "thread-failed" : "thread-done";
      e.what = a.thread;
      if (a.outcome == "failed") e.note = a.reason;
    }
    auto recorded = appendRunEvent(root, ideaID, a.run, visit->Seq, visit->Station, e);
    if (!recorded.ok()) {
      return Errorf("record thread %s (retry with the same run and agent): %w", a.action, recorded.error());
    }
    std::vector<Event> events = visit->Events;
    e.at = std::chrono::floor<std::chrono::seconds>(e.at);
    events.push_back(e);
    for (const auto& t : runThreads(events, a.run)) {
      if (t.id == e.what) result = t;
    }
    return Ok();
  }));
  return result;
}

}  // namespace vexa::record
