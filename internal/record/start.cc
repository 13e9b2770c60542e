#include "internal/record/start.h"

#include <fstream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/record/ideas.h"
#include "internal/record/policy.h"
#include "internal/record/standing.h"
#include "internal/record/store/refusal.h"
#include "internal/records/specs.h"

namespace vexa::record {
namespace start_impl {

// Whether the idea has begun: some unsuperseded visit is past discover, or has a run.
bool begun(const std::vector<Visit>& visits) {
  for (const auto& v : visits) {
    if (v.Superseded()) continue;
    if (v.Station != "discover" || !v.Runs.empty()) return true;
  }
  return false;
}

std::string remedyForApproval(const Idea& idea, const std::vector<Visit>& visits, std::string_view artifact,
                              std::string_view tasks) {
  std::string remedy = Sprintf("vexa specify idea approve %s %s", idea.id, artifact);
  if (artifact == "spec" && tasks == "unlinked") {
    remedy = Sprintf("link the spec, then approve it: vexa specify idea link --idea %s --spec <spec>", idea.id);
  }
  for (const auto& row : approvals()) {
    if (row.artifact != artifact) continue;
    const Visit* v = latestAt(visits, row.station);
    if (v != nullptr && !declined(*v).empty()) {
      remedy = Sprintf("run %s again, then approve the %s", stationCommands(row.station).front(), artifact);
    }
  }
  return remedy;
}

}  // namespace start_impl

std::string specTasksOf(const std::string& root, std::string_view spec) {
  if (spec.empty()) return "unlinked";
  // The name becomes a path: only a plain spec name is looked up.
  if (!store::reID(spec)) return "missing";
  std::ifstream in(root + "/specs/" + std::string(spec) + "/tasks.md", std::ios::binary);
  if (!in) return "missing";
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return "missing";
  records::TaskCount n = records::CountTasks(ss.str());
  if (n.total == 0) return "missing";
  return n.done < n.total ? "open" : "";
}

std::string specTasks(const std::string& root, const Idea& idea, const std::vector<Visit>& visits) {
  return specTasksOf(root, specOf(root, idea, visits));
}

std::optional<std::vector<std::string>> missingApprovals(const std::vector<Visit>& visits,
                                                         std::string_view station) {
  int asked = StationIndex(station);
  std::vector<std::string> out;
  for (const auto& row : approvals()) {
    if (asked < 0 || StationIndex(row.station) >= asked) continue;
    const Visit* v = latestAt(visits, row.station);
    if (v == nullptr || v->Reconstructed) continue;
    std::optional<Event> s = standing(*v, row.artifact);
    if (!s || s->kind != "approved") out.emplace_back(row.artifact);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<void> inOrder(std::string_view id, const std::vector<Visit>& visits, std::string_view station,
                     std::string_view lane) {
  int asked = StationIndex(station);
  if (!start_impl::begun(visits)) {
    if (asked <= StationIndex("specify")) return Ok();
    return store::Refuse(409, "",
                         Sprintf("idea %s has no station yet; in Enforced mode it starts at Discover or Specify", id),
                         "run /vexa:discover or /vexa:specify first");
  }
  int at = atIndex(visits);
  if (asked <= at) return Ok();
  std::string_view atStation = Stations()[static_cast<size_t>(at)];
  std::string_view after = Stations()[static_cast<size_t>(at + 1)];
  if (asked == at + 1) {
    const Visit* v = latestAt(visits, atStation);
    if (v != nullptr && done(*v)) return Ok();
    return store::Refuse(409, "",
                         Sprintf("idea %s is at %s, which is not done; in Enforced mode stations run in order", id,
                                 Capitalised(atStation)),
                         Sprintf("run %s and let it finish first", commandAt(visits, atStation, atStation, lane)));
  }
  return store::Refuse(409, "",
                       Sprintf("idea %s is at %s; in Enforced mode %s runs before %s", id, Capitalised(atStation),
                               Capitalised(after), Capitalised(station)),
                       "run " + commandAt(visits, after, atStation, lane) + " first");
}

Result<void> startable(const Idea& idea, const std::vector<Visit>& visits, std::string_view station,
                       bool enforced, std::string_view tasks) {
  VEXA_CHECK(writable(idea, visits));
  if (idea.paused) {
    return store::Refuse(409, idea.paused->reason == "limit" ? "limit" : "paused",
                         Sprintf("idea %s is paused", idea.id), "vexa specify idea resume " + idea.id);
  }
  if (idea.limitUsd) {
    int64_t spent = knownCost(visits, nullptr);
    if (AtLimit(spent, *idea.limitUsd)) {
      return store::Refuse(409, "limit",
                           Sprintf("idea %s has spent $%.2f in priced usage, at or over its limit of $%.2f", idea.id,
                                   static_cast<double>(spent) / 100.0, *idea.limitUsd),
                           "raise the limit: vexa specify idea limit " + idea.id + " <usd>");
    }
  }
  if (!enforced) return Ok();
  if (auto missing = missingApprovals(visits, station)) {
    return store::Refuse(409, "approval",
                         Sprintf("idea %s needs the %s approved by its owner before %s runs", idea.id,
                                 text::Join(*missing, " and "), station),
                         start_impl::remedyForApproval(idea, visits, missing->front(), tasks));
  }
  if (StationIndex(station) > StationIndex("implement")) {
    std::string st = Capitalised(station);
    if (tasks == "open") {
      return store::Refuse(
          409, "order",
          Sprintf("idea %s has open tasks; in Enforced mode %s runs once Implement has done them", idea.id, st),
          "run /vexa:implement until every task is done");
    }
    if (tasks == "missing") {
      return store::Refuse(409, "order",
                           Sprintf("the spec of idea %s lists no task (no tasks.md, or one with no task); in Enforced "
                                   "mode %s runs once Implement has done them",
                                   idea.id, st),
                           "run /vexa:tasks");
    }
    if (tasks == "unlinked") {
      return store::Refuse(409, "order",
                           Sprintf("idea %s names no spec, so its tasks cannot be counted; in Enforced mode %s runs "
                                   "once Implement has done them",
                                   idea.id, st),
                           Sprintf("vexa specify idea link --idea %s --spec <spec>", idea.id));
    }
  }
  Result<void> order = inOrder(idea.id, visits, station, idea.lane);
  if (!order.ok()) {
    const store::RecordError* re = store::AsRecordError(order.error());
    if (re != nullptr) return store::Refuse(re->Status, "order", re->Msg, re->Remedy);
    return order;
  }
  return Ok();
}

Result<void> CanStart(const std::string& root, std::string_view id, std::string_view station) {
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  bool agents = idea.decisions == "agent" && readDecisionsPolicy(root).agent;
  countAnswers(root, visits, idea, true, agents);
  return startable(idea, visits, station, true, specTasks(root, idea, visits));
}

}  // namespace vexa::record
