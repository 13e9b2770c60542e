// Run time limits: setting an idea's limit, answering a run that passed it, and stopping such a
// run (through the engine when the console holds it live, else closed in the record).
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/companion/specify/json_body.h"
#include "internal/companion/specify/run_limits.h"
#include "internal/companion/specify/station_runs.h"
#include "internal/record/adopt.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/store/event.h"
#include "internal/record/store/refusal.h"
#include "internal/record/transcripts.h"
#include "internal/record/waits.h"

namespace vexa::companion::specify {

IdeaResult setRunLimit(ideaCall& c) {
  const Error shape = httpError(400, "body must be {runLimitMinutes: whole minutes|null}");
  auto doc = parseBounded(c.body.empty() ? std::string_view("{}") : std::string_view(c.body));
  if (!doc || !doc->is_object()) return IdeaResult{shape, {}};
  std::optional<int64_t> minutes;
  if (auto it = doc->find("runLimitMinutes"); it != doc->end() && !it->is_null()) {
    // A whole number only: a fraction or a text is not a limit. Written as a float, a whole
    // value such as 60.0 still counts.
    if (it->is_number_integer()) {
      minutes = it->get<int64_t>();
    } else if (it->is_number_float() && std::isfinite(it->get<double>()) &&
               std::trunc(it->get<double>()) == it->get<double>() &&
               std::fabs(it->get<double>()) < 9.0e15) {
      minutes = static_cast<int64_t>(it->get<double>());
    } else {
      return IdeaResult{shape, {}};
    }
  }
  const std::string& id = c.idea->summary.id;
  if (auto w = record::Writable(*c.idea, /*pausedAllowed=*/true); !w.ok()) return IdeaResult{w.error(), {}};
  if (!c.idea->idea) {
    if (auto a = record::AdoptIdea(c.dir, id, c.src, c.by); !a.ok()) return IdeaResult{a.error(), {}};
  }
  auto set = record::SetRunLimit(c.dir, id, minutes, c.now, c.by);
  if (!set.ok()) return ideaAnswer(c, id, set.error());
  return ideaAnswer(c, id);
}

Result<void> stopAtLimit(ideaCall& c, const std::string& runID) {
  const std::string reason = "stopped in the console by " + c.by.login + " at its run time limit";
  const std::string& id = c.idea->summary.id;
  auto found = record::FindRun(*c.idea, runID);
  if (!found) return httpError(404, Sprintf("no run %s in idea %s", runID, id));
  const Options& o = c.a->opts;
  if (found->run.where == "console" && o.Live && o.Live(c.project, found->run.command, runID) &&
      o.Stop) {
    Result<void> stopped = o.Stop(c.project, runID, reason);
    if (stopped.ok()) return Ok();
    if (Is(stopped.error(), kErrNotStarted)) return notStarted(runID, found->run.command);
    // Any other refusal: the engine does not hold it after all, so the record closes it.
  }
  auto closed = closeStopped(c, runID, reason);
  if (!closed.ok()) return closed.error();
  return Ok();
}

IdeaResult answerRunLimit(ideaCall& c, const record::Wait& wait, const std::string& kind,
                          std::optional<int64_t> minutes) {
  if (minutes && kind != "change-limit") {
    return IdeaResult{httpError(400, "runLimitMinutes goes with change-limit only"), {}};
  }
  const std::string& id = c.idea->summary.id;
  auto event = record::AnswerRunLimit(c.dir, id, wait.ref, kind, minutes, c.by, c.now);
  if (!event.ok()) return IdeaResult{event.error(), {}};
  if (kind == "stop") {
    if (auto stopped = stopAtLimit(c, wait.ref); !stopped.ok()) return IdeaResult{stopped.error(), {}};
  }
  auto s = summaryOf(c, id);
  if (!s.ok()) return IdeaResult{s.error(), {}};
  auto ev = record::store::encodeEvent(*event);
  if (!ev.ok()) return IdeaResult{ev.error(), {}};
  json::Writer w;
  w.BeginObject().Key("event").Raw(*ev).Key("idea");
  s->Write(w);
  w.EndObject();
  auto out = w.Finish();
  if (!out.ok()) return IdeaResult{out.error(), {}};
  return IdeaResult{value(std::move(*out)), {recordPath(id)}};
}

}  // namespace vexa::companion::specify
