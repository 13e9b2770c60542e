// Conditions that tools derive from an existing system, kept in the state's generated list,
// approved one by one or all at once on a recorded consent, and finally graduated: rewritten so
// that they no longer need the old system, or retired.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/state.h"

namespace vexa::exitconditions {

inline constexpr ErrorId kErrNoID{"condition has no id"};

// Writes the conditions into the generated list, replacing those with the same id in place.
// With a consent, their commands are approved and the consent is kept. An empty list touches
// nothing.
Result<void> AuthorConditions(const std::string& root, const std::vector<EC>& conditions,
                              const std::optional<Consent>& consent);

Result<std::vector<EC>> GeneratedConditions(const std::string& root);

// Takes a generated condition; gives its replacement and whether it stays.
using Rewrite = std::function<std::pair<EC, bool>(const EC&)>;

struct Graduation {
  std::vector<EC> kept;
  std::vector<std::string> retired;
};
// Rewrites every generated condition: a kept one never inherits the approval of the command it
// replaces (a consent approves the new command), a retired one loses its approval.
Result<Graduation> Graduate(const std::string& root, const Rewrite& rewrite,
                            const std::optional<Consent>& consent);

}  // namespace vexa::exitconditions
