// The `probes` commands that change the project's own probes and record a person's answer
// about one: declare, remove, approve and decline.
#pragma once

#include <string>

#include "internal/cli/command.h"

namespace vexa::command {
class Env;
}

namespace vexa::specifycmd {

cli::Command probeDeclareCommand();
cli::Command probeRemoveCommand();
// `approve` and `decline`: the verb, the decision it records ("approved" or "declined") and
// the helps. Only the approval takes --seen. The acting person is found through `env`.
cli::Command probeAnswerCommand(command::Env& env, const std::string& verb, const std::string& decision,
                                const std::string& short_help, const std::string& long_help);

}  // namespace vexa::specifycmd
