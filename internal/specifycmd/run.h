// The `specify run` group: opening and closing the runs a station's receipt records, the
// task and thread actions of agents inside an open run, and the reader of the project's
// service makeup that a run start notes before an idea changes anything.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/record/ship.h"
#include "internal/record/visits.h"
#include "internal/specifycmd/makeup_reader.h"

namespace vexa::command {
class Env;
}  // namespace vexa::command

namespace vexa::specifycmd {

// `specify run` with start, close, task and thread. `env` outlives the commands.
cli::Command sddRunCommand(command::Env& env);
// `specify run task` and `specify run thread`.
cli::Command runTaskCommand();
cli::Command runThreadCommand();

// The run the console started this process for (VEXA_RUN_ID); empty outside a console run.
std::string consoleRunID();

// The --option values of `run close`, each exactly one JSON object of key, text, effect, to
// and reason.
Result<std::vector<record::QuestionOption>> questionOptions(const std::vector<std::string>& values);

}  // namespace vexa::specifycmd
