// Answer rules: how a probe's result, reduced to named counters, decides whether the probe
// answered its question, partly answered it or did not.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::json {
class Writer;
}

namespace vexa::discovery::model {

struct Probe;

// How far a probe answered: kAnswered, kPartly or kNotAnswered.
using Answer = std::string;
inline constexpr std::string_view kAnswered = "answered";
inline constexpr std::string_view kPartly = "partly";
inline constexpr std::string_view kNotAnswered = "not_answered";

// Counter name to value; a name that is absent reads as 0.
using Counters = std::map<std::string, int64_t>;

// The value of `name` in `c`, 0 when absent.
int64_t CounterValue(const Counters& c, std::string_view name);

// A probe's answer rule.
struct Rule {
  std::string counter;                     // the counter that measures the answer
  int64_t answered_at = 0;                 // from this value the question is answered
  std::optional<int64_t> partly_at;        // from this value a short count is a partial answer
  std::string downgrade_when;              // a counter of 1 or more turns full into partial
  std::vector<int64_t> expect;             // 4xx statuses the probe's requests expect
  std::string failed;                      // a counter of failed units
  std::optional<double> failed_max_share;  // unset means 0.1

  // Checks the rule; `declared` says whether it belongs to a declared probe, whose rule may
  // name only the counters an extension's answer yields.
  Result<void> Validate(bool declared) const;

  struct Outcome {
    Answer answer;
    std::string reason;
  };
  Outcome Evaluate(const Counters& counters) const;

  bool operator==(const Rule&) const = default;
};

// The counters a built-in probe's rule may name, in order.
const std::vector<std::string>& builtinCounters();
// The counters a declared probe's rule may name.
const std::vector<std::string>& declaredCounters();
// The counters `downgrade_when` may name, each with the reason it gives; empty when `counter`
// is not one of them.
std::string_view downgradeReason(std::string_view counter);

// A probe's result as the answer rules and the run's result files see it. Each result type of
// the analysers and behavioural probes, and the wrapper of a declared probe's answer, reduce
// themselves to the counters of their kind.
class ProbeResult {
 public:
  virtual ~ProbeResult() = default;
  // The counters of this result (the table of counters per result kind).
  virtual Counters ProbeCounters() const = 0;
  // The result as the JSON of its result file.
  virtual void WriteJSON(json::Writer& w) const = 0;
};

// The counters of a declared probe's answer: how many items it examined and how many
// findings it reported.
Counters ExtensionCounters(int64_t examined, int64_t findings);

// The counters of one probe result; none (every counter reads 0) for no result.
Counters countersOf(const ProbeResult* result);

// The probe's rule when it has one that validates; declared exactly when the probe runs a
// program.
std::optional<Rule> ruleOf(const Probe& probe);

struct AnswerOutcome {
  Answer answer;
  std::string reason;
  Counters counters;
};
// How far `result` answers `probe`'s question: "no answer rule" when the probe has no usable
// rule (the counters are still returned).
AnswerOutcome answerOf(const ProbeResult* result, const Probe& probe);

}  // namespace vexa::discovery::model
