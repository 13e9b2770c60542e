#include <gtest/gtest.h>

#include "internal/exitconditions/manifest.h"
#include "internal/exitconditions/tests/temp_project.h"
#include "internal/exitconditions/verdict.h"

namespace vexa::exitconditions {
namespace {

using Clock = std::chrono::system_clock;

ResolvedCondition ShipCond(const std::string& id, const std::string& shipTier, const std::string& status,
                       const std::string& reason = "") {
  ResolvedCondition rc;
  rc.id = id;
  rc.tier = "project";
  rc.dodType = "functional";
  rc.applicable = true;
  rc.shipTier = shipTier;
  rc.status = status;
  rc.openReason = reason;
  return rc;
}

TEST(VerdictTest, AssessCountsAndWords) {
  auto now = Day(2026, 3, 10) + std::chrono::hours(12);
  auto waived = [](ResolvedCondition rc, const std::string& until) {
    rc.waiver = Waiver{"r", "ann", until};
    return rc;
  };
  auto stale = ShipCond("S", "review", "GREEN");
  stale.stale = true;
  auto inapplicable = ShipCond("I", "author", "RED");
  inapplicable.applicable = false;
  struct Case {
    const char* name;
    std::vector<ResolvedCondition> conditions;
    std::string target;
    std::string state, tier, why, next;
    int green, red, open, applicable;
  } cases[] = {
      {"nothing applies", {inapplicable}, "review", "READY_TO_SHIP", "review",
       "all 0 applicable review-tier condition(s) satisfied", "vexa specify ship review", 0, 0, 0, 0},
      {"author counts only author", {ShipCond("A", "author", "GREEN"), ShipCond("B", "review", "RED")}, "author",
       "READY_TO_SHIP", "author", "all 1 applicable author-tier condition(s) satisfied",
       "vexa specify ship author", 1, 0, 0, 1},
      {"misspelt target is release",
       {ShipCond("A", "author", "GREEN"), ShipCond("B", "review", "GREEN"), ShipCond("C", "release", "GREEN")},
       "relase", "READY_TO_SHIP", "release", "all 3 applicable release-tier condition(s) satisfied",
       "vexa specify ship release", 3, 0, 0, 3},
      {"waiver until yesterday", {waived(ShipCond("R", "review", "RED"), "2026-03-09")}, "review",
       "NOT_READY", "review", "not ready for review ship — 1 RED", "vexa specify conform", 0, 1, 0, 1},
      {"waiver until today", {waived(ShipCond("R", "review", "RED"), "2026-03-10")}, "review",
       "READY_TO_SHIP", "review", "all 1 applicable review-tier condition(s) satisfied",
       "vexa specify ship review", 1, 0, 0, 1},
      {"stale green", {stale}, "review", "NOT_READY", "review",
       "not ready for review ship — 1 stale green (auditor must re-run before ship)",
       "vexa specify conform", 0, 0, 1, 1},
      {"stale green waived", {waived(stale, "indefinite")}, "review", "READY_TO_SHIP", "review",
       "all 1 applicable review-tier condition(s) satisfied", "vexa specify ship review", 1, 0, 0, 1},
      {"open without reason", {ShipCond("A", "review", "OPEN"), ShipCond("B", "review", "OPEN")}, "review",
       "NOT_READY", "review", "not ready for review ship", "vexa specify status", 0, 0, 2, 2},
      {"author blocker first",
       {ShipCond("A", "author", "RED"), ShipCond("B", "review", "OPEN", "needs-user-action")}, "release",
       "NOT_READY", "release",
       "not ready for release ship — 1 author-tier precondition(s) unmet; 1 RED; 1 need your action",
       "resolve author-tier blockers first, then re-run vexa specify conform", 0, 1, 1, 2},
      {"needs action", {ShipCond("B", "review", "OPEN", "needs-user-action")}, "review", "NOT_READY",
       "review", "not ready for review ship — 1 need your action", "vexa specify <answer/feedback>",
       0, 0, 1, 1},
      {"blocked", {ShipCond("B", "review", "OPEN", "blocked-outside-project")}, "review", "NOT_READY",
       "review", "not ready for review ship — 1 blocked outside this project",
       "resolve blocked-outside-project conditions (install tool, contact policy owner), then "
       "vexa specify conform",
       0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = Assess(c.conditions, c.target, now);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.tier, c.tier);
    EXPECT_EQ(v.why, c.why);
    EXPECT_EQ(v.next, c.next);
    EXPECT_EQ(v.green, c.green);
    EXPECT_EQ(v.red, c.red);
    EXPECT_EQ(v.open, c.open);
    EXPECT_EQ(v.applicable, c.applicable);
  }
}

TEST(VerdictTest, LineGolden) {
  Verdict v = Assess({ShipCond("A", "author", "RED"), ShipCond("B", "review", "GREEN"),
                      ShipCond("C", "review", "OPEN", "needs-user-action")},
                     "review", Day(2026, 3, 10));
  EXPECT_EQ(v.Line(),
            "STATE: NOT_READY   TIER: review   (1 green · 1 red · 1 open of 3 applicable)\n"
            "WHY:   not ready for review ship — 1 author-tier precondition(s) unmet; 1 RED; 1 need your action\n"
            "NEXT:  resolve author-tier blockers first, then re-run vexa specify conform");
}

std::vector<ResolvedCondition> ManifestFixture() {
  auto make = [](const std::string& id, const std::string& tier, const std::string& type,
                 const std::string& status) {
    ResolvedCondition rc;
    rc.id = id;
    rc.tier = tier;
    rc.dodType = type;
    rc.status = status;
    rc.applicable = true;
    rc.provenance = "recommended-default";
    return rc;
  };
  auto trace = make("VEXA-OBS-TRACES", "product", "operability", "GREEN");
  trace.provenance = "vexa-intrinsic";
  trace.locked = true;
  trace.detail = "platform-guaranteed";
  auto ci = make("PROJ-CI-GREEN", "project", "pipeline-scanning", "OPEN");
  ci.openReason = "needs-user-action";
  ci.detail = "no run yet";
  ci.waiver = Waiver{"flaky", "ann", "2026-04-01"};
  auto coverage = make("PROJ-TEST-COVERAGE", "project", "code-test-health", "RED");
  coverage.applicable = false;
  coverage.detail = "struck";
  auto accented = make("PROJ-ÉTAT", "project", "dépendances", "OPEN");
  accented.openReason = "blocked-outside-project";
  auto never = make("NEVER-SKIP-REVIEW", "process", "process-integrity", "GREEN");
  never.kind = "prohibition";
  never.locked = true;
  never.stale = true;
  auto custom = make("CUSTOM-1", "custom", "functional", "OPEN");
  return {trace, ci, coverage, never, accented, custom};
}

TEST(ManifestTest, RenderManifestGolden) {
  EXPECT_EQ(RenderManifest(ManifestFixture(), "enforced", "acme@3"),
            "DEFINITION OF DONE — 6 conditions (5 applicable)    mode: enforced · policy: acme@3\n"
            "🔒 locked   ✓ green   ✗ red   ○ open   — not applicable   [vexa] platform-guaranteed\n"
            "──────────────────────────────────────────────────────────────────────────────\n"
            "PRODUCT\n"
            "  operability            🔒 ✓ VEXA-OBS-TRACES                [vexa]  — platform-guaranteed\n"
            "PROJECT\n"
            "  pipeline-scanning        ○ PROJ-CI-GREEN                   — needs your action · no run yet · ~ waived by ann until 2026-04-01 — flaky\n"
            "  code-test-health         — PROJ-TEST-COVERAGE              not applicable — struck\n"
            "  dépendances              ○ PROJ-ÉTAT                       — blocked outside this project\n"
            "\n"
            "NEVER\n"
            "PROCESS\n"
            "  process-integrity      🔒 ✓ NEVER-SKIP-REVIEW               — stale — auditor must re-run before ship\n"
            "──────────────────────────────────────────────────────────────────────────────\n"
            "rollup — product: 1✓ 0○ 0✗   project: 0✓ 2○ 0✗   process: 1✓ 0○ 0✗\n");
}

TEST(ManifestTest, EmptyManifest) {
  EXPECT_EQ(RenderManifest({}, "a-la-carte", "none (library defaults)"),
            "DEFINITION OF DONE — 0 conditions (0 applicable)    mode: a-la-carte · policy: none (library defaults)\n"
            "🔒 locked   ✓ green   ✗ red   ○ open   — not applicable   [vexa] platform-guaranteed\n"
            "──────────────────────────────────────────────────────────────────────────────\n"
            "──────────────────────────────────────────────────────────────────────────────\n"
            "rollup — \n");
}

TEST(ManifestTest, HeadsUpAndUserSummary) {
  EC one;
  one.id = "PROJECT-1";
  one.invariant = "the export keeps every column";
  EC two;
  two.id = "GEN-1";
  ProjectState state;
  state.developer = {one};
  EXPECT_EQ(UncheckedHeadsUp({}, &state),
            "Heads-up: 1 declared condition isn't checked:\n"
            "  • the export keeps every column\n"
            "To check them, run `vexa specify mode a-la-carte --exit-conditions=honor`.");
  state.generated = {two};
  EXPECT_EQ(UncheckedHeadsUp({}, &state),
            "Heads-up: 2 declared conditions aren't checked:\n"
            "  • the export keeps every column\n"
            "  • a requirement with no description\n"
            "To check them, run `vexa specify mode a-la-carte --exit-conditions=honor`.");
  EXPECT_EQ(UncheckedHeadsUp({}, nullptr), "");

  Verdict ready;
  ready.state = "READY_TO_SHIP";
  ProjectState ignored;
  ignored.ecs = "ignored";
  ignored.developer = {one};
  EXPECT_EQ(UncheckedHeadsUp({}, &ignored), "");
  EXPECT_EQ(RenderUserSummary({}, &ignored, ready),
            "Ready. This project chose to skip its own declared conditions (ecs: ignored). Say "
            "\"ship\" to release it.");
  ProjectState honored;
  honored.ecs = "honored";
  honored.developer = {one};
  ResolvedCondition resolved;
  resolved.id = "PROJECT-1";
  EXPECT_EQ(RenderUserSummary({resolved}, &honored, ready),
            "Everything's checked and passing. This is ready to ship — say \"ship\" to release it.");
  EXPECT_EQ(RenderUserSummary({}, &honored, ready),
            "Heads-up: 1 declared condition isn't checked:\n"
            "  • the export keeps every column\n"
            "To check them, run `vexa specify mode a-la-carte --exit-conditions=honor`. Nothing else "
            "is blocking. Say \"ship\" to release it as it stands.");

  Verdict notReady;
  notReady.state = "NOT_READY";
  notReady.red = 1;
  auto waivedOpen = ShipCond("W", "review", "OPEN");
  waivedOpen.waiver = Waiver{"r", "ann", ""};
  EXPECT_EQ(RenderUserSummary({waivedOpen, ShipCond("R", "review", "RED")}, nullptr, notReady),
            "Some checks failed. I'm iterating.");
  auto coverage = ShipCond("PROC-AUDITOR-COVERAGE", "author", "OPEN");
  auto plain = ShipCond("X", "review", "OPEN");
  auto worded = ShipCond("Y", "review", "OPEN");
  worded.invariant = "the docs build";
  EXPECT_EQ(RenderUserSummary({coverage, plain, worded}, &honored, notReady),
            "Before I can continue, a few things need attention:\n"
            "  • some parts of the project don't have a check yet\n"
            "  • a decision is needed\n"
            "  • the docs build\n"
            "\n"
            "Heads-up: 1 declared condition isn't checked:\n"
            "  • the export keeps every column\n"
            "To check them, run `vexa specify mode a-la-carte --exit-conditions=honor`.");
  notReady.red = 0;
  notReady.stale = 1;
  EXPECT_EQ(RenderUserSummary({}, nullptr, notReady),
            "Some checks are stale after recent changes. Re-run to confirm.");
  notReady.stale = 0;
  EXPECT_EQ(RenderUserSummary({}, nullptr, notReady), "Not ready to ship.");
}

}  // namespace
}  // namespace vexa::exitconditions
