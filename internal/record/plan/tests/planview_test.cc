// The plan view at a visit, over fixture projects: an idea, its receipts and events, the
// spec's plan files and plan snapshots.
#include "internal/record/planview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/plansnapshots.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/plan_fixture.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using testing_support::MakeRun;

const Person kAna{"ana", "vexa-login", "ana@example.com"};
const Person kBot{"claude", "agent", ""};

class PlanView : public testing_support::PlanProject {
 protected:
  PlanAt View(int64_t seq = 0, const std::string& run = "") {
    auto v = PlanAtVisit(root_, idea_.id, seq, At("2026-03-02T12:00:00Z"), run);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : PlanAt{};
  }
  const PlanTask& Task(const PlanAt& v, const std::string& id) {
    for (const auto& t : v.tasks) {
      if (t.id == id) return t;
    }
    static PlanTask none;
    ADD_FAILURE() << "no task " << id;
    return none;
  }
};

TEST_F(PlanView, WithoutVisits) {
  PlanAt v = View();
  EXPECT_EQ(v.JSON(),
            R"({"agentRun":null,"capabilities":{"taskAgents":true,"taskControls":true,"taskCost":true,)"
            R"("decisionOptions":true,"agentActivity":true},"idea":"idea-1","visit":{"seq":0,"station":"discover",)"
            R"("n":0,"startedAt":"2026-03-01T08:00:00Z","endedAt":null,"outcome":null,"superseded":false,)"
            R"("latest":true},"version":null,"versions":[],"baseline":null,"counts":{"total":0,"done":0,)"
            R"("doneHere":0},"phases":[],"tasks":[],"ready":[],"agents":[],"waits":[],"decisions":[],)"
            R"("changes":null,"projection":null,"runStatus":null})");
  auto asked = PlanAtVisit(root_, idea_.id, 7, At("2026-03-02T12:00:00Z"), "r-9");
  ASSERT_TRUE(asked.ok());
  EXPECT_EQ(asked->JSON(), v.JSON());
}

