// A project's discovery workspace and specs, loaded into one model for one request: the topics
// (each folder under discovery/ with a readable topic.md) with their headers, findings,
// understanding items, mocks, raised decisions, notes and materials; the project topic
// (discovery/ itself); every finding by ID; the records of each spec; and the gate history. Nothing is
// cached and nothing is written: every request loads afresh, reads the model and drops it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/inputs.h"
#include "internal/companion/specify/specs.h"
#include "internal/companion/specify/topic_views.h"
#include "internal/exitconditions/record_mocks.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {

struct Citation {
  std::string spec;
  std::string requirement;
};

struct FindingView {
  std::string id;
  std::string topic;  // empty for the project topic
  std::string claim;
  std::vector<std::string> evidence;
  std::string status;
  std::string rung;
  std::string file;     // relative to the topic folder (to discovery/ for the project topic)
  std::string section;  // the "## " section it stands in, cleaned
  std::string group;    // the "### " sub-section, cleaned
  bool malformed = false;
  bool duplicate = false;
  std::vector<Citation> citedBy;
  std::string sectionKey;  // the section in lower case; not sent
};

struct TopicData {
  std::string id;  // the folder name; empty for the project topic
  std::string dir;
  records::TopicHeader header;
  std::string where;
  std::vector<std::string> findings;  // finding IDs in record ID order
  std::vector<UnderstandingView> items;
  // Each mock is one object, shared with every view that reaches it through a spec, so that the
  // spec links and record approvals set on it show everywhere.
  std::vector<std::shared_ptr<MockView>> mocks;
  std::vector<DecisionView> decided;
  Inputs inputs;
};

// One line of the gate history.
struct GateRecord {
  std::string in;  // "topic:<id>" or "spec:<id>"
  std::string gate;
  bool met = false;
  std::string at;
};

// The gate history file below a project folder.
inline constexpr std::string_view gateHistoryPath = ".vexa/specify/gate-history.jsonl";

// The six stages of a topic, in order.
inline constexpr std::string_view topicStages[] = {"research", "landscape",     "concepts",
                                                   "system",   "understanding", "settled"};

struct TopicStage {
  std::string_view name;
  int index = 0;
};

// One commit as it dates a path: its author time (RFC 3339, UTC), author and short hash.
struct Dated {
  std::string at, by, commit;
};
// The oldest and the newest commit that touched a path.
struct PathHistory {
  Dated first, last;
};
// Project-relative path → its commits.
using History = std::map<std::string, PathHistory>;

struct DiscoveryData {
  std::string dir;  // the project folder
  std::vector<TopicData> topics;  // in byte order of their folder names
  std::map<std::string, size_t> byID;    // index into topics
  std::map<std::string, size_t> byCode;  // index into topics; a later folder wins a shared code
  std::map<std::string, FindingView> findings;
  TopicData project;
  std::vector<SpecData> specs;
  std::map<std::string, GateRecord> history;  // by "<in> <gate>"
  std::map<std::string, std::vector<exitconditions::RecordMock>> recordMocks;
  std::vector<std::string> recordUnread;
  History commits;  // empty until readAllCommits fills it

  // The topic with this id or code; null when there is none.
  const TopicData* topic(std::string_view id) const;
  const TopicData* topicByCode(std::string_view code) const;

  // Whether the project holds a discovery/ folder.
  bool hasDiscovery() const;
  TopicStage topicStage(const TopicData& topic) const;
};

// Loads the workspace of the project folder `dir`. Its only error is that of listing specs/.
Result<DiscoveryData> loadDiscovery(const std::string& dir);

// The gate history of the project folder, by "<in> <gate>"; empty when there is none.
std::map<std::string, GateRecord> readGateHistory(const std::string& dir);

}  // namespace vexa::companion::specify
