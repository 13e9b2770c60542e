// Draft findings: the latest recorded probe run turned into numbered finding lines for one
// discovery topic (status observed, rung "exercised: <probe>"), plus a question line for every
// part of the system the surface probe could not read, and the append of those lines to one of
// the topic's documents. A person confirms a draft later by editing its line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::exitconditions {

// What DraftFindings gives: finding lines ready to append, then question lines.
struct FindingDrafts {
  std::vector<std::string> findings;
  std::vector<std::string> questions;
};

// The drafts of the latest probe run for `topic` (empty: the project level), numbered after the
// highest finding identifier of the topic's code. Drafts whose claim and evidence a recorded
// finding already states are left out. Fails on a bad topic name, a topic without a valid code
// and a missing run record.
Result<FindingDrafts> DraftFindings(const std::string& root, const std::string& topic);

// Appends the lines under "## Draft Findings" and "## Draft Unknowns" at the end of
// discovery[/<topic>]/<document>.md (document: research, system-map or behaviour) and returns
// its path. Question lines already in the document are not repeated; with nothing new the file
// is left alone. Never writes through a symbolic link.
Result<std::string> AppendDrafts(const std::string& root, const std::string& topic,
                                 const std::string& document,
                                 const std::vector<std::string>& findings,
                                 const std::vector<std::string>& questions);

// ---- The steps, for their tests ----------------------------------------------------------------

// A drafted finding before it has an identifier.
struct Draft {
  std::string Claim;
  std::string Evidence;
  std::string Rung;

  // "observed" when the rung claims the exercised rung, else "inferred".
  std::string status() const;
  // The finding line with identifier `id`.
  std::string line(const std::string& id) const;
};

// The code of `topic` from its topic.md header; empty for the project level.
Result<std::string> topicCode(const std::string& root, const std::string& topic);

// The drafts and question lines of one probe's result file (`path` relative to the project).
std::pair<std::vector<Draft>, std::vector<std::string>> draftsFromResult(
    std::string_view probe, const std::string& path, std::string_view bytes);

}  // namespace vexa::exitconditions
