// Where the project's service runs on this machine: an address the user named, or a port that
// the local runtime's registry of running services or the project's local service file gives
// for this project folder, confirmed by a connection before it is answered. When nothing is
// found the answer is a reason that tells the user how to start the service.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexa::exitconditions {

// One element of the registry of running services.
struct registryEntry {
  int64_t PID = 0;
  std::string Directory;
  std::string Identity;  // the process's identity when it was recorded, or empty
  int64_t Port = 0;      // 0 when not recorded

  // The process runs and, when an identity was recorded and can be read now, is still the
  // same process: a reused process id is someone else's.
  bool live() const;
  // Port, or else the dev-mode HTTP port of the entry's folder.
  int64_t servingPort() const;
};

// A plain value; every call looks afresh.
struct ServiceLocator {
  std::string url;              // an address the user named; empty when none
  bool serviceURLFlag = false;  // the caller offers --service-url (only changes the reason)
  std::string registryPath;     // empty: mcp-service-registry.json in the local folder
  std::string confDir;          // empty: the local environment folder (~/.vexa/local)

  // (base URL, reason): exactly one is non-empty. The base URL is scheme, "://" and host with
  // port, without a path.
  std::pair<std::string, std::string> Find(const std::string& project) const;

  std::pair<std::string, std::string> checkOverride() const;
  // The registry's elements in file order; an element that does not decode, or names no
  // folder, is passed over on its own.
  std::vector<registryEntry> registryEntries() const;
  std::string confFolder() const;
  // The port in <confFolder>/<name>.conf, 0 when none can be read. `name` must be one plain
  // path element.
  int64_t confPort(const std::string& name) const;
};

// Whether the two paths name the same folder: the same file-system object when both exist,
// else the same absolute, cleaned path.
bool sameDirectory(const std::string& a, const std::string& b);
// Whether something accepts a TCP connection at host:port within a second. Nothing is sent.
bool listening(const std::string& host, const std::string& port);

}  // namespace vexa::exitconditions
