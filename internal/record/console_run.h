// The open run a console-started process names: the run the local console started it for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vexa::record
