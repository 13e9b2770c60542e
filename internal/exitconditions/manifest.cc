// The manifest and summaries. Columns are padded by code points, since ids, types and marks
// may be any Unicode text.
#include "internal/exitconditions/manifest.h"

#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::exitconditions {
namespace {

std::string Rule() {
  std::string rule;
  for (int i = 0; i < 78; ++i) rule += "─";
  return rule + "\n";
}

std::string Mark(const ResolvedCondition& rc) {
  if (!rc.applicable) return "—";
  if (rc.status == kStatusRed) return "✗";
  if (rc.status == kStatusOpen) return "○";
  if (rc.status == kStatusGreen) return "✓";
  return "—";
}

std::string ShownReason(const std::string& reason) {
  if (reason == kOpenNeedsUser) return "needs your action";
  if (reason == kOpenBlockedOutside) return "blocked outside this project";
  return reason;
}

std::vector<EC> Unchecked(const std::vector<ResolvedCondition>& conditions,
                          const ProjectState& state) {
  std::set<std::string> resolved;
  for (const ResolvedCondition& rc : conditions) resolved.insert(rc.id);
  std::vector<EC> out;
  for (const auto* list : {&state.developer, &state.generated}) {
    for (const EC& ec : *list) {
      if (resolved.count(ec.id) == 0) out.push_back(ec);
    }
  }
  return out;
}

}  // namespace

std::string ManifestAnnotations(const ResolvedCondition& rc) {
  if (!rc.applicable) {
    std::string out = "  not applicable";
    if (!rc.detail.empty()) out += " — " + rc.detail;
    return out;
  }
  std::vector<std::string> parts;
  if (rc.status == kStatusOpen && !rc.openReason.empty()) parts.push_back(ShownReason(rc.openReason));
  if (!rc.detail.empty()) parts.push_back(rc.detail);
  if (rc.stale) parts.push_back("stale — auditor must re-run before ship");
  if (rc.waiver) {
    parts.push_back(
        Sprintf("~ waived by %s until %s — %s", rc.waiver->by, rc.waiver->until, rc.waiver->reason));
  }
  if (parts.empty()) return "";
  return "  — " + text::Join(parts, " · ");
}

void RenderTierGroups(std::string& out, const std::vector<const ResolvedCondition*>& conditions) {
  for (std::string_view tier : {kTierProduct, kTierProject, kTierProcess}) {
    bool headed = false;
    for (const ResolvedCondition* rc : conditions) {
      if (rc->tier != tier) continue;
      if (!headed) {
        out += text::ToUpper(tier) + "\n";
        headed = true;
      }
      out += "  " + text::PadRight(rc->dodType, 22) + " " + (rc->locked ? "🔒" : " ") + " " +
             Mark(*rc) + " " + text::PadRight(rc->id, 30) +
             (rc->provenance == kProvIntrinsic ? " [vexa]" : "") + ManifestAnnotations(*rc) + "\n";
    }
  }
}

std::string RenderRollupLine(const Rollup& rollup) {
  std::vector<std::string> parts;
  for (std::string_view tier : {kTierProduct, kTierProject, kTierProcess}) {
    auto it = rollup.byTier.find(std::string(tier));
    if (it == rollup.byTier.end()) continue;
    parts.push_back(Sprintf("%s: %d✓ %d○ %d✗", tier, it->second.green, it->second.open,
                            it->second.red));
  }
  return "rollup — " + text::Join(parts, "   ") + "\n";
}

std::string RenderManifest(const std::vector<ResolvedCondition>& conditions,
                           const std::string& mode, const std::string& policyLabel) {
  int applicable = 0;
  std::vector<const ResolvedCondition*> floor;
  std::vector<const ResolvedCondition*> never;
  for (const ResolvedCondition& rc : conditions) {
    if (rc.applicable) ++applicable;
    (rc.IsProhibition() ? never : floor).push_back(&rc);
  }
  std::string out = Sprintf("DEFINITION OF DONE — %d conditions (%d applicable)    mode: %s · policy: %s\n",
                            static_cast<int>(conditions.size()), applicable, mode, policyLabel);
  out += "🔒 locked   ✓ green   ✗ red   ○ open   — not applicable   [vexa] platform-guaranteed\n";
  out += Rule();
  RenderTierGroups(out, floor);
  if (!never.empty()) {
    out += "\nNEVER\n";
    RenderTierGroups(out, never);
  }
  out += Rule();
  out += RenderRollupLine(Rollups(conditions));
  return out;
}

std::string UncheckedHeadsUpOf(const std::vector<EC>& unchecked) {
  std::vector<std::string> lines;
  for (const EC& ec : unchecked) {
    lines.push_back("  • " +
                    (ec.invariant.empty() ? std::string("a requirement with no description") : ec.invariant));
  }
  return Sprintf("Heads-up: %d %s checked:\n%s\nTo check them, run `%s`.",
                 static_cast<int>(unchecked.size()),
                 unchecked.size() == 1 ? "declared condition isn't" : "declared conditions aren't",
                 text::Join(lines, "\n"), "vexa specify mode a-la-carte --exit-conditions=honor");
}

std::string UncheckedHeadsUp(const std::vector<ResolvedCondition>& conditions,
                             const ProjectState* state) {
  if (!state || state->ecs == "ignored") return "";
  std::vector<EC> unchecked = Unchecked(conditions, *state);
  if (unchecked.empty()) return "";
  return UncheckedHeadsUpOf(unchecked);
}

std::string RenderUserSummary(const std::vector<ResolvedCondition>& conditions,
                              const ProjectState* state, const Verdict& verdict) {
  std::vector<EC> unchecked;
  if (state) unchecked = Unchecked(conditions, *state);
  bool ignored = state && state->ecs == "ignored";
  bool hadUnchecked = !unchecked.empty();
  if (ignored) unchecked.clear();

  if (verdict.state == kReadyToShip) {
    if (hadUnchecked && ignored) {
      return "Ready. This project chose to skip its own declared conditions (ecs: ignored). Say "
             "\"ship\" to release it.";
    }
    if (!unchecked.empty()) {
      return UncheckedHeadsUpOf(unchecked) +
             " Nothing else is blocking. Say \"ship\" to release it as it stands.";
    }
    return "Everything's checked and passing. This is ready to ship — say \"ship\" to release it.";
  }
  std::vector<std::string> lines;
  for (const ResolvedCondition& rc : conditions) {
    if (!rc.applicable || rc.status != kStatusOpen || rc.waiver) continue;
    std::string what;
    if (rc.id == "PROC-AUDITOR-COVERAGE") {
      what = "some parts of the project don't have a check yet";
    } else if (rc.id == "PROC-ADEQUACY-REVIEWED") {
      what = "I need to review the checks before continuing";
    } else {
      what = rc.invariant.empty() ? std::string("a decision is needed") : rc.invariant;
    }
    lines.push_back("  • " + what);
  }
  std::string msg;
  if (!lines.empty()) {
    msg = "Before I can continue, a few things need attention:\n" + text::Join(lines, "\n");
  } else if (verdict.red > 0) {
    msg = "Some checks failed. I'm iterating.";
  } else if (verdict.stale > 0) {
    msg = "Some checks are stale after recent changes. Re-run to confirm.";
  } else {
    msg = "Not ready to ship.";
  }
  if (!unchecked.empty()) msg += "\n\n" + UncheckedHeadsUpOf(unchecked);
  return msg;
}

}  // namespace vexa::exitconditions
