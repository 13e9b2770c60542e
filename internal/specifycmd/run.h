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

// Makes the reader of a project's service makeup, bounded by `timeout`. The program's entry
// installs it; tests replace it.
using MakeupReaderMaker = std::function<record::MakeupReader(std::chrono::nanoseconds timeout)>;
MakeupReaderMaker& makeupReader();
// The reader of a build that has none: every read fails, and the record keeps that reason.
record::MakeupReader noMakeupReader(std::chrono::nanoseconds timeout);

// The --option values of `run close`, each exactly one JSON object of key, text, effect, to
// and reason.
Result<std::vector<record::QuestionOption>> questionOptions(const std::vector<std::string>& values);

}  // namespace vexa::specifycmd
