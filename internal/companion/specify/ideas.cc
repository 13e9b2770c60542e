// The idea routes, the write frame of every idea write, the idea lookups and the idea views.
#include "internal/companion/specify/ideas.h"

#include <algorithm>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/follow_related.h"
#include "internal/companion/specify/idea_start.h"
#include "internal/companion/specify/plan_view.h"
#include "internal/companion/specify/run_limits.h"
#include "internal/companion/specify/station_runs.h"
#include "internal/companion/specify/transcripts.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/record/derive.h"
#include "internal/record/policy.h"
#include "internal/record/store/event.h"
#include "internal/record/store/refusal.h"

namespace vexa::companion::specify {
namespace ideas_impl {

constexpr size_t kTextLimit = 4000;

// Parts of a path, as a list to compare rows with; "*" matches any one part.
bool shaped(const std::vector<std::string>& sub, std::initializer_list<std::string_view> row) {
  if (sub.size() != row.size()) return false;
  size_t i = 0;
  for (std::string_view want : row) {
    if (want != "*" && sub[i] != want) return false;
    ++i;
  }
  return true;
}

// Keeps the summaries whose view the filter takes; none for a view outside the table.
std::optional<std::function<bool(const std::string&)>> viewFilter(const std::string& view) {
  if (view.empty()) return [](const std::string&) { return true; };
  if (view == "in-motion") {
    return [](const std::string& v) { return !v.empty() && v != "shipped"; };
  }
  for (std::string_view one : {"needs", "running", "with", "shipped"}) {
    if (view == one) return [one](const std::string& v) { return v == one; };
  }
  return std::nullopt;
}

}  // namespace ideas_impl

const IdeaAction* ideaWrites(std::string_view action) {
  static const std::vector<IdeaAction> table = {
      {"answers", "POST", "Idea answered", answerWait},
      {"follow", "POST", "Idea's service answered", answerFollow},
      {"run-limit", "PUT", "Idea run time limit set", setRunLimit},
      {"drop", "POST", "Idea dropped", drop},
      {"pause", "POST", "Idea paused", pause},
      {"resume", "POST", "Idea resumed", resume},
      {"split", "POST", "Idea split", split},
      {"lane", "PUT", "Idea lane set", setLane},
      {"limit", "PUT", "Idea limit set", setLimit},
      {"advance", "PUT", "Idea advance set", setAdvance},
      {"decisions", "PUT", "Idea decisions set", setDecisions},
      {"reversals", "POST", "Agent's decision reversed", reverseDecision},
      {"send-back", "POST", "Idea sent back", sendBack},
      {"follow-up", "POST", "Follow-up idea started", followUp},
      {"observations", "POST", "Observation recorded", observe},
  };
  for (const IdeaAction& row : table) {
    if (row.action == action) return &row;
  }
  return nullptr;
}

Routed ideasRoute(API& a, const RouteCall& call) {
  using ideas_impl::shaped;
  const auto& rest = call.parts;
  const std::string& m = call.request.method;
  if (rest.size() == 1 && rest[0] == "start-choices" && m == "GET") {
    return startChoices(a, call.root);
  }
  if (rest.empty() || rest[0] != "ideas") return std::nullopt;
  const std::vector<std::string> sub(rest.begin() + 1, rest.end());
  if (sub.empty()) {
    if (m == "GET") return listIdeas(a, call.root, call.request.QueryValue("view"));
    if (m == "POST" && isMultipart(call.request)) {
      return writeStart(a, call.request, call.project, call.root);
    }
    if (m == "POST") {
      return write(a, call.request, call.project, call.root, "",
                   [](ideaCall& c) { return postIdea(c); }, "Idea started");
    }
    return Result<Value>(httpError(404, "not found"));
  }
  if (m == "GET") {
    if (shaped(sub, {"related"})) return related(a, call.root, call.request.QueryValue("words"));
    if (sub.size() == 1) return ideaDetail(a, call.project, call.root, sub[0]);
    if (shaped(sub, {"*", "record"})) return ideaRecord(a, call.project, call.root, sub[0]);
    if (shaped(sub, {"*", "plan"})) return ideaPlan(a, call.request, call.project, call.root, sub[0]);
    if (shaped(sub, {"*", "plan", "tasks", "*"})) {
      return ideaPlanTask(a, call.request, call.root, sub[0], sub[3]);
    }
    if (shaped(sub, {"*", "runs", "*", "transcript"})) {
      return transcript(a, call.request, call.project, call.root, sub[0], sub[2]);
    }
    if (shaped(sub, {"*", "follow"})) return ideaFollow(a, call.project, call.root, sub[0]);
    if (shaped(sub, {"*", "experience"})) {
      // An idea's chosen experience is left to the experience area's own slot.
      return std::nullopt;
    }
  }
  if (m == "POST" && shaped(sub, {"*", "stations", "*", "run"})) {
    const std::string station = sub[2];
    return write(a, call.request, call.project, call.root, sub[0],
                 [station](ideaCall& c) { return runStation(c, station); }, "Station run started");
  }
  if (m == "POST" && shaped(sub, {"*", "runs", "*", "stop"})) {
    const std::string run = sub[2];
    return write(a, call.request, call.project, call.root, sub[0],
                 [run](ideaCall& c) { return stopRun(c, run); }, "Run stopped");
  }
  if (m == "POST" && shaped(sub, {"*", "tasks", "*"})) {
    const std::string task = sub[2];
    return write(a, call.request, call.project, call.root, sub[0],
                 [task](ideaCall& c) { return taskControl(c, task); }, "Task control recorded");
  }
  if ((m == "POST" || m == "PUT") && sub.size() == 2) {
    const IdeaAction* row = ideaWrites(sub[1]);
    if (row == nullptr) return Result<Value>(httpError(404, "not found"));
    if (row->method != m) return Result<Value>(methodNotAllowed(std::string(row->method)));
    if (!row->handler) return std::nullopt;
    return write(a, call.request, call.project, call.root, sub[0], row->handler, row->label);
  }
  return Result<Value>(httpError(404, "not found"));
}

Result<Value> write(API& a, const httpx::Request& r, const std::string& project,
                    const std::string& dir, const std::string& idea, const IdeaHandler& handler,
                    std::string_view label) {
  VEXA_TRY(std::string body, readWriteBody(r));
  return writeBody(a, project, dir, idea, label, std::move(body), handler);
}

Result<Value> writeBody(API& a, const std::string& project, const std::string& dir,
                        const std::string& idea, std::string_view label, std::string body,
                        const IdeaHandler& handler) {
  std::lock_guard<WriteLock> lock(a.mu);
  if (!idea.empty() && a.opts.RunUsage) a.opts.RunUsage->Flush(dir, idea);
  VEXA_TRY(record::Sources src, a.sources(dir));
  ideaCall c;
  c.a = &a;
  c.project = project;
  c.dir = dir;
  c.now = std::chrono::floor<std::chrono::seconds>(a.now());
  c.body = std::move(body);
  c.src = std::move(src);
  if (!idea.empty()) {
    VEXA_TRY(record::Derived d, find(a, project, dir, idea, c.src));
    c.idea = std::move(d);
  }
  std::optional<record::store::Person> by = viewer(a, dir);
  if (!by) {
    return record::store::Refuse(409, "", "the console knows no one to record the write as",
                                 "log in with vexa auth login, or set git's user.email");
  }
  c.by = *by;
  IdeaResult out = handler(c);
  if (out.answer.ok() && a.opts.Wrote) {
    if (!out.paths.empty()) {
      a.opts.Wrote(project, std::string(label), out.paths);
    } else if (auto rel = stateRel(dir)) {
      a.opts.Wrote(project, std::string(label), {*rel});
    }
  }
  return std::move(out.answer);
}

Result<void> API::RecordWrite(const std::string& project, const std::string& /*root*/,
                              const std::string& idea, const std::string& label,
                              const std::function<Result<void>()>& write) {
  std::lock_guard<WriteLock> lock(mu);
  Result<void> out = write();
  if (out.ok() && opts.Wrote) opts.Wrote(project, label, {recordPath(idea)});
  return out;
}

std::optional<record::store::Person> viewer(API& a, const std::string& dir) {
  return record::store::Who(dir, a.opts.Login ? a.opts.Login() : std::string());
}

Result<record::List> derive(API& a, const std::string& dir, const record::Sources& src) {
  std::optional<record::store::Person> who = viewer(a, dir);
  return record::derive(dir, who ? &*who : nullptr, a.now(), record::orgPolicy, src);
}

Result<record::Derived> find(API& a, const std::string& project, const std::string& dir,
                             const std::string& idea, const record::Sources& src) {
  VEXA_TRY(record::List list, derive(a, dir, src));
  for (record::Derived& d : list.All) {
    if (d.summary.id == idea) return std::move(d);
  }
  return httpError(404, Sprintf("no idea %s in project %s", idea, project));
}

Result<record::Summary> summaryOf(const ideaCall& c, const std::string& idea) {
  VEXA_TRY(record::Derived d, find(*c.a, c.project, c.dir, idea, c.src));
  return std::move(d.summary);
}

Result<void> plainTexts(const std::vector<FreeText>& texts) {
  for (const FreeText& t : texts) {
    if (t.text == nullptr || !*t.text) continue;
    if ((*t.text)->size() > ideas_impl::kTextLimit) {
      return httpError(400, Sprintf("%s is longer than %d characters", std::string(t.field),
                                    static_cast<int>(ideas_impl::kTextLimit)));
    }
    VEXA_TRY(std::string plain, recordText(t.field, **t.text));
    **t.text = std::move(plain);
  }
  return Ok();
}

std::string recordPath(std::string_view idea) {
  return ".vexa/record/" + std::string(idea) + "/";
}

// ---- Views.

Result<Value> listIdeas(API& a, const std::string& dir, const std::string& view) {
  VEXA_TRY(record::Sources src, a.sources(dir));
  VEXA_TRY(record::List list, derive(a, dir, src));
  if (a.opts.RunUsage) {
    for (record::Derived& d : list.All) a.opts.RunUsage->Overlay(dir, d);
  }
  auto keep = ideas_impl::viewFilter(view);
  if (!keep) return httpError(400, "view is in-motion, needs, running, with or shipped");
  // The summaries follow the derived ideas, overlays included; the counts stay those of every
  // idea whatever the view.
  list.ideas.clear();
  for (const record::Derived& d : list.All) {
    if ((*keep)(d.summary.view)) list.ideas.push_back(d.summary);
  }
  return value(list.JSON());
}

Result<Value> ideaDetail(API& a, const std::string& project, const std::string& dir,
                         const std::string& idea) {
  VEXA_TRY(record::Sources src, a.sources(dir));
  VEXA_TRY(record::List list, derive(a, dir, src));
  if (a.opts.RunUsage) {
    for (record::Derived& d : list.All) a.opts.RunUsage->Overlay(dir, d);
  }
  if (a.opts.Signed) std::tie(src.Signed, src.Rehearsal) = a.opts.Signed(project);
  auto it = std::find_if(list.All.begin(), list.All.end(),
                         [&](const record::Derived& d) { return d.summary.id == idea; });
  if (it == list.All.end()) {
    return httpError(404, Sprintf("no idea %s in project %s", idea, project));
  }
  record::Detail detail = record::DetailOf(*it, &list, project, src);
  runningActivity(a, project, detail.stations);
  return value(detail.JSON());
}

Result<Value> ideaRecord(API& a, const std::string& project, const std::string& dir,
                         const std::string& idea) {
  VEXA_TRY(record::Sources src, a.sources(dir));
  VEXA_TRY(record::Derived d, find(a, project, dir, idea, src));
  if (a.opts.RunUsage) a.opts.RunUsage->Overlay(dir, d);
  // The record's own keys at the top, then the idea's events outside its station visits.
  std::string text = record::Of(d).JSON();
  if (text.empty() || text.back() != '}') return Error("the idea's record could not be written");
  text.pop_back();
  text += text.ends_with('{') ? "\"ideaEvents\":[" : ",\"ideaEvents\":[";
  for (size_t i = 0; i < d.IdeaEvents.size(); ++i) {
    VEXA_TRY(std::string ev, record::store::encodeEvent(d.IdeaEvents[i]));
    if (i > 0) text += ",";
    text += ev;
  }
  text += "]}";
  return value(std::move(text));
}

}  // namespace vexa::companion::specify
