// `specify ship` in process over a throwaway git project: the verdict comes from a stand-in
// resolver so that each case is the one it names, ship steps are small shell commands that
// leave marker files, and the hand-over is recorded on an internal-lane idea whose Ship run the
// record's own writers opened.
#include "internal/specifycmd/ship.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "internal/command/env.h"
#include "internal/exitconditions/locator.h"
#include "internal/exitconditions/policy.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/verdict.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/runs.h"
#include "internal/record/visits.h"
#include "internal/specifycmd/tests/specify_fixture.h"

namespace vexa::specifycmd {
namespace {

using record::store::testing_support::At;
using testing_support::CommandRun;

exitconditions::ResolvedCondition Condition(const std::string& id, const std::string& status) {
  exitconditions::ResolvedCondition rc;
  rc.id = id;
  rc.tier = "product";
  rc.shipTier = "review";
  rc.applicable = true;
  rc.status = status;
  rc.level = "ON-BUT-DEV-CONFIGURABLE";
  rc.verifiedAt = At("2026-03-02T08:59:00Z");
  return rc;
}

class ShipCommand : public testing_support::SpecifyProject {
 protected:
  void SetUp() override {
    SpecifyProject::SetUp();
    saved_resolver_ = resolveShipProject();
    ::unsetenv("VEXA_RUN_ID");
    Resolves({Condition("OWN-GREEN", "GREEN")}, "a-la-carte", "");
  }
  void TearDown() override {
    resolveShipProject() = saved_resolver_;
    SpecifyProject::TearDown();
  }
  // Ship resolves to these conditions under a policy of `policyYAML` (none when empty) in `mode`.
  void Resolves(std::vector<exitconditions::ResolvedCondition> conditions, std::string mode, std::string policyYAML,
                bool blocked = false) {
    resolveShipProject() = [=, this](const std::string& root, const std::string&, const std::string&,
                                     const exitconditions::ServiceLocator& locator, const std::string& idea,
                                     const std::string&) -> Result<exitconditions::ShipResolution> {
      EXPECT_EQ(root, root_);
      EXPECT_TRUE(locator.serviceURLFlag);
      asked_idea_ = idea;
      exitconditions::ShipResolution r;
      r.project.conditions = conditions;
      r.project.state.mode = mode;
      if (!policyYAML.empty()) {
        auto p = exitconditions::ParsePolicy(policyYAML);
        EXPECT_TRUE(p.ok()) << p.error().message();
        r.project.policy = *p;
      }
      r.blocked = blocked;
      if (blocked) r.author = exitconditions::Assess(conditions, "author", At("2026-03-02T09:00:00Z"));
      return r;
    };
  }
  CommandRun Ship(std::vector<std::string> args) {
    args.insert(args.begin(), "ship");
    args.insert(args.end(), {"--dir", root_});
    return Run(sddShipCommand(env_), std::move(args));
  }
  CommandRun ShipInRun(const std::string& runID, std::vector<std::string> args) {
    args.insert(args.begin(), "ship");
    return RunInConsoleRun(runID, sddShipCommand(env_), std::move(args));
  }
  bool Exists(const std::string& rel) { return std::filesystem::exists(root_ + "/" + rel); }
  std::vector<record::Event> Events(const std::string& idea, const std::string& kind) {
    std::vector<record::Event> out;
    auto visits = record::ReadVisits(root_, idea);
    EXPECT_TRUE(visits.ok());
    for (const auto& v : visits.value_or(std::vector<record::Visit>{})) {
      for (const auto& e : v.Events) {
        if (e.kind == kind) out.push_back(e);
      }
    }
    return out;
  }

