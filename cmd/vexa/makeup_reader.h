// The reader of a project's service makeup that run starts and the ship hand-over note: the
// makeup of the service running on this machine from the project folder.
#pragma once

#include <chrono>

#include "internal/record/ship.h"

namespace vexa::cmd {

// Reads within `limit` (at most 45 seconds); the exit-condition engine's locator finds the
// service.
record::MakeupReader projectMakeupReader(std::chrono::nanoseconds limit);

}  // namespace vexa::cmd
