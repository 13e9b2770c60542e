// The record's write journal: one JSON line {"path","state"} for every file the record store
// and the exit-condition engine write or remove under a project's `.vexa/record/`,
// `.vexa/governance/` or `.vexa/approvals/`, kept in `record-writes.jsonl` in the project's
// folder of local state. The console's run guard reads it to tell the record's own writes from
// an agent's.
//
// Noting never fails the write it follows: a journal that cannot be written is logged at debug
// level and otherwise passed over (a lost line makes the guard see a foreign write, so the
// debug line is where such a false alarm is explained).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vexa::record::store {

// The journal is moved aside to "record-writes.1.jsonl" once it is larger than this.
inline constexpr int64_t kJournalRotateBytes = 4 << 20;
// The most WritesSince reads after a mark.
inline constexpr int64_t kJournalReadBytes = 8 << 20;

// Notes that `path` now holds `bytes`: state "<byte count> <sha256 hex>".
void noteWrite(const std::string& path, std::string_view bytes);
// Notes that `path` was removed: state "".
void noteRemoved(const std::string& path);
// Notes `path` with `state`. Paths outside the three folders are not journalled.
void note(const std::string& path, std::string_view state);

// The journal's size now: 0 when there is none yet, -1 when it cannot be learnt.
int64_t MarkWrites(const std::string& root);

struct Writes {
  // Project-relative path ("/"-separated) → state, the last line for a path winning.
  std::map<std::string, std::string> states;
  bool complete = false;
};
// The writes journalled since `mark`: at most kJournalReadBytes are read; lines that are not
// JSON are passed over. A negative mark, a journal shorter than the mark (it was moved aside)
// or one more than kJournalReadBytes ahead of it gives no writes and complete = false.
Writes WritesSince(const std::string& root, int64_t mark);

}  // namespace vexa::record::store
