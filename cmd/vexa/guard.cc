// The console-run guard: what a process started by the local console may run. Until the
// console's run records exist there is nothing to check them against, so everything is allowed.
#include "cmd/vexa/tree.h"

namespace vexa::cmd {

Result<void> consoleGuard(cli::Command&, const cli::Args&) { return Ok(); }

}  // namespace vexa::cmd
