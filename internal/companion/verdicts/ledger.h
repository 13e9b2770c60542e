// Reading a project's verdict ledger: every ".ndjson" file below .vexa/verdicts/, taken afresh
// on every call, with the lines that are not sealed verdicts counted or reported beside the good
// ones; the confinement every path of the area goes through; and the time bounds of queries.
//
// Ledger files are only ever replaced whole by a rename, so readers take no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/verdicts/verdict.h"

namespace vexa::companion::verdicts {

// The ledger folder and the mapping file beside the ledger files, project-relative.
inline constexpr std::string_view kLedgerFolder = ".vexa/verdicts";
inline constexpr std::string_view kMappingFile = ".vexa/verdicts/controls.yaml";

// The absolute path of `rel` (forward slashes, relative to `project`) after lexical cleaning.
// Refused with 400 when it is empty or leaves the project, and when one of its folders (every
// element but the last) is a file or a link; a folder that does not exist ends the walk.
Result<std::string> inside(const std::string& project, const std::string& rel);

struct entry {
  Verdict v;
  std::string file;  // project-relative, "/"
  UnixTime at;       // of observedAt
  std::string system;
};

// A line or file that could not be taken. `line` is 0 for a file that cannot be read.
struct Problem {
  std::string file;
  int line = 0;
  std::string error;
};

struct ledger {
  std::vector<entry> all;  // newest first
  std::vector<Problem> problems;
  int simulated = 0;
  int selfDeclared = 0;
  std::vector<policies::SignedBundle> chain;
  std::string project;
  std::set<std::string> ids;  // the system ids that count as this project
};

// The entries, problems and counts of the ledger below `project` (chain, project and ids left
// empty). A missing ledger folder, or a link in its place, is an empty ledger.
Result<ledger> readLedger(const std::string& project);

// Newest first; equal instants by verdictId.
bool newerFirst(const entry& a, const entry& b);

// A time bound of a query parameter `name`: none for an empty value, an RFC 3339 time, or a
// day YYYY-MM-DD (its first instant, or with `end` its last nanosecond); 400 otherwise.
Result<std::optional<UnixTime>> ParseBound(std::string_view name, std::string_view value, bool end);

}  // namespace vexa::companion::verdicts
