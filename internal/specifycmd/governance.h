// `vexa specify governance`: fetching the company policy a project is governed by again.
#pragma once

#include "internal/cli/command.h"

namespace vexa::specifycmd {

cli::Command sddGovernanceCommand();

}  // namespace vexa::specifycmd
