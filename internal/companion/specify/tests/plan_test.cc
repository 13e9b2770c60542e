// Plan and tasks views.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/companion/specify/plan.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/views_json.h"

namespace vexa::companion::specify {
namespace {

using ::testing::ElementsAre;

TEST(PlanView, PhasesAndDecisionsLog) {
  records::Lines plan = {
      "# Plan",
      "**Critical path**: Phase 1",
      "### Phase A: Pilot",
      "- **Goal**: try it",
      "- **Owner**: x",
      "**Size**: not bulleted",
      "## Phase B: Not a phase",
      "- **Goal**: lost",
      "## Phase 2: Build",
      "* **Size**: M",
      "- **Size**: L",
      "## Decisions log",
      "| ID | Decision | Recommendation | Owner | Status |",
      "|---|---|---|---|---|",
      "| D-1 | Which storage? The event journal | Entity | architect | Decided 2024-05-02 |",
      "| D-2 | Which queue? Kafka | F-ORD-3 | ops | open, see F-ORD-4 |",
      "| D-x | ... |",
      "**Critical path**: Phase 1 → Phase 2",
  };
  EXPECT_EQ(JSONOf(std::optional<PlanView>(readPlan(plan, nullptr, "specs/001/plan.md"))),
            R"({"criticalPath":"Phase 1 → Phase 2","phases":[)"
            R"({"id":"A","name":"Pilot","goal":"try it","steps":"","parallelWith":"","acceptance":"","gate":"",)"
            R"("risk":"","rollback":"","size":"","tasks":{"done":0,"total":0}},)"
            R"({"id":"2","name":"Build","goal":"","steps":"","parallelWith":"","acceptance":"","gate":"",)"
            R"("risk":"","rollback":"","size":"L","tasks":{"done":0,"total":0}}],"modelPlan":[],"baseline":[],)"
            R"("reviewGates":[],"decisions":[{"id":"D-1","question":"Which storage?","recommendation":"Entity",)"
            R"("answer":"The event journal","owner":"architect","status":"decided","date":"2024-05-02",)"
            R"("findings":[],"source":"specs/001/plan.md"},{"id":"D-2","question":"Which queue? Kafka",)"
            R"("recommendation":"F-ORD-3","answer":"","owner":"ops","status":"open","date":"",)"
            R"("findings":["F-ORD-3","F-ORD-4"],"source":"specs/001/plan.md"}]})");
}

TEST(PlanView, ModelPlanBaselineAndReviewGates) {
  records::Lines plan = {
      "## Model plan",
      "| Phase | Purpose | Model | Effort |",
      "|---|---|---|---|",
      "| Phase 2 | implementation | sonnet |",
      "## Baseline",
      "- p95 latency: 840 ms | method: timing probe | source: F-ORD-3",
      "- error rate: TBD",
      "* p95 latency: 840 ms",
      "## Review gates",
      "| Gate | Before phase | What | Artifact | Approver | Kind |",
      "|---|---|---|---|---|---|",
      "| G-1 | Phase 2 | checkout screen | `checkout` | product owner | `mock` |",
      "| G-2 | Phase 3 | mocks | M-ORD-1, M-ORD-2, M-ORD-1 | po | mock |",
      "| G-x | Phase 3 | no | | | |",
  };
  PlanView v = readPlan(plan, nullptr, "");
  ASSERT_EQ(v.modelPlan.size(), 1u);
  EXPECT_EQ(v.modelPlan[0].phase, "2");
  EXPECT_EQ(v.modelPlan[0].model, "sonnet");
  EXPECT_EQ(v.modelPlan[0].effort, "");
  ASSERT_EQ(v.baseline.size(), 2u);
  EXPECT_EQ(v.baseline[0].metric, "p95 latency");
  EXPECT_EQ(v.baseline[0].value, "840 ms");
  EXPECT_EQ(v.baseline[0].method, "timing probe");
  EXPECT_EQ(v.baseline[0].source, "F-ORD-3");
  EXPECT_TRUE(v.baseline[0].measured);
  EXPECT_FALSE(v.baseline[1].measured);
  ASSERT_EQ(v.reviewGates.size(), 2u);
  EXPECT_EQ(v.reviewGates[0].beforePhase, "2");
  EXPECT_TRUE(v.reviewGates[0].artifacts.empty());
  EXPECT_THAT(v.reviewGates[0].screens, ElementsAre("checkout"));
  EXPECT_THAT(v.reviewGates[1].artifacts, ElementsAre("M-ORD-1", "M-ORD-2", "M-ORD-1"));
  EXPECT_TRUE(v.reviewGates[1].screens.empty());
  EXPECT_FALSE(baseline({"## Other"}).found);
}

class TaskFiles : public ProjectFolder {};

TEST_F(TaskFiles, TagsGroupsAndPhaseProgress) {
  Write("tasks.md",
        "- [ ] T001 Before any group\n"
        "## Group 1: Setup\n"
        "- [x] T012 [P] [Ph2] [US1] [model: sonnet] [effort: medium] Create Order record\n"
        "- [ ] T013 [FR-3] [P1] [Owner: ana] Wire it\n"
        "- [X] T014 [P1] Done too\n"
        "- [ ] TXXX Cleanup\n"
        "1. [ ] T5 x\n"
        "### User Story Dependencies\n"
        "- **US2**: US1 (reuses US3)\n"
        "- **US1**: none (can start after Group 2)\n"
        "- **US3**: US1, US2, US3\n"
        "- **US4**: Independent of US1; needs US2\n"
        "- **US5**: Depends on US2. Not on US3\n"
        "- [ ] T099 inside the dependencies\n");
  auto tasks = readTasks(Path("tasks.md"));
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->total, 4);
  EXPECT_EQ(tasks->done, 2);
  EXPECT_EQ(JSONOf(tasks),
            R"({"groups":[{"id":"","name":"","tasks":[{"id":"T001","done":false,"parallel":false,"phase":"",)"
            R"("story":"","text":"Before any group"}]},{"id":"1","name":"Setup","tasks":[)"
            R"({"id":"T012","done":true,"parallel":true,"phase":"2","story":"US1","model":"sonnet",)"
            R"("effort":"medium","text":"Create Order record"},{"id":"T013","done":false,"parallel":false,)"
            R"("phase":"1","story":"","owner":"ana","text":"Wire it"},{"id":"T014","done":true,)"
            R"("parallel":false,"phase":"1","story":"","text":"Done too"}]}],"done":2,"total":4,)"
            R"("dependencies":{"US1":[],"US2":["US1"],"US3":["US1","US2"],"US4":["US2"],"US5":["US2"]}})");

