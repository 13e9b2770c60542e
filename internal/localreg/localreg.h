// The service registry file ("mcp-service-registry.json" in the local environment folder):
// every service and cluster node that the local tools started, with the process that runs it.
// Several processes read and rewrite it (the MCP tools, the local commands, the console), so
// writes replace the whole file and writers that read-modify-write take its lock file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/fsutil/lock.h"

namespace vexa::localreg {

inline constexpr std::string_view kRegistryFileName = "mcp-service-registry.json";

// One entry. Every member is carried through a rewrite, so that entries a writer does not own
// come back exactly as they were.
struct ServiceEntry {
  int64_t pid = 0;
  std::string directory;
  std::string log_file;
  std::string started_at;
  int64_t node_id = 0;  // 1, 2 or 3 for a cluster node; 0 for a single service
  std::string config_file;
  int64_t total_nodes = 0;
  std::string identity;  // process::Identity when the entry was recorded
  std::string name;
  int64_t port = 0;
};

// The local environment folder: ~/.vexa/local, or .vexa/local under the working folder when
// the home folder is unknown.
std::string LocalDaemonHome();

// The registry file in the local environment folder `dir`.
std::string RegistryPath(const std::string& dir);

// The registry's text as entries, in order: a syntax error is the error; valid JSON that is no
// list has no entries; an element of the wrong shape (not an object, a member of the wrong
// type) is skipped on its own.
Result<std::vector<ServiceEntry>> ParseServiceRegistry(std::string_view data);

// The entries of the registry in `dir`, in file order, without touching the file. A missing,
// unreadable or unparsable file is an empty registry; `dir` empty too.
std::vector<ServiceEntry> ReadServiceRegistry(const std::string& dir);

// The registry as the local tools see it: cluster nodes stay (running or not), single
// services only while their process runs; when an entry was dropped the rest is written back.
// A file that does not parse is left as it is.
std::vector<ServiceEntry> PruneServiceRegistry(const std::string& dir);

// The registry file at `path` read element by element: a bad element is left out and named
// among the problems, the others stay in file order. A missing file has no entries and no
// problems; an unreadable file or one that is no JSON list has one problem.
struct RegistryRead {
  std::vector<ServiceEntry> entries;
  std::vector<std::string> problems;
};
RegistryRead ReadServiceRegistryEach(const std::string& path);

// The registry as its writers write it: members in their fixed order, the optional ones left
// out when unset, two-space indentation, a final line feed.
std::string EncodeServiceRegistry(const std::vector<ServiceEntry>& entries);

// Replaces the registry in `dir` atomically, so that a reader never sees half a file.
Result<void> WriteServiceRegistry(const std::string& dir, const std::vector<ServiceEntry>& entries);

// The registry's lock file, for a read-modify-write; an empty lock when `dir` is empty.
Result<fsutil::LockFile> LockServiceRegistry(const std::string& dir);

// True when the entry's process runs and, when the entry recorded which instance of the
// process id it meant, is still that instance: a reused id is someone else's process.
bool LiveEntry(const ServiceEntry& e);

// Ends an entry's process and everything it started; replaceable for tests.
extern std::function<void(int pid)> stopTracked;

// Records a service or node this process started: its identity is taken when missing, it is
// remembered as started here, and it replaces the entry of the same folder (and node id).
void RegisterService(const std::string& dir, ServiceEntry entry);

// Takes every entry of `folder` (nodes included) out of the registry, ending each process that
// is still the one recorded; the last such entry, or nothing (the file is then left alone).
std::optional<ServiceEntry> StopServiceByDir(const std::string& dir, const std::string& folder);

// Ends every recorded process that is still the one recorded and empties the registry; the
// entries read, dead cluster nodes among them.
std::vector<ServiceEntry> StopAllServices(const std::string& dir);

// Ends the services and nodes this process registered (those still the recorded process) and
// drops them; entries of other processes stay while they run. Called once serving ends.
void StopServicesStartedHere(const std::string& dir);

// The environment of a service or node process: `base` (the caller's environment, filtered as
// it needs), then MAVEN_OPTS with "-Djava.net.preferIPv4Stack=true" added, then `extra`
// ("NAME=value"); a name given twice keeps its last value.
std::vector<std::string> ServiceEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra);

// The HTTP port of the first running-service file (<name>.conf, in name order) of `dir` whose
// "http-port" line names one; "9000" when none does.
std::string DetectServicePort(const std::string& dir);

// The current local time to the second with its offset ("2026-03-01T14:05:09+01:00").
std::string LocalTimestamp();

// The system's temporary folder: $TMPDIR, else /tmp.
std::string TempFolder();

// Opens a log file in a folder other users may write to, for writing from its start: a link
// is never followed, and an existing file is emptied only when it is a regular file of this
// user. The descriptor is close-on-exec.
Result<int> OpenLogFile(const std::string& path);

// The last run of the ASCII digits 0 to 9 in `text`, or "" when it has none
// ("http-port = 9001 # was 9000" gives "9000").
std::string ExtractDigits(std::string_view text);

}  // namespace vexa::localreg
