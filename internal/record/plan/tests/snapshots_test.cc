// The current plan from a spec's files and the idea's plan snapshots.
#include "internal/record/plansnapshots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/record/plans.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using store::testing_support::ReadAll;

class PlanSnapshots : public store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    idea_.id = "idea-1";
    idea_.spec = "s1";
    std::filesystem::create_directories(Record());
  }
  std::string Record() const { return root_ + "/.vexa/record/idea-1"; }
  void WriteSpec(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(root_ + "/specs/s1");
    std::ofstream(root_ + "/specs/s1/" + name, std::ios::binary) << text;
  }
  void WriteRecord(const std::string& name, const std::string& text) {
    std::ofstream(Record() + "/" + name, std::ios::binary) << text;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(Record())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Result<void> Capture(int seq, const std::string& station, const std::string& run, const char* at) {
    return capturePlan(root_, idea_, seq, station, run, false, "tasks", At(at));
  }
  // A valid snapshot's text with one member replaced.
  static std::string SnapshotText(int seq, const std::string& run, const char* at, const std::string& station = "tasks",
                                  const std::string& schema = "vexa.plan/v1") {
    plan::PlanSnapshot s = *plan::planFromSources("- [ ] T1 a\n", "");
    s.schema = schema;
    s.v = 9;
    s.seq = seq;
    s.run = run;
    s.station = station;
    s.at = At(at);
    s.by = "tasks";
    return snapshotJSON(s);
  }
  Idea idea_;
};

TEST_F(PlanSnapshots, CapturesOnlyWhenMoreThanCheckMarksChanged) {
  WriteSpec("tasks.md", "## Phase 1: Setup\n- [ ] T1 First\n  - Files: a.go (create)\n- [ ] T2 Second\n");
  ASSERT_TRUE(Capture(3, "tasks", "r-20250301-1020-a1b2", "2025-03-01T10:20:30.9Z").ok());
  EXPECT_EQ(Files(), std::vector<std::string>{"03-tasks-r-20250301-1020-a1b2.plan.json"});
  EXPECT_EQ(ReadAll(Record() + "/03-tasks-r-20250301-1020-a1b2.plan.json"),
            R"({
  "schema": "vexa.plan/v1",
  "v": 1,
  "seq": 3,
  "station": "tasks",
  "run": "r-20250301-1020-a1b2",
  "at": "2025-03-01T10:20:30Z",
  "by": "tasks",
  "reconstructed": false,
  "phases": [
    {
      "id": "P1",
      "n": 1,
      "name": "Setup",
      "story": null,
      "gate": null,
      "total": 0,
      "done": 0,
      "doneHere": 0,
      "agents": [],
      "state": "not-started"
    }
  ],
  "tasks": [
    {
      "id": "T1",
      "title": "First",
      "phase": "P1",
      "story": null,
      "parallel": false,
      "deps": [],
      "owner": null,
      "checked": false,
      "req": null,
      "does": null,
      "files": [
        {
          "path": "a.go",
          "change": "create"
        }
      ],
      "acceptance": []
    },
    {
      "id": "T2",
      "title": "Second",
      "phase": "P1",
      "story": null,
      "parallel": false,
      "deps": [
        "T1"
      ],
      "owner": null,
      "checked": false,
      "req": null,
      "does": null,
      "files": [],
      "acceptance": []
    }
  ],
  "decisions": []
}
)");

  // Ticking alone makes no version, and an invalid run name is no refusal then.
  WriteSpec("tasks.md", "## Phase 1: Setup\n- [x] T1 First\n  - Files: a.go (create)\n- [X] T2 Second\n");
  ASSERT_TRUE(Capture(4, "implement", "bad run", "2025-03-01T11:00:00Z").ok());
  EXPECT_EQ(Files().size(), 1u);

  // A changed title does, and the run name must then be one.
  WriteSpec("tasks.md", "## Phase 1: Setup\n- [x] T1 First one\n  - Files: a.go (create)\n- [X] T2 Second\n");
  auto bad = Capture(4, "implement", "bad run", "2025-03-01T11:00:00Z");
  ASSERT_FALSE(bad.ok());
  ASSERT_NE(store::AsRecordError(bad.error()), nullptr);
  EXPECT_EQ(store::AsRecordError(bad.error())->Status, 400);
  EXPECT_EQ(bad.error().message(), "invalid run for a plan snapshot");

  ASSERT_TRUE(capturePlan(root_, idea_, 5, "implement", "r-1-import", true, "tasks", At("2025-03-01T12:00:00Z")).ok());
  auto snaps = readPlanSnapshots(root_, idea_.id);
  ASSERT_TRUE(snaps.ok()) << snaps.error().message();
  ASSERT_EQ(snaps->size(), 2u);
  EXPECT_EQ((*snaps)[1].v, 2);
  EXPECT_TRUE((*snaps)[1].reconstructed);
  EXPECT_TRUE((*snaps)[1].tasks[0].checked);
  EXPECT_EQ((*snaps)[1].tasks[0].title, "First one");

  // A name captured once is kept, whatever changed since.
  WriteSpec("tasks.md", "- [ ] T9 Other\n");
  ASSERT_TRUE(capturePlan(root_, idea_, 5, "implement", "r-1-import", true, "tasks", At("2025-03-01T12:30:00Z")).ok());
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(PlanSnapshots, GateLinesAndDecisionsMakeVersions) {
  WriteSpec("tasks.md", "- [ ] T1 a\n");
  WriteSpec("plan.md", "## Phase 1: A\n");
  ASSERT_TRUE(Capture(1, "plan", "r1", "2025-03-01T10:00:00Z").ok());
  WriteSpec("plan.md", "## Phase 1: A\n**Gate**: data model\n");
  ASSERT_TRUE(Capture(2, "tasks", "r2", "2025-03-01T10:00:00Z").ok());
  WriteSpec("plan.md", "## Phase 1: A\n**Gate**: data model\n## Decisions log\n| Q-1 | Q? | A: b | me | open |\n");
  ASSERT_TRUE(Capture(3, "tasks", "r3", "2025-03-01T10:00:00Z").ok());
  WriteSpec("plan.md", "## Phase 1: A\n**Gate**: data model\n## Decisions log\n| Q-1 | Q? | A: b | me | decided |\n");
  ASSERT_TRUE(Capture(4, "tasks", "r4", "2025-03-01T10:00:00Z").ok());
  EXPECT_EQ(Files().size(), 4u);
}

