// The `projects` command group: a project's life (create, show, list, update, delete, open),
// its broker configuration, hostnames, regions, service tokens and allowed instance types.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"

namespace pelmo::projects::v1 {
class ListAllowedInstanceTypesResponse;
}
namespace vexa::printer {
struct PrintableInstanceType;
}

namespace vexa::projectscmd {

// Children built by other command groups, set by the program's wiring; an unset one is listed
// with its help and prints that help when run.
struct Deps {
  std::function<cli::Command()> observability;
  std::function<cli::Command()> networkPolicy;
};

// The group with its seventeen children in their fixed order.
cli::Command projectCommand(command::Env& env, Deps deps = {});

// Builders whose long helps the program's tool server also shows.
cli::Command newProjectCommand(command::Env& env);
cli::Command getProjectCommand(command::Env& env);
cli::Command listProjectsCommand(command::Env& env);
// The long help of `delete`.
extern const std::string_view kDeleteProjectLongHelp;

// One row per allowed type, the effective default marked; the flag says whether any row is it.
std::pair<std::vector<printer::PrintableInstanceType>, bool> instanceTypeRows(
    const pelmo::projects::v1::ListAllowedInstanceTypesResponse& answer);

}  // namespace vexa::projectscmd
