// `vexa specify experience`: the experience standard the project's screens follow, merged from
// the company's governance policy and the project's own `.vexa/experience.yaml`.
#pragma once

#include <ostream>

#include "internal/cli/command.h"
#include "internal/experience/experience.h"

namespace vexa::specifycmd {

cli::Command sddExperienceCommand();
// The text form: the sources and counts, each part's rules, and the skipped entries on `err`.
void printExperience(std::ostream& out, std::ostream& err, const experience::Standard& s);
// The standard that applies to one idea, with what the idea chose when it started.
Result<void> printIdeaExperience(cli::Command& cmd, const std::string& root, const std::string& id, bool asJSON,
                                 const experience::Policy& policy);

}  // namespace vexa::specifycmd
