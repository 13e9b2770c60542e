// One evaluation pass: every condition in scope gets its status from its auditor, or the
// generic answer when it has none.
#include <exception>
#include <optional>

#include "internal/base/format.h"
#include "internal/exitconditions/auditors.h"

namespace vexa::exitconditions {
namespace {

// An auditor's own failure is its condition's answer, so one broken auditor never stops the
// pass.
AuditAnswer EvalSafely(const Auditor& auditor, const std::string& root) {
  try {
    if (!auditor.eval) return {std::string(kStatusOpen), "the auditor failed: it has no evaluation"};
    return auditor.eval(root);
  } catch (const std::exception& e) {
    return {std::string(kStatusOpen), Sprintf("the auditor failed: %s", e.what())};
  } catch (...) {
    return {std::string(kStatusOpen), "the auditor failed: unknown failure"};
  }
}

}  // namespace

std::vector<ResolvedCondition> EvaluateScoped(const std::string& root,
                                              const std::vector<ResolvedCondition>& conditions,
                                              const AuditorTable& table,
                                              std::chrono::system_clock::time_point now,
                                              const ConditionFilter& filter) {
  std::vector<ResolvedCondition> out = conditions;
  std::optional<bool> hasUI;  // asked once, and only when a condition needs it
  for (ResolvedCondition& rc : out) {
    if (!rc.applicable) continue;
    if (filter && !filter(rc)) continue;
    // Evaluated now: a staleness marked before this evaluation no longer holds (ship marks the
    // later tiers' unverified greens stale before it evaluates them).
    rc.stale = false;
    if (rc.uiOnly && !rc.locked) {
      if (!hasUI) hasUI = ProjectHasUI(root);
      if (!*hasUI) {
        rc.applicable = false;
        rc.detail = "no UI surface in project";
        continue;
      }
    }
    if (rc.provenance == kProvIntrinsic) {
      rc.status = kStatusGreen;
      rc.detail = "platform-guaranteed";
      rc.verifiedAt = now;
      rc.openReason.clear();
      continue;
    }
    auto it = rc.check.empty() ? table.end() : table.find(rc.check);
    if (it != table.end()) {
      std::string why;
      try {
        why = it->second.Unmet(root);
      } catch (const std::exception& e) {
        why = Sprintf("the auditor failed: %s", e.what());
      }
      if (!why.empty()) {
        rc.status = kStatusOpen;
        rc.openReason = kOpenBlockedOutside;
        rc.detail = why;
        continue;
      }
      AuditAnswer got = EvalSafely(it->second, root);
      rc.status = got.status;
      rc.detail = got.detail;
      if (rc.status == kStatusOpen) {
        if (rc.openReason.empty()) rc.openReason = kOpenNeedsUser;
      } else if (rc.status == kStatusGreen) {
        rc.verifiedAt = now;
        rc.openReason.clear();
      } else if (rc.status == kStatusRed) {
        rc.openReason.clear();
      }
      continue;
    }
    if (rc.IsProhibition()) {
      rc.status = kStatusRed;
      rc.detail = "unenforced prohibition — needs a check";
      rc.openReason.clear();
    } else {
      rc.status = kStatusOpen;
      rc.openReason = kOpenNeedsUser;
      rc.detail = "no auditor configured — record a sign-off or ask your policy owner to add a check";
    }
  }
  return out;
}

}  // namespace vexa::exitconditions
