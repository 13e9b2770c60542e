// Running a short command to its end and keeping what it printed: version probes and the like.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/process/group.h"

namespace vexa::process {

// What a finished command printed, and why it counts as failed: it could not be started
// ("exec: \"java\": executable file not found in $PATH"), or it ended with "exit status 1" or
// "signal: killed". The output is kept either way.
struct Output {
  std::string text;
  std::optional<Error> error;
};

// Runs `cmd` (its stdin from /dev/null) and collects its standard output; with `combined`,
// standard error too, in the order the command wrote them. Standard error is otherwise
// discarded. The streams set in `cmd` are ignored.
Output RunForOutput(Command cmd, bool combined);

}  // namespace vexa::process
