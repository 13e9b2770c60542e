// `specify conditions`: the conditions a tool derived for the project (written, listed and
// graduated at the end of a port) and the conditions the project wrote for itself (added,
// changed, removed and their commands approved by a person).
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"

namespace vexa::exitconditions {
struct EC;
struct ProjectState;
}  // namespace vexa::exitconditions

namespace vexa::specifycmd {

// The conditions of a YAML or JSON file (`file`; "-" or empty reads `in`): a document with a
// `conditions` list, or a bare list. Fails with "no conditions were given" for blank input.
Result<std::vector<exitconditions::EC>> readConditions(const std::string& file, std::istream& in);

// Loads the project's exit-condition state, applies `change` and saves it only when the change
// succeeded, all under the project's exit-condition lock.
Result<void> changeConditions(const std::string& root,
                              const std::function<Result<void>(exitconditions::ProjectState&)>& change);

// The group with its seven children; the project's own conditions' four are built in
// own_conditions.cc.
cli::Command sddConditionsCommand();
cli::Command conditionsAddCommand();
cli::Command conditionsEditCommand();
cli::Command conditionsRemoveCommand();
cli::Command conditionsApproveCommand();

}  // namespace vexa::specifycmd
