// Ideas: reading an idea with its own events folded in, listing a project's ideas, creating
// them, and changing one under its lock (the setters, splitting, follow-ups, the run limit and
// the decisions setting), with the guards every write of an idea passes first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/policy.h"
#include "internal/record/standing.h"
#include "internal/record/visits.h"

namespace vexa::record {

// An idea with its events folded in; 404 "no idea %s in this project" when there is none.
Result<Idea> ReadIdea(const std::string& root, std::string_view id);
// Every idea of the project, by id; one that cannot be read is a stand-in with `Damaged` set.
Result<std::vector<Idea>> ListIdeas(const std::string& root);
// Applies one of the idea's own events to it.
Result<void> applyIdeaEvent(Idea& idea, const Event& e);

// What a new idea is made of.
struct NewIdea {
  std::string words;
  std::string title;
  store::Project project;
  std::string lane;
  std::optional<double> limitUsd;
  std::optional<int64_t> runLimitMinutes;
  std::string decisions;
  std::string topic;
  std::string spec;
  std::string id;
  std::string splitFrom;
  std::string followUpOf;
  std::string experienceJSON;
  std::optional<store::IdeaSource> source;
};
Result<Idea> Create(const std::string& root, const Person& owner, const NewIdea& n, Time t);
// Writes `idea.json` (schema and this program's version set).
Result<void> writeIdea(const std::string& root, Idea& idea);
// Removes the idea's folder.
Result<void> Discard(const std::string& root, std::string_view id);

// A step of a change: an idea event to record, none, or a refusal.
using ChangeStep = std::function<Result<std::optional<Event>>(const Idea&, const std::vector<Visit>&)>;
// Under the idea's lock, on the idea as read for a write: records the step's event (at `t`,
// by `person`) as an idea event and returns the idea with it applied.
Result<Idea> change(const std::string& root, std::string_view id, Time t, const ChangeStep& step,
                    const Person& person);
// Applies and stores an idea event; the caller holds the idea's lock.
Result<void> changeIdea(const std::string& root, Idea& idea, Event e);

// Stores a visit event (its time cut to whole seconds) in the idea's folder; the caller holds
// the idea's lock.
Result<void> appendEvent(const std::string& root, std::string_view id, int64_t seq,
                         std::string_view station, Event e);
// The same for an event of run `run`: it goes to the run's local store while the run is open
// there, else to the idea's folder.
Result<void> appendRunEvent(const std::string& root, std::string_view id, std::string_view run, int64_t seq,
                            std::string_view station, Event e);

// The guards of a write.
struct ForWrite {
  Idea idea;
  std::vector<Visit> visits;
};
Result<ForWrite> readForWrite(const std::string& root, std::string_view id);
// Refuses a dropped or shipped idea.
Result<void> writable(const Idea& idea, const std::vector<Visit>& visits);
// The idea's current station index.
int atIndex(const std::vector<Visit>& visits);
// The visit an event lands on: the latest unsuperseded visit of `station` (when given and
// present), else of the current station; an idea without visits gets a first Discover visit.
struct VisitRef {
  int64_t seq = 0;
  std::string station;
};
Result<VisitRef> visitFor(const std::string& root, const Idea& idea, const std::vector<Visit>& visits,
                          std::string_view station);

// The setters.
Result<Idea> SetLane(const std::string& root, std::string_view id, std::string_view lane, Time t,
                     const Person& p);
Result<Idea> SetLimit(const std::string& root, std::string_view id, std::optional<double> usd, Time t,
                      const Person& p);
Result<Idea> SetAdvance(const std::string& root, std::string_view id, std::string_view advance, Time t,
                        const Person& p);
Result<Idea> PauseNote(const std::string& root, std::string_view id, std::string_view reason,
                       std::string_view note, Time t, const Person& p);
Result<Idea> Pause(const std::string& root, std::string_view id, Time t, const Person& p);
// Resumes a paused idea (409 "idea %s is not paused" otherwise); gives the idea and the step it
// resumes at, none when it has none.
struct Resumed {
  Idea idea;
  std::optional<Next> next;
};
Result<Resumed> Resume(const std::string& root, std::string_view id, Time t, const Person& p);
Result<Idea> DropNote(const std::string& root, std::string_view id, std::string_view note, Time t,
                      const Person& p);
Result<Idea> Drop(const std::string& root, std::string_view id, Time t, const Person& p);
Result<Idea> ChangeOwner(const std::string& root, std::string_view id, std::string_view note,
                         const Person& newOwner, Time t, const Person& actor);
Result<Idea> SetTopic(const std::string& root, std::string_view id, std::string_view topic, Time t,
                      const Person& p);
Result<Idea> ClearTopic(const std::string& root, std::string_view id, std::string_view topic, Time t,
                        const Person& p);
Result<Idea> SetRunLimit(const std::string& root, std::string_view id, std::optional<int64_t> minutes,
                         Time t, const Person& p);
Result<Idea> SetDecisions(const std::string& root, std::string_view id, std::string_view value, Time t,
                          const Person& p, const PolicyLoader& loader = defaultPolicyLoader());
// Links a spec to the idea; Relink replaces one it links already.
Result<void> Link(const std::string& root, std::string_view id, std::string_view spec, Time t,
                  const Person& p);
Result<void> Relink(const std::string& root, std::string_view id, std::string_view spec, Time t,
                    const Person& p);
// The idea named, or the one the current branch names.
Result<std::string> Resolve(const std::string& root, std::string_view id);

// Splits an idea: it keeps the first title, the others become new ideas. Returns its id and
// the new ids (those made so far when a creation fails, with the error).
struct SplitResult {
  std::vector<std::string> ids;
  std::optional<Error> error;
};
SplitResult Split(const std::string& root, std::string_view id, const std::vector<std::string>& titles,
                  const Person& p, Time t);
// A new idea that follows up a shipped one.
Result<Idea> FollowUp(const std::string& root, std::string_view id, std::string_view words,
                      std::string_view title, const Person& p, Time t);

}  // namespace vexa::record
