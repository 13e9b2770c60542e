// The governance workbench as the companion host and other areas see it: its options and the
// one API value the host builds at start, with a reader-writer lock per project.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vexa::companion::policies {

class corpusCache;

// The name of the local user: the account name of the effective user, else the environment's
// USER, else USERNAME (possibly empty).
std::string LocalUser();

struct Options {
  std::string ConsoleHome;          // default: ~/.vexa/local/console
  std::string ProfilesPath;         // default: ~/.vexa/local/canvas/profiles.json
  std::string ServiceRegistryPath;  // default: ~/.vexa/local/mcp-service-registry.json
  // The folders of the systems running now; may be empty (not consulted).
  std::function<std::vector<std::string>()> Running;
  // The write report: project id, label, project-relative paths; may be empty (no report).
  std::function<void(const std::string&, const std::string&, const std::vector<std::string>&)> Wrote;
  std::string BaselineURL;
  std::string CorpusDir;  // empty: no framework corpus
};

class API {
 public:
  explicit API(Options opts);
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  const Options& options() const;

  // The project's reader-writer lock. Locks are made on first use and never removed, so the
  // reference stays valid for the API's lifetime.
  //
  // Lock order: the registry lock before a project's lock, never the reverse; no path holds two
  // project locks, and none takes a project's write lock while it holds that project's read
  // lock (the standard library's shared_mutex would deadlock).
  std::shared_mutex& lockFor(const std::string& id);

  // Runs `fn` under the project's write lock, released on every way out.
  template <typename F>
  auto locked(const std::string& id, F&& fn) {
    std::unique_lock<std::shared_mutex> hold(lockFor(id));
    return fn();
  }

  // The clock, replaceable by tests: now() for times, nowISO() for times written into
  // documents (RFC 3339 in UTC, whole seconds, "Z").
  std::function<std::chrono::system_clock::time_point()> now;
  std::string nowISO() const;

  // The parsed framework corpora, kept for the life of the API.
  corpusCache& corpora() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Project recognition, for areas that must tell a system's project folder apart: the folder
// key (the real path, case kept), the nearest folder at or above a path that passes a test,
// and the test of a system's project.
std::string KeyOf(const std::string& p);
std::optional<std::string> EnclosingProject(const std::string& p,
                                            const std::function<bool(const std::string&)>& test);
bool hasVexaContext(const std::string& dir);

}  // namespace vexa::companion::policies
