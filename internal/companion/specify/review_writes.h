// A person's review of a topic's mock, and a topic's concept shared with the whole project.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/companion/specify/write_rules.h"

namespace vexa::companion::specify {

// Refuses a review through mocks/index.md when ideas on the topic judge its mocks in their own
// records (409), or when those records cannot be listed (503).
Result<void> recordJudges(const std::string& root, const std::string& topic,
                          const std::string& mock);

// POST discovery/topics/<topic>/mocks/<mock>/approve:
// {approval: approved|changes-requested, version, reason, by, date}.
Written approveMock(const std::string& root, const std::string& topic, const std::string& mock,
                    std::string_view body);

// POST discovery/concepts/<concept>/promote: {by, date}.
Written promoteConcept(const std::string& root, const std::string& conceptID,
                       std::string_view body);

}  // namespace vexa::companion::specify
