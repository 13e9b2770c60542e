// A topic as a card (its header, stage and counts), its two gates (findings confirmed,
// understanding with no open high-impact item), and the list of all topic cards.
#pragma once

#include <string>
#include <vector>

#include "internal/companion/specify/discovery.h"

namespace vexa::companion::specify {

struct Counts {
  int findings = 0;
  int confirmed = 0;
  int inferred = 0;
  int observed = 0;
  int malformed = 0;
  int understanding = 0;
  int openUnderstanding = 0;
  int mocks = 0;
  int mocksPending = 0;
  int needsYou = 0;
  int materials = 0;
  int materialsUnread = 0;
};

struct TopicSummary {
  std::string id;
  std::string name;
  std::string code;
  std::string goal;
  std::string track;
  std::string scope;
  std::vector<std::string> areas;
  std::string status;
  std::string owner;
  std::string started;
  std::string stage;
  int stageIndex = 0;
  Counts counts;
};

struct Gate {
  std::string id;
  std::string name;
  bool met = false;
  std::string detail;
  bool reopened = false;
  std::string was;
};

TopicSummary summary(const DiscoveryData& d, const TopicData& topic);
std::vector<Gate> topicGates(const DiscoveryData& d, const TopicData& topic);
// One card per topic, in topic order (sent as {"topics": [...]}).
std::vector<TopicSummary> topicList(const DiscoveryData& d);

}  // namespace vexa::companion::specify
