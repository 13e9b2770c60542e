// Following a shipped idea's service, and the ideas to come: related ideas for a draft's words
// and the lane a new idea starts on.
#pragma once

#include <string>

#include "internal/companion/specify/ideas.h"

namespace vexa::companion::specify {

// GET ideas/<id>/follow.
Result<Value> ideaFollow(API& a, const std::string& project, const std::string& dir,
                         const std::string& idea);
// POST ideas/<id>/follow {answer, service, region}.
IdeaResult answerFollow(ideaCall& c);
// The environment the follow service is connected to; none without one.
std::optional<std::string> connected(API& a);

// GET ideas/related?words=.
Result<Value> related(API& a, const std::string& dir, const std::string& words);
// GET start-choices.
Result<Value> startChoices(API& a, const std::string& dir);

}  // namespace vexa::companion::specify
