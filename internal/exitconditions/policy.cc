#include "internal/exitconditions/policy.h"

#include <charconv>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"
#include "internal/exitconditions/condition_fields.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::exitconditions {

namespace {

using Days = std::chrono::sys_days;

bool Indefinite(std::string_view until) {
  return until.empty() || text::ToLower(until) == "indefinite";
}

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  for (const std::string& s : list) {
    if (s == v) return true;
  }
  return false;
}

Result<PolicyEC> ReadPolicyEC(const yaml::Node& node) {
  PolicyEC e;
  yaml::RecordReader r(node, "exitconditions.PolicyEC", false);
  r.String("ref", &e.ref);
  if (yaml::Node lv = r.Field("level"); lv && !lv.IsNull()) {
    VEXA_TRY(e.level, ReadGovernanceLevel(lv.Resolve()));
  }
  if (yaml::Node p = r.Field("params"); p && !p.IsNull()) e.params = p.Resolve().Clone();
  r.String("id", &e.id);
  detail::ReadConditionTexts(r, &e);
  if (yaml::Node a = r.Field("auditor"); a && !a.IsNull()) {
    auto spec = ReadAuditorSpec(a.Resolve());
    if (spec.ok()) e.auditor = std::move(*spec);
    else r.AddErrors(spec.error());
  }
  VEXA_CHECK(r.Finish());
  return e;
}

