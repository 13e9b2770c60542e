// An idea's run time limit: setting it, answering a run that passed it and stopping that run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/companion/specify/ideas.h"

namespace vexa::companion::specify {

// PUT ideas/<id>/run-limit {runLimitMinutes}.
IdeaResult setRunLimit(ideaCall& c);
// The answer to a "run-limit" wait ("keep-waiting", "stop" or "change-limit" with minutes).
IdeaResult answerRunLimit(ideaCall& c, const record::Wait& wait, const std::string& kind,
                          std::optional<int64_t> minutes);
// Stops the run at its limit: the engine stops a live console run, the record closes others.
Result<void> stopAtLimit(ideaCall& c, const std::string& run);

}  // namespace vexa::companion::specify
