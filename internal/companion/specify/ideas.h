// The ideas of a project as the API reads and writes them: the route table below ideas/, the
// action words a client may post to an idea, the write frame every idea write shares (body,
// write lock, sources, time, the idea, the person, the handler, the notice), the lookups the
// views and handlers share, and the idea controls' handlers.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/record/derived.h"
#include "internal/record/views.h"
#include "internal/record/store/person.h"

namespace vexa::companion::specify {

// One write on an idea.
struct ideaCall {
  API* a = nullptr;
  std::string project;  // the name in the path
  std::string dir;      // the project folder
  record::store::Person by;
  std::chrono::system_clock::time_point now;  // UTC, whole seconds
  std::string body;
  record::Sources src;
  std::optional<record::Derived> idea;  // none when the write starts an idea
};

// What an idea handler gives: the answer and the paths it wrote, project-relative with "/".
struct IdeaResult {
  Result<Value> answer = Value{};
  std::vector<std::string> paths;
};
using IdeaHandler = std::function<IdeaResult(ideaCall& call)>;

// A row of the action words: the one method it takes, its notice label and its handler (none
// while the handler is not served yet).
struct IdeaAction {
  std::string_view action;
  std::string_view method;
  std::string_view label;
  IdeaHandler handler;
};
// The row of `action`, matched exactly; null for a word outside the table.
const IdeaAction* ideaWrites(std::string_view action);

// Everything below ideas/ (and start-choices); none for other paths and for the rows not
// served yet.
Routed ideasRoute(API& a, const RouteCall& call);

// Reads the request body (400 unreadable, 413 past 65,536 bytes) before any lock, then runs
// writeBody.
Result<Value> write(API& a, const httpx::Request& r, const std::string& project,
                    const std::string& dir, const std::string& idea, const IdeaHandler& handler,
                    std::string_view label);
// The frame proper; `idea` is empty when the write starts an idea.
Result<Value> writeBody(API& a, const std::string& project, const std::string& dir,
                        const std::string& idea, std::string_view label, std::string body,
                        const IdeaHandler& handler);

// The person behind the console, none when nobody is known.
std::optional<record::store::Person> viewer(API& a, const std::string& dir);
// Every idea of the project, as the person behind the console sees them now.
Result<record::List> derive(API& a, const std::string& dir, const record::Sources& src);
// One idea, matched exactly; 404 "no idea %s in project %s".
Result<record::Derived> find(API& a, const std::string& project, const std::string& dir,
                             const std::string& idea, const record::Sources& src);
// The idea's summary read afresh inside a write.
Result<record::Summary> summaryOf(const ideaCall& c, const std::string& idea);

// A free text of a body, by field name; an absent text is skipped.
struct FreeText {
  std::string_view field;
  std::optional<std::string>* text;
};
// Refuses a text over 4,000 bytes or one that looks like a secret; replaces each text, in order,
// by its plain form until the first refusal.
Result<void> plainTexts(const std::vector<FreeText>& texts);

// ".vexa/record/<idea>/".
std::string recordPath(std::string_view idea);

// The views.
Result<Value> listIdeas(API& a, const std::string& dir, const std::string& view);
Result<Value> ideaDetail(API& a, const std::string& project, const std::string& dir,
                         const std::string& idea);
Result<Value> ideaRecord(API& a, const std::string& project, const std::string& dir,
                         const std::string& idea);
// Lays the activity of running agent runs over the detail's stations.
void runningActivity(API& a, const std::string& project,
                     std::vector<record::StationDetail>& stations);

// The idea controls.
IdeaResult setLane(ideaCall& c);
IdeaResult setLimit(ideaCall& c);
IdeaResult setAdvance(ideaCall& c);
IdeaResult setDecisions(ideaCall& c);
IdeaResult pause(ideaCall& c);
IdeaResult resume(ideaCall& c);
IdeaResult drop(ideaCall& c);
IdeaResult split(ideaCall& c);
IdeaResult followUp(ideaCall& c);
IdeaResult observe(ideaCall& c);
IdeaResult reverseDecision(ideaCall& c);
IdeaResult sendBack(ideaCall& c);

// The idea answer {"idea": summary} for `idea` with its record folder as the written path;
// `err`, when given, is passed on and nothing is read.
IdeaResult ideaAnswer(const ideaCall& c, const std::string& idea,
                      const std::optional<Error>& err = std::nullopt);
// Why the idea cannot be sent back now: shipped and not in a following that may still send it
// back, or a run open; none when it can.
std::optional<Error> sendBackRefused(const record::Derived& d);

}  // namespace vexa::companion::specify
