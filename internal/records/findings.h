// Findings and understanding items. A finding is one judged claim with its evidence, written as
// "- [F-PAY-3] Claim | evidence: ... | status: observed | rung: 2". An understanding item is a
// statement an agent wrote and a person answers, written in the first column as
// "- [U-PAY-1] Statement | response: agree | version: 2", followed by its indented thread of
// agent versions, comments and answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/records/lines.h"

namespace vexa::records {

struct Finding {
  std::string ID;
  std::string Claim;
  std::string Evidence;  // as written
  std::string Status;    // lower case: observed, inferred or confirmed
  std::string Rung;
  // A line that half fits keeps only its ID, so the views can show it instead of losing it.
  bool Malformed = false;
};

// The finding of a finding line (a malformed one included), if `line` is one.
std::optional<Finding> parseFindingLine(std::string_view line);

// The distinct finding IDs in `text`, in order of first appearance (FR- requirement IDs are not
// finding IDs).
std::vector<std::string> FindingRefs(std::string_view text);

struct ThreadPart {
  std::string Label;
  std::string Text;
};

// One entry of an item's thread: an agent version with its parts, or a comment or answer.
struct ThreadEntry {
  int64_t Version = 0;  // the agent version; 0 for comments and answers
  std::vector<ThreadPart> Parts;
  bool Answer = false;
  std::string Who;
  std::string Date;
  std::string Text;  // an answer's text is lower-cased: it carries the response word
};

// Why an item is not settled; an empty message means it is. Malformed marks an item whose
// fields or thread contradict themselves.
struct Unsettlement {
  std::string message;
  bool malformed = false;
};

struct UnderstandingItem {
  std::string ID;
  std::string Text;
  records::Fields Fields;  // the item line's field list
  Lines Thread;  // raw, indentation kept

  std::vector<ThreadEntry> Entries() const;
  Unsettlement Unsettled() const;
};

// The items of an understanding file, in file order. Blank lines do not end an item; an
// indented line belongs to the item above it; any other line ends it.
std::vector<UnderstandingItem> parseUnderstanding(const Lines& lines);

}  // namespace vexa::records
