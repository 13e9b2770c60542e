// The read views of the discovery workspace and the specs that the console's pages answer
// from: one topic's whole page (its studied system, steps, sources and market scan), the
// concepts and their conflicts, the product areas and the project map, what waits on a person,
// the story, and a spec's card, gates and detail. Every view is built from one loaded model and
// files read afresh; none of them writes, and only the two lookups by id fail.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/plan.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/tables.h"
#include "internal/records/concepts.h"

namespace vexa::json {
class Writer;
}

namespace vexa::companion::specify {

// ---- The studied system.

struct Fact {
  std::string label, text;
};
struct InventoryRow {
  std::string kind, count;
  std::vector<std::string> findings;
};
struct ProbeRow {
  std::string probe, result, reason;
};
struct BehaviourGroup {
  std::string capability;
  std::vector<std::string> findings;
};
struct SystemGaps {
  std::vector<Fact> readNotRun;
  std::vector<std::string> decisionsToForce;
  std::vector<UnknownView> unknowns;
};
struct SystemView {
  std::vector<Fact> studied;
  std::vector<InventoryRow> inventory;
  std::vector<ProbeRow> probes;
  std::vector<std::string> structure, reachability, coverage;
  std::vector<BehaviourGroup> behaviour;
  SystemGaps gaps;
};

// The system of the topic's system-map.md and behaviour.md; none when neither can be read.
std::optional<SystemView> readSystem(const DiscoveryData& d, const TopicData& t);

// ---- Steps, market scan and sources of a topic.

struct StepView {
  std::string name, state;
  int count = 0;
};
// The eight discovery steps of the topic, in their fixed order.
std::vector<StepView> steps(const DiscoveryData& d, const TopicData& t);

struct ScanExample {
  std::string id, name, kind, location, built, receivedWell, complaints, means;
  std::vector<std::string> evidence;
};
struct ScanView {
  std::vector<ScanExample> examples;
  std::string skippedBy, skippedOn;
};
ScanView scanOf(const TopicData& t);

// The pieces of an evidence text: split at commas and semicolons, trimmed, empty ones dropped.
std::vector<std::string> evidenceIDs(std::string_view text);

struct SnapshotView {
  std::string path, sha256, taken;
  bool withheld = false;
  std::string reason;
};
struct SourceView {
  std::string id, name, origin, kind, location, by, date, status;
  std::optional<SnapshotView> snapshot;
  std::string fulfils;
  std::vector<std::string> citedBy;
};
struct WantedView {
  std::string id, what, kind, why;
  std::vector<std::string> settles;
  std::string from, status, date, reason, declinedBy, declinedOn, fulfilledBy;
};
struct SourcesView {
  std::vector<SourceView> sources;
  std::vector<WantedView> wanted;
  bool active = false;
};

// The topic's sources (provided, gathered, scan, probe, mock, note) and wishes; `active` false.
SourcesView sourcesView(const DiscoveryData& d, const TopicData& t);
std::vector<SourceView> sourcesOf(const DiscoveryData& d, const TopicData& t);
// The IDs of the topic's findings whose evidence names `id` as a whole word, in record ID order.
std::vector<std::string> citedBy(const DiscoveryData& d, const TopicData& t, std::string_view id);
std::vector<SourceView> probeSources(const DiscoveryData& d, const TopicData& t);
// The day the project's last probe run started, or empty.
std::string runDate(const std::string& root);
std::vector<WantedView> wantedOf(const TopicData& t);

// ---- Concepts and conflicts.

struct ConceptView {
  std::string id, name, topic, topicName, code, origin;
  bool shared = false;
  std::string meaning;
  std::vector<Fact> facts;
  std::optional<records::Visual> visual;
  std::vector<std::string> findings;
  bool confirmed = false;
  std::vector<std::string> problems;
  std::vector<std::string> conflicts;
};
struct ConflictSide {
  std::string topic, id, meaning;
};
struct ConflictItem {
  std::string topic, item, response, state;
};
struct ConceptConflict {
  std::string id, name;
  std::vector<ConflictSide> concepts;
  std::vector<ConflictItem> items;
  bool settled = true;
};
struct ConceptsAnswer {
  std::vector<ConceptView> concepts;
  std::vector<ConceptConflict> conflicts;
};

ConceptsAnswer concepts(const DiscoveryData& d);
// The understanding items (project topic first) whose conflict entries name one of `ids`.
std::vector<const UnderstandingView*> conflictItems(const DiscoveryData& d,
                                                    const std::vector<std::string>& ids);

// ---- Specs: card, gates and detail.

struct SpecSummary {
  Spec spec;
  std::string name, summary, status, owner, started;
  std::vector<std::string> areas;
  std::string stage;
  int stageIndex = 0;
  std::vector<std::string> topics;
  bool userInterface = false;
  bool modernization = false;
  int requirements = 0;
  std::vector<Gate> gates;
  int needsYou = 0;
};
struct CiteView {
  std::string id;
  bool known = false;
  std::string status, topic, claim;
};
struct RequirementView {
  std::string id, text;
  std::vector<CiteView> cites;
};
struct SpecDetail {
  SpecSummary spec;
  std::vector<RequirementView> requirements;
  std::optional<PlanView> plan;
  std::optional<TasksView> tasks;
  std::vector<MockView> mocks;
};
struct InRef {
  std::string kind, id, name;
};

// The mock states of screens per spec, as the ideas bound to each spec have them.
struct SpecMockStates {
  std::map<std::string, std::map<std::string, std::string>> bySpec;
  std::set<std::string> damaged;
  bool allDamaged = false;
};

// The mocks of the ideas as the idea record lists them; the error is set only when the ideas
// cannot be listed.
struct IdeaMocks {
  struct Mock {
    std::string Screen, State;
  };
  std::string Idea;
  std::vector<Mock> Mocks;
};
struct IdeasMocksResult {
  std::vector<IdeaMocks> ideas;
  std::vector<std::string> unread;  // the IDs of ideas whose mocks failed to read
  std::optional<Error> err;
};
// The spec an idea is bound to (empty for none), or the error of reading the idea.
using ReadIdeaSpec =
    std::function<Result<std::string>(const std::string& root, const std::string& idea)>;
struct IdeaRecordSeam {
  std::function<IdeasMocksResult(const std::string& root)> ideasMocks;
  ReadIdeaSpec readIdea;
};
// The idea record as a spec's gates read it: the record itself unless a test installs its own
// (an empty seam puts the record back).
void SetIdeaRecord(IdeaRecordSeam seam);
SpecMockStates readSpecMockStates(const std::string& root);

std::string specName(const Spec& spec);
InRef specRef(const DiscoveryData& d, const std::string& specID);
std::string findingTopic(const DiscoveryData& d, const std::string& findingID);
// "%d %s" with the singular noun for exactly one, else the plural.
std::string countedOf(int count, std::string_view singular, std::string_view plural);

// The spec views; `states` holds the mock states once read, so that one request reads the idea
// records at most once.
class SpecViews {
 public:
  explicit SpecViews(const DiscoveryData& d) : d_(d) {}
  std::vector<Gate> specGates(const SpecData& spec);
  SpecSummary specSummary(const SpecData& spec);
  Result<SpecDetail> specDetail(const std::string& id);

