// `vexa specify experience` as a user runs it against a throwaway project folder.
#include <gtest/gtest.h>

#include <string>

#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

TEST(SpecifyExperience, EmptyProject_ShowsNoRulesFromEitherSource) {
  Home home;
  home.Write("proj/.vexa/init-agent", "claude\n");
  ProcessRun r = RunVexa(home, {"specify", "experience", "--dir", home.path() + "/proj"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Company: 0 rules (no governance policy)\n"
            "Project: 0 rules (.vexa/experience.yaml)\n"
            "Checked: 0 of 0 rules by an exit condition; 0 read by the stations only\n");
}

TEST(SpecifyExperience, ProjectRuleWithACompanyId_IsSkippedAndTheCompanyRuleShown) {
  Home home;
  home.Write("proj/.vexa/governance/policy.yaml",
             "kind: OrgPolicy\nexperience:\n  rules:\n  - {id: C1, part: writing, rule: Plain words}\n");
  home.Write("proj/.vexa/experience.yaml",
             "rules:\n- {id: C1, part: writing, rule: Any words}\n- {id: P1, part: brand, rule: Logo top left}\n");
  ProcessRun r = RunVexa(home, {"specify", "experience", "--dir", home.path() + "/proj"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Company: 1 rule (.vexa/governance/policy.yaml)\n"
            "Project: 1 rule (.vexa/experience.yaml)\n"
            "Checked: 0 of 2 rules by an exit condition; 2 read by the stations only\n"
            "\n"
            "Brand\n"
            "  P1             project  Logo top left (read by the stations)\n"
            "\n"
            "Writing\n"
            "  C1             company  Plain words (read by the stations)\n");
  EXPECT_EQ(r.err,
            "skipped: project rules[0]: rule C1 is skipped: the company has a rule with its id, and a project rule "
            "cannot change or replace one\n");

  ProcessRun j = RunVexa(home, {"specify", "experience", "--dir", home.path() + "/proj", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out.rfind("{\n  \"company\": {\n    \"rules\": 1,\n    \"standard\": true,\n", 0), 0u) << j.out;
  EXPECT_NE(j.out.find("\"problems\": [\n    {\n      \"source\": \"project\",\n      \"at\": \"rules[0]\",\n      "
                       "\"line\": 2,"),
            std::string::npos)
      << j.out;
}

TEST(SpecifyExperience, ProjectFileWithTwoDocuments_Fails) {
  Home home;
  home.Write("proj/.vexa/experience.yaml", "rules: []\n---\nrules: []\n");
  ProcessRun r = RunVexa(home, {"specify", "experience", "--dir", home.path() + "/proj"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: the project's experience standard could not be read: .vexa/experience.yaml holds more than one "
            "YAML document\n");
}

}  // namespace
}  // namespace vexa::e2e