TEST_F(PlanView, SelectingTheVisitAndTheRun) {
  AddVisit(1, "implement", {MakeRun("r-1", "/vexa:implement", "2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z", "ok")});
  AddVisit(2, "review", {});
  AddVisit(3, "implement", {MakeRun("r-2", "/vexa:implement", "2026-03-01T10:00:00Z", "2026-03-01T10:30:00Z", "ok")});
  AddVisit(4, "implement", {MakeRun("r-3", "/vexa:implement", "2026-03-01T11:00:00Z", nullptr, nullptr),
                         MakeRun("r-4", "/vexa:implement", "2026-03-01T11:10:00Z", nullptr, nullptr)});
  PlanAt last = View();
  EXPECT_EQ(last.visit.seq, 4);
  EXPECT_EQ(last.visit.n, 3);
  EXPECT_EQ(last.agentRun, "r-4");
  EXPECT_TRUE(last.visit.latest);
  EXPECT_EQ(View(4, "r-3").agentRun, "r-3");
  PlanAt empty = View(2);
  EXPECT_EQ(empty.visit.n, 1);
  EXPECT_EQ(empty.agentRun, std::nullopt);
  EXPECT_EQ(empty.visit.outcome, std::nullopt);
  EXPECT_NE(empty.JSON().find(R"("startedAt":"0001-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_FALSE(empty.visit.latest);

  auto missing = PlanAtVisit(root_, idea_.id, 7, At("2026-03-02T12:00:00Z"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no visit 7 of idea idea-1");
  EXPECT_EQ(store::AsRecordError(missing.error())->Status, 404);
  auto other = PlanAtVisit(root_, idea_.id, 4, At("2026-03-02T12:00:00Z"), "r-1");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "run does not belong to the selected visit");
}

TEST_F(PlanView, CurrentPlanWithStatesDecisionsAndAgents) {
  Spec("tasks.md",
       "## Phase 1: Setup\n"
       "- [x] T1 Base\n"
       "- [ ] T2 Needs an answer\n"
       "- [ ] T3 After T2\n"
       "## Phase 2: Build\n"
       "- [ ] T4 [P] Held while running\n"
       "- [ ] T5 [P] [owner: bo] Handed over\n");
  Spec("plan.md",
       "## Decisions log\n"
       "| ID | Question | Recommendation | Owner | Status |\n"
       "| Q-1 | Which store? | A: simple | ana | decided |\n"
       "- **Q-1 A**: Files\n");
  AddVisit(1, "tasks", {MakeRun("r-1", "/vexa:tasks", "2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z", "ok")});
  AddVisit(2, "implement", {MakeRun("r-2", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr)});
  Ev(2, "implement", "task-started", "T4", "2026-03-01T10:00:00Z", [](Event& e) {
    e.by = kBot;
    e.ref = "r-2";
    e.agent = "agent-1";
  });
  Ev(2, "implement", "task-held", "T4", "2026-03-01T10:05:00Z");
  Ev(2, "implement", "decision-raised", "Q-2", "2026-03-01T10:06:00Z", [](Event& e) {
    e.by = kBot;
    e.ref = "r-2";
    e.agent = "agent-2";
    e.task = "T2";
    e.note = "Retry?";
    e.owner = "ana";
    e.options = {{"A", "Yes"}, {"B", "No"}};
    e.recommended = "A";
  });
  PlanAt v = View();
  nlohmann::ordered_json got = nlohmann::ordered_json::parse(v.JSON());
  nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"({
  "agentRun": "r-2",
  "capabilities": {"taskAgents": true, "taskControls": true, "taskCost": true, "decisionOptions": true, "agentActivity": true},
  "idea": "idea-1",
  "visit": {"seq": 2, "station": "implement", "n": 1, "startedAt": "2026-03-01T10:00:00Z", "endedAt": null,
            "outcome": null, "superseded": false, "latest": true},
  "version": {"v": 1, "seq": 2, "run": null, "at": "2026-03-02T12:00:00Z", "by": "tasks",
              "note": "Current plan; historical snapshots unavailable", "phaseCount": 2, "taskCount": 5,
              "approved": false, "added": ["T1", "T2", "T3", "T4", "T5"], "removed": []},
  "versions": [{"v": 1, "seq": 2, "run": null, "at": "2026-03-02T12:00:00Z", "by": "tasks",
                "note": "Current plan; historical snapshots unavailable", "phaseCount": 2, "taskCount": 5,
                "approved": false, "added": ["T1", "T2", "T3", "T4", "T5"], "removed": []}],
  "baseline": null,
  "counts": {"total": 5, "done": 1, "doneHere": 0},
  "phases": [
    {"id": "P1", "n": 1, "name": "Setup", "story": null, "gate": null, "total": 3, "done": 1, "doneHere": 0,
     "agents": [], "state": "open"},
    {"id": "P2", "n": 2, "name": "Build", "story": null, "gate": null, "total": 2, "done": 0, "doneHere": 0,
     "agents": ["agent-1"], "state": "active"}
  ],
  "tasks": [
    {"id": "T1", "phase": "P1", "story": null, "title": "Base", "parallel": false, "deps": [], "addedIn": 1,
     "state": "done", "agent": null, "after": null, "wait": null,
     "done": {"seq": 2, "run": null, "agent": null, "minutes": null, "costUsd": null},
     "hold": null, "next": false, "owner": null},
    {"id": "T2", "phase": "P1", "story": null, "title": "Needs an answer", "parallel": false, "deps": ["T1"],
     "addedIn": 1, "state": "needs", "agent": null, "after": null, "wait": "implement:question:Q-2", "done": null,
     "hold": null, "next": false, "owner": null},
    {"id": "T3", "phase": "P1", "story": null, "title": "After T2", "parallel": false, "deps": ["T2"], "addedIn": 1,
     "state": "needs-blocked", "agent": null, "after": "T2", "wait": null, "done": null, "hold": null,
     "next": false, "owner": null},
    {"id": "T4", "phase": "P2", "story": null, "title": "Held while running", "parallel": true, "deps": [],
     "addedIn": 1, "state": "held", "agent": "agent-1", "after": null, "wait": null, "done": null,
     "hold": {"at": "2026-03-01T10:05:00Z", "by": {"login": "ana", "source": "vexa-login"}},
     "next": false, "owner": null},
    {"id": "T5", "phase": "P2", "story": null, "title": "Handed over", "parallel": true, "deps": [], "addedIn": 1,
     "state": "handed-over", "agent": null, "after": null, "wait": null, "done": null, "hold": null,
     "next": false, "owner": "bo"}
  ],
  "ready": [],
  "agents": [
    {"minutes": null, "id": "agent-1", "n": 1, "model": null, "phase": null, "task": null, "taskSince": null,
     "startedAt": "2026-03-01T10:00:00Z", "endedAt": null, "ticked": [], "turns": null, "tokens": null,
     "costUsd": null, "activity": null},
    {"minutes": null, "id": "agent-2", "n": 2, "model": null, "phase": null, "task": null, "taskSince": null,
     "startedAt": "2026-03-01T10:06:00Z", "endedAt": null, "ticked": [], "turns": null, "tokens": null,
     "costUsd": null, "activity": null}
  ],
  "waits": [
    {"id": "implement:question:Q-2", "kind": "question", "who": "ana", "title": "Retry?", "tasks": ["T2"],
     "decision": "Q-2"}
  ],
  "decisions": [
    {"id": "Q-1", "question": "Which store?", "owner": "ana", "options": [{"key": "A", "text": "Files"}],
     "recommended": "A", "reason": "simple", "phase": null, "raised": null, "blocks": [], "status": "decided",
     "decided": null},
    {"id": "Q-2", "question": "Retry?", "owner": "ana",
     "options": [{"key": "A", "text": "Yes"}, {"key": "B", "text": "No"}], "recommended": "A", "reason": null,
     "phase": null, "raised": {"at": "2026-03-01T10:06:00Z", "run": "r-2", "agent": "agent-2", "turn": null},
     "blocks": ["T2"], "status": "open", "decided": null}
  ],
  "changes": null,
  "projection": null,
  "runStatus": null
})");
  EXPECT_EQ(got.dump(2), want.dump(2));
}

TEST_F(PlanView, BlockingFollowsPlanOrderAndReadyPutsPrioritisedFirst) {
  Spec("tasks.md",
       "## Phase 1: A\n- [ ] T1 a\n- [ ] T2 b\n- [ ] T3 c\n## Phase 2: B\n- [ ] T3b [P] x\n");
  AddVisit(1, "implement", {MakeRun("r-1", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr)});
  Ev(1, "implement", "decision-raised", "Q-1", "2026-03-01T10:01:00Z", [](Event& e) {
    e.task = "T1";
    e.note = "Why?";
  });
  PlanAt v = View();
  EXPECT_EQ(Task(v, "T1").state, "needs");
  EXPECT_EQ(Task(v, "T2").state, "needs-blocked");
  EXPECT_EQ(Task(v, "T3").state, "needs-blocked");
  EXPECT_EQ(Task(v, "T3").after, "T2");

  Spec("tasks.md", "- [ ] T6 [P] f\n- [ ] T7 [P] g\n- [ ] T8 [P] h\n- [ ] T9 i\n");
  Ev(1, "implement", "task-prioritized", "T8", "2026-03-01T10:02:00Z");
  PlanAt r = View();
  EXPECT_EQ(r.ready, (std::vector<std::string>{"T8", "T6", "T7"}));
  EXPECT_EQ(Task(r, "T9").state, "blocked");
  EXPECT_EQ(Task(r, "T9").after, "T8");
}

TEST_F(PlanView, TicksAgainstTheCaptureTime) {
  Spec("tasks.md", "- [ ] T1 [P] a\n- [x] T2 [P] b\n- [ ] T3 [P] c\n- [ ] T4 [P] d\n");
  AddVisit(1, "tasks", {MakeRun("r-1", "/vexa:tasks", "2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z", "ok")});
  ASSERT_TRUE(capturePlan(root_, idea_, 1, "tasks", "r-1", false, "tasks", At("2026-03-01T09:30:00Z")).ok());
  AddVisit(2, "implement", {MakeRun("r-2", "/vexa:implement", "2026-03-01T09:00:00Z", nullptr, nullptr)});
  auto tick = [](const char* agent) {
    return [agent](Event& e) {
      e.ref = "r-2";
      e.agent = agent;
    };
  };
  Ev(2, "implement", "task-ticked", "T1", "2026-03-01T09:10:00Z", tick("agent-1"));   // before the capture
  Ev(2, "implement", "task-started", "T2", "2026-03-01T10:00:00Z", tick("agent-1"));  // undoes the check
  Ev(2, "implement", "task-started", "T3", "2026-03-01T10:00:00Z", tick("agent-1"));
  Ev(2, "implement", "task-ticked", "T3", "2026-03-01T10:01:30Z", tick("agent-1"));
  Ev(2, "implement", "task-started", "T4", "2026-03-01T10:00:00Z", tick("agent-1"));
  Ev(2, "implement", "task-ticked", "T4", "2026-03-01T10:02:00Z", tick("agent-2"));
  PlanAt v = View();
  EXPECT_EQ(Task(v, "T1").state, "ready");
  EXPECT_EQ(Task(v, "T2").state, "running");
  EXPECT_EQ(Task(v, "T2").agent, "agent-1");
  EXPECT_EQ(Task(v, "T3").state, "done-here");
  ASSERT_TRUE(Task(v, "T3").done);
  EXPECT_EQ(Task(v, "T3").done->minutes, 1.5);
  EXPECT_EQ(Task(v, "T4").done->minutes, std::nullopt);
  EXPECT_EQ(v.counts.doneHere, 2);
  ASSERT_EQ(v.agents.size(), 2u);
  EXPECT_EQ(v.agents[0].ticked, (std::vector<std::string>{"T1", "T3"}));
  EXPECT_EQ(v.agents[0].task, "T2");
  EXPECT_EQ(v.versions.at(0).note, "Recorded plan");
}

TEST_F(PlanView, ApprovalsBaselineAndChanges) {
  AddVisit(1, "tasks", {MakeRun("r-1", "/vexa:tasks", "2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z", "ok")});
  AddVisit(2, "tasks", {MakeRun("r-2", "/vexa:tasks", "2026-03-01T10:00:00Z", "2026-03-01T10:30:00Z", "ok")});
  AddVisit(3, "tasks", {MakeRun("r-3", "/vexa:tasks", "2026-03-01T11:00:00Z", "2026-03-01T11:30:00Z", "ok")});
  AddVisit(4, "tasks", {MakeRun("r-4", "/vexa:tasks", "2026-03-01T12:00:00Z", "2026-03-01T12:30:00Z", "ok")});
  const char* plans[] = {"- [ ] T1 a\n", "- [ ] T1 a\n- [ ] T7 seven\n", "- [ ] T1 a\n- [ ] T7 seven\n- [ ] T8 b\n",
                         "## Phase 9: New\n- [ ] T1 a\n- [ ] T8 b\n"};
  for (int i = 0; i < 4; ++i) {
    Spec("tasks.md", plans[i]);
    std::string run = "r-" + std::to_string(i + 1);
    std::string at = "2026-03-01T" + std::to_string(9 + i) + ":30:00Z";
    if (i == 0) at = "2026-03-01T09:30:00Z";
    ASSERT_TRUE(capturePlan(root_, idea_, i + 1, "tasks", run, false, "tasks", At(at.c_str())).ok());
  }
  Ev(2, "tasks", "approved", "tasks", "2026-03-01T10:40:00Z", [](Event& e) { e.by = kBot; });
  Ev(4, "tasks", "approved", "tasks", "2026-03-01T12:40:00Z");
  PlanAt v = View();
  ASSERT_EQ(v.versions.size(), 4u);
  EXPECT_TRUE(v.versions[1].approved);
  EXPECT_TRUE(v.versions[3].approved);
  EXPECT_FALSE(v.versions[2].approved);
  EXPECT_EQ(v.baseline, 2);
  ASSERT_TRUE(v.changes);
  EXPECT_EQ(v.changes->added, (std::vector<std::string>{"T8"}));
  ASSERT_EQ(v.changes->removed.size(), 1u);
  EXPECT_EQ(v.changes->removed[0].id, "T7");
  EXPECT_EQ(v.changes->removed[0].title, "seven");
  EXPECT_EQ(v.changes->removed[0].removedIn, 4);
  EXPECT_EQ(v.changes->phasesAdded, (std::vector<std::string>{"P9"}));
  EXPECT_EQ(v.versions[3].removed, (std::vector<std::string>{"T7"}));

  PlanAt early = View(1);
  EXPECT_EQ(early.versions.size(), 1u);
  EXPECT_EQ(early.baseline, std::nullopt);
  EXPECT_EQ(early.changes, std::nullopt);
}

}  // namespace
}  // namespace vexa::record

