// Folder listings and small record lookups the readers of this library share. Listings judge
// each entry without following links, so a walk never leaves the project through a link to a
// folder and never loops.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {

struct FolderEntry {
  std::string name;
  bool folder = false;   // a real folder, never a link to one
  bool regular = false;  // a regular file, never a link to one
};

// The entries of `dir` in byte order of their names. An entry that cannot be looked at fails
// the listing.
Result<std::vector<FolderEntry>> listFolder(const std::string& dir);

// Whether a file name ends in ".md" in any letter case.
bool markdownName(std::string_view name);

// The value of a record's field, empty when the line has none.
std::string fieldValue(const records::Fields& fields, std::string_view label);

}  // namespace vexa::companion::specify
