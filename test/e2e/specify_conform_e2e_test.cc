// The definition of done from the command line, run as a user runs it in a throwaway git
// project: conform and status, ship with and without company ship steps, the hand-over of an
// internal-lane idea whose Ship run the record's own writers opened, and the project's own
// conditions approved at a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/visits.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

class DefinitionOfDone : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("proj/.vexa/.keep", "");
    ASSERT_EQ(std::system(("cd " + ShellQuoted(proj_) +
                           " && git init -q && git config user.email ann@example.org && git add . && "
                           "git -c user.name=ann commit -qm first")
                              .c_str()),
              0);
    // The record's writes made here, and the open runs among them, go to the run store the
    // program reads, never to the real home's.
    const char* saved = std::getenv("VEXA_LOCAL_DIR");
    if (saved != nullptr) saved_local_ = saved;
    ::setenv("VEXA_LOCAL_DIR", local_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_local_) {
      ::setenv("VEXA_LOCAL_DIR", saved_local_->c_str(), 1);
    } else {
      ::unsetenv("VEXA_LOCAL_DIR");
    }
  }
  ProcessRun Specify(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "specify");
    args.insert(args.end(), {"--dir", proj_});
    return RunVexa(home_, args, {{"VEXA_LOCAL_DIR", local_}}, input);
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(proj_ + "/" + rel); }

  Home home_;
  std::string proj_ = home_.path() + "/proj";
  std::string local_ = home_.path() + "/local";
  std::optional<std::string> saved_local_;
};

