// The console-run guard. The local console starts coding agents for the runs of a station and
// marks them through the environment; such a process may run only the command forms of its
// station, on its own service and inside its own project. A console-started process that names
// no run may run everything except the commands reserved to a station.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::runguard {

// The fields of an open run the guard reads.
struct OpenRun {
  std::string command;  // the station's slash command, such as "/vexa:implement"
  std::string service;
};

// The record's answers, set from the entry: the project root of a folder, and the open run a
// run id names in a project (nothing when none is open).
struct Seams {
  std::function<Result<std::string>(const std::string& folder)> projectRoot;
  std::function<std::optional<OpenRun>(const std::string& project, const std::string& run)> openRun;
};
void Install(Seams seams);

// Whether the console started this process (either mark set, non-empty).
bool InConsoleRun();

// What the guard needs to know of the command about to run.
class Invocation {
 public:
  virtual ~Invocation() = default;
  // The command path below the root, such as "specify run start".
  virtual std::string Path() const = 0;
  // Whether the command has the flag (local or inherited) and whether it was set.
  virtual bool HasFlag(std::string_view name) const = 0;
  virtual bool Changed(std::string_view name) const = 0;
  virtual std::string Value(std::string_view name) const = 0;
  // The names of the command's own (non-inherited) flags that were set.
  virtual std::vector<std::string> SetLocalFlags() const = 0;
};

// Refuses the command when the process is a console run that may not run it; reads the
// environment, the record and the flags, changes nothing.
Result<void> Check(const Invocation& cmd, const std::vector<std::string>& args);

// The station rules of a tool call in a console run that names a run (VEXA_RUN_ID set): the
// tool must be one the open run's station calls, and a tool that acts on a service or a
// registry must keep to the run's own. `present` tells whether an argument is given and not
// null; `service` is the call's service when it is a text. Gives the reason to refuse
// (without the "console-run: " lead), or an empty text when the call may go on.
std::string ToolCallRefusal(std::string_view tool, const std::function<bool(std::string_view)>& present,
                            const std::optional<std::string>& service);

// The rules, exposed for their tests.
bool namedBy(std::string_view form, std::string_view path);
std::vector<std::string> reservedBy(std::string_view path);
bool insideProject(const std::string& project, const std::string& path);
bool fileInsideProject(const std::string& project, const std::string& file);

}  // namespace vexa::runguard
