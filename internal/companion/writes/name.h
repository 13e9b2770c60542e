// The check every name a console page hands to an optimisation command passes: a run id, a
// dataset, a label. Names reach a child's argument list, so they may not look like a flag or
// break a line.
#pragma once

#include <optional>
#include <string_view>

#include "internal/base/error.h"

namespace vexa::companion::writes {

// The longest name, in characters.
inline constexpr int kMaxName = 200;

// Nothing for a usable name; otherwise why not, as a phrase that follows the name's label
// ("must not be empty", "may not start with '-'", "must be at most 200 characters", "must be
// one line"). The name itself is never changed.
std::optional<Error> CheckName(std::string_view name);

}  // namespace vexa::companion::writes
