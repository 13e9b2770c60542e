// `vexa specify fixtures`: replaying a recorded fixture set against a rebuild, and freezing a
// set so that it can stand in for the system it was recorded from once that system is gone.
#pragma once

#include "internal/cli/command.h"

namespace vexa::specifycmd {

// The `fixtures` group with its two commands, replay and freeze.
cli::Command sddFixturesCommand();
cli::Command fixturesReplayCommand();
cli::Command fixturesFreezeCommand();

}  // namespace vexa::specifycmd
