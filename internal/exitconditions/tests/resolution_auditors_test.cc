// A fixture project resolved with its auditors: the table resolution builds from the conditions,
// the project state and the company policy, and one evaluation pass over it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/exitconditions/policy.h"
#include "internal/exitconditions/state.h"
#include "internal/exitconditions/tests/temp_project.h"

namespace vexa::exitconditions {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

ResolvedCondition RC(std::string id, std::string check) {
  ResolvedCondition rc;
  rc.id = std::move(id);
  rc.check = std::move(check);
  rc.applicable = true;
  rc.provenance = std::string(kProvDefault);
  rc.status = std::string(kStatusOpen);
  rc.invariant = "it holds";
  rc.pass = "it passes";
  return rc;
}

AuditorSpec Command(std::string script, Requirement requirement = "") {
  AuditorSpec spec;
  spec.run = {"/bin/sh", "-c", std::move(script)};
  spec.appliesTo.requirement = std::move(requirement);
  return spec;
}

struct Want {
  std::string id;
  std::string status;
  std::string openReason;
  std::string detail;
  bool applicable = true;
};

class ResolutionTest : public TempProject {
 protected:
  void SetUp() override {
    TempProject::SetUp();
    InstallBuiltinAuditors();
  }
  std::vector<ResolvedCondition> Conditions() {
    std::vector<ResolvedCondition> cs;
    // A project command under a built-in name replaces the built-in auditor.
    ResolvedCondition own = RC("OWN", "git-clean");
    own.auditor = Command("echo '{\"version\":1,\"status\":\"green\",\"reason\":\"own check\"}'");
    cs.push_back(own);
    ResolvedCondition unapproved = RC("UNAPPROVED", "git-secrets");
    unapproved.auditor = Command("exit 0");
    unapproved.openReason = "waiting-on-legal";
    cs.push_back(unapproved);
    ResolvedCondition corp = RC("CORP", "corp-check");
    corp.provenance = std::string(kProvCorporate);
    corp.auditor = Command("echo '{\"version\":1,\"status\":\"GREEN\"}'");
    cs.push_back(corp);
    ResolvedCondition silent = RC("SILENT", "silent-check");
    silent.provenance = std::string(kProvCorporate);
    silent.auditor = Command("exit 0");
    cs.push_back(silent);
    ResolvedCondition refused = RC("REFUSED", "refused-check");
    refused.provenance = std::string(kProvCorporate);
    refused.auditor = Command("echo \x01");
    cs.push_back(refused);
    ResolvedCondition maven = RC("MVN", "mvn-own");
    maven.provenance = std::string(kProvCorporate);
    maven.auditor = Command("touch ran", "maven");
    cs.push_back(maven);
    ResolvedCondition attested = RC("ATT", "file-adr");
    attested.autonomy = std::string(kAutonomyAttested);
    cs.push_back(attested);
    ResolvedCondition waiting = RC("ATT-WAIT", "attest-only");
    waiting.autonomy = std::string(kAutonomyAttested);
    cs.push_back(waiting);
    ResolvedCondition coverage = RC(std::string(kMetaCoverageID), "auditor-coverage");
    coverage.autonomy = std::string(kAutonomyAttested);
    cs.push_back(coverage);
    cs.push_back(RC(std::string(kMetaAdequacyID), "adequacy-reviewed"));
    cs.push_back(RC("HARNESS", "harness:ci"));
    ResolvedCondition dormant = RC("HARNESS-OFF", "harness:deploy");
    dormant.applicable = false;
    cs.push_back(dormant);
    ResolvedCondition intrinsic = RC("INTRINSIC", "git-clean");
    intrinsic.provenance = std::string(kProvIntrinsic);
    intrinsic.check = "maven-compile";
    cs.push_back(intrinsic);
    ResolvedCondition ui = RC("UI", "deps-pinned");
    ui.uiOnly = true;
    cs.push_back(ui);
    ResolvedCondition uiLocked = RC("UI-LOCKED", "deps-pinned");
    uiLocked.uiOnly = true;
    uiLocked.locked = true;
    cs.push_back(uiLocked);
    ResolvedCondition prohibition = RC("PROHIBITION", "");
    prohibition.kind = std::string(kKindProhibition);
    cs.push_back(prohibition);
    cs.push_back(RC("NO-CHECK", ""));
    cs.push_back(RC("UNKNOWN", "no-such-auditor"));
    cs.push_back(RC("PINNED", "deps-pinned"));
    return cs;
  }
  // The state and policy written and read back through the engine's own files.
  void Fixture(const std::vector<ResolvedCondition>& cs) {
    ProjectState st;
    st.ApproveAuditor("OWN", cs[0].auditor->run);
    st.Attest("ATT", "receipt-1", "2026-12-01T00:00:00Z");
    st.Attest(std::string(kMetaCoverageID), "receipt-2", "2026-12-01T00:00:00Z");
    st.Attest("deploy", "receipt-3", "2026-12-01T00:00:00Z");
    st.WaiveSurface("legacy");
    ASSERT_TRUE(Save(st, root_).ok());
    auto loaded = LoadState(root_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    state_ = *loaded;
    auto policy = ParsePolicy(
        "apiVersion: vexa/v1\nkind: OrgPolicy\norg: acme\nversion: 4\n"
        "required_surfaces: [ci, deploy]\ndocumentable: [Ledger]\n");
    ASSERT_TRUE(policy.ok()) << policy.error().message();
    policy_ = *policy;
  }
  ProjectState state_;
  OrgPolicy policy_;
};

TEST_F(ResolutionTest, FixtureProject_EveryConditionGetsItsAnswer) {
  std::vector<ResolvedCondition> cs = Conditions();
  Fixture(cs);
  Write("legacy/package.json", "{}");
  Write("package-lock.json", "");
  ServiceLocator nowhere;
  nowhere.confDir = root_ + "/no-local";
  AuditorTable table = ResolveAuditorsWith(cs, &state_, &policy_, "", "", nowhere);
  EXPECT_EQ(table.count("harness:ci"), 1u);
  EXPECT_EQ(table.count("harness:deploy"), 0u);
  EXPECT_EQ(table.count("live-authz"), 1u);
  EXPECT_EQ(table.at("live-authz").Unmet(root_),
            "no service running from " + root_ +
                " was found under the local runtime — start it with `vexa local services run " +
                root_ + "`");

  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<ResolvedCondition> out = EvaluateScoped(root_, cs, table, now);
  ASSERT_EQ(out.size(), cs.size());
  std::vector<Want> want = {
      {"OWN", "GREEN", "", "own check"},
      {"UNAPPROVED", "OPEN", "waiting-on-legal", "needs your approval to run this check"},
      {"CORP", "OPEN", "needs-user-action", "the answer names status \"GREEN\""},
      {"SILENT", "GREEN", "", "check passed"},
      {"REFUSED", "OPEN", "needs-user-action",
       "the command cannot be approved: an argument is at most 4096 bytes of printable ASCII, "
       "letters and digits"},
      {"MVN", "OPEN", "blocked-outside-project",
       "needs maven — install it, or run this check where it is available"},
      {"ATT", "GREEN", "", "attested"},
      {"ATT-WAIT", "OPEN", "needs-user-action",
       "awaiting attestation — record a receipt with /vexa:attest"},
      // The ci harness is audited by a condition, deploy is attested, the legacy module waived.
      {std::string(kMetaCoverageID), "RED", "", "uncovered: doc:Ledger"},
      {std::string(kMetaAdequacyID), "OPEN", "needs-user-action",
       "adversarial review not recorded yet"},
      {"HARNESS", "RED", "", "no harness generated for ci"},
      {"HARNESS-OFF", "OPEN", "", "", false},
      {"INTRINSIC", "GREEN", "", "platform-guaranteed"},
      {"UI", "OPEN", "", "no UI surface in project", false},
      {"UI-LOCKED", "RED", "", "no lockfile for: legacy (node)"},
      {"PROHIBITION", "RED", "", "unenforced prohibition — needs a check"},
      {"NO-CHECK", "OPEN", "needs-user-action",
       "no auditor configured — record a sign-off or ask your policy owner to add a check"},
      {"UNKNOWN", "OPEN", "needs-user-action",
       "no auditor configured — record a sign-off or ask your policy owner to add a check"},
      {"PINNED", "RED", "", "no lockfile for: legacy (node)"},
  };
  ASSERT_EQ(want.size(), out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(out[i].id, want[i].id);
    EXPECT_EQ(out[i].status, want[i].status);
    EXPECT_EQ(out[i].openReason, want[i].openReason);
    EXPECT_EQ(out[i].detail, want[i].detail);
    EXPECT_EQ(out[i].applicable, want[i].applicable);
    EXPECT_EQ(out[i].verifiedAt == now, want[i].status == "GREEN" && want[i].applicable);
  }
  // An unmet requirement keeps the command from running at all.
  EXPECT_FALSE(fs::exists(root_ + "/ran"));
  // The input list is not changed.
  EXPECT_EQ(cs[0].status, "OPEN");
  EXPECT_TRUE(cs[0].detail.empty());
}

TEST_F(ResolutionTest, LaterCommandsWinAndCommandsKeepHarnessChecks) {
  std::vector<ResolvedCondition> cs;
  ResolvedCondition first = RC("A", "same");
  first.provenance = std::string(kProvCorporate);
  first.auditor = Command("echo first >&2; exit 1");
  ResolvedCondition second = RC("B", "same");
  second.provenance = std::string(kProvCorporate);
  second.auditor = Command("echo second >&2; exit 1");
  second.applicable = false;
  ResolvedCondition harness = RC("H", "harness:ci");
  harness.provenance = std::string(kProvCorporate);
  harness.auditor = Command("echo '{\"version\":1,\"status\":\"green\",\"reason\":\"by command\"}'");
  cs = {first, second, harness};
  AuditorTable table = ResolveAuditorsWith(cs, nullptr, nullptr, "", "", ServiceLocator{});
  std::vector<ResolvedCondition> out = EvaluateScoped(root_, cs, table, system_clock::now());
  EXPECT_EQ(out[0].detail, "second");
  EXPECT_EQ(out[2].detail, "by command");
}

TEST_F(ResolutionTest, ThrowingAuditorFailsItsConditionAlone) {
  AuditorTable table;
  table["boom"].eval = [](const std::string&) -> AuditAnswer {
    throw std::runtime_error("index out of range");
  };
  table["fine"].eval = [](const std::string&) {
    return AuditAnswer{std::string(kStatusRed), "fine"};
  };
  std::vector<ResolvedCondition> cs = {RC("X", "boom"), RC("Y", "fine")};
  std::vector<ResolvedCondition> out = EvaluateScoped(root_, cs, table, system_clock::now());
  EXPECT_EQ(out[0].status, kStatusOpen);
  EXPECT_EQ(out[0].detail, "the auditor failed: index out of range");
  EXPECT_EQ(out[1].detail, "fine");
}

TEST_F(ResolutionTest, PredicateLeavesEveryOtherConditionAsItWas) {
  std::vector<ResolvedCondition> cs = Conditions();
  Fixture(cs);
  AuditorTable table = ResolveAuditorsWith(cs, &state_, &policy_, "", "", ServiceLocator{});
  std::vector<ResolvedCondition> out =
      EvaluateScoped(root_, cs, table, system_clock::now(),
                     [](const ResolvedCondition& rc) { return rc.id == "SILENT"; });
  for (size_t i = 0; i < cs.size(); ++i) {
    SCOPED_TRACE(cs[i].id);
    if (cs[i].id == "SILENT") {
      EXPECT_EQ(out[i].detail, "check passed");
      continue;
    }
    EXPECT_EQ(out[i].status, cs[i].status);
    EXPECT_EQ(out[i].openReason, cs[i].openReason);
    EXPECT_EQ(out[i].detail, cs[i].detail);
    EXPECT_EQ(out[i].applicable, cs[i].applicable);
    EXPECT_EQ(out[i].verifiedAt, cs[i].verifiedAt);
  }
}

TEST_F(ResolutionTest, AdequacyTurnsStaleWhenAPassTextChanges) {
  std::vector<ResolvedCondition> cs = {RC("A", "file-adr"), RC("B", "deps-pinned")};
  ASSERT_TRUE(WriteReviewArtifact(root_, cs, "2026-12-17T08:00:00Z").ok());
  auto evaluate = [&](const std::vector<ResolvedCondition>& conds) {
    AuditorTable table = ResolveAuditorsWith(conds, nullptr, nullptr, "", "", ServiceLocator{});
    std::vector<ResolvedCondition> withMeta = conds;
    withMeta.push_back(RC(std::string(kMetaAdequacyID), "adequacy-reviewed"));
    return EvaluateScoped(root_, withMeta, table, system_clock::now()).back().detail;
  };
  EXPECT_EQ(evaluate(cs), "adversarial review is current");
  cs[1].status = std::string(kStatusRed);
  cs[1].detail = "changed status";
  EXPECT_EQ(evaluate(cs), "adversarial review is current");
  cs[1].pass = "a stricter pass";
  EXPECT_EQ(evaluate(cs), "review is stale — re-run the adversarial review");
}

}  // namespace
}  // namespace vexa::exitconditions
