// The `specify` group as a user meets it: its help lists the commands in the order the flow
// uses them, and the mode question about a station asks whether the idea can start it now.
#include <gtest/gtest.h>

#include <string>

#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

TEST(SpecifyGroup, Help_ListsTheChildrenInTheFlowsOrder) {
  Home home;
  ProcessRun r = RunVexa(home, {"specify", "--help"});
  EXPECT_EQ(r.status, 0);
  // The group's own part; the global flags below it belong to the root.
  const std::string head =
      "[Incubating] The 'vexa specify' commands set up Vexa projects for AI-assisted development.\n"
      "Use 'vexa specify init' to create a new project with all the resources needed\n"
      "for AI coding agents, including slash commands, templates, and MCP configuration.\n"
      "\n"
      "Usage:\n"
      "  vexa specify [command]\n"
      "\n"
      "Available Commands:\n"
      "  init         Initialize a new Vexa project for AI-assisted development.\n"
      "  status       Show the exit-condition Definition-of-Done manifest.\n"
      "  conform      Evaluate exit conditions and report the engine verdict.\n"
      "  signoff      Record a human sign-off that closes an exit condition.\n"
      "  strike       Strike (turn off) an inapplicable, non-locked exit condition.\n"
      "  waive        Attach a time-bound waiver to a still-active exit condition.\n"
      "  ship         Ship the project when all in-scope exit conditions are satisfied.\n"
      "  mode         Show or set the local project mode.\n"
      "  docs         Show where the generated project documentation is, and optionally open it.\n"
      "  attest       Record an attestation that a delegated check ran externally, or a harness was activated.\n"
      "  probes       [Incubating] List, run, test, declare and approve the probes that examine a system.\n"
      "  governance   Work with the company policy a project is governed by.\n"
      "  auditor-test [Incubating] Run one auditor and print what it was asked and what it answered.\n"
      "  extension    [Incubating] Verify an auditor or a probe against the extension contract.\n"
      "  conditions   [Incubating] Write, list, and graduate the conditions a tool derived; add, change, remove and approve the project's own.\n"
      "  fixtures     [Incubating] Replay a recorded fixture set against a rebuild, or freeze it.\n"
      "  idea         [Incubating] Start, list and answer ideas, the unit of work from first sentence to shipping lane.\n"
      "  ideas        [Incubating] Work on every idea of the project at once.\n"
      "  run          [Incubating] Open and close the runs a station's receipt records.\n"
      "  experience   [Incubating] Show the experience standard: the company's rules and the project's own.\n"
      "  instructions Write the instructions for one station (a slash command such as plan) and print the file's path.\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for specify\n"
      "\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.out.substr(head.size(), 14), "Global Flags:\n");
  EXPECT_TRUE(r.out.ends_with("\nUse \"vexa specify [command] --help\" for more information about a command.\n"));
}

TEST(SpecifyMode, AllowsAStationInEnforcedMode_AsksWhetherTheIdeaCanStartIt) {
  Home home;
  home.Write("proj/.vexa/exit-conditions.yaml", "mode: enforced\n");
  const std::string dir = home.path() + "/proj";
  record::NewIdea n;
  n.words = "a shop";
  n.title = "Shop";
  ASSERT_TRUE(record::Create(dir, {"ana", "vexa-login", ""}, n, *ParseRFC3339("2026-03-01T10:00:00Z")).ok());
  const std::string notYet =
      "Error: idea shop has no station yet; in Enforced mode it starts at Discover or Specify; run /vexa:discover or "
      "/vexa:specify first\n";
  for (const char* station : {"plan", "build"}) {
    ProcessRun r = RunVexa(home, {"specify", "mode", "--dir", dir, "--allows", station, "--idea", "shop"});
    EXPECT_EQ(r.status, 1) << station;
    EXPECT_EQ(r.err, notYet) << station;
  }
  ProcessRun first = RunVexa(home, {"specify", "mode", "--dir", dir, "--allows", "specify", "--idea", "shop"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out + first.err, "");
  ProcessRun none = RunVexa(home, {"specify", "mode", "--dir", dir, "--allows", "plan", "--idea", "nope"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("; in Enforced mode every station command runs for an idea; pass --idea with an idea from "
                          "vexa specify idea list\n"),
            std::string::npos)
      << none.err;
  ProcessRun branchless = RunVexa(home, {"specify", "mode", "--dir", dir, "--allows", "plan"});
  EXPECT_EQ(branchless.err,
            "Error: no idea named and no branch to find one by; in enforced mode a station command runs for an idea: "
            "pass --idea, or run `vexa specify ideas adopt`, or switch with `/vexa:mode a-la-carte`\n");
}

}  // namespace
}  // namespace vexa::e2e
