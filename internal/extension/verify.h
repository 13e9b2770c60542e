// Grading one extension program against the contract: the ordinary request, the same again,
// the same naming another project, and three requests it cannot answer. `must` checks are
// rules the exit-condition engine relies on; `should` checks are advice.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/extension/contract.h"

namespace vexa::extension {

inline constexpr std::string_view kMust = "must";
inline constexpr std::string_view kShould = "should";

// One graded outcome (JSON keys name, severity, passed, detail).
struct CheckResult {
  std::string name;
  std::string severity;
  bool passed = false;
  std::string detail;  // left out when empty

  bool operator==(const CheckResult&) const = default;
};

struct VerifyReport {
  std::string kind;                // the request's kind
  std::vector<std::string> words;  // the command
  std::chrono::nanoseconds took{0};  // how long the first run took
  std::vector<CheckResult> checks;   // in the order they are made
};

// Puts the battery of requests to the program `words` in `dir`, each with `limit` (0 or
// less: 120 seconds), and grades the outcomes. `req` is the ordinary request.
VerifyReport Verify(const Context& ctx, const std::string& dir,
                    const std::vector<std::string>& words, std::chrono::nanoseconds limit,
                    const Request& req);

}  // namespace vexa::extension
