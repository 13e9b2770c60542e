#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/base/json_writer.h"
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/tests/temp_project.h"

namespace vexa::exitconditions {
namespace {

using Clock = std::chrono::system_clock;

const ResolvedCondition* Find(const std::vector<ResolvedCondition>& list, const std::string& id) {
  for (const auto& rc : list) {
    if (rc.id == id) return &rc;
  }
  return nullptr;
}

std::vector<std::string> Ids(const std::vector<ResolvedCondition>& list) {
  std::vector<std::string> out;
  for (const auto& rc : list) out.push_back(rc.id);
  return out;
}

OrgPolicy Policy(const std::string& doc) {
  auto p = ParsePolicy("kind: OrgPolicy\n" + doc);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : OrgPolicy{};
}

EC ProjectEC(const std::string& id, const std::string& provenance = "developer",
             const std::string& level = "") {
  EC ec;
  ec.id = id;
  ec.tier = "project";
  ec.dodType = "pipeline-scanning";
  ec.provenance = provenance;
  ec.autonomy = "auto";
  ec.defaultLevel = level;
  return ec;
}

TEST(ResolveTest, LibraryAloneGivesTheDocumentedOrder) {
  auto got = Resolve(DefaultLibrary(), nullptr, {});
  std::vector<std::string> want = {
      // product, by type then id
      "DATA-ENTITY-INVARIANTS", "EXP-A11Y-WCAG-2.1-AA", "FUNC-TESTS-PASS", "OPS-COMPILES",
      "VEXA-OBS-TRACES", "PERF-WEB-VITALS", "VEXA-RES-RECOVERY", "VEXA-SCALE-SHARDING",
      "SEC-AUTHZ-ENFORCED",
      // project
      "PROJ-TEST-COVERAGE", "CONTENT-LANGUAGE", "CONTENT-TONE", "STORY-CITES-CONFIRMED",
      "STORY-CONCEPTS-VISUAL", "PROJ-ADR-RECORDED", "PROJ-PROVENANCE-DECLARED", "PROJ-SPEC-SCHEMA",
      "ENV-DEPS-RESOLVE", "ENV-SETUP-CURRENT", "NEVER-UNPINNED-DEP", "PROJ-CI-GREEN",
      "PROJ-SCAN-SAST-CLEAN", "SEC-SECRETS-NOT-COMMITTED", "NEVER-COMMIT-BUILD-OUTPUT",
      "PROJ-REPO-NO-UNMERGED-DRIFT",
      // process
      "BUILD-WITHIN-BUDGET", "PROC-ADEQUACY-REVIEWED", "PROC-AUDITOR-COVERAGE",
      "PROC-BASELINE-RECORDED", "PROC-FINDINGS-CONFIRMED", "PROC-FINDINGS-PROBE-RAN",
      "PROC-MOCKS-APPROVED", "PROC-MODEL-PLAN-PRESENT", "PROC-RULE-EVIDENCE",
      "PROC-SOURCE-GROUNDING", "PROC-SPEC-CITES-FINDINGS", "PROC-UNDERSTANDING-SETTLED"};
  EXPECT_EQ(Ids(got), want);

  const auto* trace = Find(got, "VEXA-OBS-TRACES");
  EXPECT_EQ(trace->status, "GREEN");
  EXPECT_EQ(trace->detail, "platform-guaranteed");
  EXPECT_TRUE(trace->locked);
  const auto* lang = Find(got, "CONTENT-LANGUAGE");
  EXPECT_FALSE(lang->applicable);
  EXPECT_EQ(lang->status, "OPEN");
  EXPECT_EQ(lang->shipTier, "author");  // a prohibition without a tier of its own
  EXPECT_EQ(Find(got, "PROJ-CI-GREEN")->shipTier, "review");
}

TEST(ResolveTest, OtherTiersAfterProjectKeepTheirFirstSeenOrder) {
  auto make = [](const std::string& id, const std::string& tier, const std::string& type) {
    EC ec = ProjectEC(id);
    ec.tier = tier;
    ec.dodType = type;
    return ec;
  };
  auto got = Resolve({make("Z", "process", "b"), make("Y", "custom", "a"), make("X", "process", "a"),
                      make("W", "project", "z")},
                     nullptr, {});
  EXPECT_EQ(Ids(got), (std::vector<std::string>{"W", "Z", "Y", "X"}));
}

TEST(ResolveTest, PolicyAndProjectMerge) {
  OrgPolicy policy = Policy(
      "exit_conditions:\n"
      "  - ref: NO-SUCH-ROW\n    level: ALWAYS-APPLY\n"
      "  - ref: VEXA-OBS-TRACES\n    level: NEVER-APPLY\n"
      "  - ref: PROJ-CI-GREEN\n    level: ALWAYS-APPLY\n"
      "  - id: CORP-1\n    tier: product\n    dod_type: security-compliance\n    level: ON-BUT-DEV-CONFIGURABLE\n");
  auto got = Resolve(DefaultLibrary(), &policy, {ProjectEC("PROJ-CI-GREEN", "developer", "OFF-BUT-DEV-CONFIGURABLE")});
  EXPECT_EQ(got.size(), 38u);
  EXPECT_EQ(Find(got, "NO-SUCH-ROW"), nullptr);

  const auto* trace = Find(got, "VEXA-OBS-TRACES");
  EXPECT_EQ(trace->level, "ALWAYS-APPLY");
  EXPECT_TRUE(trace->applicable && trace->locked);
  EXPECT_EQ(trace->status, "GREEN");

  const auto* ci = Find(got, "PROJ-CI-GREEN");  // locked by policy: the project's own is skipped
  EXPECT_EQ(ci->provenance, "recommended-default");
  EXPECT_EQ(ci->level, "ALWAYS-APPLY");
  EXPECT_TRUE(ci->locked);

  const auto* corp = Find(got, "CORP-1");
  EXPECT_EQ(corp->provenance, "corporate");
  EXPECT_TRUE(corp->applicable);

  OrgPolicy loose = Policy("exit_conditions:\n  - ref: PROJ-CI-GREEN\n    level: ON-BUT-DEV-CONFIGURABLE\n");
  for (const auto& [own, want] : std::vector<std::pair<std::string, std::string>>{
           {"OFF-BUT-DEV-CONFIGURABLE", "OFF-BUT-DEV-CONFIGURABLE"}, {"", "ON-BUT-DEV-CONFIGURABLE"}}) {
    auto r = Resolve(DefaultLibrary(), &loose, {ProjectEC("PROJ-CI-GREEN", "corporate", own)});
    const auto* c = Find(r, "PROJ-CI-GREEN");
    EXPECT_EQ(c->provenance, "developer");
    EXPECT_EQ(c->level, want);
    EXPECT_EQ(c->dodType, "pipeline-scanning");
  }
  auto gen = Resolve(DefaultLibrary(), nullptr, {ProjectEC("GEN-1", "generated")});
  EXPECT_EQ(Find(gen, "GEN-1")->provenance, "generated");

  EC audited = ProjectEC("CMD-1");
  audited.auditor = AuditorSpec{{"true"}, {}, {}, {}};
  EXPECT_EQ(Find(Resolve({}, nullptr, {audited}), "CMD-1")->check, "CMD-1");
}

TEST(ResolveTest, ProjectChoicesBeforeEvaluation) {
  auto now = Day(2026, 3, 10);
  ProjectState state;
  state.strikes = {"PROC-AUDITOR-COVERAGE", "PROJ-CI-GREEN"};
  state.includes = {"CONTENT-LANGUAGE", "PROJ-CI-GREEN"};
  state.shipTiers = {{"PROC-MOCKS-APPROVED", "release"},
                     {"PROJ-ADR-RECORDED", "someday"},
                     {"PROC-ADEQUACY-REVIEWED", "release"}};
  state.waivers = {{"PROJ-CI-GREEN", {"flaky", "ann", ""}},
                   {"PROC-AUDITOR-COVERAGE", {"later", "ann", "indefinite"}},
                   {"PROJ-TEST-COVERAGE", {"old", "ann", "2026-03-09"}},
                   {"FUNC-TESTS-PASS", {"for now", "ann", "2026-03-10"}}};
  auto list = Resolve(DefaultLibrary(), nullptr, {});
  ApplyPre(&state, list, nullptr, now);

  const auto* coverage = Find(list, "PROC-AUDITOR-COVERAGE");
  EXPECT_TRUE(coverage->applicable);          // locked: the strike does nothing
  EXPECT_FALSE(coverage->waiver.has_value());  // locked, no policy: the waiver is ignored
  EXPECT_TRUE(coverage->detail.empty());

  const auto* ci = Find(list, "PROJ-CI-GREEN");
  EXPECT_FALSE(ci->applicable);  // struck; the inclusion and the waiver say nothing then
  EXPECT_FALSE(ci->waiver.has_value());
  EXPECT_TRUE(ci->detail.empty());

  EXPECT_TRUE(Find(list, "CONTENT-LANGUAGE")->applicable);
  EXPECT_EQ(Find(list, "PROC-MOCKS-APPROVED")->shipTier, "release");
  EXPECT_EQ(Find(list, "PROJ-ADR-RECORDED")->shipTier, "review");      // invalid tier ignored
  EXPECT_EQ(Find(list, "PROC-ADEQUACY-REVIEWED")->shipTier, "author");  // locked

  const auto* expired = Find(list, "PROJ-TEST-COVERAGE");
  EXPECT_FALSE(expired->waiver.has_value());
  EXPECT_EQ(expired->detail, "waiver expired 2026-03-09");
  ASSERT_TRUE(Find(list, "FUNC-TESTS-PASS")->waiver.has_value());

  // A policy that lets the floor be waived by a named approver, without a maximum expiry.
  OrgPolicy policy = Policy(
      "waivers:\n  allowed: true\n  require_approval_for: [ALWAYS-APPLY]\n");
  auto withPolicy = Resolve(DefaultLibrary(), &policy, {});
  ProjectState floor;
  floor.waivers = {{"PROC-AUDITOR-COVERAGE", {"later", "ann", "indefinite"}}};
  ApplyPre(&floor, withPolicy, &policy, now);
  ASSERT_TRUE(Find(withPolicy, "PROC-AUDITOR-COVERAGE")->waiver.has_value());

  auto untouched = Resolve(DefaultLibrary(), nullptr, {});
  ApplyPre(nullptr, untouched, nullptr, now);
  EXPECT_EQ(Ids(untouched), Ids(Resolve(DefaultLibrary(), nullptr, {})));
}

TEST(ResolveTest, SignoffsAfterEvaluation) {
  auto now = Day(2026, 3, 10);
  AuditorTable auditors = {{"ci-green", Auditor{"", {}, [](const std::string&) {
                              return AuditAnswer{"OPEN", ""};
                            }}}};
  std::vector<ResolvedCondition> list(4);
  list[0].id = "PERSON";  // asks a person, even though an auditor exists
  list[0].autonomy = "human-signoff";
  list[0].check = "ci-green";
  list[1].id = "RED";
  list[1].autonomy = "auto";
  list[2].id = "AUDITED";
  list[2].autonomy = "auto";
  list[2].check = "ci-green";
  list[3].id = "UNAUDITED";
  list[3].autonomy = "auto";
  list[3].check = "nobody";
  for (auto& rc : list) {
    rc.applicable = true;
    rc.status = "OPEN";
    rc.openReason = "needs-user-action";
    rc.detail = "kept";
  }
  list[1].status = "RED";
  ProjectState state;
  state.signoffs = {"PERSON", "RED", "AUDITED", "UNAUDITED"};
  ApplyPost(&state, list, auditors, now);
  EXPECT_EQ(list[0].status, "GREEN");
  EXPECT_TRUE(list[0].openReason.empty());
  EXPECT_EQ(list[0].verifiedAt, now);
  EXPECT_EQ(list[0].detail, "kept");
  EXPECT_EQ(list[1].status, "RED");
  EXPECT_EQ(list[2].status, "OPEN");
  EXPECT_EQ(list[3].status, "GREEN");
}

TEST_F(TempProject, DormantProjectsResolveTheIntrinsicConditionsAndDiscoveryGates) {
  OrgPolicy policy = Policy("exit_conditions:\n  - id: CORP-1\n    tier: product\n    level: ALWAYS-APPLY\n");
  auto plain = ResolveScoped(root_, &policy, nullptr);
  EXPECT_EQ(Ids(plain), (std::vector<std::string>{"VEXA-OBS-TRACES", "VEXA-RES-RECOVERY",
                                                  "VEXA-SCALE-SHARDING"}));
  std::filesystem::create_directories(root_ + "/discovery");
  auto gated = ResolveScoped(root_, &policy, nullptr);
  EXPECT_EQ(Ids(gated),
            (std::vector<std::string>{"VEXA-OBS-TRACES", "VEXA-RES-RECOVERY", "VEXA-SCALE-SHARDING",
                                      "PROC-BASELINE-RECORDED", "PROC-FINDINGS-CONFIRMED",
                                      "PROC-FINDINGS-PROBE-RAN", "PROC-MOCKS-APPROVED",
                                      "PROC-MODEL-PLAN-PRESENT", "PROC-SPEC-CITES-FINDINGS",
                                      "PROC-UNDERSTANDING-SETTLED"}));

  ProjectState honored;
  honored.ecs = "honored";
  honored.developer = {ProjectEC("MINE")};
  honored.generated = {ProjectEC("DERIVED")};
  auto active = ResolveScoped(root_, &policy, &honored);
  EXPECT_EQ(active.size(), 40u);
  EXPECT_EQ(Find(active, "DERIVED")->provenance, "generated");
  EXPECT_NE(Find(active, "CORP-1"), nullptr);
}

TEST(ResolveTest, RollupsCount) {
  std::vector<ResolvedCondition> list(3);
  list[0].tier = "product";
  list[0].dodType = "a";
  list[0].status = "RED";
  list[0].waiver = Waiver{"r", "b", ""};  // inapplicable: only counted as such
  list[1].tier = "product";
  list[1].dodType = "b";
  list[1].applicable = true;
  list[1].status = "GREEN";
  list[1].stale = true;
  list[1].waiver = Waiver{"r", "b", ""};
  list[2].tier = "process";
  list[2].dodType = "a";
  list[2].applicable = true;
  list[2].status = "OPEN";
  Rollup r = Rollups(list);
  EXPECT_EQ(r.byTier["product"], (StatusCounts{1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(r.byType["a"], (StatusCounts{0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(r.total, (StatusCounts{1, 0, 1, 1, 1, 1}));

  json::Writer w;
  WriteRollupJSON(w, Rollups({list[2]}));
  EXPECT_EQ(*w.Finish(),
            R"({"by_tier":{"process":{"green":0,"red":0,"open":1,"waiver_covered":0,"stale":0,"inapplicable":0}},)"
            R"("by_type":{"a":{"green":0,"red":0,"open":1,"waiver_covered":0,"stale":0,"inapplicable":0}},)"
            R"("total":{"green":0,"red":0,"open":1,"waiver_covered":0,"stale":0,"inapplicable":0}})");
}

TEST(ResolveTest, ResolvedConditionIsOneFlatJSONObject) {
  auto list = Resolve(DefaultLibrary(), nullptr, {});
  ResolvedCondition rc = *Find(list, "VEXA-OBS-TRACES");
  rc.verifiedAt = Day(2026, 3, 10) + std::chrono::milliseconds(250);
  rc.waiver = Waiver{"r", "ann", "indefinite"};
  rc.stale = true;
  json::Writer w;
  WriteResolvedJSON(w, rc);
  EXPECT_EQ(*w.Finish(),
            R"({"id":"VEXA-OBS-TRACES","tier":"product","dod_type":"operability",)"
            R"("provenance":"vexa-intrinsic","invariant":"every component emits traces and structured logs",)"
            R"("signal":"telemetry","probe":"platform-asserted","pass":"vexa.observability.enabled",)"
            R"("autonomy":"auto","default_level":"ALWAYS-APPLY","ship_tier":"review",)"
            R"("level":"ALWAYS-APPLY","applicable":true,"locked":true,"status":"GREEN",)"
            R"("detail":"platform-guaranteed","waiver":{"reason":"r","by":"ann","until":"indefinite"},)"
            R"("verified_at":"2026-03-10T00:00:00.25Z","stale":true})");
}

TEST(ResolveTest, AuditorApprovedAsksTheState) {
  ResolvedCondition rc;
  rc.id = "X";
  rc.provenance = "developer";
  rc.auditor = AuditorSpec{{"make", "check"}, {}, {}, {}};
  ProjectState state;
  EXPECT_FALSE(AuditorApproved(&state, rc));
  EXPECT_FALSE(AuditorApproved(nullptr, rc));
  state.ApproveAuditor("X", {"make", "check"});
  EXPECT_TRUE(AuditorApproved(&state, rc));
  rc.provenance = "corporate";
  EXPECT_TRUE(AuditorApproved(nullptr, rc));
  rc.auditor->run = {"make", "bad\x01"};
  EXPECT_FALSE(AuditorApproved(nullptr, rc));
}

// The generic rules of an evaluation pass, with fake auditors.
TEST_F(TempProject, EvaluateScopedGenericRules) {
  auto now = Day(2026, 3, 10);
  AuditorTable table = {
      {"green", Auditor{"", {}, [](const std::string&) { return AuditAnswer{"GREEN", "fine"}; }}},
      {"open", Auditor{"", {}, [](const std::string&) { return AuditAnswer{"OPEN", "hm"}; }}},
      {"red", Auditor{"", {}, [](const std::string&) { return AuditAnswer{"RED", "broken"}; }}},
      {"tool", Auditor{"maven", {}, [](const std::string&) { return AuditAnswer{"GREEN", ""}; }}},
      {"away", Auditor{"", [](const std::string&) { return std::string("service is down"); },
                       [](const std::string&) { return AuditAnswer{"GREEN", ""}; }}},
      {"throws", Auditor{"", {}, [](const std::string&) -> AuditAnswer {
                           throw std::runtime_error("boom");
                         }}},
  };
  struct Case {
    std::string check;
    std::string provenance;
    std::string kind;
    bool uiOnly;
    std::string status, reason, detail;
    bool verified;
    bool applicable = true;
  } cases[] = {
      {"green", "developer", "", false, "GREEN", "", "fine", true},
      {"open", "developer", "", false, "OPEN", "needs-user-action", "hm", false},
      {"red", "developer", "", false, "RED", "", "broken", false},
      {"tool", "developer", "", false, "OPEN", "blocked-outside-project",
       "needs maven — install it, or run this check where it is available", false},
      {"away", "developer", "", false, "OPEN", "blocked-outside-project", "service is down", false},
      {"throws", "developer", "", false, "OPEN", "needs-user-action", "the auditor failed: boom", false},
      {"red", "vexa-intrinsic", "", false, "GREEN", "", "platform-guaranteed", true},
      {"", "developer", "prohibition", false, "RED", "", "unenforced prohibition — needs a check", false},
      {"missing", "developer", "", false, "OPEN", "needs-user-action",
       "no auditor configured — record a sign-off or ask your policy owner to add a check", false},
      {"green", "developer", "", true, "OPEN", "blocked-outside-project", "no UI surface in project",
       false, false},
  };
  std::vector<ResolvedCondition> in;
  for (const Case& c : cases) {
    ResolvedCondition rc;
    rc.id = "C" + std::to_string(in.size());
    rc.check = c.check;
    rc.provenance = c.provenance;
    rc.kind = c.kind;
    rc.uiOnly = c.uiOnly;
    rc.applicable = true;
    rc.status = "OPEN";
    rc.openReason = c.uiOnly ? "blocked-outside-project" : "";
    in.push_back(rc);
  }
  auto out = EvaluateScoped(root_, in, table, now);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(cases[i].check + "/" + cases[i].provenance);
    EXPECT_EQ(out[i].status, cases[i].status);
    EXPECT_EQ(out[i].openReason, cases[i].reason);
    EXPECT_EQ(out[i].detail, cases[i].detail);
    EXPECT_EQ(out[i].Verified(), cases[i].verified);
    EXPECT_EQ(out[i].applicable, cases[i].applicable);
  }
  EXPECT_EQ(in[0].status, "OPEN");  // the input is not changed

  // With a user interface the UI-only condition is evaluated; a filter leaves the others alone.
  Write("package.json", "{}");
  auto only = EvaluateScoped(root_, in, table, now,
                             [](const ResolvedCondition& rc) { return rc.uiOnly; });
  EXPECT_EQ(only.back().status, "GREEN");
  for (size_t i = 0; i + 1 < only.size(); ++i) EXPECT_EQ(only[i].status, "OPEN");
}

// No built-in auditor is registered here, so the prohibitions of the author tier are RED
// ("unenforced prohibition") and block an enforced project.
TEST_F(TempProject, ShipResolutionEvaluatesTheAuthorTierFirst) {
  auto reviewRow = [](const ShipResolution& r) { return *Find(r.project.conditions, "PROJ-CI-GREEN"); };
  ProjectState enforced;
  enforced.mode = "enforced";
  ASSERT_TRUE(Save(enforced, root_).ok());
  auto blocked = ResolveProjectShip(root_, "", "release", {}, "", "");
  ASSERT_TRUE(blocked.ok()) << blocked.error().message();
  EXPECT_TRUE(blocked->blocked);
  EXPECT_EQ(blocked->author.state, "NOT_READY");
  EXPECT_GT(blocked->author.red, 0);
  EXPECT_EQ(Find(blocked->project.conditions, "SEC-SECRETS-NOT-COMMITTED")->detail,
            "unenforced prohibition — needs a check");
  EXPECT_TRUE(reviewRow(*blocked).detail.empty());  // left as resolution gave it

  auto authorOnly = ResolveProjectShip(root_, "", "author", {}, "", "");
  EXPECT_TRUE(reviewRow(*authorOnly).detail.empty());

  ProjectState advisory;
  advisory.mode = "a-la-carte";
  advisory.ecs = "honored";
  ASSERT_TRUE(Save(advisory, root_).ok());
  auto open = ResolveProjectShip(root_, "", "release", {}, "", "");
  ASSERT_TRUE(open.ok());
  EXPECT_FALSE(open->blocked);
  EXPECT_EQ(open->author.state, "NOT_READY");
  EXPECT_EQ(reviewRow(*open).detail,
            "no auditor configured — record a sign-off or ask your policy owner to add a check");

  auto evaluated = ResolveProjectWith(root_, "", "", "", {});
  ASSERT_TRUE(evaluated.ok());
  EXPECT_EQ(Find(evaluated->conditions, "PROJ-CI-GREEN")->openReason, "needs-user-action");
  auto broken = ResolveProjectWith(root_, root_ + "/missing-policy.yaml", "", "", {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("read policy ", 0), 0u) << broken.error().message();
}

TEST_F(TempProject, ShipResolutionFreshensTheGreensOfTheLaterTiers) {
  Write("src/app.txt", "changed before the ship");
  auto r = ResolveProjectShip(root_, "", "release", {}, "", "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_FALSE(r->blocked);
  const ResolvedCondition* traces = Find(r->project.conditions, "VEXA-OBS-TRACES");
  ASSERT_NE(traces, nullptr);
  EXPECT_EQ(traces->status, "GREEN");
  EXPECT_FALSE(traces->stale);
  EXPECT_EQ(Assess(r->project.conditions, "release", std::chrono::system_clock::now()).state, "READY_TO_SHIP");
}

}  // namespace
}  // namespace vexa::exitconditions