TEST_F(PlanSnapshots, NothingIsCapturedWithoutAPlan) {
  idea_.spec.clear();
  ASSERT_TRUE(Capture(1, "tasks", "r1", "2025-03-01T10:00:00Z").ok());
  auto plan = currentPlan(root_, idea_);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->empty());
  idea_.spec = "s1";  // a spec without files is an empty plan too
  ASSERT_TRUE(Capture(1, "tasks", "r1", "2025-03-01T10:00:00Z").ok());
  EXPECT_TRUE(Files().empty());
}

TEST_F(PlanSnapshots, OrderedByVisitTimeAndRunThenRenumbered) {
  WriteRecord("01-tasks-b.plan.json", SnapshotText(2, "b", "2025-03-01T10:00:00Z"));
  WriteRecord("02-tasks-a.plan.json", SnapshotText(2, "a", "2025-03-01T10:00:00Z"));
  WriteRecord("03-tasks-c.plan.json", SnapshotText(1, "c", "2025-03-01T11:00:00Z"));
  std::filesystem::create_directories(Record() + "/x.plan.json");
  WriteRecord("notes.json", "not a snapshot");
  auto snaps = readPlanSnapshots(root_, idea_.id);
  ASSERT_TRUE(snaps.ok()) << snaps.error().message();
  ASSERT_EQ(snaps->size(), 3u);
  EXPECT_EQ((*snaps)[0].run, "c");
  EXPECT_EQ((*snaps)[1].run, "a");
  EXPECT_EQ((*snaps)[2].run, "b");
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*snaps)[i].v, i + 1);
}

TEST_F(PlanSnapshots, DamagedSnapshotsDamageTheRecord) {
  struct Case {
    const char* name;
    std::string text;
    const char* cause;
  };
  const Case cases[] = {
      {"seq0.plan.json", SnapshotText(0, "r", "2025-03-01T10:00:00Z"), "invalid plan snapshot seq0.plan.json"},
      {"deploy.plan.json", SnapshotText(1, "r", "2025-03-01T10:00:00Z", "deploy"),
       "invalid plan snapshot deploy.plan.json"},
      {"gate.plan.json", SnapshotText(1, "r", "2025-03-01T10:00:00Z", "tasks", "vexa.gate/v1"),
       "invalid plan snapshot gate.plan.json"},
      {"text.plan.json", "{\"seq\": \"1\"}", "read text.plan.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Record());
    std::filesystem::create_directories(Record());
    WriteRecord(c.name, c.text);
    auto snaps = readPlanSnapshots(root_, idea_.id);
    ASSERT_FALSE(snaps.ok());
    const store::RecordError* re = store::AsRecordError(snaps.error());
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->Status, 409);
    EXPECT_EQ(re->Kind, "damaged");
    EXPECT_NE(snaps.error().message().find(c.cause), std::string::npos) << snaps.error().message();
  }
  std::filesystem::remove_all(Record());
  std::filesystem::create_directories(Record());
  WriteRecord("real.json", SnapshotText(1, "r", "2025-03-01T10:00:00Z"));
  std::filesystem::create_symlink(Record() + "/real.json", Record() + "/x.plan.json");
  auto linked = readPlanSnapshots(root_, idea_.id);
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().message().find("linked plan snapshot x.plan.json"), std::string::npos);
}

TEST_F(PlanSnapshots, SpecFilesAreNotReachedThroughLinks) {
  auto missing = ideaSpecFile(root_, idea_, "tasks.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(store::AsRecordError(missing.error()), nullptr);

  std::filesystem::create_directories(root_ + "/elsewhere");
  std::ofstream(root_ + "/elsewhere/tasks.md") << "- [ ] T1 a\n";
  std::filesystem::create_directories(root_ + "/specs");
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", root_ + "/specs/s1");
  auto linked = currentPlan(root_, idea_);
  ASSERT_FALSE(linked.ok());
  ASSERT_NE(store::AsRecordError(linked.error()), nullptr);
  EXPECT_EQ(store::AsRecordError(linked.error())->Status, 400);
  EXPECT_EQ(linked.error().message(), root_ + "/specs/s1 is a linked path");

  idea_.spec = "../x";
  auto noSpec = ideaSpecFile(root_, idea_, "plan.md");
  ASSERT_FALSE(noSpec.ok());
  EXPECT_EQ(noSpec.error().message(), "idea idea-1 names no spec");
}

}  // namespace
}  // namespace vexa::record
