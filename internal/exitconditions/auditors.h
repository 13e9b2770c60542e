// Auditors: what decides whether a condition holds. A table maps a condition's `check` to its
// auditor; a fresh table is built for every resolution and owned by the caller. The built-in
// auditors are registered once at start (InstallBuiltinAuditors, from the program entry); until
// then the table is empty and every condition takes the generic answers of EvaluateScoped.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/exitconditions/locator.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/policy.h"
#include "internal/exitconditions/resolved.h"

namespace vexa::exitconditions {

struct ProjectState;

// What one auditor says about the project.
struct AuditAnswer {
  Status status;
  std::string detail;
};

struct Auditor {
  // What must be at hand on this machine for the auditor to run.
  Requirement requirement;
  // Optional: replaces the requirement test. Empty answer: can run; otherwise why it cannot.
  std::function<std::string(const std::string& folder)> unmet;
  // Always present.
  std::function<AuditAnswer(const std::string& folder)> eval;

  // Why the auditor cannot run in `folder`, or empty when it can.
  std::string Unmet(const std::string& folder) const;
};

// Check name → auditor.
using AuditorTable = std::map<std::string, Auditor>;

// Adds (or replaces) a built-in auditor. Only the program's start calls it.
void RegisterAuditor(const std::string& check, Auditor auditor);
// A copy of the registered built-in auditors.
AuditorTable BuiltinAuditors();
// Registers the built-in auditors; the program entry calls it once, before any command runs.
void InstallBuiltinAuditors();

// The auditor table for a project's resolved conditions. `idea` and `spec` scope the auditors
// that look at one idea's documents; both empty for the whole project. Does no input or output.
AuditorTable ResolveAuditorsWith(const std::vector<ResolvedCondition>& conditions,
                                 const ProjectState* state, const OrgPolicy* policy,
                                 const std::string& idea, const std::string& spec,
                                 const ServiceLocator& locator);

// Says yes for the conditions an evaluation pass looks at.
using ConditionFilter = std::function<bool(const ResolvedCondition&)>;

// Evaluates the applicable conditions that pass `filter` (empty: all) with the auditors of
// `table` in `root`, one after the other, and returns a new list in the same order. An auditor
// that throws answers OPEN for its condition alone.
std::vector<ResolvedCondition> EvaluateScoped(const std::string& root,
                                              const std::vector<ResolvedCondition>& conditions,
                                              const AuditorTable& table,
                                              std::chrono::system_clock::time_point now,
                                              const ConditionFilter& filter = {});

// Whether the machine has what `requirement` names, for an auditor run in `folder`.
bool RequirementMet(const std::string& folder, const Requirement& requirement);
// Whether the project has a user interface to check.
bool ProjectHasUI(const std::string& folder);
// Whether `<root>/discovery` exists and is a folder.
bool HasDiscovery(const std::string& root);

// What git said: standard output and standard error as written (the first 16 MiB of them),
// and the exit code (-1 for a signal).
struct GitOutput {
  std::string output;
  int code = 0;
  size_t lineFeeds = 0;  // in all git printed, also past the cap
  bool cut = false;      // the output was cut at the cap
};
// Runs git with `args` in `root` through the safe runner. A non-zero exit is not an error; the
// error is set when git did not run (not installed, no repository, a refused repository, or
// `ctx` ended), and callers then take git as unavailable.
Result<GitOutput> RunGit(const std::string& root, const std::vector<std::string>& args,
                         const Context& ctx = Context::Background());

}  // namespace vexa::exitconditions