TEST_F(DefinitionOfDone, ConformPrintsManifestAndVerdict_RecordsResults_AndGatesOnTheVerdict) {
  ProcessRun ready = Specify({"conform"});
  ASSERT_EQ(ready.status, 0) << ready.err;
  EXPECT_TRUE(ready.out.starts_with("DEFINITION OF DONE — ")) << ready.out;
  EXPECT_NE(ready.out.find("\n\nSTATE: READY_TO_SHIP   TIER: release   ("), std::string::npos) << ready.out;
  EXPECT_TRUE(Exists(".vexa/exit-condition-results.json"));

  // Enforced, the library's conditions apply and a fresh project does not meet them.
  home_.Write("proj/.vexa/exit-conditions.yaml", "mode: enforced\n");
  std::filesystem::remove(proj_ + "/.vexa/exit-condition-results.json");
  ProcessRun r = Specify({"conform"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: not ready: NOT_READY\n");
  size_t verdict = r.out.find("\n\nSTATE: NOT_READY   TIER: release   (");
  ASSERT_NE(verdict, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("rollup — "), r.out.rfind("rollup — "));
  EXPECT_LT(r.out.find("rollup — "), verdict);
  // Three lines: state, why, next.
  std::string tail = r.out.substr(verdict + 2);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 3) << tail;
  EXPECT_NE(tail.find("\nWHY:   not ready for release ship — "), std::string::npos);
  EXPECT_NE(tail.find("\nNEXT:  "), std::string::npos);
  EXPECT_NE(home_.Read("proj/.vexa/exit-condition-results.json").find("\"RED\""), std::string::npos);
}

TEST_F(DefinitionOfDone, StatusModeChangesOnlyTheHeader) {
  ProcessRun plain = Specify({"status"});
  ProcessRun shown = Specify({"status", "--mode", "enforced"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(shown.status, 0) << shown.err;
  size_t a = plain.out.find('\n'), b = shown.out.find('\n');
  EXPECT_NE(plain.out.substr(0, a).find("mode: a-la-carte · "), std::string::npos) << plain.out;
  EXPECT_NE(shown.out.substr(0, b).find("mode: enforced · "), std::string::npos) << shown.out;
  EXPECT_EQ(plain.out.substr(a), shown.out.substr(b));
  EXPECT_FALSE(Exists(".vexa/exit-conditions.yaml"));
}

TEST_F(DefinitionOfDone, ShipWithoutPolicy_DryRunThenExecuteWithoutAShippedLine) {
  ProcessRun dry = Specify({"ship", "release"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(
      dry.out.ends_with("\nREADY_TO_SHIP (release) — no org ship steps defined (add them under ship.steps "
                        "in policy.yaml).\n\n(dry run — pass --execute to ship)\n"))
      << dry.out;
  ProcessRun exec = Specify({"ship", "release", "--execute"});
  ASSERT_EQ(exec.status, 0) << exec.err;
  EXPECT_TRUE(exec.out.ends_with("no org ship steps defined (add them under ship.steps in policy.yaml).\n"))
      << exec.out;
  EXPECT_EQ(exec.out.find("shipped."), std::string::npos);
}

TEST_F(DefinitionOfDone, AFailingShipStepStopsTheShip) {
  home_.Write("policy.yaml",
              "kind: OrgPolicy\norg: acme\nversion: 1\nship:\n  steps:\n"
              "    - {name: check, action: \"touch first; exit 3\"}\n"
              "    - {name: publish, action: \"touch second\"}\n");
  ProcessRun r = Specify({"ship", "review", "--execute", "--policy", home_.path() + "/policy.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: ship step \"check\" failed: exit status 3\n");
  EXPECT_NE(r.out.find("(mode: a-la-carte) — ship steps:\n  - check: touch first; exit 3\n"
                       "  - publish: touch second\n\n$ touch first; exit 3\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Exists("first"));
  EXPECT_FALSE(Exists("second"));
}

TEST_F(DefinitionOfDone, AnInternalIdeaIsHandedOver_WithTheMakeupReadersReason) {
  const record::store::Person ann{"ann@example.org", "git", "ann@example.org"};
  record::NewIdea n;
  n.words = "ship the checkout";
  n.title = "Checkout";
  n.lane = "internal";
  const auto at = *ParseRFC3339("2026-03-01T10:00:00Z");
  auto idea = record::Create(proj_, ann, n, at);
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  record::RunStart start;
  start.Idea = idea->id;
  start.Station = "ship";
  start.Command = "/vexa:ship";
  start.By = ann;
  start.Now = at + std::chrono::hours(1);
  ASSERT_TRUE(record::StartRun(proj_, start).ok());

  ProcessRun r = Specify({"ship", "release", "--execute", "--idea", idea->id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nThe idea is handed over to internal systems.\n")) << r.out;
  auto visits = record::ReadVisits(proj_, idea->id);
  ASSERT_TRUE(visits.ok()) << visits.error().message();
  std::vector<std::string> kinds, notes;
  for (const auto& v : *visits) {
    if (v.Station != "ship") continue;
    for (const auto& e : v.Events) {
      kinds.push_back(e.kind);
      notes.push_back(e.note);
    }
  }
  ASSERT_EQ(kinds, (std::vector<std::string>{"shipped", "makeup"}));
  // No service of the project runs on this machine, so the hand-over notes why it read none.
  EXPECT_TRUE(notes[1].starts_with("the idea's build was not read: ")) << notes[1];
  EXPECT_EQ(notes[1].find("no service makeup reader"), std::string::npos) << notes[1];
}

TEST_F(DefinitionOfDone, OwnConditionApprovedOnlyAtATerminal_WithTheHashItPrinted) {
  ProcessRun add =
      Specify({"conditions", "add", "--sentence", "The build is green", "--command", "make", "--arg", "check"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "added PROJECT-1 to " + proj_ + "/.vexa/exit-conditions.yaml\n");

  ProcessRun piped = Specify({"conditions", "approve", "PROJECT-1"}, "yes\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err.rfind("Error: an approval is a person's answer, given at an interactive terminal", 0), 0u)
      << piped.err;

  ProcessRun shown = RunVexaAtTerminal(home_, {"specify", "conditions", "approve", "PROJECT-1", "--dir", proj_}, {{"BROWSER", "true"}});
  EXPECT_EQ(shown.status, 1);
  const std::string marker = "PROJECT-1 runs: make check\nApprove it with --seen ";
  size_t at = shown.out.find(marker);
  ASSERT_NE(at, std::string::npos) << shown.out;
  std::string hash = shown.out.substr(at + marker.size());
  hash = hash.substr(0, hash.find('\n'));
  EXPECT_TRUE(hash.starts_with("v2:")) << hash;
  EXPECT_EQ(hash.size(), 67u);
  EXPECT_NE(shown.out.find("Error: nothing approved: --seen names the command you read\n"), std::string::npos);

  ProcessRun ok =
      RunVexaAtTerminal(home_, {"specify", "conditions", "approve", "PROJECT-1", "--seen", hash, "--dir", proj_}, {{"BROWSER", "true"}});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.out, "approved PROJECT-1 to run: make check\n");
}

}  // namespace
}  // namespace vexa::e2e