  PlanView v = readPlan({"## Phase 1: Setup", "### Phase A: Pilot"}, &*tasks, "");
  ASSERT_EQ(v.phases.size(), 2u);
  EXPECT_EQ(v.phases[0].tasks.done, 1);
  EXPECT_EQ(v.phases[0].tasks.total, 2);
  EXPECT_EQ(v.phases[1].tasks.total, 0);
}

TEST_F(TaskFiles, ABrokenByteKeepsTheTask) {
  Write("tasks.md", "- [x] T1 [US1] caf\xe9 \xff done\n");
  auto tasks = readTasks(Path("tasks.md"));
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->total, 1);
  EXPECT_EQ(tasks->groups[0].tasks[0].text, "caf\xe9 \xff done");
  EXPECT_EQ(tasks->groups[0].tasks[0].story, "US1");
}

TEST_F(TaskFiles, UnreadableTasksGiveNone) {
  EXPECT_FALSE(readTasks(Path("missing.md")));
  EXPECT_EQ(JSONOf(readTasks(Path("missing.md"))), "null");
  Write("empty.md", "");
  EXPECT_EQ(JSONOf(readTasks(Path("empty.md"))), R"({"groups":[],"done":0,"total":0,"dependencies":{}})");
}

}  // namespace
}  // namespace vexa::companion::specify
