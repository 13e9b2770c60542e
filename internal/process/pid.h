// Reasoning about processes known only by their id: whether they run, which instance of the
// id they are, ending a whole tree, and waiting for one to end.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "internal/base/result.h"

namespace vexa::process {

// True when `pid` names a process that runs (not ended, not a zombie) and that this program
// may signal.
bool IsAlive(int pid);

// Like IsAlive, but a process of another user, which may not be signalled, still exists.
bool Exists(int pid);

// A text fixed for the life of the process and different for a later process that reuses the
// id: "<high>-<low>", the two unsigned 32-bit halves of a 64-bit start stamp. Returns false
// (and "") for an id that names no running process.
std::pair<std::string, bool> Identity(int pid);

// Kills `pid` and every process descended from it (SIGKILL). Fails when `pid` names no
// process.
Result<void> Terminate(int pid);

// As Terminate, ignoring every failure.
void TerminateGroup(int pid);

// Ends `pid` and everything it started: SIGTERM to the process group it leads and to each
// of its descendants, so that they may close what they hold, then SIGKILL to what is left
// after `grace`. Fails only when `pid` names no process.
Result<void> KillProcessGroup(int pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

// Polls `is_alive` every 50 ms until it reports `pid` gone (true) or `timeout` has passed
// (false).
bool WaitForExit(int pid, std::chrono::milliseconds timeout,
                 const std::function<bool(int)>& is_alive = IsAlive);

}  // namespace vexa::process