  command::Env env_;
  ShipResolver saved_resolver_;
  std::string asked_idea_;
};

constexpr char kTwoSteps[] =
    "kind: OrgPolicy\nship:\n  steps:\n"
    "    - {name: build, action: \"touch first; exit 3\"}\n"
    "    - {name: publish, action: \"touch second\"}\n";

TEST_F(ShipCommand, RefusesAWrongTierAndAnIdeaItCannotShip) {
  struct Case {
    std::vector<std::string> args;
    std::string runID;
    std::string err;
  };
  const Case cases[] = {
      {{"Release"}, "", "Error: ship target must be 'review' or 'release', got \"Release\"\n"},
      {{"review", "--idea", "x"}, "", "Error: --idea names the idea a release ships; a review ships no idea\n"},
      {{"review", "--idea", "x"}, "r-1", "Error: --idea names the idea a release ships; a review ships no idea\n"},
      {{"release", "--idea", "x"},
       "r-1",
       "Error: a command the console started ships its run's idea and takes no --idea\n"},
      {{"release", "--idea", "nope"}, "", "Error: no idea nope in this project\n"},
  };
  for (const Case& c : cases) {
    CommandRun r = c.runID.empty() ? Ship(c.args) : ShipInRun(c.runID, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
}

TEST_F(ShipCommand, WithoutPolicy_ADryRunWritesNothing_AndExecuteShipsWithoutAShippedLine) {
  CommandRun dry = Ship({"release"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "STATE: READY_TO_SHIP   TIER: release   (1 green · 0 red · 0 open of 1 applicable)\n"
            "WHY:   all 1 applicable release-tier condition(s) satisfied\n"
            "NEXT:  vexa specify ship release\n"
            "\nREADY_TO_SHIP (release) — no org ship steps defined (add them under ship.steps in policy.yaml).\n"
            "\n(dry run — pass --execute to ship)\n");
  CommandRun exec = Ship({"release", "--execute"});
  ASSERT_EQ(exec.status, 0) << exec.err;
  EXPECT_TRUE(exec.out.ends_with("no org ship steps defined (add them under ship.steps in policy.yaml).\n"))
      << exec.out;
  EXPECT_EQ(exec.out.find("shipped."), std::string::npos);
}

TEST_F(ShipCommand, AFailingStepStopsTheShip_TheStepsAfterItNeverRun) {
  Resolves({Condition("OWN-GREEN", "GREEN")}, "enforced", kTwoSteps);
  CommandRun dry = Ship({"review"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(
      dry.out.ends_with("\nREADY_TO_SHIP (review) (mode: enforced) — ship steps:\n"
                        "  - build: touch first; exit 3\n  - publish: touch second\n"
                        "\n(dry run — pass --execute to run these steps)\n"))
      << dry.out;
  EXPECT_FALSE(Exists("first"));

  CommandRun exec = Ship({"review", "--execute"});
  EXPECT_EQ(exec.status, 1);
  EXPECT_EQ(exec.err, "Error: ship step \"build\" failed: exit status 3\n");
  EXPECT_TRUE(exec.out.ends_with("\n$ touch first; exit 3\n")) << exec.out;
  EXPECT_TRUE(Exists("first"));
  EXPECT_FALSE(Exists("second"));
}

TEST_F(ShipCommand, StepsRunInTheProjectWithNoInput_TheirOutputOnTheCommandsStreams) {
  Resolves({}, "enforced",
           "kind: OrgPolicy\nship:\n  steps:\n    - {name: one, action: \"cat; pwd; echo oops >&2\"}\n");
  CommandRun r = Ship({"review", "--execute"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n$ cat; pwd; echo oops >&2\n" + root_ + "\n\nshipped.\n")) << r.out;
  EXPECT_EQ(r.err, "oops\n");
}

TEST_F(ShipCommand, EnforcedRefusesUnmetConditions_AuthorGateFirst) {
  Resolves({Condition("OWN-RED", "RED")}, "enforced", kTwoSteps);
  CommandRun r = Ship({"release", "--execute"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: refusing to ship release in enforced mode: NOT_READY\n");
  EXPECT_FALSE(Exists("first"));

  auto author = Condition("OWN-AUTHOR", "OPEN");
  author.shipTier = "author";
  Resolves({author, Condition("OWN-RED", "RED")}, "enforced", kTwoSteps, /*blocked=*/true);
  CommandRun gate = Ship({"review"});
  EXPECT_EQ(gate.status, 1);
  EXPECT_TRUE(gate.out.starts_with("STATE: NOT_READY   TIER: author   (0 green · 0 red · 1 open of 1 applicable)\n"))
      << gate.out;
  EXPECT_EQ(gate.err,
            "Error: refusing to ship review: 1 author-time condition(s) not green — author-time is the precondition "
            "for every ship target, fix these first\n");
}

TEST_F(ShipCommand, ALaCarteOverride_RecordsTheHandOverOfAnInternalIdea) {
  const std::string idea = IdeaAtShip("internal");
  Resolves({Condition("OWN-RED", "RED"), Condition("OWN-OPEN", "OPEN")}, "a-la-carte", "");
  CommandRun r = Ship({"release", "--execute", "--idea", idea});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(asked_idea_, idea);
  EXPECT_NE(r.out.find("\n\n(à-la-carte mode: proceeding despite unmet conditions)\n\n"
                       "à-la-carte OVERRIDE — shipping release despite unmet conditions — no org ship steps defined"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nThe idea is handed over to internal systems.\n")) << r.out;
  std::vector<record::Event> shipped = Events(idea, "shipped");
  ASSERT_EQ(shipped.size(), 1u);
  EXPECT_EQ(shipped[0].note,
            "No ship steps were defined. Shipped in À la carte mode with 2 conditions unmet (1 red, 1 open).");
  EXPECT_EQ(shipped[0].by.login, "ann@example.org");
  std::vector<record::Event> makeup = Events(idea, "makeup");
  ASSERT_EQ(makeup.size(), 1u);
  EXPECT_EQ(makeup[0].note, "the idea's build was not read: no service makeup reader is part of this build");
}

TEST_F(ShipCommand, NothingIsRecordedForAReview_ADryRun_OrAPlatformLaneIdea) {
  const std::string internal = IdeaAtShip("internal");
  ASSERT_EQ(Ship({"review", "--execute"}).status, 0);
  ASSERT_EQ(Ship({"release", "--idea", internal}).status, 0);
  EXPECT_TRUE(Events(internal, "shipped").empty());

  const std::string platform = IdeaAtShip("vexa");
  CommandRun r = Ship({"release", "--execute", "--idea", platform});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("handed over"), std::string::npos);
  EXPECT_EQ(r.out.find("not updated"), std::string::npos);
  EXPECT_TRUE(Events(platform, "shipped").empty());
}

TEST_F(ShipCommand, AConsoleRunNotOpenAtShip_SaysTheRecordWasNotUpdated_AndStillShips) {
  CommandRun r = ShipInRun("r-20260302-0900-0009", {"release", "--execute"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nThe idea's record was not updated: no run r-20260302-0900-0009 in this project\n"))
      << r.out;
}

TEST_F(ShipCommand, ARelease_MakesTheAcceptedMocksTheScreens_OnlyWhenExecuted) {
  const record::store::Person ann{"ann", "git", "ann@example.org"};
  const std::string idea = IdeaAtShip("vexa");
  Write("mocks/home.html", "<html>home</html>\n");
  record::MockProposal p{
      .screen = "home", .change = "new", .title = "Home", .usedBy = "everyone", .about = "", .file = "mocks/home.html"};
  ASSERT_TRUE(record::ProposeMock(root_, idea, p, ann, At("2026-03-02T08:10:00Z")).ok());
  CommandRun waiting = Ship({"release", "--idea", idea});
  EXPECT_EQ(waiting.status, 1);
  EXPECT_EQ(
      waiting.err.rfind(
          "Error: refusing to ship release: idea " + idea + " does not ship until a person accepts its mocks: ", 0),
      0u)
      << waiting.err;

  ASSERT_TRUE(record::AcceptMock(root_, idea, "home", 0, ann, At("2026-03-02T08:20:00Z")).ok());
  ASSERT_EQ(Ship({"release", "--idea", idea}).status, 0);
  EXPECT_FALSE(Exists(".vexa/screens/home.html"));
  CommandRun r = Ship({"release", "--execute", "--idea", idea});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nThe idea's accepted mocks are the project's screens: home\n")) << r.out;
  EXPECT_EQ(Read(".vexa/screens/home.html"), "<html>home</html>\n");
}

TEST_F(ShipCommand, ADroppedIdeaIsNotReleased) {
  const std::string idea = IdeaAtShip("internal");
  ASSERT_TRUE(record::Drop(root_, idea, At("2026-03-02T08:30:00Z"), {"ann", "git", "ann@example.org"}).ok());
  CommandRun r = Ship({"release", "--execute", "--idea", idea});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: refusing to ship release: idea " + idea +
                       " was dropped, so its mocks never reach the project and a release of it is refused; pass "
                       "--idea to name the idea this release ships, or release from a branch that names no idea\n");
  EXPECT_TRUE(Events(idea, "shipped").empty());
}

TEST_F(ShipCommand, ShipIdea_ABranchThatNamesNoIdeaShipsNone) {
  auto none = shipIdea(root_, "");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(*none, "");
  auto scope = shipScope(root_, "review", "anything");
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(scope->idea, "");
  EXPECT_EQ(shipRun(root_, ""), "");
}

TEST_F(ShipCommand, ShipExec_SaysHowAStepEnded) {
  std::ostringstream out, err;
  EXPECT_TRUE(shipExec(root_, "true", out, err).ok());
  auto failed = shipExec(root_, "echo half; exit 7", out, err);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit status 7");
  EXPECT_EQ(out.str(), "half\n");
}

}  // namespace
}  // namespace vexa::specifycmd
