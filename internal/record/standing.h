// What stands on a visit: the approvals and declines of its artifact (by the idea's owner, or
// an agent's approve decision when the idea's decisions are the agent's), whether the visit is
// done; and the small sums of an idea's line: its next step, the command of a station, its
// cost and its age.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/visits.h"

namespace vexa::record {

// A kind of decision an agent may make.
struct AgentDecisionKind {
  std::string_view kind;
  std::string_view station;   // where it is made, or "" for any station
  std::string_view approves;  // the approval it stands for, or ""
  bool spec = false;          // the subject names a spec folder
  bool subject = false;       // a subject is required
  bool answers = false;       // it carries a text
};
const std::vector<AgentDecisionKind>& agentDecisionKinds();
// The row of `kind`; a kind that stays with a person is refused 403 "person-only", any other
// unknown kind 400.
Result<AgentDecisionKind> decisionKind(std::string_view kind);

// An agent's decision, read back from its "agent-decided" event.
struct AgentDecision {
  std::string id;
  std::string run;
  std::string station;
  int64_t visit = 0;
  std::string decision;
  std::optional<std::string> subject;
  std::optional<std::string> text;
  std::string reason;
  std::string agent;
  Time at{};
  struct Reversal {
    Person by;
    Time at{};
    std::string note;
  };
  std::optional<Reversal> reversed;
  std::optional<bool> applied;
};

// run ":" kind, and ":" 12 hex digits of the subject's SHA-256 for a subject of any kind but
// "approve-spec".
std::string decisionID(std::string_view run, std::string_view kind, std::string_view subject);
AgentDecision decisionOf(std::string_view station, const Event& e);
// The decisions of a visit (of one run, or all when `run` is empty), by time then id.
std::vector<AgentDecision> agentDecisionsOf(const Visit& v, std::string_view run);
// The approval an agent's approve decision stands for on a visit marked as the agent's.
std::optional<Event> agentApproval(const Visit& v, std::string_view approval);
// The approval or decline of `artifact` that stands on the visit.
std::optional<Event> standing(const Visit& v, std::string_view artifact);
// The artifact that stands declined on the visit, or "".
std::string declined(const Visit& v);
// The visit's last run ended "ok" (or went on through an answer) and nothing stands declined.
bool done(const Visit& v);
// Marks every visit for `standing`: its owner (when owners are checked), whether agents count
// and, when they do, the idea's spec.
void countAnswers(const std::string& root, std::vector<Visit>& visits, const Idea& idea,
                  bool checkOwners, bool agentsCount);

// The next step of an idea.
struct Next {
  std::string station;
  std::string command;
};
struct NextFlags {
  bool shipped = false;
  bool tasksOpen = false;     // the task state is not empty
  bool tasksLinked = false;   // the task state is not "unlinked"
  bool methodStep = false;    // the discovery method has a current step
};
// `waitStations` are the stations of the idea's resolved waits.
std::optional<Next> next(const std::vector<Visit>& visits, std::string_view station,
                         const std::vector<std::string>& waitStations, bool running,
                         std::string_view lane, const NextFlags& flags);
std::string commandAt(const std::vector<Visit>& visits, std::string_view station,
                      std::string_view ideaStation, std::string_view lane);

// Money is counted in whole cents.
// The cost of the idea's ended runs, none when one of them has no known cost.
std::optional<int64_t> cost(const std::vector<Visit>& visits);
// Models whose use cannot be priced, sorted.
std::vector<std::string> unpriced(const std::vector<Visit>& visits);
// The cost as the spending limit counts it; `known` gives a run's cost in USD when it has one.
int64_t knownCost(const std::vector<Visit>& visits, const std::map<std::string, double>* known);
// Whole cents of an amount in USD, halves away from zero.
int64_t Cents(double usd);
// Whether a cost in whole cents is at or over a spending limit in USD. The limit is taken as
// set, not rounded: a limit of $10.004 is not yet reached at $10.00.
inline bool AtLimit(int64_t cents, double limitUsd) { return static_cast<double>(cents) / 100.0 >= limitUsd; }
// Calendar days (UTC dates) from `start` to `end`, 0 when the end's date is before.
int64_t days(Time start, Time end);

}  // namespace vexa::record
