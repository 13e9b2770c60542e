// The catalogue of built-in auditors: the check names a condition may name and what each needs
// on this machine.
#include <algorithm>

#include "internal/exitconditions/builtin_auditors.h"

namespace vexa::exitconditions {

const std::vector<std::pair<std::string_view, std::string_view>>& builtinCatalogue() {
  static const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"git-clean", "git"},
      {"git-secrets", "git"},
      {"file-adr", ""},
      {"spec-schema", ""},
      {"rule-evidence", ""},
      {"provenance-declared", ""},
      {"ci-green", "github"},
      {"findings-confirmed", ""},
      {"spec-cites-findings", ""},
      {"understanding-settled", ""},
      {"mocks-approved", ""},
      {"baseline-recorded", ""},
      {"model-plan-present", ""},
      {"findings-probe-ran", ""},
      {"maven-compile", "maven"},
      {"maven-test", "maven"},
      {"maven-deps", "maven"},
      {"entity-invariants", "maven"},
      {"live-entity", "maven"},
      {"content-vale", "vale"},
      {"story-concepts-visual", ""},
      {"story-cites-confirmed", ""},
      {"no-build-output", "git"},
      {"deps-pinned", ""},
  };
  return rows;
}

bool isBuiltinCheck(std::string_view check) {
  const auto& rows = builtinCatalogue();
  return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == check; });
}

}  // namespace vexa::exitconditions
