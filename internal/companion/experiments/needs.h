// Run needs: the fixed table of checks that decide whether an experiment drafted from a
// technique may go live, each reading the optimisation services through the reads. A check
// never fails: a failed read becomes an unmet need that says why.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/companion/experiments/catalogue/catalogue.h"
#include "internal/companion/experiments/reads.h"

namespace vexa::companion::experiments {

// One checked need: state "met", "unmet" or "n/a".
struct Need {
  std::string id, label, state, detail;
  bool operator==(const Need&) const = default;
};

struct CheckAnswer {
  std::string state, detail;
};

using CheckFunc = std::function<CheckAnswer(const Context&, Reads&, const catalogue::Check&,
                                            const Subject&)>;

// The ids of the check table in byte order.
const std::vector<std::string>& CheckIDs();

// One need per entry, in order; the reads run one after another.
std::vector<Need> RunNeeds(const Context& ctx, Reads& reads,
                           const std::vector<catalogue::Check>& entries, const Subject& subject);

// A failed read as a check's answer.
CheckAnswer unread(const Error& err);

// The need's JSON object: id, label, state, detail.
std::string NeedJSON(const Need& n);

}  // namespace vexa::companion::experiments