namespace vexa::record {
namespace {

class TaskDetailTest : public PlanView {
 protected:
  // One tasks visit per plan text, each closing with a capture.
  void Versions(const std::vector<std::string>& plans) {
    for (size_t i = 0; i < plans.size(); ++i) {
      int seq = static_cast<int>(i) + 1;
      std::string run = "r-" + std::to_string(seq);
      std::string at = Sprintf("2026-03-01T1%d:30:00Z", seq);
      AddVisit(seq, "tasks", {MakeRun(run, "/vexa:tasks", Sprintf("2026-03-01T1%d:00:00Z", seq).c_str(), at.c_str(), "ok")});
      Spec("tasks.md", plans[i]);
      ASSERT_TRUE(capturePlan(root_, idea_, seq, "tasks", run, false, "tasks", At(at.c_str())).ok());
    }
  }
  TaskDetail Detail(const std::string& task, int64_t seq = 0) {
    auto d = PlanTaskDetailWith(root_, idea_.id, task, At("2026-03-02T12:00:00Z"), seq, nullptr);
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? *d : TaskDetail{};
  }
};

TEST_F(TaskDetailTest, RemovedTaskKeepsItsFirstTitleAndLastDetails) {
  Versions({"- [ ] T1 a\n- [ ] T7 [P] First title\n  - Requirement: R1\n",
            "- [ ] T1 a\n- [ ] T7 [P] Second title\n  - Requirement: R2\n  - Files: x.go (delete)\n  - Acceptance: ok\n",
            "- [ ] T1 a\n"});
  AddVisit(4, "implement", {});
  TaskDetail d = Detail("T7");
  EXPECT_EQ(d.JSON(),
            R"({"id":"T7","phase":"P1","story":null,"title":"First title","parallel":true,"addedIn":1,)"
            R"("state":"removed","agent":null,"after":null,"wait":null,"done":null,"hold":null,"next":false,)"
            R"("owner":null,"deps":[],"blocks":[],"req":"R2","does":null,"files":[{"path":"x.go","change":"delete"}],)"
            R"("acceptance":["ok"],"removedIn":3,"waits":[],"decision":null,"instructions":[],)"
            R"("history":[{"at":"2026-03-01T11:30:00Z","kind":"added","by":null,"agent":null,"seq":1,"run":"r-1",)"
            R"("minutes":null,"costUsd":null,"turn":null,"note":"Added to the plan."}]})");

  auto before = PlanTaskDetailWith(root_, idea_.id, "T9", At("2026-03-02T12:00:00Z"), 0, nullptr);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message(), "no task T9");
  EXPECT_EQ(store::AsRecordError(before.error())->Status, 404);
}

TEST_F(TaskDetailTest, TaskBackAndGoneAgain) {
  Versions({"- [ ] T7 One\n  - Does: d1\n", "- [ ] T1 x\n", "- [ ] T7 Three\n  - Does: d3\n", "- [ ] T1 x\n"});
  TaskDetail d = Detail("T7");
  EXPECT_EQ(d.task.title, "One");
  EXPECT_EQ(d.does, "d3");
  EXPECT_EQ(d.removedIn, 4);
}

TEST_F(TaskDetailTest, DependenciesDecisionsAndHistory) {
  Spec("tasks.md", "- [ ] T1 [P] one\n- [ ] T3 [P] three\n  - Does: it\n- [ ] T4 four\n- [ ] T5 [P] five\n");
  AddVisit(1, "implement", {MakeRun("r-1", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr)});
  // T5 depends on T3 through the story section.
  Spec("tasks.md",
       "- [ ] T1 [P] one\n- [ ] T3 [P] [US1] three\n  - Does: it\n- [ ] T4 four\n- [ ] T5 [P] [US2] five\n"
       "## User story dependencies\n- **US1**: Depends on US9\n- **US2**: Depends on US1\n");
  auto agentEvent = [](const char* agent) {
    return [agent](Event& e) {
      e.by = kBot;
      e.ref = "r-1";
      e.agent = agent;
    };
  };
  Ev(1, "implement", "task-started", "T3", "2026-03-01T10:00:00Z", agentEvent("agent-1"));
  Ev(1, "implement", "task-instructed", "T3", "2026-03-01T10:10:00Z", [](Event& e) { e.note = "Use the cache"; });
  Ev(1, "implement", "decision-raised", "Q-1", "2026-03-01T10:20:00Z", [&](Event& e) {
    agentEvent("agent-1")(e);
    e.task = "T3";
    e.note = "Which cache?";
  });
  Ev(1, "implement", "decision-raised", "Q-2", "2026-03-01T10:21:00Z", [](Event& e) {
    e.task = "T3";
    e.note = "Which size?";
  });
  TaskDetail d = Detail("T3");
  EXPECT_EQ(d.task.state, "needs");
  EXPECT_EQ(d.does, "it");
  EXPECT_EQ(d.removedIn, std::nullopt);
  EXPECT_TRUE(d.deps.empty());
  ASSERT_EQ(d.blocks.size(), 2u);
  EXPECT_EQ(d.blocks[0].id, "T4");
  EXPECT_EQ(d.blocks[1].id, "T5");
  EXPECT_EQ(d.waits, (std::vector<std::string>{"implement:question:Q-1", "implement:question:Q-2"}));
  EXPECT_EQ(d.decision, "Q-2");
  ASSERT_EQ(d.history.size(), 4u);  // no "added" without snapshots
  EXPECT_EQ(d.history[0].kind, "task-started");
  EXPECT_EQ(d.history[2].kind, "decision-raised");
  EXPECT_EQ(d.history[2].agent, "agent-1");
  EXPECT_EQ(d.history[2].run, "r-1");
  ASSERT_EQ(d.instructions.size(), 1u);
  EXPECT_EQ(d.instructions[0].text, "Use the cache");
}

TEST(SpanCost, OnlyASpanEndingAtTheTick) {
  record::Run r;
  r.id = "r";
  r.attribution = store::RunAttribution{};
  r.attribution->tasks = {{"T1", "agent-1", At("2026-03-01T10:00:00Z"), At("2026-03-01T10:30:01Z"), 2.0},
                          {"T1", "agent-1", At("2026-03-01T10:00:00Z"), At("2026-03-01T10:30:00Z"), 1.25}};
  std::vector<record::Run> runs{r};
  EXPECT_EQ(spanCost(runs, "r", "T1", "agent-1", At("2026-03-01T10:30:00Z")), 1.25);
  EXPECT_EQ(spanCost(runs, "r", "T1", "agent-2", At("2026-03-01T10:30:00Z")), std::nullopt);
  EXPECT_EQ(spanCost(runs, "r", "T1", "agent-1", At("2026-03-01T10:29:00Z")), std::nullopt);
}

}  // namespace
}  // namespace vexa::record

