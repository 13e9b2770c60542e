// Reading tasks.md: task lines and their markers, groups, detail lines and dependencies.
#include "internal/record/plan/tasks.h"

#include <gtest/gtest.h>

namespace vexa::record::plan {
namespace {

using ::testing::ElementsAre;

// One line given alone: whether it is a task, and what it reads as.
struct TaskLineCase {
  const char* line;
  bool task;
  std::string id, title, phase, story, model;
  bool done = false, parallel = false;
};

TEST(ParseTasks, TaskLines) {
  const TaskLineCase cases[] = {
      {"- [X] T3 [P] [US1] [Ph2] [model: Large] Build the API [beta]", true, "T3", "Build the API [beta]", "2",
       "US1", "Large", true, true},
      {"* [ ]T4 Write it", true, "T4", "Write it", "", "", ""},
      {"- [x] t4 x", false, "", "", "", "", ""},
      {"- [ ] Write docs", false, "", "", "", "", ""},
      {"- [ ] T007 Keep the id", true, "T007", "Keep the id", "", "", ""},
      {"- [ ] T1 [Ph1] [Ph4] [US1] [US2] [odd] Later markers win", true, "T1", "Later markers win", "4", "US2", ""},
      {"- [ ] T1 Title [P] stays", true, "T1", "Title [P] stays", "", "", ""},
      {"- [ ] T1 [p] [MODEL:  Small ] lower p is dropped", true, "T1", "lower p is dropped", "", "", "Small"},
      {"- [ ] T1 Title\r", true, "T1", "Title", "", "", ""},
      {"- [y] T1 not a mark", false, "", "", "", "", ""},
      // A byte of broken UTF-8 keeps the line a task and the byte in its title.
      {"- [ ] T9 Caf\xe9 menu", true, "T9", "Caf\xe9 menu", "", "", ""},
  };
  for (const TaskLineCase& c : cases) {
    SCOPED_TRACE(c.line);
    TaskDocument doc = ParseTasks(c.line);
    ASSERT_EQ(doc.total, c.task ? 1 : 0);
    if (!c.task) {
      EXPECT_TRUE(doc.groups.empty());
      continue;
    }
    ASSERT_EQ(doc.groups.size(), 1u);
    const TaskView& t = doc.groups[0].tasks.at(0);
    EXPECT_EQ(t.id, c.id);
    EXPECT_EQ(t.text, c.title);
    EXPECT_EQ(t.phase, c.phase);
    EXPECT_EQ(t.story, c.story);
    EXPECT_EQ(t.model, c.model);
    EXPECT_EQ(t.done, c.done);
    EXPECT_EQ(t.parallel, c.parallel);
    EXPECT_EQ(doc.done, c.done ? 1 : 0);
  }
}

TEST(ParseTasks, GroupsAndTheTaskBeforeAsDependency) {
  TaskDocument doc = ParseTasks(
      "- [ ] T0 Before any heading\n"
      "## Phase 3: User Story 1 - Login (Priority: P1)\n"
      "- [ ] T1 One\n"
      "- [ ] T2 [P] Two\n"
      "- [x] T3 Three\n"
      "## Notes\n"
      "  - Does: attaches to nothing\n"
      "- [ ] T4 Four\n"
      "  - Does: four's\n"
      "## Phase 3 - Login: details\n"
      "### group A:   Extras  \n");
  ASSERT_EQ(doc.groups.size(), 3u);
  EXPECT_EQ(doc.groups[0].id, "");
  EXPECT_EQ(doc.groups[0].name, "");
  EXPECT_EQ(doc.groups[1].id, "3");
  EXPECT_EQ(doc.groups[1].name, "User Story 1 - Login (Priority: P1)");
  EXPECT_EQ(doc.groups[2].id, "A");
  EXPECT_EQ(doc.groups[2].name, "Extras");
  const auto& tasks = doc.groups[1].tasks;
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_TRUE(tasks[0].deps.empty());
  EXPECT_TRUE(tasks[1].deps.empty());
  EXPECT_THAT(tasks[2].deps, ElementsAre("T2"));
  EXPECT_THAT(tasks[3].deps, ElementsAre("T3"));
  EXPECT_EQ(tasks[2].does, std::nullopt);
  EXPECT_EQ(tasks[3].does, "four's");
  EXPECT_EQ(doc.total, 5);
  EXPECT_EQ(doc.done, 1);
}

TEST(ParseTasks, DetailLines) {
  TaskDocument doc = ParseTasks(
      "- [ ] T1 Build\n"
      "  - Files: src/Api.java (create), src/Store.java, docs/c.md (delete), `a.go` (modify), ,\n"
      "\t- Files: more.txt\n"
      "  Does:\n"
      "  - Requirement: R-1\n"
      "  - requirement: R-2\n"
      "  - Acceptance: first\n"
      "  - Acceptance:\n"
      "  - ACCEPTANCE: second\n"
      "  - no colon here\n"
      "  - Other: ignored\n"
      "not indented: ignored\n");
  const TaskView& t = doc.groups.at(0).tasks.at(0);
  EXPECT_THAT(t.files, ElementsAre(TaskFile{"src/Api.java", "create"}, TaskFile{"src/Store.java", "modify"},
                                   TaskFile{"docs/c.md", "delete"}, TaskFile{"a.go", "modify"},
                                   TaskFile{"more.txt", "modify"}));
  EXPECT_EQ(t.does, std::nullopt);
  EXPECT_EQ(t.requirement, "R-2");
  EXPECT_THAT(t.acceptance, ElementsAre("first", "second"));
}

TEST(ParseTasks, StoryDependenciesSection) {
  const char* text =
      "## Phase 1: US1\n"
      "- [ ] T1 [US1] a\n"
      "- [ ] T2 [P] [US1] b\n"
      "## Phase 2: US2\n"
      "- [ ] T3 [P] [US2] c\n"
      "- [ ] T4 [US3] d\n"
      "### User Story Dependencies\n"
      "- **US2**: Depends on US1 (after its API, not US3)\n"
      "# one hash is no heading\n"
      "- **US3**: Depends on US2\n"
      "- [ ] T9 not read inside the section\n"
      "## Phase 3: After\n"
      "- **US3**: None\n";
  TaskDocument doc = ParseTasks(text);
  EXPECT_THAT(doc.dependencies.at("US2"), ElementsAre("US1"));
  EXPECT_THAT(doc.dependencies.at("US3"), ElementsAre("US2"));
  EXPECT_EQ(doc.total, 4);
  EXPECT_THAT(doc.groups[1].tasks[0].deps, ElementsAre("T1", "T2"));
  // The task before comes first, then the story's tasks.
  EXPECT_THAT(doc.groups[1].tasks[1].deps, ElementsAre("T3"));

  TaskDocument none = ParseTasks("- [ ] T1 [US1] a\n- [ ] T2 [P] [US2] b\n## User story dependencies\n- **US2**: None\n");
  EXPECT_TRUE(none.dependencies.at("US2").empty());
  EXPECT_TRUE(none.groups[0].tasks[1].deps.empty());
}

TEST(StoryDependencies, NegationsAndRepeats) {
  EXPECT_THAT(StoryDependencies("US2", "Depends on US1, not on US4"), ElementsAre("US1"));
  EXPECT_THAT(StoryDependencies("US2", "Depends on US1. Independent of US3"), ElementsAre("US1"));
  EXPECT_THAT(StoryDependencies("US2", "US2 and US1 and US1, then US5"), ElementsAre("US1", "US5"));
  EXPECT_THAT(StoryDependencies("US2", "XUS1 US12b US7"), ElementsAre("US7"));
  EXPECT_TRUE(StoryDependencies("US2", "  NONE (really)").empty());
}

TEST(Identifiers, AgentsMarkersAndRecordIDs) {
  EXPECT_TRUE(ValidAgentID("agent-12"));
  for (const char* bad : {"agent-0", "agent-012", "Agent-1", "agent-12345678901", "agent-"}) {
    EXPECT_FALSE(ValidAgentID(bad)) << bad;
  }
  EXPECT_TRUE(ValidAgentID("agent-1234567890"));  // 16 bytes
  EXPECT_EQ(MarkedAgent("[vexa-agent: agent-2]\nDo it"), "agent-2");
  EXPECT_EQ(MarkedAgent("[vexa-agent: agent-2]\r\nDo it"), "agent-2");
  EXPECT_EQ(MarkedAgent("[vexa-agent: agent-2]"), "agent-2");
  EXPECT_EQ(MarkedAgent(" [vexa-agent: agent-2]\n"), "");
  EXPECT_EQ(MarkedAgent("[vexa-agent: agent-x]\n"), "");
  EXPECT_EQ(MarkedAgent("[vexa-agent:  agent-2]\n"), "");
  EXPECT_EQ(MarkedAgent("[vexa-agent: agent-2] go"), "");
  EXPECT_TRUE(ValidTaskID("T07"));
  EXPECT_FALSE(ValidTaskID("T"));
}

}  // namespace
}  // namespace vexa::record::plan
