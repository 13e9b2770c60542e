#include <gtest/gtest.h>

#include "internal/exitconditions/policy.h"

namespace vexa::exitconditions {
namespace {

std::chrono::system_clock::time_point At(int y, unsigned m, unsigned d, int hour, int minute = 0) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) +
         std::chrono::hours(hour) + std::chrono::minutes(minute);
}

TEST(PolicyTest, ValidationMessages) {
  struct Case {
    const char* doc;
    const char* want;  // empty: valid
  } cases[] = {
      {"kind: OrgPolicy\n", ""},
      {"apiVersion: whatever/v9\nkind: OrgPolicy\nunknown_key: 1\n", ""},
      {"kind: orgpolicy\n", "unexpected kind \"orgpolicy\" (want OrgPolicy)"},
      {"kind: OrgPolicy\nexit_conditions:\n  - level: ALWAYS-APPLY\n",
       "exit_conditions[0]: needs either a ref or an inline id"},
      {"kind: OrgPolicy\nexit_conditions:\n  - ref: PROJ-CI-GREEN\n",
       "exit_conditions[0] (PROJ-CI-GREEN): invalid level \"\""},
      {"kind: OrgPolicy\nexit_conditions:\n  - id: project-7\n    level: ALWAYS-APPLY\n",
       "exit_conditions[0] (project-7): an id starting PROJECT- is a project's own"},
      {"kind: OrgPolicy\nexit_conditions:\n  - ref: PROJ-CI-GREEN\n    level: ' always-apply '\n", ""},
      {"kind: OrgPolicy\nexit_conditions:\n  - ref: X\n    level: often\n",
       "parse policy: \"often\" is not a governance level: expected one of always-apply, "
       "never-apply, on-but-dev-configurable, off-but-dev-configurable"},
  };
  for (const Case& c : cases) {
    auto p = ParsePolicy(c.doc);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(p.ok()) << c.doc << ": " << p.error().message();
    } else {
      ASSERT_FALSE(p.ok()) << c.doc;
      EXPECT_EQ(p.error().message(), c.want);
    }
  }
}

TEST(PolicyTest, DuplicateKeysAreRefused) {
  auto p = ParsePolicy("kind: OrgPolicy\norg: a\norg: b\n");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message().rfind("parse policy: ", 0), 0u) << p.error().message();
}

TEST(PolicyTest, WaiverChecks) {
  OrgPolicy none;
  auto t = At(2026, 1, 1, 10);
  EXPECT_EQ(none.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {}, t).error().message(),
            "org policy does not permit waivers");

  OrgPolicy p;
  p.waivers.allowed = true;
  EXPECT_EQ(p.CheckWaiver("ALWAYS-APPLY", {"r", "ann", ""}, t).error().message(),
            "ALWAYS-APPLY is a locked floor condition and cannot be waived");
  EXPECT_EQ(p.CheckWaiver("NEVER-APPLY", {"r", "ann", ""}, t).error().message(),
            "NEVER-APPLY is a locked floor condition and cannot be waived");
  p.waivers.requireApprovalFor = {"ALWAYS-APPLY"};
  EXPECT_TRUE(p.CheckWaiver("ALWAYS-APPLY", {"r", "ann", ""}, t).ok());
  EXPECT_EQ(p.CheckWaiver("ALWAYS-APPLY", {"r", "  ", ""}, t).error().message(),
            "waiving a ALWAYS-APPLY condition requires an approver (--by)");

  p.waivers.maxExpiryDays = 30;
  EXPECT_TRUE(p.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {"r", "", "2026-01-31"}, t).ok());
  EXPECT_EQ(p.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {"r", "", "2026-02-01"}, t).error().message(),
            "waiver expiry 2026-02-01 exceeds org max of 30 days");
  EXPECT_EQ(p.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {"r", "", "Indefinite"}, t).error().message(),
            "indefinite waivers are not permitted; org max expiry is 30 days");
  EXPECT_EQ(p.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {"r", "", "2026/01/31"}, t).error().message(),
            "invalid waiver expiry \"2026/01/31\" (want YYYY-MM-DD or 'indefinite')");
  EXPECT_EQ(p.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {"r", "", "2026-02-30"}, t).error().message(),
            "invalid waiver expiry \"2026-02-30\" (want YYYY-MM-DD or 'indefinite')");
  p.waivers.maxExpiryDays = 0;
  EXPECT_TRUE(p.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {"r", "", "2026-02-01"}, t).ok());
  EXPECT_TRUE(p.CheckWaiver("ON-BUT-DEV-CONFIGURABLE", {"r", "", ""}, t).ok());
}

TEST(PolicyTest, WaiverInForce) {
  Waiver w{"r", "b", "2026-01-31"};
  EXPECT_TRUE(WaiverActive(w, At(2026, 1, 31, 23, 59)));
  EXPECT_FALSE(WaiverActive(w, At(2026, 2, 1, 0)));
  EXPECT_FALSE(WaiverActive({"r", "b", "2026/01/31"}, At(2020, 1, 1, 0)));
  EXPECT_TRUE(WaiverActive({"r", "b", "INDEFINITE"}, At(2099, 1, 1, 0)));
  EXPECT_TRUE(WaiverActive({"r", "b", ""}, At(2099, 1, 1, 0)));
}

TEST(PolicyTest, LabelsAndUnknownDeciders) {
  OrgPolicy p;
  p.org = "acme";
  EXPECT_EQ(PolicyLabel(p), "acme");
  p.version = 3;
  EXPECT_EQ(PolicyLabel(p), "acme@3");
  p.org.clear();
  EXPECT_EQ(PolicyLabel(p), "version 3");
  DecisionsPolicy d{{"person", "agent", "robot"}};
  EXPECT_EQ(d.Unknown(), std::vector<std::string>{"\"robot\""});
}

TEST(PolicyTest, ReadsSections) {
  auto p = ParsePolicy(R"(kind: OrgPolicy
org: acme
version: 2
mode: {default: enforced, allowed: [enforced], locked: true}
ship:
  steps:
    - {name: test, action: make test}
waivers: {allowed: true, require_approval_for: [always-apply], max_expiry_days: 10}
decisions: {allowed: [person]}
probes:
  - name: smoke
exit_conditions:
  - id: ACME-LICENSE
    level: ALWAYS-APPLY
    auditor: {run: [lic, check], timeout: 30s}
)");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE(p->mode.locked);
  EXPECT_EQ(p->mode.defaultMode, "enforced");
  ASSERT_EQ(p->ship.steps.size(), 1u);
  EXPECT_EQ(p->ship.steps[0].action, "make test");
  EXPECT_EQ(p->waivers.requireApprovalFor, std::vector<std::string>{"ALWAYS-APPLY"});
  EXPECT_EQ(p->probes.size(), 1u);
  ASSERT_EQ(p->exitConditions.size(), 1u);
  ASSERT_TRUE(p->exitConditions[0].auditor);
  EXPECT_EQ(p->exitConditions[0].auditor->timeout, std::chrono::seconds(30));
}

TEST(PolicyTest, UnreadableFile) {
  auto p = LoadPolicy("/nonexistent/policy.yaml");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message().rfind("read policy /nonexistent/policy.yaml: ", 0), 0u);
}

}  // namespace
}  // namespace vexa::exitconditions
