// What ideas are derived from besides their own record: a project's discovery topics and
// specs with their dates, owners, timeline steps and build runs; the waits a person must
// answer for each (understanding to confirm, open clarifications and plan decisions, tasks
// handed over, sign-offs awaited); task progress, each topic's discovery method and the
// components each spec mentions. Exported for the command line's idea commands too.
//
//   VEXA_TRY(record::Sources src, specify::IdeaSources(root));
//   VEXA_TRY(std::string topic, specify::TopicID(root, "T-3"));
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::record {
struct Sources;
}  // namespace vexa::record

namespace vexa::companion::specify {

class API;

// The sources of the project folder `dir`. On an error the record is not meant for use.
Result<record::Sources> IdeaSources(const std::string& dir);

// The topic id a person's text names: the id itself, a topic's code (any case) or a numbered
// topic such as "T-3"; the trimmed text itself when nothing matches.
Result<std::string> TopicID(const std::string& dir, std::string_view text);

// Binds the API's sources to IdeaSources plus what its follower knows (the environment it is
// connected to and why it cannot reach it).
void BindIdeaSources(API& a);

// An RFC 3339 time in UTC, else midnight UTC of a leading YYYY-MM-DD, else the zero time.
std::chrono::system_clock::time_point parseDay(std::string_view text);
// The file's modification time in UTC, whole seconds; the zero time when it cannot be examined.
std::chrono::system_clock::time_point modTime(const std::string& path);

}  // namespace vexa::companion::specify
