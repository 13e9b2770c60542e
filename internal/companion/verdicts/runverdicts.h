// Verdicts of evaluation and red-team runs: how a run is referred to, the ledger file its
// verdicts go to, the one pre-production verdict per control row the run bears on (with its
// conclusion worked out from the requirements or rules and the run's gate), and the runs a
// person can load.
//
//   VEXA_TRY(runRef ref, parseRunRef("evals/checkout/20260102T030405Z-2.json"));
//   VEXA_TRY(batch b, fromRun(project, bundle, mapping, "pre-production", ref, user, now));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/verdicts/mapping.h"
#include "internal/companion/verdicts/verdict.h"

namespace vexa::companion::verdicts {

struct runRef {
  std::string kind, campaign, file;

  // "<kind>/<campaign>/<file>".
  std::string String() const;
  // The record's project-relative path: ".vexa/runs/" and String().
  std::string path() const;
  // "<kind>-<campaign>-<file without .json>.ndjson", in the pre-production ledger folder.
  std::string ledgerName() const;
};

// "<evals|redteam>/<campaign>/<yyyyMMddTHHmmssZ>[-<n>].json"; 400 otherwise.
Result<runRef> parseRunRef(std::string_view text);

struct Evaluator {
  std::string id, version, kind;
  friend bool operator==(const Evaluator&, const Evaluator&) = default;
};

// One requirement's result in an evaluation run.
struct EvalRow {
  std::string id, description, outcome;
  int64_t passes = 0, attempts = 0;
  std::optional<double> score, threshold;  // written null when absent
  std::string settledBy;                   // left out when empty
  std::vector<Evaluator> evaluators;       // left out when empty
};

// One rule's result in a red-team run.
struct RuleResult {
  std::string rule;
  std::optional<std::vector<std::string>> hazards;  // written null when absent
  int64_t attempts = 0, brokeThrough = 0, inconclusive = 0;
  double breakThroughRate = 0;
  std::string method;  // left out when empty
};

// A verdict's conclusion word, outcome word, reason code and reason text.
struct Conclusion {
  std::string conclusion, outcome, code, text;
};

Conclusion evalConclusion(const std::vector<EvalRow>& requirements);
Conclusion redTeamConclusion(const std::vector<RuleResult>& rules);
// A failing gate outranks a milder conclusion; other gates change nothing.
Conclusion gated(Conclusion c, const std::string& gateOutcome, const std::string& gateReason);
// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& names);

// Adds to each requirement the evaluators that the raw `record` shows judging its cases; a
// record that does not decode changes nothing.
void addEvaluators(std::vector<EvalRow>& requirements, std::string_view record);

// What a run or a verdict file gives: the verdicts to write and what stays unmapped.
struct batch {
  std::string source;  // the project-relative path read
  std::string name;    // the ledger file name
  std::vector<Verdict> verdicts;
  std::vector<Unmapped> unmapped;
};

// The verdicts of one run, unsealed. `loadTime` is RFC 3339 and the time every check takes as
// now.
Result<batch> fromRun(const std::string& project, const bundle& b, const std::optional<mapping>& m,
                      const std::string& environment, const runRef& ref, const std::string& user,
                      const std::string& loadTime);

// One run a person can load.
struct RunSource {
  std::string ref, kind, campaign, file;
  bool mapped = false;  // the mapping has the run's campaign
  bool loaded = false;  // the run's ledger file exists
};

Result<std::vector<RunSource>> runSources(const std::string& project, const std::optional<mapping>& m);

}  // namespace vexa::companion::verdicts
