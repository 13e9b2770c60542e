// Assembling the plan from tasks.md and plan.md: phases, tasks and the decisions log.
#include "internal/record/plan/plan.h"

#include <gtest/gtest.h>

namespace vexa::record::plan {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> phaseIDs(const PlanSnapshot& p) {
  std::vector<std::string> out;
  for (const PlanPhase& ph : p.phases) out.push_back(ph.id + "/" + std::to_string(ph.n) + "/" + ph.name);
  return out;
}

TEST(PhaseKey, NumbersAfterPrefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "P1"}, {"P1", "P1"}, {"Ph1", "P1"}, {"01", "P01"}, {"P+2", "P+2"}, {"A", ""},
      {"US1", ""}, {"", ""}, {"Ph", ""}, {"99999999999999999999", ""}, {"PP1", ""}, {"1a", ""},
  };
  for (const auto& [id, key] : cases) EXPECT_EQ(phaseKey(id), key) << id;
}

TEST(PlanFromSources, GroupPhasesByKeyOrPosition) {
  auto plan = planFromSources(
      "## Phase 1: Setup\n- [ ] T1 a\n## Group A: Extras\n- [ ] T2 b\n## Phase Ph3: Polish\n- [x] T3 [Ph5] c\n", "");
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_THAT(phaseIDs(*plan), ElementsAre("P1/1/Setup", "P2/2/Extras", "P3/3/Polish", "P5/4/P5"));
  EXPECT_EQ(plan->tasks[1].phase, "P2");
  EXPECT_EQ(plan->tasks[2].phase, "P5");
  EXPECT_TRUE(plan->tasks[2].checked);
  EXPECT_EQ(plan->schema, "vexa.plan/v1");
  EXPECT_TRUE(plan->decisions.empty());
}

TEST(PlanFromSources, PlanHeadingsReplaceGroupPhases) {
  auto plan = planFromSources("## Phase 1: A\n- [ ] T1 a\n## Phase 2: B\n- [ ] T2 b\n## Phase 3: C\n- [ ] T3 c\n",
                              "# Plan\n**Gate**: before any phase\n## Phase 1: Setup\n### Phase P2 : Core\n"
                              "  **Gate**: data model  \n## Notes\n**Gate**: storyboard\n");
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_THAT(phaseIDs(*plan), ElementsAre("P1/1/Setup", "P2/2/Core", "P3/3/P3"));
  EXPECT_EQ(plan->phases[0].gate, std::nullopt);
  EXPECT_EQ(plan->phases[1].gate, "storyboard");  // a later gate line replaces, a heading between does not end it
  EXPECT_EQ(plan->phases[2].gate, std::nullopt);

  auto cleared = planFromSources("", "## Phase 02: X\n**Gate**: g\n**Gate**:\n");
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->phases.at(0).id, "P02");
  EXPECT_EQ(cleared->phases.at(0).n, 2);
  EXPECT_EQ(cleared->phases.at(0).gate, std::nullopt);
}

TEST(PlanFromSources, PhaseNumberTooLarge) {
  auto plan = planFromSources("", "## Phase 99999999999999999999: Far\n");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message(),
            "read phase number: strconv.Atoi: parsing \"99999999999999999999\": value out of range");
}

TEST(PlanFromSources, EmptySourcesGiveAnEmptyPlan) {
  auto plan = planFromSources("", "");
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->empty());
}

TEST(PlanFromSources, TasksCarryTheirDetails) {
  auto plan = planFromSources(
      "- [ ] T1 [US1] [owner: ana] [model: big] Title\n  - Requirement: R\n  - Does: D\n  - Files: a (create)\n"
      "  - Acceptance: ok\n- [ ] T2 Next\n",
      "");
  ASSERT_TRUE(plan.ok());
  const SnapshotTask& t = plan->tasks.at(0);
  EXPECT_EQ(t.phase, "P1");
  EXPECT_EQ(t.story, "US1");
  EXPECT_EQ(t.owner, "ana");
  EXPECT_EQ(t.req, "R");
  EXPECT_EQ(t.does, "D");
  EXPECT_THAT(t.acceptance, ElementsAre("ok"));
  EXPECT_EQ(t.files.at(0), (TaskFile{"a", "create"}));
  EXPECT_EQ(plan->tasks.at(1).story, std::nullopt);
  EXPECT_EQ(plan->tasks.at(1).owner, std::nullopt);
  EXPECT_THAT(plan->tasks.at(1).deps, ElementsAre("T1"));
}

TEST(PlanDecisions, LogRowsAndOptionLines) {
  auto plan = planFromSources("",
                              "- **Q-2 A**: Keep the file store\n"
                              "## Decisions log\n"
                              "| ID | Question | Recommendation | Owner | Status |\n"
                              "|---|---|---|---|---|\n"
                              "| Q-2 | Which store? | B: cheaper | agent | Decided (A) |\n"
                              "| Q-3 | Retry? | simplest option | tech-lead | open |\r\n"
                              "| Q-4 | Four cells | x | y |\n"
                              "| Q-5 | Empty parts | : | z | later | extra |\n"
                              "## Other\n"
                              "| Q-6 | Outside | a | b | open |\n"
                              "- **Q-2 B**: Move to the database\n"
                              "* **Q-3 x1**:   as matched \n");
  ASSERT_TRUE(plan.ok());
  const auto& d = plan->decisions;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].id, "Q-2");
  EXPECT_EQ(d[0].question, "Which store?");
  EXPECT_EQ(d[0].recommended, "B");
  EXPECT_EQ(d[0].reason, "cheaper");
  EXPECT_EQ(d[0].owner, "agent");
  EXPECT_EQ(d[0].status, "decided");
  ASSERT_EQ(d[0].options.size(), 2u);
  EXPECT_EQ(d[0].options[0].key, "A");
  EXPECT_EQ(d[0].options[0].text, "Keep the file store");
  EXPECT_EQ(d[0].options[1].text, "Move to the database");
  EXPECT_EQ(d[1].recommended, std::nullopt);
  EXPECT_EQ(d[1].reason, "simplest option");
  EXPECT_EQ(d[1].status, "open");
  EXPECT_EQ(d[1].options.at(0).text, "as matched ");
  EXPECT_EQ(d[2].id, "Q-5");
  EXPECT_EQ(d[2].recommended, std::nullopt);
  EXPECT_EQ(d[2].reason, std::nullopt);
}

}  // namespace
}  // namespace vexa::record::plan
