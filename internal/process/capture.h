// Running a short child to its end and keeping what it printed: the one way this program
// asks a tool such as git a question and reads the answer, ended with a context.
#pragma once

#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/process/group.h"

namespace vexa::process {

struct Captured {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Starts `cmd` (its standard streams are replaced: input empty, both outputs collected) as
// the head of a group and waits for it. When `ctx` ends first, the whole group is killed and
// the context's error is returned. A child that cannot be started gives the start error; a
// non-zero exit is not an error here (the caller reads `status`).
Result<Captured> Capture(const Context& ctx, Command cmd);

}  // namespace vexa::process