 private:
  const SpecMockStates& states();
  const DiscoveryData& d_;
  std::optional<SpecMockStates> states_;
};

// ---- Areas, the project map and needs-you.

struct Area {
  std::string name, description;
};
struct AreasResult {
  std::vector<Area> areas;
  bool present = false;
};
AreasResult readAreas(const std::string& root);

struct MapArea {
  std::string name;
  bool listed = false;
};
struct MapCard {
  std::string kind, id, name, track, status, lane;
  std::vector<std::string> areas;
  bool wide = false;
  std::string stage;
  int stageIndex = 0;
  int needsYou = 0;
  int gatesMet = 0;
  int gatesSet = 0;
  bool reopened = false;
};
struct ProjectMap {
  std::vector<MapArea> areas;
  std::vector<MapCard> cards;
};
ProjectMap projectMap(const DiscoveryData& d);

struct ItemRef {
  std::string topic, item;
};
struct NeedsYouItem {
  std::string kind, id;
  InRef in;
  std::string title, state, impact, date;
  std::vector<ItemRef> refs;
};
struct NeedsYouCounts {
  int approval = 0, clarification = 0, conflict = 0, gate = 0, total = 0;
};
struct NeedsYou {
  std::vector<NeedsYouItem> items;
  NeedsYouCounts counts;
};
NeedsYou needsYou(const DiscoveryData& d);

// ---- The story.

struct StoryPage {
  std::string path, title;
  std::vector<std::string> cites, concepts;
};
struct StoryChapter {
  std::string topic, name, scope, status;
  bool written = false;
  std::optional<StoryPage> page;
  int findings = 0;
  int concepts = 0;
};
struct Story {
  bool present = false;
  std::optional<StoryPage> overview;
  std::vector<std::string> essence;
  std::vector<StoryChapter> chapters;
};
StoryPage storyPage(const std::string& path, std::string_view text);
Story story(const DiscoveryData& d);

// ---- One topic's page.

struct FileState {
  std::string name;
  bool present = false;
};
struct TopicDetail {
  TopicSummary topic;
  std::string where;
  std::vector<FileState> files;
  std::vector<FindingView> findings;
  std::vector<UnderstandingView> understanding;
  std::optional<LandscapeView> landscape;
  std::optional<SystemView> system;
  std::vector<MockView> mocks;
  std::vector<DecisionView> decisions;
  std::vector<Gate> gates;
  std::vector<std::string> concepts;
  Inputs inputs;
  std::vector<StepView> steps;
  ScanView scan;
};
// The page of the topic `id`; 404 "no topic '<id>'" when there is none.
Result<TopicDetail> topicDetail(const DiscoveryData& d, const std::string& id);

// ---- As JSON.

void WriteJSON(json::Writer& w, const std::optional<SystemView>& v);
void WriteJSON(json::Writer& w, const StepView& v);
void WriteJSON(json::Writer& w, const ScanView& v);
void WriteJSON(json::Writer& w, const SourcesView& v);
void WriteJSON(json::Writer& w, const WantedView& v);
void WriteJSON(json::Writer& w, const ConceptView& v);
void WriteJSON(json::Writer& w, const ConceptsAnswer& v);
void WriteJSON(json::Writer& w, const SpecSummary& v);
void WriteJSON(json::Writer& w, const SpecDetail& v);
void WriteJSON(json::Writer& w, const AreasResult& v);
void WriteJSON(json::Writer& w, const ProjectMap& v);
void WriteJSON(json::Writer& w, const NeedsYou& v);
void WriteJSON(json::Writer& w, const Story& v);
void WriteJSON(json::Writer& w, const TopicDetail& v);

}  // namespace vexa::companion::specify
