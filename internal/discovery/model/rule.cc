// Checking and applying answer rules.
#include "internal/discovery/model/rule.h"

#include <algorithm>
#include <cmath>

#include "internal/base/format.h"
#include "internal/discovery/model/probe.h"

namespace vexa::discovery::model {

int64_t CounterValue(const Counters& c, std::string_view name) {
  auto it = c.find(std::string(name));
  return it == c.end() ? 0 : it->second;
}

const std::vector<std::string>& builtinCounters() {
  static const std::vector<std::string> counters = {
      "elements", "statements", "languages",   "testFiles",   "items",    "gaps",     "checked",
      "uncontrolled", "failed", "unreachable", "tried",       "withdrawn", "notRestored",
      "compared", "mutants",    "rendered",    "consoleErrors", "aboveFloor", "requests",
      "unmatched"};
  return counters;
}

const std::vector<std::string>& declaredCounters() {
  static const std::vector<std::string> counters = {"examined", "findings"};
  return counters;
}

std::string_view downgradeReason(std::string_view counter) {
  if (counter == "gaps") return "gaps found";
  if (counter == "consoleErrors") return "console errors";
  if (counter == "uncontrolled") return "clock not controlled";
  if (counter == "notRestored") return "dependency not restored";
  return {};
}

Result<void> Rule::Validate(bool declared) const {
  const std::vector<std::string>& allowed = declared ? declaredCounters() : builtinCounters();
  if (std::find(allowed.begin(), allowed.end(), counter) == allowed.end()) {
    return Errorf("answer counter %q is not one of %v", counter, allowed);
  }
  if (answered_at < 1) return Errorf("answeredAt is %d, want at least 1", answered_at);
  if (partly_at && (*partly_at < 1 || *partly_at >= answered_at)) {
    return Errorf("partlyAt is %d, want at least 1 and below answeredAt", *partly_at);
  }
  if (declared && (!failed.empty() || !downgrade_when.empty())) {
    return Errorf("a declared probe's answer may not name failed or downgradeWhen");
  }
  if (!downgrade_when.empty() && downgradeReason(downgrade_when).empty()) {
    return Errorf("downgradeWhen %q is not a downgrade count", downgrade_when);
  }
  if (failed_max_share && failed.empty()) return Errorf("failedMaxShare needs a failed count");
  if (failed_max_share && !(*failed_max_share >= 0 && *failed_max_share <= 1)) {
    return Errorf("failedMaxShare is %g, want between 0 and 1", *failed_max_share);
  }
  for (int64_t status : expect) {
    if (status < 400 || status > 499) return Errorf("expect holds %d, want a 4xx status", status);
  }
  return {};
}

Rule::Outcome Rule::Evaluate(const Counters& counters) const {
  int64_t n = CounterValue(counters, counter);
  if (!failed.empty() && n > 0) {
    double share = static_cast<double>(CounterValue(counters, failed)) / static_cast<double>(n);
    if (share > failed_max_share.value_or(0.1)) {
      return {std::string(kNotAnswered), failed == "unmatched" ? "most responses failed the same way"
                                                               : "most units failed"};
    }
  }
  if (n == 0) {
    return {std::string(kNotAnswered),
            counter == "aboveFloor" ? "within the noise floor" : "nothing read"};
  }
  if (n < answered_at) {
    if (partly_at) {
      if (n >= *partly_at) return {std::string(kPartly), "above partly threshold"};
      return {std::string(kNotAnswered), "below partly threshold"};
    }
    return {std::string(kNotAnswered), "below answer threshold"};
  }
  if (!downgrade_when.empty() && CounterValue(counters, downgrade_when) >= 1) {
    return {std::string(kPartly), std::string(downgradeReason(downgrade_when))};
  }
  return {std::string(kAnswered), ""};
}

Counters ExtensionCounters(int64_t examined, int64_t findings) {
  return Counters{{"examined", examined}, {"findings", findings}};
}

Counters countersOf(const ProbeResult* result) {
  if (result == nullptr) return {};
  return result->ProbeCounters();
}

std::optional<Rule> ruleOf(const Probe& probe) {
  if (!probe.answer) return std::nullopt;
  if (!probe.answer->Validate(!probe.run.empty()).ok()) return std::nullopt;
  return probe.answer;
}

AnswerOutcome answerOf(const ProbeResult* result, const Probe& probe) {
  AnswerOutcome out;
  out.counters = countersOf(result);
  std::optional<Rule> rule = ruleOf(probe);
  if (!rule) {
    out.answer = kNotAnswered;
    out.reason = "no answer rule";
    return out;
  }
  Rule::Outcome o = rule->Evaluate(out.counters);
  out.answer = std::move(o.answer);
  out.reason = std::move(o.reason);
  return out;
}

}  // namespace vexa::discovery::model
