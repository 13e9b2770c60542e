// The console's runs as the commands it starts see them.
#include "internal/record/console_run.h"

#include "internal/base/format.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

std::optional<ConsoleRun> openConsoleRun(const std::string& root, std::string_view run,
                                         std::string_view station) {
  auto idea = findRun(root, run);
  if (!idea.ok()) return std::nullopt;
  auto visits = ReadVisits(root, *idea);
  if (!visits.ok()) return std::nullopt;
  for (const Visit& v : *visits) {
    if (!station.empty() && v.Station != station) continue;
    for (const Run& r : v.Runs) {
      if (r.id != run || r.ended()) continue;
      if (v.Superseded()) continue;
      return ConsoleRun{.idea = *idea, .station = v.Station, .seq = v.Seq, .run = r};
    }
  }
  return std::nullopt;
}

Result<void> ConsoleRunOnly(std::string_view consoleRun, std::string_view run) {
  if (consoleRun.empty() || consoleRun == run) return Ok();
  return store::Refuse(409, "console-run",
                       Sprintf("a command the console started records only its own run, %s, open at its station in "
                               "this project",
                               consoleRun),
                       "start the station from the console");
}

}  // namespace vexa::record
