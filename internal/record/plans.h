// What the engine of visits uses of an idea's plans, tasks, review gates, mocks and run
// threads: the text checks of task decisions and threads, the check that the record's folders
// are plain folders, and the waits those records raise. A project whose ideas hold no gates or
// mocks folder raises no such waits, which is all this library answers until those records
// are read here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"

namespace vexa::record {

// Not blank, at most 500 bytes, and one plain line (no "|", no line break, no runs of white
// space) once trimmed.
bool decisionText(std::string_view text);
// Not blank, at most `most` bytes, and no control character (line feed included).
bool threadText(std::string_view text, size_t most);
// `.vexa`, `.vexa/record`, the idea's folder and `.vexa/record/.locks` are plain folders (or
// missing), never links.
Result<void> checkTaskRecordPath(const std::string& root, std::string_view idea);

// The waits of an idea's review gates, mocks and raised task decisions.
std::vector<Wait> gateWaits(const std::string& root, std::string_view idea);
std::vector<Wait> mockWaits(const std::string& root, std::string_view idea);
std::vector<Wait> taskDecisionWaits(const std::vector<Visit>& visits);

}  // namespace vexa::record
