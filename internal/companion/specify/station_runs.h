// Starting and stopping an idea's station runs from the console, and opening the discovery
// topic a Discover run (or a new idea's start) works in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/ideas.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/record/derived.h"
#include "internal/record/runs.h"

namespace vexa::companion::specify {

// POST ideas/<id>/stations/<station>/run: hands the station's command to the engine (202).
IdeaResult runStation(ideaCall& c, const std::string& station);
// POST ideas/<id>/runs/<run>/stop: a live console run goes to the engine (202); any other open
// run is closed in the record as stopped (200).
IdeaResult stopRun(ideaCall& c, const std::string& run);

// 409 "live-run": the engine has the run but cannot stop it yet.
Error notStarted(const std::string& run, const std::string& command);
// Closes the idea's open run in the record with the outcome "stopped" and `note` as its error.
Result<record::Closed> closeStopped(const ideaCall& c, const std::string& run,
                                    const std::string& note);

// The console runs only the idea's own station; none when `station` is it, else the "order"
// refusal.
Result<void> atIdeasStation(const record::Derived& d, std::string_view station,
                            std::string_view command, std::string_view args);
// True when all that is left of the idea's Discover station is its confirm step.
bool onlyConfirmLeft(const record::Derived& d);
// The first open run at `station`, superseded visits skipped; none when there is none.
std::optional<record::Running> openRunAt(const record::Derived& d, std::string_view station);

// The idea's discovery topic, opened when it has none: the topic, the paths written and the
// undo that takes back exactly what was done (removing only a folder this call made, never
// through a link; its failures go to the host's log).
struct BegunTopic {
  std::string topic;
  std::vector<std::string> paths;
  std::function<void()> undo;
};
// `startJSON`, when given, is the start input's own JSON object, merged into the opening
// record; `uploads` are the start's uploaded files.
Result<BegunTopic> beginTopic(ideaCall& c, const std::optional<std::string>& startJSON = std::nullopt,
                              const Uploads& uploads = {});

}  // namespace vexa::companion::specify
