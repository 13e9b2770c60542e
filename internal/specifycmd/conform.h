// `specify conform` and `specify status`: the project's definition of done, evaluated now (and
// gating on the release verdict) or shown with the results the last evaluation recorded.
#pragma once

#include <functional>
#include <string>

#include "internal/base/result.h"
#include "internal/cli/command.h"

namespace vexa::exitconditions {
struct ProjectResolution;
struct ServiceLocator;
}  // namespace vexa::exitconditions

namespace vexa::specifycmd {

// How conform resolves and evaluates the project's conditions (every auditor that can run,
// runs); tests replace it.
using ConformResolver = std::function<Result<exitconditions::ProjectResolution>(
    const std::string& root, const std::string& policyPath, const std::string& idea, const std::string& spec,
    const exitconditions::ServiceLocator& locator)>;
ConformResolver& resolveConformProject();

cli::Command sddConformCommand();
cli::Command sddStatusCommand();

}  // namespace vexa::specifycmd
