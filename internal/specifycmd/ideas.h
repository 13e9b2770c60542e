// The `specify idea` and `specify ideas` groups: starting, listing, showing, adopting and
// steering the ideas of a project, and the idea list every one of them reads.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/cli/command.h"

namespace vexa::command {
class Env;
}  // namespace vexa::command
namespace vexa::record {
struct List;
}  // namespace vexa::record

namespace vexa::specifycmd {

// `specify idea` with its nineteen children and `specify ideas` with `adopt`. `env` outlives
// the commands; it gives the signed-in user who acts.
cli::Command sddIdeaCommand(command::Env& env);
cli::Command sddIdeasCommand(command::Env& env);

// The project's ideas with their derived state, as the person acting (if one can be found)
// sees them now.
Result<record::List> ideaList(const command::Env& env, const std::string& root);

// The children of `specify idea` built in their own files, added to `group` in their order:
// the decision commands from approve to owner, then the mock and gate groups.
void addIdeaDecisionCommands(cli::Command& group, command::Env& env);
cli::Command ideaMockCommand(command::Env& env);
cli::Command ideaGateCommand(command::Env& env);

}  // namespace vexa::specifycmd
