// Generated conditions: writing them, reading them and graduating them.
#include "internal/exitconditions/generated.h"

#include <map>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::exitconditions {

Result<void> AuthorConditions(const std::string& root, const std::vector<EC>& conditions,
                              const std::optional<Consent>& consent) {
  if (conditions.empty()) return {};
  VEXA_TRY(ProjectState state, LoadState(root));
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < state.generated.size(); ++i) at.emplace(state.generated[i].id, i);
  for (EC ec : conditions) {
    if (text::TrimSpace(ec.id).empty()) return Error(kErrNoID);
    VEXA_CHECK(CheckConditionCommand(ec));
    ec.provenance = kProvGenerated;
    if (consent && ec.auditor) state.ApproveAuditor(ec.id, ec.auditor->run);
    auto it = at.find(ec.id);
    if (it != at.end()) {
      state.generated[it->second] = std::move(ec);
    } else {
      at.emplace(ec.id, state.generated.size());
      state.generated.push_back(std::move(ec));
    }
  }
  if (consent) state.generatedConsent = consent;
  return Save(state, root);
}

Result<std::vector<EC>> GeneratedConditions(const std::string& root) {
  VEXA_TRY(ProjectState state, LoadState(root));
  return std::move(state.generated);
}

Result<Graduation> Graduate(const std::string& root, const Rewrite& rewrite,
                            const std::optional<Consent>& consent) {
  VEXA_TRY(ProjectState state, LoadState(root));
  Graduation out;
  if (state.generated.empty()) return out;
  for (const EC& old : state.generated) {
    auto [replacement, keep] = rewrite(old);
    if (!keep) {
      out.retired.push_back(old.id);
      state.DropApproval(old.id);
      continue;
    }
    VEXA_CHECK(CheckConditionCommand(replacement));
    if (text::TrimSpace(replacement.id).empty()) {
      return Errorf("%w: rewriting %s", Error(kErrNoID), old.id);
    }
    replacement.provenance = kProvGenerated;
    if (replacement.auditor) {
      state.DropApproval(replacement.id);
      if (consent) state.ApproveAuditor(replacement.id, replacement.auditor->run);
    }
    out.kept.push_back(std::move(replacement));
  }
  state.generated = out.kept;
  if (consent) state.generatedConsent = consent;
  VEXA_CHECK(Save(state, root));
  return out;
}

}  // namespace vexa::exitconditions
