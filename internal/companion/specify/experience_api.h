// The experience standard as the console serves it (the merged rules, one rule opened, the
// project's own rules written), the topics' experience records and their questions, the
// experience requirements of specs and an idea's chosen experience; and the review side of an
// idea's design: its review gates, its screen mocks and the project's shipped screens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/ideas.h"

namespace vexa::experience {
struct Choice;
}  // namespace vexa::experience

namespace vexa::companion::specify {

// design/experience and everything below it; none for other paths.
Routed experienceRoute(API& a, const RouteCall& call);
// discovery/topics/<t>/experience, its question settling and specs/<s>/experience; none for
// other paths.
Routed stationExperienceRoute(API& a, const RouteCall& call);
// GET design/screens and design/screens/<id>; none for other paths.
Routed screensRoute(const RouteCall& call);
// ideas/<id>/mocks... and ideas/<id>/gates...; none for other paths below ideas/.
Routed mocksRoute(API& a, const RouteCall& call);
Routed gatesRoute(API& a, const RouteCall& call);

// The one mapping of the experience engine's errors (found anywhere in the cause chain) to
// answers: company source 503, other sources 422, refusals 400/404/409; others unchanged.
Error experienceError(const Error& err);

// 403 "<decision> from the console's page" when the request carries no Origin header.
Result<void> approvalFromPage(const httpx::Request& r, std::string_view decision);

// Answers one idea's question wait that carries an experience question: settles the question
// in the topic's record, records the idea's "answered" event (putting the record back when the
// event fails) and answers every other open idea of the topic that asked it.
IdeaResult answerAsked(ideaCall& c, const record::Wait& wait, const std::string& question,
                       const std::string& answer);

// The experience choice of a start body's `experience` member (raw JSON; none when absent or
// null). A derive request is refused where the company or the project already sets rules.
Result<std::optional<experience::Choice>> experienceChoice(API& a, const std::string& root,
                                                           std::optional<std::string_view> raw);

}  // namespace vexa::companion::specify
