// The service registry file ("mcp-service-registry.json" in the local environment folder):
// every service and cluster node that the local tools started, with the process that runs it.
// Several processes read and rewrite it (the MCP tools, the local commands, the console), so
// writes replace the whole file and writers that read-modify-write take its lock file.
#pragma once

#include <cstdint>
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

// The registry file in the local environment folder `dir`.
std::string RegistryPath(const std::string& dir);

// The entries of the registry in `dir`, in file order. A missing, unreadable or undecodable
// file (an element of the wrong shape included) is an empty registry; `dir` empty too.
std::vector<ServiceEntry> ReadServiceRegistry(const std::string& dir);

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

// The last run of the ASCII digits 0 to 9 in `text`, or "" when it has none
// ("http-port = 9001 # was 9000" gives "9000").
std::string ExtractDigits(std::string_view text);

}  // namespace vexa::localreg
