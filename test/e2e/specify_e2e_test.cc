// `vexa specify instructions` as a user runs it against a throwaway project folder.
#include <gtest/gtest.h>

#include <string>

#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

TEST(SpecifyInstructions, Json_NamesTheWrittenFile_WhichStartsWithItsHeader) {
  Home home;
  home.Write("proj/README.md", "a project\n");
  const std::string dir = home.path() + "/proj";
  ProcessRun r = RunVexa(home, {"specify", "instructions", "plan", "--dir", dir, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string path = dir + "/.vexa/instructions/plan.md";
  // The version is the program's own; everything around it is fixed.
  const std::string head = "{\n  \"path\": \"" + path + "\",\n  \"cliVersion\": \"";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  size_t version_end = r.out.find('"', head.size());
  ASSERT_NE(version_end, std::string::npos);
  const std::string version = r.out.substr(head.size(), version_end - head.size());
  EXPECT_EQ(r.out.substr(version_end), "\",\n  \"source\": \"embedded\",\n  \"name\": \"plan\"\n}\n");
  EXPECT_EQ(home.Read("proj/.vexa/instructions/plan.md")
                .rfind("<!-- Written by the vexa CLI " + version +
                           " from the embedded text of the plan command. Regenerated on every run; company "
                           "changes go in .vexa/commands/plan.md. -->\n\n",
                       0),
            0u);
  EXPECT_EQ(home.Read("proj/.vexa/instructions/.gitignore"), "*\n");
  EXPECT_NE(home.Read("proj/.vexa/templates/plan.md"), "");

  // Without --json only the path is printed.
  ProcessRun plain = RunVexa(home, {"specify", "instructions", "plan", "--dir", dir});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, path + "\n");
}

TEST(SpecifyInstructions, UnknownName_ListsTheKnownOnes_AndWritesNothing) {
  Home home;
  home.Write("proj/README.md", "a project\n");
  ProcessRun r = RunVexa(home, {"specify", "instructions", "Plan", "--dir", home.path() + "/proj"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: unknown instruction \"Plan\"; known names: analyze, build, checklist, clarify, conform, "
            "constitution, converge, deploy, discover, docs, harnesses, implement, inspect, issues, mode, plan, "
            "reliability, review, setup, ship, specify, status, tasks, visualize\n");
  EXPECT_EQ(home.Read("proj/.vexa/instructions/.gitignore"), "");
}

TEST(SpecifyInstructions, NoNameOrTwoNames_RefusedByTheArgumentCheck) {
  Home home;
  for (const auto& args : {std::vector<std::string>{"specify", "instructions"},
                           std::vector<std::string>{"specify", "instructions", "plan", "tasks"}}) {
    ProcessRun r = RunVexa(home, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("arg(s)"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vexa::e2e
