// The catalogue of built-in auditors, and the table of auditors one resolution builds from a
// project's conditions, its state and the company policy.
#include <algorithm>
#include <memory>
#include <utility>

#include "internal/exitconditions/builtin_auditors.h"
#include "internal/exitconditions/discovery_auditors.h"
#include "internal/exitconditions/live_authz.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/story.h"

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

namespace catalogue_impl {

using Eval = AuditAnswer (*)(const Context&, const std::string&);

Auditor WithContext(std::string_view requirement, Eval eval) {
  Auditor a;
  a.requirement = std::string(requirement);
  a.eval = [eval](const std::string& folder) { return eval(Context::Background(), folder); };
  return a;
}

Auditor Plain(std::string_view requirement, AuditAnswer (*eval)(const std::string&)) {
  Auditor a;
  a.requirement = std::string(requirement);
  a.eval = eval;
  return a;
}

Auditor Answering(Requirement requirement, Status status, std::string detail) {
  Auditor a;
  a.requirement = std::move(requirement);
  a.eval = [status, detail](const std::string&) { return AuditAnswer{status, detail}; };
  return a;
}

Auditor Scoped(SpecScope scope, ScopedEvaluation eval) {
  Auditor a;
  a.eval = [scope = std::move(scope), eval](const std::string& folder) {
    return (scope.*eval)(folder);
  };
  return a;
}

}  // namespace catalogue_impl

AuditorTable builtinAuditors() {
  using catalogue_impl::Plain;
  using catalogue_impl::Scoped;
  using catalogue_impl::WithContext;
  AuditorTable t;
  t["git-clean"] = WithContext("git", auditGitClean);
  t["git-secrets"] = WithContext("git", auditGitSecrets);
  t["file-adr"] = Plain("", auditADR);
  t["ci-green"] = WithContext("github", auditCIGreen);
  t["maven-compile"] = WithContext("maven", auditMavenCompile);
  t["maven-test"] = WithContext("maven", auditMavenTest);
  t["maven-deps"] = WithContext("maven", auditMavenDeps);
  t["entity-invariants"] = WithContext("maven", auditEntityInvariants);
  t["live-entity"] = WithContext("maven", auditEntityInvariants);
  t["content-vale"] = WithContext("vale", auditContentVale);
  t["no-build-output"] = WithContext("git", auditNoBuildOutput);
  t["deps-pinned"] = Plain("", auditDepsPinned);
  t["spec-schema"] = Plain("", auditSpecSchema);
  t["rule-evidence"] = Plain("", auditRuleEvidence);
  t["provenance-declared"] = Plain("", auditProvenanceDeclared);
  t["understanding-settled"] = Plain("", auditUnderstandingSettled);
  t["findings-probe-ran"] = Plain("", auditFindingsProbeRan);
  for (const auto& [name, eval] : ideaScopedAuditors()) t[std::string(name)] = Scoped(SpecScope{}, eval);
  t["mocks-approved"] = Plain("", auditMocksApproved);
  t["story-concepts-visual"] = Plain("", auditStoryConceptsVisual);
  t["story-cites-confirmed"] = Plain("", auditStoryCitesConfirmed);
  return t;
}

AuditorTable ResolveAuditorsWith(const std::vector<ResolvedCondition>& conditions,
                                 const ProjectState* state, const OrgPolicy* policy,
                                 const std::string& idea, const std::string& spec,
                                 const ServiceLocator& locator) {
  // 1. The registered built-in auditors.
  AuditorTable table = BuiltinAuditors();

  // 2. The live authorisation probe, looking for the service through the caller's locator.
  {
    auto probe = std::make_shared<authzProbe>(newAuthzProbe(locator));
    Auditor live;
    live.requirement = "live-service";
    live.unmet = [probe](const std::string& folder) { return probe->unmet(folder); };
    live.eval = [probe](const std::string& folder) { return probe->eval(folder); };
    table["live-authz"] = std::move(live);
  }

  // 3. The auditors an idea narrows look at the caller's idea alone (the whole project without
  // one).
  for (const auto& [name, eval] : ideaScopedAuditors()) {
    table[std::string(name)] = catalogue_impl::Scoped(SpecScope{idea, spec}, eval);
  }

  // 4. Commands the conditions declare replace any auditor of the same name; of two conditions
  // with one check the later wins.
  for (const ResolvedCondition& rc : conditions) {
    if (!rc.auditor || rc.check.empty()) continue;
    const Requirement& needs = rc.auditor->appliesTo.requirement;
    auto allowed = CheckCommand(rc.auditor->run);
    if (!allowed.ok()) {
      table[rc.check] =
          catalogue_impl::Answering(needs, std::string(kStatusOpen), allowed.error().message());
    } else if (rc.provenance == kProvCorporate || (state && state->AuditorApproved(rc))) {
      table[rc.check] = Compile(*rc.auditor, rc.id, rc.invariant, rc.pass);
    } else {
      table[rc.check] = catalogue_impl::Answering(needs, std::string(kStatusOpen),
                                                  "needs your approval to run this check");
    }
  }

  // 5. Attested conditions hold once the project records an attestation under their id.
  for (const ResolvedCondition& rc : conditions) {
    if (rc.autonomy != kAutonomyAttested || rc.check.empty()) continue;
    if (state && state->Attested(rc.id)) {
      table[rc.check] = catalogue_impl::Answering("", std::string(kStatusGreen), "attested");
    } else {
      table[rc.check] = catalogue_impl::Answering(
          "", std::string(kStatusOpen), "awaiting attestation — record a receipt with /vexa:attest");
    }
  }

  // 6. One harness auditor per applicable "harness:" check that has no auditor yet.
  int64_t version = policy ? policy->version : 0;
  for (const ResolvedCondition& rc : conditions) {
    if (!rc.applicable || !rc.check.starts_with("harness:") || table.count(rc.check) != 0) {
      continue;
    }
    std::string name = rc.check.substr(8);
    Auditor a;
    a.eval = [name, version](const std::string& folder) {
      return harnessCheck(folder, name, version, {std::string(kNonEnforcingMarker)});
    };
    table[rc.check] = std::move(a);
  }

  // 7. Coverage of the modules, the required harnesses and the documentable names.
  {
    std::vector<std::string> required = policy ? policy->requiredSurfaces : std::vector<std::string>{};
    std::vector<std::string> documentable =
        policy ? policy->documentable : std::vector<std::string>{};
    std::set<std::string> waived;
    std::vector<std::string> attestations;
    if (state) {
      waived.insert(state->waivedSurfaces.begin(), state->waivedSurfaces.end());
      for (const auto& [key, unused] : state->attestations) attestations.push_back(key);
    }
    std::set<std::string> harnesses = harnessCoveredSet(conditions, attestations);
    Auditor a;
    a.eval = [required, documentable, conditions, waived, harnesses](const std::string& folder) {
      return coverageCheck(folder, required, documentable, conditions, waived, harnesses);
    };
    table["auditor-coverage"] = std::move(a);
  }

  // 8. The adversarial review of the audited conditions.
  {
    Auditor a;
    a.eval = [conditions](const std::string& folder) { return adequacyCheck(folder, conditions); };
    table["adequacy-reviewed"] = std::move(a);
  }
  return table;
}

}  // namespace vexa::exitconditions
