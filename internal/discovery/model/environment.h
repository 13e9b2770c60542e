// What a probe run may use, and the capabilities that makes on offer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/discovery/model/probe.h"
#include "internal/discovery/model/target.h"

namespace vexa::discovery::model {

// A dependency the adverse probe may withdraw and restore.
struct Dependency {
  std::string name;
  std::function<Result<void>()> stop;
  std::function<Result<void>()> restore;
};

// The traffic probe's options.
struct TrafficOptions {
  std::string set;
  std::string original_version;
  std::vector<std::string> masks;
  std::optional<DeclaredTarget> target;
  bool from_copy = false;
  std::string upstream;
  std::function<std::chrono::system_clock::time_point()> now;  // unset: the system clock
};

// What a probe run may use. Built by the probe commands and the specify API from their
// options; never stored.
struct Environment {
  std::string source_root;
  std::string base_url;
  std::vector<std::string> start_command;
  std::vector<std::string> clock_control;
  std::vector<Dependency> dependencies;
  std::string browser_path;
  std::string rebuild_url;
  // The name of the variable that holds the database's connection string; its value is
  // never printed or recorded.
  std::string database_var;
  std::string traffic_file;
  TrafficOptions traffic;
  std::optional<DeclaredTarget> target;

  // The capabilities on offer. Never fails: a check that cannot be made withholds its
  // capability. Addresses are reached with a GET of at most 3 seconds.
  Capabilities Resolve() const;
};

// The commands that stand for an ecosystem's toolchain, in the order they are tried.
std::vector<std::string> toolchains(std::string_view ecosystem);

// Whether an HTTP GET of `address` gets any answer within 3 seconds, redirects followed.
bool Reachable(const std::string& address);

}  // namespace vexa::discovery::model
