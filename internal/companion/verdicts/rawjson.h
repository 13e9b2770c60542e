// The raw text of a JSON object's members, for values the ledger keeps exactly as they were
// written (a verdict's detail), so that a record reads back to the same seal. Only this area
// includes it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::verdicts {

// The members of `object`, a text already known to hold one valid JSON object (surrounding
// white space allowed), in the order written: each decoded name with its value's raw text.
Result<std::vector<std::pair<std::string, std::string_view>>> rawMembers(std::string_view object);

}  // namespace vexa::companion::verdicts
