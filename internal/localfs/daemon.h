// The background console's files in the local environment folder: "daemon.pid" (its process
// id), "daemon.json" (its state) and its trace store, shared by `vexa local start|stop`, the
// console itself and the local MCP tools.
#pragma once

#include <optional>
#include <string>

#include "internal/base/json_any.h"
#include "internal/base/result.h"

namespace vexa::localfs {

inline constexpr const char* kDaemonPidFile = "daemon.pid";
inline constexpr const char* kDaemonStateFile = "daemon.json";
inline constexpr const char* kDaemonLogFile = "daemon.log";
// The hidden command word the daemon runs under (`vexa local daemon`); also how a live daemon
// is told from a process that merely reuses its id.
inline constexpr const char* kDaemonCommandWord = "daemon";
// The console's port when nothing names another.
inline constexpr int kDefaultDaemonPort = 9889;

// <folder>/traces/<pid>: where the console with that process id keeps its traces.
std::string TraceStoreDir(const std::string& folder, int pid);

// The process id in <folder>/daemon.pid: the whole file, blanks around it removed, in decimal.
Result<int> ReadDaemonPID(const std::string& folder);

// <folder>/daemon.json as a JSON object of any members; an empty object together with the
// error when it cannot be read or is no object, so callers may use the object either way.
struct DaemonState {
  json::Any object = json::Any::Object();
  std::optional<Error> error;
};
DaemonState ReadDaemonState(const std::string& folder);

// The console's HTTP port as text: daemon.json's `http_port` when it is a number or a
// non-empty text, else "9889".
std::string DaemonPort(const std::string& folder);

// True when `pid` runs this program's daemon command: a reused process id is never taken for
// the daemon, so nothing ever signals a stranger.
bool IsDaemonProcess(int pid);

// Removes daemon.pid and daemon.json (failures ignored).
void RemoveDaemonFiles(const std::string& folder);

// True when something accepts a TCP connection on localhost:<port> within one second.
bool PortInUse(const std::string& port);

// The background console runs: daemon.pid reads and names the live daemon, or its port still
// accepts connections. False when daemon.pid cannot be read.
bool DaemonRunning();

}  // namespace vexa::localfs
