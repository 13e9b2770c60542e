// Company probes: the list's rules, verification against the fetch record, and the merge with
// a project's own probes.
#include <gtest/gtest.h>

#include "internal/exitconditions/policy.h"
#include "internal/governance/probes.h"
#include "internal/governance/tests/governance_fixture.h"
#include "internal/record/store/places.h"

namespace vexa::governance::governance_test {
namespace {

std::string ProbeYAML(const std::string& name, const std::string& program, const std::string& extra = "") {
  return "  - name: " + name + "\n    run: [\"" + program + "\"]\n" + extra;
}

Result<std::vector<Probe>> Check(const std::string& probes) {
  auto policy = exitconditions::ParsePolicy("kind: OrgPolicy\nprobes:\n" + probes);
  EXPECT_TRUE(policy.ok()) << policy.error().message();
  return policyProbes(*policy);
}

TEST(PolicyProbes, TheFirstBrokenRuleRefusesTheWholeList) {
  std::string many;
  for (int i = 0; i < 65; ++i) many += ProbeYAML("p" + std::to_string(i), "scan.sh");
  std::string sixty_four = many.substr(0, many.rfind("  - name: p64"));
  EXPECT_TRUE(Check(sixty_four).ok());
  struct Case {
    std::string probes;
    std::string want;
  } cases[] = {
      {many, "the company policy declares 65 probes; the limit is 64"},
      {ProbeYAML("Scan", "scan.sh"), "company probe 0: \"Scan\" is not a probe name"},
      {"  - name: scan\n", "company probe scan names no program"},
      {ProbeYAML("a", "a.sh") + ProbeYAML("a", "b.sh"), "company probe a is declared twice"},
      {ProbeYAML("a", "scan.sh", "    timeout: 10m1s\n"), "company probe a asks for 10m1s; the limit is 10m0s"},
      {ProbeYAML("a", "scan.sh") + ProbeYAML("b", "Scan.sh"),
       "programs scan.sh and Scan.sh differ only by case, so they name one file on some systems"},
  };
  for (const Case& c : cases) {
    auto got = Check(c.probes);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
  for (std::string bad : {"aux.sh", "tools/LPT3.py", "policy.yaml", "Policy.YAML", "run", "a\\\\b.sh", "../up.sh"}) {
    auto got = Check(ProbeYAML("a", bad));
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_NE(got.error().message().find("as its program; a program is a file with an extension in the policy's folder"),
              std::string::npos)
        << got.error().message();
  }
  EXPECT_TRUE(Check(ProbeYAML("a", "checks/aux-scan.sh", "    timeout: 10m\n") + ProbeYAML("b", "checks/aux-scan.sh")).ok());
}

using CompanyProbesTest = Scratch;

constexpr char kPolicy[] = "kind: OrgPolicy\nprobes:\n  - name: scan\n    run: [checks/scan.sh, --fast]\n";

TEST_F(CompanyProbesTest, VerifiedProbesCarryTheirProgramAndAHandEditRefusesThemAll) {
  WriteText(Gov("policy.yaml"), kPolicy);
  WriteText(Gov("checks/scan.sh"), "#!/bin/sh\necho scan\n");
  ASSERT_TRUE(writeRecord(project, fetchRecord{"https://p.example/policy.yaml", "2026-01-01T00:00:00Z", digest(kPolicy),
                                               {{"checks/scan.sh", digest("#!/bin/sh\necho scan\n")}}, {"scan"}})
                  .ok());
  Probe own_ok, own_company, own_builtin;
  own_ok.name = "mine";
  own_company.name = " SCAN ";
  own_builtin.name = "determinism";

  ProbeSet set = Probes(project, {own_ok, own_company, own_builtin});
  ASSERT_EQ(set.probes.size(), 2u);
  EXPECT_EQ(set.probes[0].source, "company");
  EXPECT_EQ(set.probes[0].run, (std::vector<std::string>{Gov("checks/scan.sh"), "--fast"}));
  EXPECT_EQ(set.probes[0].program, "#!/bin/sh\necho scan\n");
  EXPECT_EQ(set.probes[1].name, "mine");
  ASSERT_EQ(set.notices.size(), 2u);
  EXPECT_EQ(set.notices[0].message(), "probe \" SCAN \" is set by the company policy, so this project cannot declare or change it");
  EXPECT_EQ(set.notices[1].message(), "probe \"determinism\" is built in, so this project cannot declare or change it");

  WriteText(Gov("checks/scan.sh"), "#!/bin/sh\necho edited\n");
  set = Probes(project, {own_ok});
  ASSERT_EQ(set.probes.size(), 1u);
  EXPECT_EQ(set.probes[0].name, "mine");
  ASSERT_EQ(set.notices.size(), 1u);
  EXPECT_EQ(set.notices[0].message(),
            "the company's probes are not run: the program of company probe scan does not match the last fetch on "
            "this machine, so it is refused; run vexa specify governance refresh");
}

TEST_F(CompanyProbesTest, WithoutPolicyOrRecordThereAreNoCompanyProbes) {
  ProbeSet set = Probes(project, {});
  EXPECT_TRUE(set.probes.empty());
  EXPECT_TRUE(set.notices.empty());

  WriteText(Gov("policy.yaml"), kPolicy);
  auto refused = companyProbes(project);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "this project's company policy declares probes, but this machine has no record of a fetch; run vexa "
            "specify governance refresh");
}

TEST_F(CompanyProbesTest, CompanyNameAnswersFromThePolicyWhenTheRecordIsUnreadable) {
  WriteText(Gov("policy.yaml"), kPolicy);
  WriteText(*record::store::LocalFile(project, "governance-fetch.json"), "{");
  CompanyNameAnswer a = CompanyName(project, "Scan");
  EXPECT_TRUE(a.company);
  ASSERT_TRUE(a.err.has_value());
  EXPECT_EQ(a.err->message().rfind("the record of the company policy fetch is unreadable", 0), 0u);
}

}  // namespace
}  // namespace vexa::governance::governance_test
