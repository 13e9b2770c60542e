// The verification API: the console's HTTP API of compliance programs, served under
// /api/verify/ with paths of the form /v1/... . It keeps nothing in memory between requests:
// every program lives in a folder of its own and the console remembers them in a registry.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/policies/policies.h"
#include "internal/httpx/http.h"

namespace vexa::companion::programs {

// A system (service project) the console knows.
struct System {
  std::string ID;    // the console's identifier of the system
  std::string Name;
  std::string Path;  // its folder
};

// The last commit that touched a path.
struct Commit {
  std::string id;
  std::chrono::system_clock::time_point at;
};

// What the companion gives the API. Every member but ConsoleHome may be left empty.
struct Options {
  // The console's home folder: the program registry and its lock live there.
  std::string ConsoleHome;
  // The platform login the console is signed in as; empty when there is none.
  std::function<std::string()> Login;
  // The systems the console knows.
  std::function<Result<std::vector<System>>(const Context&)> Systems;
  // The current time; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> Now;
  // A member system's signed chain, oldest first, and whether the workbench knows the system.
  // Asked with the console's identifier of the system.
  std::function<Result<std::pair<std::vector<policies::SignedBundle>, bool>>(const Context&,
                                                                             const std::string& system)>
      Chain;
  // What moved in a member system's code since its contract in force, with the rows bound to
  // each change, and whether the workbench knows the system.
  std::function<Result<std::pair<policies::CodeChanges, bool>>(const Context&, const std::string& system)>
      CodeChanges;
  // The cited requirements changed between a corpus version and the framework corpus, for the
  // systems given; filled as far as it came, also beside an error.
  std::function<std::pair<policies::CorpusChange, std::optional<Error>>(
      const Context&, const std::string& from, const std::vector<std::string>& systems,
      const std::vector<std::string>& ids)>
      CompareCorpus;
  // The last commit that touched a path inside a system's folder; none when git names none.
  std::function<Result<std::optional<Commit>>(const Context&, const std::string& folder,
                                              const std::string& path)>
      LastCommit;
};

// How a member came into its program by a move: the program it came from and when.
struct MovedIn {
  std::string FromID, FromName;
  std::optional<std::chrono::system_clock::time_point> FromCreated;
  std::chrono::system_clock::time_point At;
};

// A member's bundle that is signed and issued but whose implementation is not yet signed.
struct BundleUnderWay {
  std::string Member, System;
  int64_t Number = 0, Cycle = 0;
  std::string Fingerprint;
  int64_t Controls = 0;
  std::string Status = "being-implemented";
  std::chrono::system_clock::time_point Signed{};
  bool Rehearsal = true;
};

// The program that holds a system, for the console's compliance status.
struct SystemProgram {
  std::string ID;
  std::string Name;    // the name of the program's setup in force
  std::string Member;  // the member id under which the system is there
  std::optional<MovedIn> Moved;
  std::optional<BundleUnderWay> BeingImplemented;
};

class API {
 public:
  struct Impl;
  explicit API(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Answers one request whose path has the form /v1/...; safe to call from many threads.
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;
  // The program in which the system the console knows as `systemID` is a current member;
  // none when it is in none. Errors: reading the systems, their ids or the programs, one
  // system id in several folders, and a system in no program while some cannot be read.
  Result<std::optional<SystemProgram>> ProgramOfSystem(const Context& ctx, const std::string& systemID) const;
  Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

API New(Options options);

}  // namespace vexa::companion::programs
