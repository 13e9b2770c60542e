// The `specify` commands that record a person's decision about one exit condition (sign-off,
// strike, waiver, attestation) and the project's mode.
#pragma once

#include "internal/cli/command.h"

namespace vexa::specifycmd {

cli::Command sddSignoffCommand();
cli::Command sddStrikeCommand();
cli::Command sddWaiveCommand();
cli::Command sddAttestCommand();
cli::Command sddModeCommand();
cli::Command sddDocsCommand();

}  // namespace vexa::specifycmd
