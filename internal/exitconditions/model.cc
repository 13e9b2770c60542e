#include "internal/exitconditions/model.h"

#include <nlohmann/json.hpp>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/exitconditions/condition_fields.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::exitconditions {

bool LevelOn(std::string_view level) { return level == kAlwaysApply || level == kOnConfigurable; }

bool LevelLocked(std::string_view level) { return level == kAlwaysApply || level == kNeverApply; }

bool LevelValid(std::string_view level) {
  return level == kAlwaysApply || level == kNeverApply || level == kOnConfigurable ||
         level == kOffConfigurable;
}

bool ShipTierValid(std::string_view tier) {
  return tier == kShipAuthor || tier == kShipReview || tier == kShipRelease;
}

int ShipTierOrder(std::string_view tier) {
  if (tier == kShipReview) return 1;
  if (tier == kShipRelease) return 2;
  return 0;
}

bool Includes(std::string_view target, std::string_view tier) {
  return ShipTierOrder(target) >= ShipTierOrder(tier);
}

ShipTier EC::EffectiveShipTier() const {
  return ShipTierValid(shipTier) ? shipTier : std::string(kShipReview);
}

namespace {

struct LibraryRow {
  const char* id;
  const char* tier;
  const char* dodType;
  const char* provenance;
  const char* kind;
  const char* invariant;
  const char* signal;
  const char* probe;
  const char* pass;
  const char* autonomy;
  const char* check;
  bool uiOnly;
  const char* level;
  const char* shipTier;
};

// The built-in conditions, in the order every listing shows them.
constexpr LibraryRow kLibrary[] = {
      {"VEXA-OBS-TRACES", "product", "operability", "vexa-intrinsic", "", "every component emits traces and structured logs", "telemetry", "platform-asserted", "vexa.observability.enabled", "auto", "", false, "ALWAYS-APPLY", ""},
      {"VEXA-RES-RECOVERY", "product", "reliability", "vexa-intrinsic", "", "event-sourced entities recover their state after failure", "runtime", "platform-asserted", "vexa.eventsourcing.replay", "auto", "", false, "ALWAYS-APPLY", ""},
      {"VEXA-SCALE-SHARDING", "product", "reliability", "vexa-intrinsic", "", "stateful entities shard and rebalance across the cluster", "runtime", "platform-asserted", "vexa.cluster.sharding", "auto", "", false, "ALWAYS-APPLY", ""},
      {"EXP-A11Y-WCAG-2.1-AA", "product", "experience", "recommended-default", "", "the UI meets WCAG 2.1 AA accessibility", "browser", "vexa_browser + axe audit", "axe.violations(impact>=serious) == 0", "human-signoff", "", true, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PERF-WEB-VITALS", "product", "performance", "recommended-default", "", "Core Web Vitals meet target thresholds", "browser", "vexa_browser perf trace", "LCP<2.5s && INP<200ms && CLS<0.1", "auto", "", true, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"SEC-SECRETS-NOT-COMMITTED", "project", "pipeline-scanning", "recommended-default", "prohibition", "never commit a secret or credential to the repository", "scanner", "secret-scan on the working tree", "secretscan.findings == 0", "auto", "git-secrets", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"NEVER-COMMIT-BUILD-OUTPUT", "project", "repository-hygiene", "recommended-default", "prohibition", "never commit build output or vendored dependencies (target, dist, node_modules)", "git", "git-tracked files vs build-output patterns", "tracked_build_output == 0", "auto", "no-build-output", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"NEVER-UNPINNED-DEP", "project", "environment-dependencies", "recommended-default", "prohibition", "never use unpinned dependencies; commit a lockfile for each ecosystem", "lockfile", "each detected manifest has its lockfile", "unpinned_ecosystems == 0", "auto", "deps-pinned", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROJ-SCAN-SAST-CLEAN", "project", "pipeline-scanning", "recommended-default", "", "static analysis reports no critical findings", "scanner", "SAST scan", "sast.findings(severity=critical) == 0", "auto", "", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROJ-CI-GREEN", "project", "pipeline-scanning", "recommended-default", "", "the latest commit passed CI/CD", "ci", "gh run list (latest conclusion)", "ci.conclusion == success", "auto", "ci-green", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROJ-REPO-NO-UNMERGED-DRIFT", "project", "repository-hygiene", "recommended-default", "", "the working tree is clean and its commits are pushed", "git", "git status --porcelain; git rev-list @{upstream}..HEAD (local tracking ref, as of the last fetch)", "git.porcelain.empty && git.unpushed == 0", "auto", "git-clean", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROJ-TEST-COVERAGE", "project", "code-test-health", "recommended-default", "", "line coverage meets the project threshold", "test-report", "coverage report", "coverage.line >= threshold", "auto", "", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROJ-ADR-RECORDED", "project", "documentation-training", "recommended-default", "", "architecture decisions are recorded as ADRs", "filesystem", "docs/adr holds a record with a decision", "adr.records_with_decision >= 1", "human-signoff", "file-adr", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROJ-SPEC-SCHEMA", "project", "documentation-training", "recommended-default", "", "the specification is well-formed and every requirement traces to a test", "filesystem", "parse specs/*/spec.md", "spec.schema_violations == 0", "auto", "spec-schema", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROJ-PROVENANCE-DECLARED", "project", "documentation-training", "recommended-default", "", "every requirement declares where it came from", "filesystem", "requirement provenance annotations", "requirements_without_provenance == 0", "auto", "provenance-declared", false, "OFF-BUT-DEV-CONFIGURABLE", "author"},
      {"ENV-SETUP-CURRENT", "project", "environment-dependencies", "recommended-default", "", "project setup state reflects the latest CLI/context (no drift)", "setup-dryrun", "dry-run vexa setup + diff", "setup.dryrun_diff.empty", "auto", "", false, "ON-BUT-DEV-CONFIGURABLE", ""},
      {"PROC-SOURCE-GROUNDING", "process", "process-integrity", "recommended-default", "", "framework/API usage cites official docs; no invented APIs", "review", "source-grounding check", "ungrounded_api_claims == 0", "auto", "", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-RULE-EVIDENCE", "process", "process-integrity", "recommended-default", "", "every requirement not chosen by us records how it was established", "filesystem", "requirement provenance and evidence", "requirements_missing_evidence == 0", "auto", "rule-evidence", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-FINDINGS-CONFIRMED", "process", "process-integrity", "recommended-default", "", "every discovery finding a specification cites is confirmed", "filesystem", "findings under discovery/ cited by specs/*/spec.md", "cited_findings_unconfirmed == 0", "auto", "findings-confirmed", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-SPEC-CITES-FINDINGS", "process", "process-integrity", "recommended-default", "", "every constrained or observed functional requirement cites at least one known discovery finding, and every cited finding exists", "filesystem", "finding identifiers on requirement bullets", "requirements_without_known_finding == 0", "auto", "spec-cites-findings", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-UNDERSTANDING-SETTLED", "process", "process-integrity", "recommended-default", "", "no high-impact item in the shared understanding is disputed, sent back to rethink or open", "filesystem", "understanding.md items in discovery/ and each topic", "high_impact_unresolved == 0", "auto", "understanding-settled", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-MOCKS-APPROVED", "process", "process-integrity", "recommended-default", "", "a feature with a user interface has its mocks approved", "filesystem", "acceptances in the idea record for a topic an idea links, else mocks/index.md approvals in discovery/ and each topic", "mocks_unapproved == 0", "auto", "mocks-approved", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-BASELINE-RECORDED", "process", "process-integrity", "recommended-default", "", "a modernization records a measured baseline in its plan", "filesystem", "plan.md baseline section", "modernizations_without_baseline == 0", "auto", "baseline-recorded", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-MODEL-PLAN-PRESENT", "process", "process-integrity", "recommended-default", "", "the plan chooses a model and an effort for every phase", "filesystem", "plan.md model plan section", "phases_without_model == 0", "auto", "model-plan-present", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-FINDINGS-PROBE-RAN", "process", "process-integrity", "recommended-default", "", "every discovery finding that claims an exercised rung cites a probe result that matches the digest its run recorded", "filesystem", "rung fields under discovery/ against .vexa/discovery/run.json and the probe result files", "exercised_findings_without_probe_run == 0", "auto", "findings-probe-ran", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"PROC-AUDITOR-COVERAGE", "process", "process-integrity", "recommended-default", "", "every material surface has a covering check, harness, or page", "coverage", "detected surfaces (code, harness, doc) vs active coverage", "uncovered_surfaces == 0", "auto", "auditor-coverage", false, "ALWAYS-APPLY", "author"},
      {"PROC-ADEQUACY-REVIEWED", "process", "process-integrity", "recommended-default", "", "every check has passed a current adversarial adequacy review", "review", "fresh review artifact keyed to the state signature", "stale_or_uncovered_reviews == 0", "auto", "adequacy-reviewed", false, "ALWAYS-APPLY", "author"},
      {"CONTENT-LANGUAGE", "project", "content-brand-governance", "recommended-default", "prohibition", "banned marketing phrasings and off-terminology never appear in generated content", "vale", "vale prose linter over docs/ with the project style", "vale_errors == 0", "auto", "content-vale", false, "OFF-BUT-DEV-CONFIGURABLE", ""},
      {"CONTENT-TONE", "project", "content-brand-governance", "recommended-default", "", "generated content is declarative not persuasive, and does not read as machine-written", "judge", "decomposed adversarial rubric run by the assistant, attested", "tone_rubric_passes", "attested", "CONTENT-TONE", false, "OFF-BUT-DEV-CONFIGURABLE", ""},
      {"STORY-CONCEPTS-VISUAL", "project", "content-brand-governance", "recommended-default", "", "every confirmed concept has a valid visual block and is drawn in the Story", "filesystem", "discovery/concepts.md visual blocks against docs/story/", "confirmed_concepts_not_drawn == 0", "auto", "story-concepts-visual", false, "OFF-BUT-DEV-CONFIGURABLE", ""},
      {"STORY-CITES-CONFIRMED", "project", "content-brand-governance", "recommended-default", "", "every finding the Story cites exists and is confirmed", "filesystem", "finding identifiers in docs/story/ against discovery/", "story_citations_unconfirmed == 0", "auto", "story-cites-confirmed", false, "OFF-BUT-DEV-CONFIGURABLE", ""},
      {"OPS-COMPILES", "product", "operability", "recommended-default", "", "the service compiles into a deployable artifact", "build", "mvn compile", "mvn.compile.exit == 0", "auto", "maven-compile", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"FUNC-TESTS-PASS", "product", "functional", "recommended-default", "", "the test suite passes", "test-report", "mvn verify", "mvn.verify.exit == 0", "auto", "maven-test", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"ENV-DEPS-RESOLVE", "project", "environment-dependencies", "recommended-default", "", "all dependencies are identified, available, and verified", "build", "mvn dependency:resolve", "mvn.deps.resolved", "auto", "maven-deps", false, "ON-BUT-DEV-CONFIGURABLE", "author"},
      {"DATA-ENTITY-INVARIANTS", "product", "data-integrity", "recommended-default", "", "entity state always holds its rules, stated as tests named *InvariantTest or *InvariantsTest", "tests", "mvn test -Dtest=*InvariantTest,*InvariantsTest", "invariant_tests_exist and invariant_tests_failing == 0", "auto", "entity-invariants", false, "ON-BUT-DEV-CONFIGURABLE", "release"},
      {"SEC-AUTHZ-ENFORCED", "product", "security-compliance", "recommended-default", "", "endpoints reject unauthorized requests", "endpoint", "unauthenticated request to each endpoint the runtime lists", "unauthenticated_2xx_responses == 0", "auto", "live-authz", false, "ON-BUT-DEV-CONFIGURABLE", "release"},
      {"BUILD-WITHIN-BUDGET", "process", "build-efficiency", "recommended-default", "", "the AI build stayed within the token/cost budget", "telemetry", "harness usage export", "build.cost <= budget", "human-signoff", "", false, "ON-BUT-DEV-CONFIGURABLE", ""},
};

}  // namespace

std::vector<EC> DefaultLibrary() {
  std::vector<EC> out;
  out.reserve(std::size(kLibrary));
  for (const LibraryRow& r : kLibrary) {
    EC ec;
    ec.id = r.id;
    ec.tier = r.tier;
    ec.dodType = r.dodType;
    ec.provenance = r.provenance;
    ec.kind = r.kind;
    ec.invariant = r.invariant;
    ec.signal = r.signal;
    ec.probe = r.probe;
    ec.pass = r.pass;
    ec.autonomy = r.autonomy;
    ec.check = r.check;
    ec.uiOnly = r.uiOnly;
    ec.defaultLevel = r.level;
    ec.shipTier = r.shipTier;
    out.push_back(std::move(ec));
  }
  return out;
}

const std::vector<std::string>& DiscoveryGateIDs() {
  static const std::vector<std::string> ids = {
      "PROC-FINDINGS-CONFIRMED",  "PROC-SPEC-CITES-FINDINGS", "PROC-UNDERSTANDING-SETTLED",
      "PROC-MOCKS-APPROVED",      "PROC-BASELINE-RECORDED",   "PROC-MODEL-PLAN-PRESENT",
      "PROC-FINDINGS-PROBE-RAN"};
  return ids;
}

Result<GovernanceLevel> ReadGovernanceLevel(const yaml::Node& node) {
  VEXA_TRY(std::string text, yaml::ReadString(node));
  std::string level = text::ToUpper(text::TrimSpace(text));
  if (level.empty()) return GovernanceLevel{};
  if (LevelValid(level)) return level;
  return Errorf(
      "%q is not a governance level: expected one of always-apply, never-apply, "
      "on-but-dev-configurable, off-but-dev-configurable",
      text);
}

Result<AuditorSpec> ReadAuditorSpec(const yaml::Node& node) {
  AuditorSpec spec;
  yaml::RecordReader r(node, "exitconditions.AuditorSpec", false);
  r.StringList("run", &spec.run);
  if (yaml::Node at = r.Field("applies_to"); at && !at.IsNull()) {
    yaml::RecordReader ar(at.Resolve(), "exitconditions.AppliesTo", false);
    ar.String("requirement", &spec.appliesTo.requirement);
    ar.String("module", &spec.appliesTo.module);
    if (auto done = ar.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  if (yaml::Node t = r.Field("timeout"); t && !t.IsNull()) {
    yaml::Node v = t.Resolve();
    if (v.Tag() == yaml::kIntTag) {
      auto n = yaml::ReadInt(v);
      if (n.ok()) spec.timeout = std::chrono::nanoseconds(*n);
      else r.AddErrors(n.error());
    } else {
      auto d = yaml::ReadDuration(v);
      if (d.ok()) spec.timeout = *d;
      else r.AddErrors(d.error());
    }
  }
  if (yaml::Node p = r.Field("params"); p && !p.IsNull()) spec.params = p.Resolve().Clone();
  VEXA_CHECK(r.Finish());
  return spec;
}

yaml::Node AuditorSpecToYAML(const AuditorSpec& spec) {
  yaml::Node m = yaml::Map();
  yaml::Node run = m.Set("run", yaml::Seq());
  for (const std::string& a : spec.run) run.Append(a);
  if (!spec.appliesTo.requirement.empty() || !spec.appliesTo.module.empty()) {
    yaml::Node at = m.Set("applies_to", yaml::Map());
    if (!spec.appliesTo.requirement.empty()) at.Set("requirement", spec.appliesTo.requirement);
    if (!spec.appliesTo.module.empty()) at.Set("module", spec.appliesTo.module);
  }
  if (spec.timeout.count() != 0) m.Set("timeout", FormatDuration(spec.timeout));
  if (spec.params && spec.params.size() > 0) m.Set("params", spec.params.Clone());
  return m;
}

Result<EC> ReadEC(const yaml::Node& node) {
  EC ec;
  yaml::RecordReader r(node, "exitconditions.EC", false);
  r.String("id", &ec.id);
  detail::ReadConditionTexts(r, &ec);
  r.Bool("ui_only", &ec.uiOnly);
  if (yaml::Node lv = r.Field("default_level"); lv && !lv.IsNull()) {
    // A bad level aborts the whole document with its own message.
    VEXA_TRY(ec.defaultLevel, ReadGovernanceLevel(lv.Resolve()));
  }
  if (yaml::Node a = r.Field("auditor"); a && !a.IsNull()) {
    auto spec = ReadAuditorSpec(a.Resolve());
    if (spec.ok()) ec.auditor = std::move(*spec);
    else r.AddErrors(spec.error());
  }
  r.String("ship_tier", &ec.shipTier);
  VEXA_CHECK(r.Finish());
  return ec;
}

Result<std::vector<EC>> ReadECList(const yaml::Node& node) {
  std::vector<EC> out;
  if (!node || node.IsNull()) return out;
  yaml::Node seq = node.Resolve();
  if (!seq.IsSequence()) {
    return yaml::UnmarshalErrors({Sprintf("line %d: cannot unmarshal %s into []exitconditions.EC",
                                          seq.line(), seq.Tag())});
  }
  for (size_t i = 0; i < seq.size(); ++i) {
    VEXA_TRY(EC ec, ReadEC(seq[i].Resolve()));
    out.push_back(std::move(ec));
  }
  return out;
}

yaml::Node ECToYAML(const EC& ec) {
  yaml::Node m = yaml::Map();
  m.Set("id", ec.id);
  m.Set("tier", ec.tier);
  m.Set("dod_type", ec.dodType);
  m.Set("provenance", ec.provenance);
  if (!ec.kind.empty()) m.Set("kind", ec.kind);
  m.Set("invariant", ec.invariant);
  m.Set("signal", ec.signal);
  m.Set("probe", ec.probe);
  m.Set("pass", ec.pass);
  m.Set("autonomy", ec.autonomy);
  if (!ec.check.empty()) m.Set("check", ec.check);
  if (ec.uiOnly) m.Set("ui_only", true);
  m.Set("default_level", ec.defaultLevel);
  if (ec.auditor) m.Set("auditor", AuditorSpecToYAML(*ec.auditor));
  if (!ec.shipTier.empty()) m.Set("ship_tier", ec.shipTier);
  return m;
}

namespace model_impl {

// A JSON value with the members of every object sorted by name.
void WriteSorted(json::Writer& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      w.BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.Key(it.key());
        WriteSorted(w, it.value());
      }
      w.EndObject();
      return;
    case nlohmann::json::value_t::array:
      w.BeginArray();
      for (const auto& item : v) WriteSorted(w, item);
      w.EndArray();
      return;
    case nlohmann::json::value_t::string:
      w.String(v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      w.Bool(v.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      w.Int(v.get<int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      w.Uint(v.get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      w.Double(v.get<double>());
      return;
    default:
      w.Null();
      return;
  }
}

}  // namespace model_impl

void WriteAuditorSpecJSON(json::Writer& w, const AuditorSpec& spec) {
  WriteAuditorSpecJSON(w, spec, AuditorSpecJSONOptions{});
}

void WriteAuditorSpecJSON(json::Writer& w, const AuditorSpec& spec,
                          const AuditorSpecJSONOptions& opts) {
  w.BeginObject();
  w.Key("run");
  if (spec.run.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& a : spec.run) w.String(a);
    w.EndArray();
  }
  if (opts.appliesToAlways || !spec.appliesTo.requirement.empty() ||
      !spec.appliesTo.module.empty()) {
    w.Key("applies_to").BeginObject();
    if (!spec.appliesTo.requirement.empty())
      w.Key("requirement").String(spec.appliesTo.requirement);
    if (!spec.appliesTo.module.empty()) w.Key("module").String(spec.appliesTo.module);
    w.EndObject();
  }
  if (spec.timeout.count() != 0) w.Key("timeout").Int(spec.timeout.count());
  if (spec.params && spec.params.size() > 0) {
    auto j = yaml::ToJson(spec.params);
    if (!j.ok()) {
      w.SetError(j.error());
    } else if (!opts.sortParams) {
      w.Key("params").Raw(j->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      try {
        // Through the text, so that every object's members come out sorted by name.
        nlohmann::json sorted = nlohmann::json::parse(
            j->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        w.Key("params");
        model_impl::WriteSorted(w, sorted);
      } catch (const nlohmann::json::exception& e) {
        w.SetError(Error(e.what()));
      }
    }
  }
  w.EndObject();
}

void WriteECJSON(json::Writer& w, const EC& ec) {
  w.BeginObject();
  detail::WriteECMembers(w, ec);
  w.EndObject();
}

void detail::WriteECMembers(json::Writer& w, const EC& ec) {
  w.Key("id").String(ec.id);
  w.Key("tier").String(ec.tier);
  w.Key("dod_type").String(ec.dodType);
  w.Key("provenance").String(ec.provenance);
  if (!ec.kind.empty()) w.Key("kind").String(ec.kind);
  w.Key("invariant").String(ec.invariant);
  w.Key("signal").String(ec.signal);
  w.Key("probe").String(ec.probe);
  w.Key("pass").String(ec.pass);
  w.Key("autonomy").String(ec.autonomy);
  if (!ec.check.empty()) w.Key("check").String(ec.check);
  if (ec.uiOnly) w.Key("ui_only").Bool(true);
  w.Key("default_level").String(ec.defaultLevel);
  if (ec.auditor) {
    w.Key("auditor");
    WriteAuditorSpecJSON(w, *ec.auditor);
  }
  if (!ec.shipTier.empty()) w.Key("ship_tier").String(ec.shipTier);
}

}  // namespace vexa::exitconditions
