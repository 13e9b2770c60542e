// The `docker` command group: the credentials a project's services pull images from private
// registries with. Each is a registry secret listed by name in the region's container registry
// configuration "default".
#pragma once

#include <string>

#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/printer/resources.h"

namespace vexa::dockercmd {

cli::Command dockerCommand(command::Env& env);

// The listing row of the configured name `secretName`: `secret` is the project's secret of that
// name (null when there is none). The row never carries the secret's data.
printer::DockerCredential dockerCredentialRow(const std::string& secretName, const kinds::v1alpha1::PelmoSecret* secret);

}  // namespace vexa::dockercmd
