// Start-check summary and rows (see start_checks.h).
#include "optimize-cli/internal/runview/start_checks.h"

#include <cmath>

#include "internal/base/format.h"
#include "internal/base/json_fields.h"
#include "internal/base/text.h"

namespace vexa::optimize::runview {

namespace {

// A table entry by name; a missing one reads as 0.
double entry(const trainer::Measures& table, std::string_view name) {
  auto it = table.find(std::string(name));
  return it == table.end() ? 0 : it->second.Value;
}

const trainer::Measure* find(const trainer::Measures& table, std::string_view name) {
  auto it = table.find(std::string(name));
  return it == table.end() ? nullptr : &it->second;
}

std::string measure(double v) { return Sprintf("%.3g", v); }

}  // namespace

latestChecks latestStartChecks(const trainer::Run& run) {
  if (run.StartChecks.empty()) return {};
  trainer::StartChecks report;
  if (!json::DecodeRecord(run.StartChecks.Text, report).ok() || report.Attempts.empty()) {
    return {};
  }
  return {report.Attempts.back(), static_cast<int64_t>(report.Attempts.size()), true};
}

std::string checkSeconds(double seconds) {
  return Sprintf("%ds", static_cast<int64_t>(std::round(seconds)));
}

std::string verdictText(const printer::Styles& styles, int kind) {
  constexpr size_t kWidth = 11;
  std::string_view word = kind == kPassed ? "\u2713 passed"
                          : kind == kFailed ? "\u2717 failed"
                                            : "\u2013 skipped";
  std::string styled = kind == kPassed   ? styles.Success(word)
                       : kind == kFailed ? styles.Failure(word)
                                         : styles.Muted(word);
  const size_t n = text::RuneCount(word);
  return styled + std::string(n < kWidth ? kWidth - n : 0, ' ');
}

std::string againstBounds(std::string_view name, const trainer::StartCheck& check) {
  const double bound = entry(check.Bounds, name);
  std::string out = Sprintf("%s %s against %s", name, measure(entry(check.Measured, name)),
                            measure(bound));
  const trainer::Measure* refusal = find(check.RefusalBounds, name);
  const double limit = refusal != nullptr ? refusal->Value : bound;
  if (limit == bound) return out;
  return out + ", refused over " + measure(limit);
}

std::vector<std::string> exceeded(const trainer::StartCheck& check) {
  std::vector<std::string> out;
  for (const auto& [name, value] : check.Measured) {
    const trainer::Measure* limit = find(check.RefusalBounds, name);
    if (limit == nullptr) limit = find(check.Bounds, name);
    if (limit == nullptr) continue;
    // A value that is not a number cannot be shown to be within its limit.
    if (std::isnan(value.Value) || value.Value > limit->Value) {
      out.push_back(againstBounds(name, check));
    }
  }
  return out;
}

std::vector<std::string> warnings(const std::vector<trainer::StartCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& check : checks) {
    if (check.Skipped || !check.Passed) continue;
    for (const auto& name : check.Warned) {
      if (find(check.Bounds, name) == nullptr) continue;
      out.push_back(check.Name + " " + againstBounds(name, check));
    }
  }
  return out;
}

std::string leftOutText(const trainer::StartCheck& check) {
  if (check.LeftOut.empty()) return "";
  std::string label = "left out";
  if (entry(check.Measured, "routed") == 1) label += " for a routing model";
  std::vector<std::string> names;
  for (const auto& [name, why] : check.LeftOut) names.push_back(name);
  return label + ": " + text::Join(names, ", ");
}

Rows startChecksLines(const printer::Styles& styles, const trainer::Run& run) {
  latestChecks latest = latestStartChecks(run);
  if (!latest.found) {
    if (run.StartChecks.empty()) return {};
    return {{"Start checks", styles.Failure("recorded, but not readable")}};
  }
  const auto& checks = latest.attempt.Checks;
  int64_t skipped = 0;
  int64_t considered = 0;
  int64_t passed = 0;
  const trainer::StartCheck* failing = nullptr;
  for (const auto& c : checks) {
    if (c.Skipped) {
      ++skipped;
      continue;
    }
    ++considered;
    if (c.Passed) {
      ++passed;
    } else if (failing == nullptr) {
      failing = &c;
    }
  }
  std::string value;
  if (failing != nullptr) {
    value = styles.Failure("\u2717 failed: " + failing->Name + " " +
                           text::Join(exceeded(*failing), ", "));
  } else {
    value = styles.Success(Sprintf("%s passed %d of %d in %s", "\u2713", passed, considered,
                                   checkSeconds(latest.attempt.Seconds)));
    if (skipped > 0) value += Sprintf(", %d skipped", skipped);
    if (auto w = warnings(checks); !w.empty()) value += " with a warning: " + text::Join(w, ", ");
  }
  if (latest.count > 1 && latest.attempt.Attempt) {
    value += Sprintf(" (attempt %d)", *latest.attempt.Attempt);
  }
  for (const auto& c : checks) {
    if (c.Skipped) continue;
    if (std::string left = leftOutText(c); !left.empty()) value += "; " + left;
  }
  return {{"Start checks", value}};
}

Rows startCheckRows(const printer::Styles& styles, const trainer::Run& run) {
  latestChecks latest = latestStartChecks(run);
  if (!latest.found) return {{"Recorded", "none"}};
  Rows rows;
  for (const auto& c : latest.attempt.Checks) {
    if (c.Skipped) {
      rows.emplace_back(c.Name, verdictText(styles, kSkipped) + *c.Skipped);
      continue;
    }
    std::vector<std::string> pieces;
    for (const auto& [name, value] : c.Measured) {
      const trainer::Measure* bound = find(c.Bounds, name);
      if (bound == nullptr) continue;
      std::string piece = bound->Value >= value.Value
                              ? Sprintf("%s %s against %s", name, measure(value.Value),
                                        measure(bound->Value))
                              : againstBounds(name, c);
      if (auto it = c.BoundSettings.find(name); it != c.BoundSettings.end() && !it->second.empty()) {
        piece += " " + styles.Muted("(" + it->second + ")");
      }
      pieces.push_back(std::move(piece));
    }
    std::string details = text::Join(pieces, ", ");
    if (std::string left = leftOutText(c); !left.empty()) {
      details += pieces.empty() ? left : "; " + left;
    }
    rows.emplace_back(c.Name, verdictText(styles, c.Passed ? kPassed : kFailed) + details);
  }
  return rows;
}

}  // namespace vexa::optimize::runview
