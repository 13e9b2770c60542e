// Watching the services that the local tools started (the service registry file) for one whose
// process has ended, so that the console can say so with the service's last log lines instead
// of showing a service that silently went away.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vexa::console {

// A service whose process ended, with the last lines of its log file.
struct FailedService {
  std::string name;
  std::vector<std::string> lines;
};

// How many log lines a report carries at most.
inline constexpr size_t kFailedServiceLogLines = 50;

class FailedServiceWatch {
 public:
  // Remembers the entries of the registry in `dir` whose process has already ended: they
  // ended before this console ran and are not its to report (a stale entry from yesterday
  // must not stop the console at once).
  explicit FailedServiceWatch(std::string dir);

  // The first entry of the registry, in file order, whose process has ended since the watch
  // began, or nothing. An entry is reported when it is seen ended on two checks in a row, so
  // that a service being stopped (ended first, then dropped from the registry) is not taken
  // for one that failed. An entry reported once is not reported again.
  std::optional<FailedService> Check();

 private:
  std::string dir_;
  std::set<std::string> known_;
  std::set<std::string> suspect_;
};

// "Service <name> failed to start. See logs bellow:" with the name coloured when `color`, then
// the log lines, each ending in a line feed.
std::string FailedServiceReport(const FailedService& f, bool color);

}  // namespace vexa::console
