#include "internal/companion/specify/plan_view.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/record/adopt.h"
#include "internal/record/planwrites.h"
#include "internal/record/store/event.h"

namespace vexa::companion::specify {
namespace plan_view_impl {

nlohmann::ordered_json runStatusJSON(const RunStatus& s) {
  return nlohmann::ordered_json{{"engine", s.engine},
                                {"agentsReason", s.agentsReason},
                                {"check", s.check},
                                {"stopAgent", s.stopAgent}};
}

// The activity the engine gives, as JSON; null when it does not decode.
nlohmann::ordered_json activity(const std::string& text) {
  auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
  return doc.is_discarded() ? nlohmann::ordered_json() : doc;
}

// Lays the engine's status and agent activity over the plan's JSON form.
void agentsActivity(API& a, const std::string& project, const record::PlanAt& plan,
                    nlohmann::ordered_json& doc) {
  if (!a.opts.Activity || !plan.agentRun || plan.agentRun->empty()) return;
  std::optional<RunActivity> act = a.opts.Activity(project, *plan.agentRun);
  if (!act) return;
  doc["runStatus"] = runStatusJSON(act->Status);
  auto agents = doc.find("agents");
  if (agents == doc.end() || !agents->is_array()) return;
  for (auto& agent : *agents) {
    auto id = agent.find("id");
    if (id == agent.end() || !id->is_string()) continue;
    auto it = act->AgentsJSON.find(id->get<std::string>());
    if (it != act->AgentsJSON.end()) agent["activity"] = activity(it->second);
  }
}

}  // namespace plan_view_impl

Result<int64_t> planVisit(const httpx::Request& r) {
  const std::string v = r.QueryValue("visit");
  if (v.empty()) return int64_t{0};
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < 1) {
    return httpError(400, "visit is a positive station visit number");
  }
  return n;
}

record::VisitsHook usageOverlay(API& a, const std::string& dir, const std::string& idea) {
  if (!a.opts.RunUsage) return nullptr;
  std::shared_ptr<RunUsageJoiner> usage = a.opts.RunUsage;
  return [usage, dir, idea](std::vector<record::Visit>& visits) {
    usage->OverlayVisits(dir, idea, visits);
  };
}

Result<Value> ideaPlan(API& a, const httpx::Request& r, const std::string& project,
                       const std::string& dir, const std::string& idea) {
  VEXA_TRY(int64_t visit, planVisit(r));
  const auto now = a.now();
  const std::string run = r.QueryValue("run");
  VEXA_TRY(record::PlanAt plan, record::PlanAtVisitWith(dir, idea, visit, now,
                                                        usageOverlay(a, dir, idea), run));
  if (auto who = viewer(a, dir)) {
    for (record::PlanWait& w : plan.waits) {
      if (who->Is(w.who)) w.who = "you";
    }
  }
  // The store's own JSON goes out unchanged unless the engine knows the plan's run.
  if (!a.opts.Activity || !plan.agentRun || plan.agentRun->empty()) return value(plan.JSON());
  auto doc = nlohmann::ordered_json::parse(plan.JSON(), nullptr, false);
  if (doc.is_discarded()) return Error("the plan view could not be written");
  plan_view_impl::agentsActivity(a, project, plan, doc);
  return value(doc.dump());
}

Result<Value> ideaPlanTask(API& a, const httpx::Request& r, const std::string& dir,
                           const std::string& idea, const std::string& task) {
  VEXA_TRY(int64_t visit, planVisit(r));
  VEXA_TRY(record::TaskDetail detail,
           record::PlanTaskDetailWith(dir, idea, task, a.now(), visit, usageOverlay(a, dir, idea)));
  return value(detail.JSON());
}

void runningActivity(API& a, const std::string& project,
                     std::vector<record::StationDetail>& stations) {
  if (!a.opts.Activity) return;
  for (record::StationDetail& s : stations) {
    if (!s.running) continue;
    if (auto act = a.opts.Activity(project, s.running->run)) s.running->activityJSON = act->RunJSON;
  }
}

IdeaResult taskControl(ideaCall& c, const std::string& task) {
  std::optional<std::string> action, text;
  std::string_view body = c.body.empty() ? std::string_view("{}") : std::string_view(c.body);
  if (auto d = decodeBody(body, "{action, text}", {{"action", &action}, {"text", &text}}); !d.ok()) {
    return IdeaResult{d.error(), {}};
  }
  if (auto t = plainTexts({{"text", &text}}); !t.ok()) return IdeaResult{t.error(), {}};
  const std::string& id = c.idea->summary.id;
  if (!c.idea->idea) {
    if (auto a = record::AdoptIdea(c.dir, id, c.src, c.by); !a.ok()) return IdeaResult{a.error(), {}};
  }
  auto done = record::ControlTask(c.dir, id, task, action.value_or(""),
                                  record::TaskControl{text.value_or(""), c.by, c.now});
  if (!done.ok()) return IdeaResult{done.error(), {}};
  return IdeaResult{value(done->JSON()), {recordPath(id)}};
}

bool isTaskDecision(const std::vector<record::Visit>& visits, std::string_view wait) {
  const size_t colon = wait.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view question = wait.substr(colon + 1);
  for (const record::Visit& v : visits) {
    for (const record::Event& e : v.Events) {
      if (e.kind == "decision-raised" && e.what == question) return true;
    }
  }
  return false;
}

IdeaResult answerTaskDecision(ideaCall& c, std::string_view wait, const std::string& option,
                              const std::string& text) {
  const size_t colon = wait.rfind(':');
  if (colon == std::string_view::npos) {
    return IdeaResult{httpError(400, "the decision wait must identify its question"), {}};
  }
  const std::string& id = c.idea->summary.id;
  auto event = record::AnswerDecision(c.dir, id, wait.substr(colon + 1), option,
                                      record::DecisionReply{text, "console", c.by, c.now});
  if (!event.ok()) return IdeaResult{event.error(), {}};
  auto s = summaryOf(c, id);
  if (!s.ok()) return IdeaResult{s.error(), {}};
  json::Writer w;
  w.BeginObject().Key("event");
  auto ev = record::store::encodeEvent(*event);
  if (!ev.ok()) return IdeaResult{ev.error(), {}};
  w.Raw(*ev).Key("idea");
  s->Write(w);
  w.EndObject();
  auto out = w.Finish();
  if (!out.ok()) return IdeaResult{out.error(), {}};
  return IdeaResult{value(std::move(*out)), {recordPath(id), "specs/" + s->spec + "/plan.md"}};
}

}  // namespace vexa::companion::specify
