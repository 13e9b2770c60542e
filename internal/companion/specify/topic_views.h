// What a person must settle in a topic: its understanding items with their threads, its screen
// mocks with approvals and reviews, and the decisions it raised; and the landscape that compares
// the options open to the project. The readers take the topic's id and folder (the project
// topic's id is empty and its folder is discovery/ itself) and never fail: a missing file gives
// empty lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/companion/specify/tables.h"
#include "internal/records/findings.h"

namespace vexa::companion::specify {

struct ThreadView {
  std::string kind;  // answer, comment or version
  int64_t version = 0;
  std::string who;
  std::string date;
  std::string text;
};

struct VersionView {
  int64_t version = 0;
  std::string mean, why, suggestion;  // sent under "default"
  std::string example, wrong;         // sent under "more"
};

struct UnderstandingView {
  std::string id;
  std::string topic;
  std::string text;
  std::string impact;
  std::vector<std::string> covers;
  std::vector<std::string> conflict;
  std::string response;
  int64_t version = 1;
  int64_t latest = 0;
  std::string reason;
  std::string by;
  std::string date;
  std::string state;
  bool needsYou = false;
  std::string problem;
  std::vector<VersionView> versions;
  std::vector<ThreadView> thread;
};

struct MockReview {
  int64_t version = 0;
  std::string decision;
  std::string by;
  std::string date;
  std::string reason;
};

struct MockView {
  std::string id;
  std::string topic;
  std::string title;
  std::string file;
  std::string kind;
  int64_t version = 1;
  std::vector<std::string> shows;
  std::string approval = "pending";
  std::string by;
  std::string date;
  bool needsYou = true;
  std::vector<std::string> specs;
  std::vector<MockReview> history;
};

struct DecisionView {
  std::string id;
  std::string question;
  std::string recommendation;
  std::string answer;
  std::string owner;
  std::string status;
  std::string date;
  std::vector<std::string> findings;
  std::string source;
};

// The items of `understanding.md` in the topic folder, in file order.
std::vector<UnderstandingView> readUnderstanding(std::string_view topicID, const std::string& topicDir);
UnderstandingView understandingView(std::string_view topicID, const records::UnderstandingItem& item);

// The mocks of `mocks/index.md` in the topic folder, in file order.
std::vector<MockView> readMocks(const std::string& projectDir, std::string_view topicID,
                                const std::string& topicDir);
// The decisions of the "decisions raised" section of the topic's `understanding.md`.
std::vector<DecisionView> readRaisedDecisions(const std::string& projectDir, std::string_view topicID,
                                              const std::string& topicDir);

struct DecisionStatus {
  std::string status;  // open, decided or dropped
  std::string day;
};
DecisionStatus decisionStatus(std::string_view text);

// The path of `path` below `projectDir`, with "/" separators (the views' form of a path).
std::string relativeTo(const std::string& projectDir, const std::string& path);

struct LandscapeOpt {
  std::string id, name, kind, who;
  std::vector<std::string> findings;
};
struct LandscapeDim {
  std::string id, name, why;
};
struct LandscapeCell {
  std::string dimension, value;
  std::vector<std::string> findings;
};
struct LandscapeRow {
  std::string option, name;
  std::vector<LandscapeCell> cells;
};
struct LandscapeView {
  std::string question;
  std::vector<LandscapeOpt> options;
  std::vector<LandscapeDim> dimensions;
  std::vector<LandscapeRow> rows;
  std::vector<UnknownView> unknowns;
};

// The landscape of the file at `path`; none when it cannot be read.
std::optional<LandscapeView> readLandscape(const std::string& path);

}  // namespace vexa::companion::specify
