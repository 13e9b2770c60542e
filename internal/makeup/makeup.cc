// Comparing makeup facts.
#include "internal/makeup/makeup.h"

#include <set>

namespace vexa::makeup {

Fingerprint Compare(const Facts& after, const Facts& before) {
  std::set<std::string> was(before.begin(), before.end());
  std::set<std::string> is(after.begin(), after.end());
  Fingerprint f;
  for (const auto& fact : after) (was.count(fact) ? f.kept : f.added).push_back(fact);
  for (const auto& fact : before) {
    if (!is.count(fact)) f.removed.push_back(fact);
  }
  return f;
}

}  // namespace vexa::makeup
