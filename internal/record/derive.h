// Working out an idea's state on every read: the idea list of a project with every idea's
// derived state (also of the topics and specs that no idea claims yet), one idea by id, and
// where an idea goes next once a run has ended (whether it moves on by itself, and if not, why).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"
#include "internal/record/standing.h"

namespace vexa::record {

// --- Where an idea goes next. ---

// The station the idea goes on from after `ended` (none: no run given) closed at `station`;
// empty when the idea stays where it is.
std::string GoesOnFrom(const Derived& d, std::string_view station, const Run* ended);
// A copy of the idea whose next step is worked out as if it went on from `station`; 400 for a
// name that is no station.
Result<Derived> From(const Derived& d, std::string_view station);
std::optional<Next> nextFrom(const std::vector<Visit>& visits, std::string_view station,
                             const std::vector<Wait>& waits, bool running, std::string_view lane,
                             const NextFlags& flags);
// An analysis already done at `station` turns its next "/vexa:analyze" into "/vexa:review".
std::optional<Next> afterAnalysis(std::optional<Next> n, const std::vector<Visit>& visits,
                                  std::string_view station);

// Whether the idea moves on by itself from `station`: a step only when it does; the reason is
// always set.
struct Advanced {
  std::optional<Next> step;
  std::string reason;
};
Advanced Advance(const Derived& d, std::string_view station);
// The titles of the waits on Discover, joined by "; ".
std::string mockWaitTitles(const std::vector<Wait>& waits);

// Judgements on a visit that may be absent (null gives false).
bool analyzed(const Visit* v);
bool lastNotOK(const Visit* v);
bool convergedOK(const Visit* v);
bool analysisOnly(const Visit* v, std::string_view command);

// --- Derived state and the idea list. ---

// The company policy of a project root with a fallback path (orgPolicy, unless a caller puts
// another source in).
using OrgPolicySource = std::function<Result<std::optional<exitconditions::OrgPolicy>>(
    const std::string& root, const std::string& fallback)>;

// The idea list as `viewer` (null: nobody) sees it at `now`. An idea that cannot be read is
// listed as damaged; any other failure to read gives no list at all.
Result<List> derive(const std::string& root, const Person* viewer, Time now, const OrgPolicySource& policy,
                    const Sources& sources);
// One idea of the list; 404 "no idea %s in this project" when it is not there.
Result<Derived> Find(const std::string& root, const Person* viewer, Time now, std::string_view id,
                     const Sources& sources);

// One recorded idea. `visits` are marked for the approvals already; `facts` holds every wait
// handed in (the sources', the task decisions', the mocks' and gates'), the progress, the
// method and the environment shipped ideas are followed in.
Derived deriveIdea(const Idea& idea, std::vector<Visit> visits, const Person* viewer, Time now,
                   const Facts& facts, std::string_view tasks);
// An idea whose record cannot be read (its `Damaged` says why).
Derived deriveDamaged(const Idea& idea, Time now);
// Fills the summary's state, its line of what happens now and whom it waits on.
void state(Summary& s, const Derived& d, Time now);
std::string describe(const std::vector<Wait>& waits);
std::string runningText(const Derived& d);
// When a station past the idea's one ended before it was sent back past; none when unknown.
std::optional<Time> staleEnd(const std::vector<Visit>& visits, std::string_view station);
// The discovery method, with Experience or Mock made the current step where the idea needs it.
std::optional<Method> forIdea(const std::optional<Method>& m, bool screens, bool waitsOnDiscover);
int groupOrder(std::string_view state);
void sortIdeas(std::vector<Derived>& ideas);

// Ideas derived from the topics and specs of the sources that no idea claims.
std::vector<Derived> derivedIdeas(const std::set<std::string>& claimed, const Person* viewer, Time now,
                                  const Sources& sources);
struct StepData {
  std::string spec;  // empty for a topic
  Time createdAt{};
  std::vector<Step> steps;
  Facts facts;
};
Derived deriveFromSteps(std::string_view id, std::string_view title, std::string_view owner,
                        std::string_view topic, const Person* viewer, const StepData& data, Time now);

// The next step of a recorded idea as it stands on disk, derived for `viewer` at `now` (used
// when an idea is resumed); none when the idea has none.
Result<std::optional<Next>> storedIdeaNext(const std::string& root, const Idea& idea, const Person* viewer,
                                           Time now);

}  // namespace vexa::record
