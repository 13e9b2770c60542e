// Interrupts as cancellation: a context that ends when the program receives SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <utility>

#include "internal/base/context.h"

namespace vexa::process {

// Returns a context, derived from the background context, that is cancelled by the first
// SIGINT or SIGTERM, and the function that stops it (cancels it and removes this program's
// handling of the two signals). After the first signal the handling is removed at once, so a
// second signal ends the program the default way even when the first one is not acted upon.
std::pair<Context, std::function<void()>> SignalContext();

}  // namespace vexa::process
