// Spec requirements, task boxes and the model plan.
#include "internal/records/specs.h"

#include <gtest/gtest.h>

#include "internal/records/tests/temp_folder.h"

namespace vexa::records {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SpecRequirements, FunctionalRequirementsWithTheirCitations) {
  TempFolder t;
  std::string path = t.Write("spec.md",
                             "# Spec\n"
                             "- **FR-001**: Refunds cite F-PAY-1\r\n"
                             "  and F-PAY-2.\n"
                             "- **SC-001**: Fast, see F-9\n"
                             "* **FR-002** (from F-PAY-7): Weekly runs\n"
                             "\n"
                             "- **FR-3**: no citations F-PAY-1x\n");
  auto reqs = SpecRequirements(path);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].ID, "FR-001");
  EXPECT_EQ(reqs[0].Text, "Refunds cite F-PAY-1 and F-PAY-2.");
  EXPECT_THAT(reqs[0].Cites, ElementsAre("F-PAY-1", "F-PAY-2"));
  EXPECT_EQ(reqs[1].ID, "FR-002");
  EXPECT_EQ(reqs[1].Text, "Weekly runs");
  EXPECT_THAT(reqs[1].Cites, ElementsAre("F-PAY-7"));  // the whole item counts, note included
  EXPECT_EQ(reqs[2].ID, "FR-3");
  EXPECT_THAT(reqs[2].Cites, IsEmpty());

  EXPECT_TRUE(SpecRequirements(t.Path("missing.md")).empty());
}

TEST(CountTasks, BoxesOfEveryBulletKind) {
  TaskCount c = CountTasks("- [x] a\n* [X] b\n+ [ ] c\n1. [ ] d\n2) [x] e\n");
  EXPECT_EQ(c.done, 3);
  EXPECT_EQ(c.total, 5);

  c = CountTasks("-[x] f\n- [-] g\n  - [x] nested\r\n\t10. [ ] deep\n- [x]\n[x] bare\n- [xx] two");
  EXPECT_EQ(c.done, 2);  // "- [x]" at the end of a line is a box too
  EXPECT_EQ(c.total, 3);

  c = CountTasks("");
  EXPECT_EQ(c.total, 0);
}

// The model plan check of `plan`, as lines.
ModelPlanCheck check(const Lines& plan) { return checkModelPlan(plan); }

TEST(ModelPlan, PhasesNeedAModelAndAnEffort) {
  const Lines table = {"## Model plan", "| Phase | Model | Effort |", "|---|:--:|---|",
                       "| Phase 1 | large | high |", "| Phase 2 | TBD | low |"};
  Lines plan = table;
  plan.insert(plan.end(), {"## Phase 1", "## Phase 2: Build"});
  ModelPlanCheck r = check(plan);
  EXPECT_EQ(r.ready, 1);
  EXPECT_THAT(r.problems, ElementsAre("Phase 2 has no model and effort in the model plan"));

  // Without phase headings the table's own rows are the phases.
  r = check(table);
  EXPECT_EQ(r.ready, 1);
  EXPECT_THAT(r.problems, ElementsAre("Phase 2 has no model and effort in the model plan"));
}

TEST(ModelPlan, Cases) {
  struct Case {
    const char* name;
    Lines plan;
    int ready;
    std::vector<std::string> problems;
  } cases[] = {
      {"no section", {"## Phases", "| Phase | Model | Effort |"}, 0,
       {"plan.md has no model plan section"}},
      {"heading found by substring",
       {"### Model plan per phase", "| Phase | Effort | Model |", "| Build | high | [model] |",
        "| Test | low | small |"},
       1, {"Phase build has no model and effort in the model plan"}},
      {"one column only", {"## Model plan", "| Phase | Model |", "| Phase 1 | large |"}, 0,
       {"the model plan table needs Model and Effort columns"}},
      {"header tried again",
       {"## Model plan", "| a | b | c |", "| Phase | MODEL | effort |", "| 1: Setup | m | e |"},
       1, {}},
      {"missing row and stray row",
       {"## Model plan", "| Phase | Model | Effort |", "| Phase 1 | m | e |",
        "| Phase 9 | m | e |", "## Phase 1", "## Phase 3"},
       1, {"Phase 3 has no model and effort in the model plan"}},
      {"repeated heading counts twice",
       {"## Model plan", "| Phase | Model | Effort |", "| Phase 2 | m | |", "## Phase 1",
        "## Phase 1"},
       0,
       {"Phase 1 has no model and effort in the model plan",
        "Phase 1 has no model and effort in the model plan"}},
      {"later row replaces the verdict",
       {"## Model plan", "| Phase | Model | Effort |", "| Phase 1 | m | tbd |",
        "| Phase 1 | m | e |", "| 1 |"},
       1, {}},
      {"no phase at all", {"## Model plan", "| Phase | Model | Effort |", "|---|---|---|"}, 0,
       {"the model plan lists no phase"}},
      {"the next heading ends the table",
       {"## Model plan", "| Phase | Model | Effort |", "## Notes", "| Phase 1 | m | e |"}, 0,
       {"the model plan lists no phase"}},
  };
  for (const Case& c : cases) {
    ModelPlanCheck r = check(c.plan);
    EXPECT_EQ(r.ready, c.ready) << c.name;
    EXPECT_EQ(r.problems, c.problems) << c.name;
  }
}

TEST(Latin1, ABrokenByteDoesNotHideATask) {
  TaskCount c = CountTasks("- [x] caf\xe9\n- [ ] \xff\xfe\n");
  EXPECT_EQ(c.done, 1);
  EXPECT_EQ(c.total, 2);
  ModelPlanCheck r = check({"## Model plan \xe9", "| Phase | Model | Effort |",
                            "| Phase \xe9 | gro\xdf | \xff |"});
  EXPECT_EQ(r.ready, 1);
}

}  // namespace
}  // namespace vexa::records
