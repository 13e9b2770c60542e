// The views of the discovery workspace and the specs as JSON, in the form the console reads:
// members in a fixed order, lists [] when empty (never null), a missing single record (a
// landscape, a plan, a tasks view) null, and a few members left out when empty.
#pragma once

#include <optional>
#include <vector>

#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/plan.h"
#include "internal/companion/specify/specs.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/topic_views.h"

namespace vexa::json {
class Writer;
}

namespace vexa::companion::specify {

void WriteJSON(json::Writer& w, const FindingView& v);
void WriteJSON(json::Writer& w, const UnderstandingView& v);
void WriteJSON(json::Writer& w, const MockView& v);
void WriteJSON(json::Writer& w, const DecisionView& v);
void WriteJSON(json::Writer& w, const std::optional<LandscapeView>& v);
void WriteJSON(json::Writer& w, const UnknownView& v);
void WriteJSON(json::Writer& w, const Inputs& v);
void WriteJSON(json::Writer& w, const NoteView& v);
void WriteJSON(json::Writer& w, const MaterialView& v);
void WriteJSON(json::Writer& w, const std::optional<PlanView>& v);
void WriteJSON(json::Writer& w, const std::optional<TasksView>& v);
void WriteJSON(json::Writer& w, const Spec& v);
void WriteJSON(json::Writer& w, const TopicSummary& v);
void WriteJSON(json::Writer& w, const Gate& v);
// {"topics": [...]}
void WriteTopicList(json::Writer& w, const std::vector<TopicSummary>& topics);

}  // namespace vexa::companion::specify
