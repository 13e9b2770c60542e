// `specify conform` and `specify status` in process over a throwaway git project: conform's
// resolution is a stand-in so that each verdict is the one a case names, status reads what
// conform recorded through the engine.
#include "internal/specifycmd/conform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/exitconditions/locator.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/results.h"
#include "internal/specifycmd/tests/specify_fixture.h"

namespace vexa::specifycmd {
namespace {

using record::store::testing_support::At;
using testing_support::CommandRun;

class ConformCommands : public testing_support::SpecifyProject {
 protected:
  void SetUp() override {
    SpecifyProject::SetUp();
    saved_ = resolveConformProject();
    ::unsetenv("VEXA_RUN_ID");
  }
  void TearDown() override {
    resolveConformProject() = saved_;
    SpecifyProject::TearDown();
  }
  void Resolves(const std::string& status, const std::string& developerYAML = {}) {
    resolveConformProject() =
        [=, this](const std::string& root, const std::string& policy, const std::string& idea, const std::string&,
                  const exitconditions::ServiceLocator& locator) -> Result<exitconditions::ProjectResolution> {
      EXPECT_EQ(policy, "");
      EXPECT_TRUE(locator.serviceURLFlag);
      asked_root_ = root;
      asked_url_ = locator.url;
      asked_idea_ = idea;
      exitconditions::ProjectResolution r;
      exitconditions::ResolvedCondition rc;
      rc.id = "OWN-CHECK";
      rc.tier = "product";
      rc.applicable = true;
      rc.status = status;
      rc.verifiedAt = At("2026-03-02T08:59:00Z");
      r.conditions.push_back(rc);
      if (!developerYAML.empty()) {
        auto state = exitconditions::ParseState(developerYAML);
        EXPECT_TRUE(state.ok());
        r.state = *state;
      }
      return r;
    };
  }
  CommandRun Conform(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"conform", "--service-url", "http://127.0.0.1:9"});
    args.push_back(root_);
    return Run(sddConformCommand(), std::move(args));
  }
  CommandRun Status(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "status");
    args.insert(args.end(), {"--dir", root_});
    return Run(sddStatusCommand(), std::move(args));
  }

  ConformResolver saved_;
  std::string asked_idea_ = "unset";
  std::string asked_root_;
  std::string asked_url_;
};

TEST_F(ConformCommands, ReadyPrintsManifestBlankLineAndVerdict_AndSucceeds) {
  Resolves("GREEN");
  CommandRun r = Conform();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(asked_idea_, "");
  EXPECT_EQ(asked_root_, root_);
  EXPECT_EQ(asked_url_, "http://127.0.0.1:9");
  EXPECT_TRUE(
      r.out.starts_with("DEFINITION OF DONE — 1 conditions (1 applicable)    mode: a-la-carte · policy: none "
                        "(library defaults)\n"))
      << r.out;
  EXPECT_TRUE(
      r.out.ends_with("\n\nSTATE: READY_TO_SHIP   TIER: release   (1 green · 0 red · 0 open of 1 applicable)\n"
                      "WHY:   all 1 applicable release-tier condition(s) satisfied\n"
                      "NEXT:  vexa specify ship release\n"))
      << r.out;
}

TEST_F(ConformCommands, NotReadyRecordsPrintsHeadsUpAndVerdict_ThenFails) {
  Resolves("RED", "ecs: honored\ndeveloper:\n  - id: PROJECT-1\n    invariant: The build is green\n");
  CommandRun r = Conform();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: not ready: NOT_READY\n");
  EXPECT_NE(r.out.find("\n\nHeads-up: 1 declared condition isn't checked:\n  • The build is green\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("`.\n\nSTATE: NOT_READY   TIER: release"), std::string::npos) << r.out;
  auto scopes = exitconditions::ReadResults(root_);
  ASSERT_TRUE(scopes.ok());
  ASSERT_EQ(scopes->size(), 1u);
  EXPECT_EQ((*scopes)[0].results.at("OWN-CHECK").status, "RED");
}

TEST_F(ConformCommands, AResolutionErrorEndsBeforeAnythingIsPrintedOrRecorded) {
  resolveConformProject() = [](const std::string&, const std::string&, const std::string&, const std::string&,
                               const exitconditions::ServiceLocator&) -> Result<exitconditions::ProjectResolution> {
    return Error("read policy x: no such file");
  };
  CommandRun r = Conform();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: read policy x: no such file\n");
  EXPECT_FALSE(std::filesystem::exists(exitconditions::ResultsPath(root_)));
}

TEST_F(ConformCommands, IdeaScope_NamesAnIdeaThatMustExist) {
  Resolves("GREEN");
  CommandRun r = Conform({"--idea", "0042-nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: no idea 0042-nothing in this project", 0), 0u) << r.err;
  EXPECT_EQ(asked_idea_, "unset");
}

TEST_F(ConformCommands, InAConsoleRun_TheRunsIdeaIsTheScope_AndNoOther) {
  Resolves("GREEN");
  const std::string idea = IdeaAtShip("internal");
  auto conform = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "conform");
    return RunInConsoleRun(run_, sddConformCommand(), std::move(args));
  };
  CommandRun own = conform({});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(asked_idea_, idea);
  asked_idea_ = "unset";
  EXPECT_EQ(conform({"--idea", idea}).status, 0);
  EXPECT_EQ(asked_idea_, idea);
  asked_idea_ = "unset";
  CommandRun other = conform({"--idea", "0099-other"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "Error: a command the console started is evaluated only for its run's idea, " + idea +
                           ", not 0099-other; start the station for 0099-other from the console\n");
  EXPECT_EQ(asked_idea_, "unset");
}

TEST_F(ConformCommands, TwoFoldersAreRefusedByTheParser) {
  CommandRun r = Run(sddConformCommand(), {"conform", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("accepts at most 1 arg(s), received 2"), std::string::npos) << r.err;
}

TEST_F(ConformCommands, StatusShowsTheRecordedResult_ModeChangesOnlyTheHeader) {
  CommandRun plain = Status();
  ASSERT_EQ(plain.status, 0) << plain.err;
  CommandRun enforced = Status({"--mode", "enforced"});
  ASSERT_EQ(enforced.status, 0) << enforced.err;
  size_t eol = plain.out.find('\n');
  ASSERT_NE(eol, std::string::npos);
  EXPECT_NE(plain.out.substr(0, eol).find("mode: a-la-carte"), std::string::npos) << plain.out;
  EXPECT_NE(enforced.out.substr(0, enforced.out.find('\n')).find("mode: enforced"), std::string::npos);
  EXPECT_EQ(plain.out.substr(eol), enforced.out.substr(enforced.out.find('\n')));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/.vexa/exit-conditions.yaml"));
}

}  // namespace
}  // namespace vexa::specifycmd