Result<OrgPolicy> ReadPolicy(const yaml::Node& root) {
  OrgPolicy p;
  yaml::RecordReader r(root, "exitconditions.OrgPolicy", false);
  r.String("apiVersion", &p.apiVersion);
  r.String("kind", &p.kind);
  r.String("org", &p.org);
  r.Int("version", &p.version);
  if (yaml::Node m = r.Field("mode"); m && !m.IsNull()) {
    yaml::RecordReader mr(m.Resolve(), "exitconditions.ModePolicy", false);
    mr.String("default", &p.mode.defaultMode);
    mr.StringList("allowed", &p.mode.allowed);
    mr.Bool("locked", &p.mode.locked);
    if (auto done = mr.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  if (yaml::Node s = r.Field("ship"); s && !s.IsNull()) {
    yaml::RecordReader sr(s.Resolve(), "exitconditions.ShipPolicy", false);
    sr.List("steps", "[]exitconditions.ShipStep", &p.ship.steps,
            [](const yaml::Node& n, ShipStep* st) -> Result<void> {
              yaml::RecordReader rr(n, "exitconditions.ShipStep", false);
              rr.String("name", &st->name);
              rr.String("action", &st->action);
              return rr.Finish();
            });
    sr.StringList("in_scope_auditor_tiers", &p.ship.inScopeAuditTiers);
    sr.Bool("emit_receipt", &p.ship.emitReceipt);
    if (auto done = sr.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  if (yaml::Node t = r.Field("toolchain"); t && !t.IsNull()) {
    yaml::RecordReader tr(t.Resolve(), "exitconditions.ToolchainPolicy", false);
    tr.String("vexa_cli", &p.toolchain.vexaCLI);
    tr.Bool("locked", &p.toolchain.locked);
    if (auto done = tr.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  if (yaml::Node ecs = r.Field("exit_conditions"); ecs && !ecs.IsNull()) {
    yaml::Node seq = ecs.Resolve();
    if (!seq.IsSequence()) {
      r.AddError(Sprintf("line %d: cannot unmarshal %s into []exitconditions.PolicyEC",
                         seq.line(), seq.Tag()));
    } else {
      for (size_t i = 0; i < seq.size(); ++i) {
        VEXA_TRY(PolicyEC e, ReadPolicyEC(seq[i].Resolve()));
        p.exitConditions.push_back(std::move(e));
      }
    }
  }
  if (yaml::Node c = r.Field("completion_policy"); c && !c.IsNull()) {
    yaml::RecordReader cr(c.Resolve(), "exitconditions.CompletionPolicy", false);
    cr.String("default_preset", &p.completionPolicy.defaultPreset);
    cr.StringList("human_review_required_for", &p.completionPolicy.humanReviewRequiredFor);
    if (auto done = cr.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  if (yaml::Node w = r.Field("waivers"); w && !w.IsNull()) {
    yaml::RecordReader wr(w.Resolve(), "exitconditions.WaiverPolicy", false);
    wr.Bool("allowed", &p.waivers.allowed);
    if (yaml::Node levels = wr.Field("require_approval_for"); levels && !levels.IsNull()) {
      yaml::Node seq = levels.Resolve();
      for (size_t i = 0; i < seq.size(); ++i) {
        VEXA_TRY(GovernanceLevel lv, ReadGovernanceLevel(seq[i].Resolve()));
        p.waivers.requireApprovalFor.push_back(std::move(lv));
      }
    }
    wr.Int("default_expiry_days", &p.waivers.defaultExpiryDays);
    wr.Int("max_expiry_days", &p.waivers.maxExpiryDays);
    wr.StringList("approvers", &p.waivers.approvers);
    if (auto done = wr.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  if (yaml::Node ro = r.Field("rollout"); ro && !ro.IsNull()) {
    yaml::RecordReader rr(ro.Resolve(), "exitconditions.RolloutPolicy", false);
    rr.String("mode", &p.rollout.mode);
    rr.String("enforce_after", &p.rollout.enforceAfter);
    if (auto done = rr.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  r.StringList("required_surfaces", &p.requiredSurfaces);
  r.StringList("documentable", &p.documentable);
  if (yaml::Node pr = r.Field("probes"); pr && !pr.IsNull()) p.probes = pr.Resolve().Clone();
  if (yaml::Node d = r.Field("decisions"); d && !d.IsNull()) {
    yaml::RecordReader dr(d.Resolve(), "exitconditions.DecisionsPolicy", false);
    dr.StringList("allowed", &p.decisions.allowed);
    if (auto done = dr.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  VEXA_CHECK(r.Finish());
  return p;
}

}  // namespace

std::vector<std::string> DecisionsPolicy::Unknown() const {
  std::vector<std::string> out;
  for (const std::string& a : allowed) {
    if (a != "person" && a != "agent") out.push_back(Quote(a));
  }
  return out;
}

Result<void> OrgPolicy::Validate() const {
  if (kind != "OrgPolicy") return Errorf("unexpected kind %q (want OrgPolicy)", kind);
  for (size_t i = 0; i < exitConditions.size(); ++i) {
    const PolicyEC& e = exitConditions[i];
    if (e.ref.empty() && e.id.empty()) {
      return Errorf("exit_conditions[%d]: needs either a ref or an inline id", i);
    }
    if (text::ToUpper(e.id).starts_with("PROJECT-")) {
      return Errorf("exit_conditions[%d] (%s): an id starting %s is a project's own", i, e.id,
                    "PROJECT-");
    }
    if (!LevelValid(e.level)) {
      return Errorf("exit_conditions[%d] (%s%s): invalid level %q", i, e.ref, e.id, e.level);
    }
  }
  return {};
}

Result<void> OrgPolicy::CheckWaiver(std::string_view level, const Waiver& w,
                                    std::chrono::system_clock::time_point now) const {
  if (!waivers.allowed) return Error("org policy does not permit waivers");
  bool listed = Contains(waivers.requireApprovalFor, level);
  if (LevelLocked(level) && !listed) {
    return Errorf("%s is a locked floor condition and cannot be waived", level);
  }
  if (listed && text::TrimSpace(w.by).empty()) {
    return Errorf("waiving a %s condition requires an approver (--by)", level);
  }
  if (Indefinite(w.until)) {
    if (waivers.maxExpiryDays <= 0) return {};
    return Errorf("indefinite waivers are not permitted; org max expiry is %d days",
                  waivers.maxExpiryDays);
  }
  std::optional<Days> until = ParseDate(w.until);
  if (!until) {
    return Errorf("invalid waiver expiry %q (want YYYY-MM-DD or 'indefinite')", w.until);
  }
  if (waivers.maxExpiryDays > 0 &&
      *until > now + std::chrono::days(waivers.maxExpiryDays)) {
    return Errorf("waiver expiry %s exceeds org max of %d days", w.until, waivers.maxExpiryDays);
  }
  return {};
}

bool WaiverActive(const Waiver& w, std::chrono::system_clock::time_point now) {
  if (Indefinite(w.until)) return true;
  std::optional<Days> until = ParseDate(w.until);
  if (!until) return false;
  return *until >= std::chrono::floor<std::chrono::days>(now);
}

std::string PolicyLabel(const OrgPolicy& p) {
  if (p.version == 0) return p.org;
  if (!p.org.empty()) return Sprintf("%s@%d", p.org, p.version);
  return Sprintf("version %d", p.version);
}

Result<OrgPolicy> ParsePolicy(std::string_view data) {
  auto parsed = [&]() -> Result<OrgPolicy> {
    VEXA_TRY(yaml::Node root, yaml::Parse(data));
    return ReadPolicy(root);
  }();
  if (!parsed.ok()) return Errorf("parse policy: %w", parsed.error());
  VEXA_CHECK(parsed->Validate());
  return parsed;
}

Result<OrgPolicy> LoadPolicy(const std::string& path) {
  auto data = fsutil::ReadFile(path);
  if (!data.ok()) return Errorf("read policy %s: %w", path, data.error());
  return ParsePolicy(*data);
}

Result<Waiver> ReadWaiver(const yaml::Node& node) {
  Waiver w;
  yaml::RecordReader r(node, "exitconditions.Waiver", false);
  r.String("reason", &w.reason);
  r.String("by", &w.by);
  r.String("until", &w.until);
  VEXA_CHECK(r.Finish());
  return w;
}

yaml::Node WaiverToYAML(const Waiver& w) {
  yaml::Node m = yaml::Map();
  if (!w.reason.empty()) m.Set("reason", w.reason);
  if (!w.by.empty()) m.Set("by", w.by);
  if (!w.until.empty()) m.Set("until", w.until);
  return m;
}

}  // namespace vexa::exitconditions