namespace vexa::record {
namespace {

class Projection : public PlanView {
 protected:
  record::Run Paid(const std::string& id, const char* start, const char* end, double usd) {
    record::Run r = MakeRun(id, "/vexa:implement", start, end, "ok");
    r.usage = store::Usage{};
    r.usage->costUsd = usd;
    return r;
  }
  void Ticks(int seq, const char* start, const std::vector<const char*>& ticks) {
    Ev(seq, "implement", "task-started", "T11", start);
    for (const char* t : ticks) Ev(seq, "implement", "task-ticked", "T1", t);
  }
};

TEST_F(Projection, FromThreeSampledImplementVisits) {
  NewIdea n;
  n.words = "w";
  n.title = "Limited";
  n.id = "idea-2";
  n.spec = "s1";
  n.limitUsd = 12;
  auto idea = Create(root_, kAna, n, At("2026-03-01T08:00:00Z"));
  ASSERT_TRUE(idea.ok());
  idea_ = *idea;
  std::string tasks;
  for (int i = 1; i <= 20; ++i) tasks += Sprintf("- [%s] T%d [P] t\n", i <= 10 ? "x" : " ", i);
  Spec("tasks.md", tasks);
  AddVisit(1, "tasks", {Paid("r-1", "2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z", 3)});
  AddVisit(2, "implement", {Paid("r-2", "2026-03-01T10:00:00Z", "2026-03-01T10:30:00Z", 1)});
  AddVisit(3, "implement", {Paid("r-3", "2026-03-01T11:00:00Z", "2026-03-01T11:30:00Z", 2)});
  AddVisit(4, "implement", {Paid("r-4", "2026-03-01T12:00:00Z", "2026-03-01T12:30:00Z", 2)});
  Ticks(2, "2026-03-01T10:00:00Z", {"2026-03-01T10:10:00Z", "2026-03-01T10:20:00Z"});
  Ticks(3, "2026-03-01T11:00:00Z", {"2026-03-01T11:05:00Z", "2026-03-01T11:10:00Z", "2026-03-01T11:15:00Z"});
  Ticks(4, "2026-03-01T12:00:00Z",
        {"2026-03-01T12:03:00Z", "2026-03-01T12:06:00Z", "2026-03-01T12:09:00Z", "2026-03-01T12:12:00Z",
         "2026-03-01T12:15:00Z"});
  PlanAt v = View();
  std::string json = v.JSON();
  EXPECT_NE(json.find(R"("projection":{"finishAt":"2026-03-02T12:50:00Z","costUsd":13,"limitUsd":12,"overLimit":true})"),
            std::string::npos)
      << json;
  EXPECT_EQ(View(3).projection, std::nullopt);  // an earlier visit

  AddVisit(5, "review", {MakeRun("r-5", "/vexa:review", "2026-03-01T13:00:00Z", nullptr, nullptr)});
  EXPECT_EQ(View().projection, std::nullopt);  // a run is open
}

TEST_F(Projection, NoneWithTwoSampledVisits) {
  Spec("tasks.md", "- [ ] T1 a\n");
  AddVisit(1, "implement", {Paid("r-1", "2026-03-01T10:00:00Z", "2026-03-01T10:30:00Z", 1)});
  AddVisit(2, "implement", {Paid("r-2", "2026-03-01T11:00:00Z", "2026-03-01T11:30:00Z", 1)});
  Ticks(1, "2026-03-01T10:00:00Z", {"2026-03-01T10:10:00Z"});
  Ticks(2, "2026-03-01T11:00:00Z", {"2026-03-01T11:10:00Z"});
  EXPECT_EQ(View().projection, std::nullopt);
}

}  // namespace
}  // namespace vexa::record

