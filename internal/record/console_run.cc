#include "internal/record/console_run.h"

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

}  // namespace vexa::record
