// The ship verdict and the words that explain it.
#include "internal/exitconditions/verdict.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/exitconditions/policy.h"

namespace vexa::exitconditions {

Verdict Assess(const std::vector<ResolvedCondition>& conditions, std::string_view target,
               std::chrono::system_clock::time_point now) {
  Verdict v;
  v.tier = ShipTierValid(target) ? std::string(target) : std::string(kShipRelease);
  for (const ResolvedCondition& rc : conditions) {
    if (!rc.applicable || !Includes(v.tier, rc.EffectiveShipTier())) continue;
    ++v.applicable;
    bool waived = rc.waiver && WaiverActive(*rc.waiver, now);
    bool blocker = false;
    if (rc.status == kStatusRed) {
      if (waived) {
        ++v.green;
      } else {
        ++v.red;
        blocker = true;
      }
    } else if (rc.status == kStatusOpen) {
      if (waived) {
        ++v.green;
      } else {
        ++v.open;
        blocker = true;
        if (rc.openReason == kOpenNeedsUser) ++v.needsAction;
        if (rc.openReason == kOpenBlockedOutside) ++v.blocked;
      }
    } else if (rc.status == kStatusGreen) {
      if (rc.stale && !waived) {
        ++v.open;
        ++v.stale;
        blocker = true;
      } else {
        ++v.green;
      }
    }
    if (blocker && rc.IsAuthorTier()) ++v.authorBlockers;
  }
  if (v.red == 0 && v.open == 0) {
    v.state = kReadyToShip;
    v.next = Sprintf("vexa specify ship %s", v.tier);
    v.why = Sprintf("all %d applicable %s-tier condition(s) satisfied", v.applicable, v.tier);
    return v;
  }
  v.state = kNotReady;
  v.why = NotReadyMessage(v);
  if (v.authorBlockers > 0) {
    v.next = "resolve author-tier blockers first, then re-run vexa specify conform";
  } else if (v.needsAction > 0) {
    v.next = "vexa specify <answer/feedback>";
  } else if (v.stale > 0 || v.red > 0) {
    v.next = "vexa specify conform";
  } else if (v.blocked > 0) {
    v.next =
        "resolve blocked-outside-project conditions (install tool, contact policy owner), then "
        "vexa specify conform";
  } else {
    v.next = "vexa specify status";
  }
  return v;
}

std::string NotReadyMessage(const Verdict& v) {
  std::vector<std::string> parts;
  if (v.authorBlockers > 0) {
    parts.push_back(Sprintf("%d author-tier precondition(s) unmet", v.authorBlockers));
  }
  if (v.red > 0) parts.push_back(Sprintf("%d RED", v.red));
  if (v.needsAction > 0) parts.push_back(Sprintf("%d need your action", v.needsAction));
  if (v.blocked > 0) parts.push_back(Sprintf("%d blocked outside this project", v.blocked));
  if (v.stale > 0) {
    parts.push_back(Sprintf("%d stale green (auditor must re-run before ship)", v.stale));
  }
  if (parts.empty()) return Sprintf("not ready for %s ship", v.tier);
  return Sprintf("not ready for %s ship — %s", v.tier, text::Join(parts, "; "));
}

std::string Verdict::Line() const {
  return Sprintf("STATE: %s   TIER: %s   (%d green · %d red · %d open of %d applicable)\nWHY:   %s\nNEXT:  %s",
                 state, tier, green, red, open, applicable, why, next);
}

}  // namespace vexa::exitconditions
