// Whether a station run may start for an idea now: the checks every start makes (the idea can
// still be written, is not paused and is within its spending limit) and, in Enforced mode, its
// owner's approvals, its spec's tasks and the order of the stations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/visits.h"

namespace vexa::record {

// The state of the tasks of a spec: "unlinked" (no spec named), "missing" (no readable
// tasks.md, or one that lists no task), "open" (a task is not done), or "" when every task is.
std::string specTasksOf(const std::string& root, std::string_view spec);
std::string specTasks(const std::string& root, const Idea& idea, const std::vector<Visit>& visits);

// The artifacts ("spec", "tasks") whose approval is missing before `station`; none when
// nothing is missing. The visits must have been through countAnswers.
std::optional<std::vector<std::string>> missingApprovals(const std::vector<Visit>& visits,
                                                         std::string_view station);

// The Enforced order of the stations: 409 refusals without a kind of their own.
Result<void> inOrder(std::string_view id, const std::vector<Visit>& visits, std::string_view station,
                     std::string_view lane);

// The start checks: the first refusal wins, every one 409. Outside Enforced mode only the
// idea's writability, pause and spending limit count.
Result<void> startable(const Idea& idea, const std::vector<Visit>& visits, std::string_view station,
                       bool enforced, std::string_view tasks);

// Whether a run of `station` may start for the idea now, as in Enforced mode. It reads only:
// it takes no lock and does not look at the command, the place or runs already open.
Result<void> CanStart(const std::string& root, std::string_view id, std::string_view station);

}  // namespace vexa::record