namespace vexa::record {
namespace {

VisitEvent Raise(const char* id, const char* question, const char* run, const char* at) {
  Event e;
  e.kind = "decision-raised";
  e.what = id;
  e.note = question;
  e.ref = run;
  e.at = At(at);
  e.by = kBot;
  e.owner = "ana";
  e.task = "T5";
  return VisitEvent{e, 1};
}

TEST(FoldPlanDecisions, RaisesAnswersAndConflicts) {
  PlanAt view;
  plan::PlanDecision listed;
  listed.id = "Q-2";
  listed.question = "Old";
  listed.reason = "because";
  listed.phase = "P1";
  view.decisions.push_back(ViewDecision{listed, {}, {}, {}});
  Event answer;
  answer.kind = "decision";
  answer.what = "Q-4";
  answer.option = "B";
  answer.note = "Go with B";
  answer.via = "cli";
  answer.by = kAna;
  answer.at = At("2026-03-01T11:00:00Z");
  Event stray = answer;
  stray.what = "Q-9";
  std::vector<VisitEvent> events = {
      Raise("Q-2", "New?", "r-1", "2026-03-01T10:00:00Z"), Raise("Q-3", "First?", "r-1", "2026-03-01T10:01:00Z"),
      Raise("Q-3", "Second?", "r-2", "2026-03-01T10:02:00Z"), Raise("Q-4", "Four?", "r-1", "2026-03-01T10:03:00Z"),
      VisitEvent{answer, 1}, VisitEvent{stray, 1}, Raise("Q-3", "Second?", "r-3", "2026-03-01T10:04:00Z")};
  foldPlanDecisions(view, events);
  ASSERT_EQ(view.decisions.size(), 3u);
  const ViewDecision& q2 = view.decisions[0];
  EXPECT_EQ(q2.plan.question, "New?");
  EXPECT_EQ(q2.plan.reason, std::nullopt);
  EXPECT_EQ(q2.plan.phase, std::nullopt);
  EXPECT_EQ(q2.plan.blocks, (std::vector<std::string>{"T5"}));
  const ViewDecision& q3 = view.decisions[1];
  EXPECT_EQ(q3.plan.question, "Second?");  // the third raise repeats the second question
  EXPECT_EQ(q3.raised->run, "r-3");
  ASSERT_EQ(q3.conflict.size(), 2u);
  const ViewDecision& q4 = view.decisions[2];
  EXPECT_EQ(q4.plan.status, "decided");
  EXPECT_EQ(q4.decided->option, "B");
  EXPECT_EQ(q4.decided->via, "cli");
  ASSERT_EQ(view.waits.size(), 2u);
  EXPECT_EQ(view.waits[0].id, "implement:question:Q-2");
  EXPECT_EQ(view.waits[1].id, "implement:conflict:Q-3");
  EXPECT_EQ(view.waits[1].title,
            "Q-3 was raised twice with different questions: \"First?\" (by claude, run r-1) and \"Second?\" (by "
            "claude, run r-2)");
}

}  // namespace
}  // namespace vexa::record
