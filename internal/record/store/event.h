// One event of an idea or of a station visit, as each is stored: one JSON entry file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/store/person.h"

namespace vexa::record::store {

// A choice offered with a decision.
struct DecisionOption {
  std::string key;
  std::string text;
  bool operator==(const DecisionOption&) const = default;
};

// Members in their written order; "at", "by", "kind" and "what" are always written, every
// other member only when it is not empty.
struct Event {
  std::chrono::system_clock::time_point at;
  Person by;
  std::string kind;
  std::string what;
  std::string note;
  std::string ref;
  std::string owner;
  std::string to;
  std::string agent;
  std::string reason;
  std::string option;
  std::string via;
  std::string task;
  std::vector<DecisionOption> options;
  std::string recommended;
  std::string from;
  std::string toolKind;
  std::string verdict;
  std::string rule;
  std::optional<int64_t> shipSteps;
  // The ship's override and the service makeup belong to the engines that write them; the
  // store keeps their JSON as written.
  std::string overrideJSON;
  std::string makeupJSON;
  std::string repository;
};

// The event as compact JSON.
Result<std::string> encodeEvent(const Event& e);
// An event from its JSON; members the store does not know are passed over.
Result<Event> decodeEvent(std::string_view json);

// The kinds a station visit accepts.
const std::vector<std::string>& eventKinds();
bool isEventKind(std::string_view kind);

}  // namespace vexa::record::store
