// The plan of an idea at a station visit with the agents' live activity laid over it, one
// task's detail, a person's controls on a task and the answer to a decision an agent raised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/ideas.h"
#include "internal/record/planview.h"

namespace vexa::companion::specify {

// The "visit" query value: 0 when empty, else a whole number of at least 1.
Result<int64_t> planVisit(const httpx::Request& r);
// GET ideas/<id>/plan.
Result<Value> ideaPlan(API& a, const httpx::Request& r, const std::string& project,
                       const std::string& dir, const std::string& idea);
// GET ideas/<id>/plan/tasks/<task>.
Result<Value> ideaPlanTask(API& a, const httpx::Request& r, const std::string& dir,
                           const std::string& idea, const std::string& task);
// The store's hook that lays the run-usage service's measured usage over the visits; empty
// when the console has no such service.
record::VisitsHook usageOverlay(API& a, const std::string& dir, const std::string& idea);
// POST ideas/<id>/tasks/<task>.
IdeaResult taskControl(ideaCall& c, const std::string& task);
// Whether the wait is a decision an agent raised on a task of the idea.
bool isTaskDecision(const std::vector<record::Visit>& visits, std::string_view wait);
// Records a person's answer to the task decision behind `wait`.
IdeaResult answerTaskDecision(ideaCall& c, std::string_view wait, const std::string& option,
                              const std::string& text);

}  // namespace vexa::companion::specify
