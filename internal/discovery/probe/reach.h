// The reach probe: which statements of the system's code run when the project's own test
// suites run. Every ecosystem found in the project has its tests run under its coverage tool,
// and the report the tool writes is read into counts of statements and executed statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::probe {

// One ecosystem's measurement.
struct EcosystemReach {
  std::string ecosystem;
  int64_t statements = 0;
  int64_t executed = 0;
  std::vector<std::string> files_with_no_executed_statements;  // sorted
  std::string gap;  // why it was not measured; its counts are then 0
  int64_t Percent() const;
};

struct ReachResult : model::ProbeResult {
  std::vector<EcosystemReach> ecosystems;  // in recipe order
  int64_t statements = 0;
  int64_t executed = 0;
  std::vector<std::string> gaps;  // "<ecosystem>: <gap>"
  int64_t Percent() const;
  // Appends `e`, adding its counts to the sums and its gap to `gaps`.
  void add(EcosystemReach e);
  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// Each ecosystem's suite may run this long.
inline constexpr std::chrono::minutes kSuiteLimit{15};

// How one ecosystem is measured.
struct Detection {
  std::vector<std::string> command;  // program first
  std::string gap;
  bool applies = false;
};
struct recipe {
  std::string name;
  std::function<Detection(const std::string& root, const std::string& scratch)> detect;
  std::function<std::string(const std::string& root, const std::string& scratch)> report;
  std::function<Result<EcosystemReach>(const std::string& path)> parse;
};

// The six recipes in the order they are tried: go, python, javascript, java, dotnet, gradle.
std::vector<recipe> recipes();

// Runs every recipe that applies to the project under `root`. Fails only when no scratch
// folder can be made or no recipe applies; what could not be measured is a gap. `limit` is
// each suite's time limit.
std::pair<ReachResult, std::optional<Error>> Reach(const Context& ctx, const std::string& root,
                                                  std::chrono::nanoseconds limit = kSuiteLimit);

// Measures one ecosystem: runs `command` in `root` and reads the fresh report it leaves.
EcosystemReach driveOne(const Context& ctx, const std::string& root, const std::string& scratch,
                        const std::vector<std::string>& command, const std::string& ecosystem,
                        const std::function<std::string(const std::string&, const std::string&)>& report,
                        const std::function<Result<EcosystemReach>(const std::string&)>& parse,
                        std::chrono::nanoseconds limit = kSuiteLimit);
// The gap for a missing report, from the suite's context and the command's error.
std::string reportGap(const Context& suite, const std::optional<Error>& err, std::chrono::nanoseconds limit);

// The report readers; the result carries no ecosystem name.
Result<EcosystemReach> parseGoProfile(const std::string& path);
Result<EcosystemReach> parseCobertura(const std::string& path);
Result<EcosystemReach> parseJaCoCo(const std::string& path);

// Per file: statements seen and statements that ran.
using Tallies = std::map<std::string, std::pair<int64_t, int64_t>>;
// The files with statements and none that ran, in byte order.
std::vector<std::string> deadFiles(const Tallies& tallies);

}  // namespace vexa::discovery::probe
