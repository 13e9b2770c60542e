// Finding a run among an idea's visits, and where a run's transcript lies in the idea's record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/record/derived.h"

namespace vexa::record {

// The first run with id `run` among the idea's visits, in visit order (superseded visits
// included), with the station and number of the visit holding it; none when absent.
std::optional<Running> FindRun(const Derived& d, std::string_view run);

// The two files of a run's transcript, absolute: the full transcript and its summary.
struct TranscriptPaths {
  std::string full;     // <idea folder>/transcripts/<run>.jsonl
  std::string summary;  // <idea folder>/transcripts/<run>.summary.json
};
// The transcript files of `run` of the idea `idea`. Refuses 404 for an idea id or run id that
// cannot name one, a run without a transcript record and one whose recorded path is another
// than its own; 409 "linked-file" when a folder on the way is not a plain folder or one of the
// two files exists and is not a plain file. Nothing is read.
Result<TranscriptPaths> TranscriptFiles(const std::string& root, std::string_view idea,
                                        const Run& run);

}  // namespace vexa::record
