// The `projects` group.
#include "cmd/vexa/tree.h"
#include "internal/projectscmd/projects_commands.h"

namespace vexa::cmd {

cli::Command projectCommand(command::Env& env) { return projectscmd::projectCommand(env); }

}  // namespace vexa::cmd
