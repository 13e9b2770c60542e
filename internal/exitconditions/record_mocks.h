// The mocks that idea records track for discovery topics. The idea record store knows them; the
// discovery views and the mock approval only ask. The store installs its answer once at start
// (SetRecordMocks), so this library never depends on it. With nothing installed the answer is
// empty: no mocks, no messages, no error.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace vexa::exitconditions {

// One mock of an idea's record, as the topic the idea works on sees it.
struct RecordMock {
  std::string Idea;    // the idea ID
  std::string Screen;  // the screen drawn; empty on an entry that only reports an unreadable record
  // Why the mock cannot count as approved ("was sent back", "waits on a person", or the message
  // about the unreadable record); empty when nothing holds it.
  std::string Held;
  bool SentBack = false;
};

struct TopicMocksResult {
  // Topic ID → the record mocks of the ideas attached to it (never an empty list).
  std::map<std::string, std::vector<RecordMock>> byTopic;
  // Messages about unreadable idea records that name no topic.
  std::vector<std::string> unread;
  // Set when the ideas cannot be listed; then nothing else is given.
  std::optional<Error> err;
};

using RecordMocksHook = std::function<TopicMocksResult(const std::string& project)>;

// Installs (or, with an empty function, removes) the idea record store's answer. Called once at
// start, before any request runs.
void SetRecordMocks(RecordMocksHook hook);

// The record mocks of the project folder `project`, by topic.
TopicMocksResult TopicMocks(const std::string& project);

}  // namespace vexa::exitconditions
