// The open run a console-started process names: the run the local console started it for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/record/visits.h"

namespace vexa::record {

struct ConsoleRun {
  std::string idea;
  std::string station;
  int64_t seq = 0;
  Run run;
};

// The run `run` of the project while it is open: not ended, its visit at `station` when one is
// given, and its visit not superseded. Any failure to find or read it gives nothing.
std::optional<ConsoleRun> openConsoleRun(const std::string& root, std::string_view run,
                                         std::string_view station = {});

// A process the console started (`consoleRun`, from its VEXA_RUN_ID) records only its own run:
// 409 "console-run" when it names another one.
Result<void> ConsoleRunOnly(std::string_view consoleRun, std::string_view run);

}  // namespace vexa::record
