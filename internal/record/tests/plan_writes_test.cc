// The writes on a plan over fixture projects: task actions and controls, decisions raised into
// and answered in plan.md, and run threads.
#include "internal/record/planwrites.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/ideas.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/plan_fixture.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"

namespace vexa::record {
namespace plan_writes_test {

using store::testing_support::At;
using store::testing_support::ReadAll;
using testing_support::MakeRun;

const Person kAna{"ana", "vexa-login", "ana@example.com"};

// The refusal inside a failed result, as "status kind: message | remedy".
template <typename T>
std::string Refusal(const Result<T>& r) {
  if (r.ok()) return "ok";
  const auto* e = store::AsRecordError(r.error());
  if (e == nullptr) return "plain: " + r.error().message();
  return Sprintf("%d %s: %s | %s", e->Status, e->Kind, e->Msg, e->Remedy);
}

// Fails the event appends of the idea (entry files named ".events.") while alive; `during` runs
// at the failing append.
class FailingEventAppends {
 public:
  explicit FailingEventAppends(std::function<void()> during = nullptr) : saved_(fsutil::rename) {
    fsutil::rename = [this, during](const std::string& from, const std::string& to) -> Result<void> {
      if (to.find(".events.") != std::string::npos) {
        if (during) during();
        return SysError(EIO, "rename", to);
      }
      return saved_(from, to);
    };
  }
  ~FailingEventAppends() { fsutil::rename = saved_; }

 private:
  std::function<Result<void>(const std::string&, const std::string&)> saved_;
};

class PlanWrites : public testing_support::PlanProject {
 protected:
  void SetUp() override {
    PlanProject::SetUp();
    Spec("tasks.md", "## Phase 1: Build\n- [ ] T1 [P] One\n- [ ] T2 [P] Two\n- [ ] T3 [P] Three\n");
    Spec("plan.md", "# Plan\n\nSome prose.\n");
  }
  std::string SpecText(const std::string& name) { return ReadAll(root_ + "/specs/s1/" + name); }
  // Visit 1 implements with the open run r-1.
  void OpenImplement(const std::string& command = "/vexa:implement") {
    AddVisit(1, "implement", {MakeRun("r-1", command, "2026-03-01T10:00:00Z", nullptr, nullptr)});
  }
  TaskAction Act(const std::string& action, const std::string& task, const std::string& agent,
                 const char* at = "2026-03-01T10:10:00Z") {
    TaskAction a;
    a.run = "r-1";
    a.task = task;
    a.agent = agent;
    a.action = action;
    a.at = At(at);
    return a;
  }
  TaskAction Raise(const std::string& task, const std::string& agent) {
    TaskAction a = Act("raise", task, agent, "2026-03-01T10:20:00Z");
    a.text = "Which store?";
    a.owner = "ana";
    a.options = {{"A", "Files"}, {"B", "A database"}};
    a.recommended = "A";
    return a;
  }
  std::vector<Event> Events() {
    auto visits = ReadVisits(root_, idea_.id);
    EXPECT_TRUE(visits.ok());
    std::vector<Event> out;
    for (const auto& v : *visits) out.insert(out.end(), v.Events.begin(), v.Events.end());
    return out;
  }
  // An event of agent `agent` in run `run`, as the task and thread actions write them.
  static Event AgentEvent(const char* kind, const std::string& what, const std::string& agent, const char* at,
                          const std::string& run = "r-1") {
    Event e;
    e.at = At(at);
    e.by = Person{agent, "agent", ""};
    e.kind = kind;
    e.what = what;
    e.ref = run;
    e.agent = agent;
    return e;
  }
  void Append(int seq, const std::string& station, const Event& e) {
    auto done = appendRunEvent(root_, idea_.id, e.ref, seq, station, e);
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  static Event Raised(const std::string& id, const std::string& question, const char* at,
                      const std::string& run = "r-1") {
    Event e = AgentEvent("decision-raised", id, "agent-1", at, run);
    e.note = question;
    e.owner = "ana";
    e.task = "T1";
    e.options = {{"A", "Files"}, {"B", "A database"}};
    e.recommended = "A";
    return e;
  }
};

TEST_F(PlanWrites, ApplyTask_RefusesInTheTableOrder) {
  AddVisit(1, "plan", {MakeRun("r-p", "/vexa:plan", "2026-03-01T09:00:00Z", nullptr, nullptr)});
  AddVisit(2, "implement", {MakeRun("r-0", "/vexa:implement", "2026-03-01T09:30:00Z", "2026-03-01T09:40:00Z", "ok"),
                            MakeRun("r-1", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr)});
  record::Run console = MakeRun("r-c", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr);
  console.where = "console";
  AddVisit(3, "implement", {console});
  struct Case {
    std::function<void(TaskAction&)> change;
    std::string want;
  } cases[] = {
      {[](TaskAction& a) { a.task = "T" + std::string(16, '1'); },
       "400 : a task is T<digits> and an agent is agent-<positive number> | "},
      {[](TaskAction& a) { a.agent = "agent-0"; }, "400 : a task is T<digits> and an agent is agent-<positive number> | "},
      {[](TaskAction& a) { a.agent = "agent-01"; }, "400 : a task is T<digits> and an agent is agent-<positive number> | "},
      {[](TaskAction& a) { a.action = "finish"; }, "400 : a task action is start, tick or raise | "},
      // A process of another console run is refused before any idea is looked up.
      {[](TaskAction& a) {
         a.consoleRun = "r-9";
         a.run = "nowhere";
       },
       "409 console-run: a command the console started records only its own run, r-9, open at its station in this "
       "project | start the station from the console"},
      {[](TaskAction& a) { a.run = "nowhere"; }, "404 : no run nowhere in this project | "},
      {[](TaskAction& a) { a.run = "r-0"; }, "409 : the task's run is not open | open an Implement or Converge run"},
      {[](TaskAction& a) { a.run = "r-p"; }, "409 : task actions belong to Implement or Converge | "},
      {[](TaskAction& a) { a.run = "r-c"; }, "409 console-run: task belongs to console run r-c | record it from that run"},
      {[](TaskAction& a) { a.at = At("2026-03-01T09:59:59Z"); }, "400 : a task action cannot precede its run | "},
      {[](TaskAction& a) { a.task = "T9"; }, "404 : no task T9 in the idea's spec | "},
      {[](TaskAction& a) { a.task = "T" + std::string(15, '1'); }, "404 : no task T111111111111111 in the idea's spec | "},
  };
  for (const auto& c : cases) {
    TaskAction a = Act("start", "T1", "agent-1");
    c.change(a);
    EXPECT_EQ(Refusal(ApplyTask(root_, a)), c.want);
  }
  EXPECT_TRUE(Events().empty());
  ASSERT_TRUE(Pause(root_, idea_.id, At("2026-03-01T10:05:00Z"), kAna).ok());
  EXPECT_EQ(Refusal(ApplyTask(root_, Act("start", "T1", "agent-1"))),
            "409 paused: idea idea-1 is paused | resume the idea first");
}

TEST_F(PlanWrites, StartAndTick_ClaimTheTaskAndTickOneByte) {
  OpenImplement();
  const std::string crlf = "## Phase 1: Build\r\n- [ ] T1 [P] One\r\n- [ ] T2 [P] Two\r\n";
  Spec("tasks.md", crlf);
  auto started = ApplyTask(root_, Act("start", "T1", "agent-1"));
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_EQ(started->JSON(), R"({"task":"T1","instructions":[]})");

  EXPECT_EQ(Refusal(ApplyTask(root_, Act("start", "T1", "agent-2"))),
            "409 task-taken: task is done or already started | take another ready task");
  EXPECT_EQ(Refusal(ApplyTask(root_, Act("start", "T2", "agent-1"))),
            "409 task-taken: agent already has a running task | finish that task first");
  EXPECT_EQ(Refusal(ApplyTask(root_, Act("tick", "T1", "agent-2"))),
            "409 task-taken: only the agent that started this task in this run may tick it | ");
  EXPECT_EQ(SpecText("tasks.md"), crlf);

  ASSERT_TRUE(ApplyTask(root_, Act("tick", "T1", "agent-1", "2026-03-01T10:30:00Z")).ok());
  std::string want = crlf;
  want[want.find("[ ] T1") + 1] = 'X';
  EXPECT_EQ(SpecText("tasks.md"), want);
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "task-started");
  EXPECT_EQ(events[0].by, (Person{"agent-1", "agent", ""}));
  EXPECT_EQ(events[0].ref, "r-1");
  EXPECT_EQ(events[1].kind, "task-ticked");
  TaskClaim claim = taskClaim(*ReadVisits(root_, idea_.id), "T1");
  EXPECT_TRUE(claim.claim && claim.ticked);

  // A repeated tick succeeds and writes nothing.
  ASSERT_TRUE(ApplyTask(root_, Act("tick", "T1", "agent-1", "2026-03-01T10:31:00Z")).ok());
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_EQ(SpecText("tasks.md"), want);
  EXPECT_EQ(Refusal(ApplyTask(root_, Act("start", "T1", "agent-2"))),
            "409 task-taken: task is done or already started | take another ready task");
}

TEST_F(PlanWrites, Start_RefusesHeldAndHandedOverTasks) {
  OpenImplement();
  Spec("tasks.md", "## Phase 1: Build\n- [ ] T1 [P] One\n- [ ] T2 [P] [owner: bo] Two\n- [ ] T3 Three\n");
  TaskControl hold{"", kAna, At("2026-03-01T10:05:00Z")};
  ASSERT_TRUE(ControlTask(root_, idea_.id, "T1", "hold", hold).ok());
  EXPECT_EQ(Refusal(ApplyTask(root_, Act("start", "T1", "agent-1"))),
            "409 task-held: task is held or handed over | take another ready task");
  EXPECT_EQ(Refusal(ApplyTask(root_, Act("start", "T2", "agent-1"))),
            "409 task-held: task is held or handed over | take another ready task");
  EXPECT_EQ(Refusal(ApplyTask(root_, Act("start", "T3", "agent-1"))),
            "409 task-held: task is blocked or not ready | take a ready task from run context");
}

TEST_F(PlanWrites, Claim_LapsesWithItsRun) {
  AddVisit(1, "implement", {MakeRun("r-0", "/vexa:implement", "2026-03-01T09:00:00Z", "2026-03-01T09:50:00Z", "ok"),
                            MakeRun("r-1", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr)});
  Append(1, "implement", AgentEvent("task-started", "T1", "agent-2", "2026-03-01T09:10:00Z", "r-0"));
  EXPECT_FALSE(taskClaim(*ReadVisits(root_, idea_.id), "T1").claim);
  ASSERT_TRUE(ApplyTask(root_, Act("start", "T1", "agent-1")).ok());
}

TEST_F(PlanWrites, TickTask_EditsOnlyTheMark) {
  struct Case {
    std::string text, task, want, refusal;
  } cases[] = {
      {"- [x] T1 a\n- [ ] T2 b\n", "T1", "- [X] T1 a\n- [ ] T2 b\n", "ok"},
      {"- [ ] T1 a\r\n  * [ ] T12 b\r\n", "T12", "- [ ] T1 a\r\n  * [X] T12 b\r\n", "ok"},
      {"- [ ] T1 a\n- [x] T1 again\n", "T1", "", "409 : duplicate task T1 | give each task a unique id"},
      {"- [ ] T1 a\n", "T2", "", "404 : no task T2 | "},
  };
  for (const auto& c : cases) {
    Spec("tasks.md", c.text);
    EXPECT_EQ(Refusal(tickTask(root_, idea_, c.task)), c.refusal) << c.text;
    EXPECT_EQ(SpecText("tasks.md"), c.want.empty() ? c.text : c.want);
  }
}

TEST_F(PlanWrites, SpecFiles_AreNeverReachedThroughALink) {
  std::filesystem::create_directories(scratch_ + "/elsewhere");
  std::ofstream(scratch_ + "/elsewhere/tasks.md") << "- [ ] T1 a\n";
  std::filesystem::remove_all(root_ + "/specs/s1");
  std::filesystem::create_directory_symlink(scratch_ + "/elsewhere", root_ + "/specs/s1");
  EXPECT_EQ(Refusal(tickTask(root_, idea_, "T1")),
            "400 : " + root_ + "/specs/s1 is a linked path | use files in the project, without links");
  std::filesystem::remove(root_ + "/specs/s1");
  std::filesystem::create_directories(root_ + "/specs/s1");
  std::filesystem::create_symlink(scratch_ + "/elsewhere/tasks.md", root_ + "/specs/s1/tasks.md");
  EXPECT_EQ(Refusal(tickTask(root_, idea_, "T1")),
            "400 : " + root_ + "/specs/s1/tasks.md is a linked path | use files in the project, without links");
  EXPECT_EQ(ReadAll(scratch_ + "/elsewhere/tasks.md"), "- [ ] T1 a\n");
}

TEST_F(PlanWrites, Raise_WritesTheExactPlanBytesOnce) {
  OpenImplement();
  Spec("plan.md", "# Plan\r\n\r\nSee Q-7 for the old question.\r\n\r\n");
  ASSERT_TRUE(ApplyTask(root_, Act("start", "T1", "agent-1")).ok());
  auto raised = ApplyTask(root_, Raise("T1", "agent-1"));
  ASSERT_TRUE(raised.ok()) << raised.error().message();
  const std::string want =
      "# Plan\r\n\r\nSee Q-7 for the old question."
      "\n\n## Decisions Log\n\n| ID | Decision | Recommendation | Owner | Status |\n|---|---|---|---|---|\n"
      "| Q-8 | Which store? | A: Files | ana | open |\n"
      "\n### Decision options\n\n- **Q-8 A**: Files\n- **Q-8 B**: A database\n";
  EXPECT_EQ(SpecText("plan.md"), want);
  EXPECT_EQ(raised->JSON(),
            R"({"task":"T1","instructions":[],"decision":{"id":"Q-8","question":"Which store?","owner":"ana",)"
            R"("options":[{"key":"A","text":"Files"},{"key":"B","text":"A database"}],"recommended":"A",)"
            R"("reason":"Files","phase":null,"raised":{"at":"2026-03-01T10:20:00Z","run":"r-1","agent":"agent-1",)"
            R"("turn":null},"blocks":["T1"],"status":"open","decided":null}})");
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "decision-raised");
  EXPECT_EQ(events[1].what, "Q-8");
  EXPECT_EQ(events[1].task, "T1");
  // The raise ended the claim.
  EXPECT_FALSE(taskClaim(*ReadVisits(root_, idea_.id), "T1").claim);

  // The same raise again returns the decision and writes nothing.
  auto again = ApplyTask(root_, Raise("T1", "agent-1"));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->decision->plan.id, "Q-8");
  EXPECT_EQ(again->decision->plan.reason, std::nullopt);
  EXPECT_EQ(SpecText("plan.md"), want);
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(PlanWrites, Raise_NeedsTheRunningAgentOutsideConverge) {
  OpenImplement();
  EXPECT_EQ(Refusal(ApplyTask(root_, Raise("T1", "agent-1"))),
            "409 task-taken: only the task's running agent may raise its decision | ");
  EXPECT_EQ(SpecText("plan.md"), "# Plan\n\nSome prose.\n");
}

TEST_F(PlanWrites, Raise_InConvergeByAnyAgent) {
  OpenImplement("/vexa:converge");
  auto raised = ApplyTask(root_, Raise("T2", "agent-5"));
  ASSERT_TRUE(raised.ok()) << raised.error().message();
  EXPECT_EQ(raised->decision->plan.id, "Q-1");
}

TEST_F(PlanWrites, Raise_RefusesBadQuestionsAndOptions) {
  OpenImplement("/vexa:converge");
  const std::string needs = "400 : raise needs a question, owner and labelled options | "
                            "use single-line text without table separators";
  const std::string options = "400 : options need unique alphanumeric labels and single-line text | ";
  std::vector<store::DecisionOption> thirteen;
  for (int i = 0; i < 13; ++i) thirteen.push_back({Sprintf("K%d", i), "x"});
  struct Case {
    std::function<void(TaskAction&)> change;
    std::string want;
  } cases[] = {
      {[](TaskAction& a) { a.text = "a | b"; }, needs},
      {[](TaskAction& a) { a.text = "a\tb"; }, needs},
      {[](TaskAction& a) { a.text = "a  b"; }, needs},
      {[](TaskAction& a) { a.text = "a\nb"; }, needs},
      {[](TaskAction& a) { a.text = std::string(501, 'q'); }, needs},
      {[](TaskAction& a) { a.owner = ""; }, needs},
      {[](TaskAction& a) { a.options.clear(); }, needs},
      {[&](TaskAction& a) { a.options = thirteen; }, needs},
      {[](TaskAction& a) { a.options[1].key = "A"; }, options},
      {[](TaskAction& a) { a.options[1].key = "B-1"; }, options},
      {[](TaskAction& a) { a.options[1].key = std::string(17, 'B'); }, options},
      {[](TaskAction& a) { a.options[1].text = "x | y"; }, options},
      {[](TaskAction& a) { a.recommended = "C"; }, "400 : recommended must name one of the options | "},
  };
  for (const auto& c : cases) {
    TaskAction a = Raise("T1", "agent-1");
    c.change(a);
    EXPECT_EQ(Refusal(ApplyTask(root_, a)), c.want);
  }
  TaskAction longest = Raise("T1", "agent-1");
  longest.text = std::string(500, 'q');
  EXPECT_TRUE(ApplyTask(root_, longest).ok());
}

TEST_F(PlanWrites, Raise_RestoresThePlanWhenTheEventFails) {
  OpenImplement("/vexa:converge");
  const std::string before = SpecText("plan.md");
  {
    FailingEventAppends failing;
    auto raised = ApplyTask(root_, Raise("T1", "agent-1"));
    ASSERT_FALSE(raised.ok());
    EXPECT_EQ(raised.error().message().rfind("record decision Q-1 (plan restored; retry the raise): rename ", 0), 0u)
        << raised.error().message();
  }
  EXPECT_EQ(SpecText("plan.md"), before);
  EXPECT_TRUE(Events().empty());
  {
    // The spec folder goes away while the event fails, so the plan cannot be put back either.
    FailingEventAppends failing([this] { std::filesystem::remove_all(root_ + "/specs/s1"); });
    auto raised = ApplyTask(root_, Raise("T1", "agent-1"));
    ASSERT_FALSE(raised.ok());
    std::string text = raised.error().message();
    EXPECT_EQ(text.rfind("record decision Q-1: rename ", 0), 0u) << text;
    EXPECT_NE(text.find("\nrestore plan after failed event: open "), std::string::npos) << text;
  }
}

TEST_F(PlanWrites, InsertDecisionRow_FindsTheLog) {
  const std::string row = "| Q-2 | q | A: a | ana | open |";
  const std::string start =
      "\n\n## Decisions Log\n\n| ID | Decision | Recommendation | Owner | Status |\n|---|---|---|---|---|\n";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"# Plan\r\n\r\n", "# Plan" + start + row + "\n"},
      {"", start + row + "\n"},
      {"### decisions log\n| Q-1 | x |\n", "### decisions log\n| Q-1 | x |\n" + row + "\n\n"},
      {"## Decisions Log\n| Q-1 | x |\n\n## Next\ntext\n", "## Decisions Log\n| Q-1 | x |\n" + row + "\n\n\n## Next\ntext\n"},
      {"## Decisions Log\n# Top\n##### Deep\n## Next\n", "## Decisions Log\n# Top\n##### Deep\n" + row + "\n\n## Next\n"},
      {"## Decisions Log\n\n\n## Next\n", "## Decisions Log\n" + row + "\n\n\n\n## Next\n"},
      {"## Our decisions log here\n| Q-1 | x |\n", "## Our decisions log here\n| Q-1 | x |" + start + row + "\n"},
      {"# Decisions Log\n", "# Decisions Log" + start + row + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(insertDecisionRow(c.text, row), c.want) << c.text;
  EXPECT_EQ(start.size(), 94u);
}

TEST_F(PlanWrites, AnswerDecision_RebuildsTheRow) {
  OpenImplement("/vexa:converge");
  Spec("plan.md", "# Plan\n\n## Decisions Log\n\n  | Q-1 |  Which store? | A: Files | ana | open |  \r\n\nEnd.\n");
  Append(1, "implement", Raised("Q-1", "Which store?", "2026-03-01T10:20:00Z"));
  DecisionReply reply{"", "console", kAna, At("2026-03-02T09:00:00Z")};
  EXPECT_EQ(Refusal(AnswerDecision(root_, idea_.id, "Q-1", "C", reply)), "400 : C is not an option for Q-1 | ");
  DecisionReply early = reply;
  early.at = At("2026-03-01T10:19:00Z");
  EXPECT_EQ(Refusal(AnswerDecision(root_, idea_.id, "Q-1", "B", early)),
            "400 : a decision answer cannot precede its question | ");
  DecisionReply daemon = reply;
  daemon.by = Person{"vexa-daemon", "daemon", ""};
  EXPECT_EQ(Refusal(AnswerDecision(root_, idea_.id, "Q-1", "B", daemon)),
            "403 : the daemon answers no decision; a person answers Q-1 | ");

  auto answered = AnswerDecision(root_, idea_.id, "Q-1", "B", reply);
  ASSERT_TRUE(answered.ok()) << answered.error().message();
  EXPECT_EQ(SpecText("plan.md"),
            "# Plan\n\n## Decisions Log\n\n| Q-1 | Which store? | A: Files | ana | "
            "decided 2026-03-02 by ana: B. A database |\n\nEnd.\n");
  EXPECT_EQ(answered->note, "A database");
  EXPECT_EQ(answered->option, "B");
  EXPECT_EQ(answered->owner, "ana");
  EXPECT_EQ(answered->via, "console");
  EXPECT_EQ(Events().back().kind, "decision");
  EXPECT_EQ(Refusal(AnswerDecision(root_, idea_.id, "Q-1", "A", reply)), "409 : Q-1 is already decided | ");
  EXPECT_TRUE(taskDecisionWaits(*ReadVisits(root_, idea_.id)).empty());
}

TEST_F(PlanWrites, AnswerDecision_RefusesARemovedRowAndRestoresOnFailure) {
  OpenImplement("/vexa:converge");
  const std::string plan = "## Decisions Log\n| Q-1 | Which store? | A: Files | ana | open |\n";
  Spec("plan.md", plan);
  Append(1, "implement", Raised("Q-1", "Which store?", "2026-03-01T10:20:00Z"));
  DecisionReply reply{"Keep files for now", "cli", kAna, At("2026-03-02T09:00:00Z")};
  {
    FailingEventAppends failing;
    auto answered = AnswerDecision(root_, idea_.id, "Q-1", "", reply);
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error().message().rfind("record decision answer (plan restored; retry the answer): ", 0), 0u);
  }
  EXPECT_EQ(SpecText("plan.md"), plan);
  Spec("plan.md", "# Plan\n");
  EXPECT_EQ(Refusal(AnswerDecision(root_, idea_.id, "Q-1", "", reply)),
            "409 : Q-1 is no longer in plan.md | refresh the decision");
  EXPECT_EQ(Refusal(AnswerDecision(root_, idea_.id, "Q-2", "", reply)), "404 : no decision Q-2 | ");
}

TEST_F(PlanWrites, DecisionWaits_QuestionsAndConflicts) {
  OpenImplement("/vexa:converge");
  Append(1, "implement", Raised("Q-1", "Which store?", "2026-03-01T10:20:00Z"));
  Append(1, "implement", Raised("Q-1", "Which store?", "2026-03-01T10:25:00Z"));
  std::vector<Wait> waits = taskDecisionWaits(*ReadVisits(root_, idea_.id));
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].id, "implement:question:Q-1");
  EXPECT_EQ(waits[0].kind, "question");
  EXPECT_EQ(waits[0].who, "ana");
  EXPECT_EQ(waits[0].since, At("2026-03-01T10:25:00Z"));
  EXPECT_EQ(waits[0].answers, (std::vector<std::string>{"decision", "remind"}));

  Append(1, "implement", Raised("Q-1", "Which \"queue\"?", "2026-03-01T10:30:00Z", "r-2"));
  waits = taskDecisionWaits(*ReadVisits(root_, idea_.id));
  ASSERT_EQ(waits.size(), 1u);
  const std::string title =
      R"(Q-1 was raised twice with different questions: "Which store?" (by agent-1, run r-1) and )"
      R"("Which \"queue\"?" (by agent-1, run r-2))";
  EXPECT_EQ(waits[0].id, "implement:conflict:Q-1");
  EXPECT_EQ(waits[0].title, title);
  EXPECT_EQ(waits[0].since, At("2026-03-01T10:30:00Z"));
  EXPECT_EQ(waits[0].answers, std::vector<std::string>{});
  Spec("plan.md", "## Decisions Log\n| Q-1 | Which store? | A: Files | ana | open |\n");
  DecisionReply reply{"", "console", kAna, At("2026-03-02T09:00:00Z")};
  EXPECT_EQ(Refusal(AnswerDecision(root_, idea_.id, "Q-1", "A", reply)),
            "409 : " + title +
                " | remove the decision-raised event of one of them from the idea's folder in .vexa/record/, then "
                "raise that question again; it takes the next free id");
}

TEST_F(PlanWrites, ControlTask_RecordsControlsOnTheLatestVisit) {
  TaskControl note{"Use the fast path", kAna, At("2026-03-01T10:05:00.250Z")};
  EXPECT_EQ(Refusal(ControlTask(root_, idea_.id, "T1", "instruct", note)),
            "409 : idea has no visits | run the Tasks station first");
  OpenImplement();
  EXPECT_EQ(Refusal(ControlTask(root_, idea_.id, "X1", "hold", note)), "400 : invalid task id | ");
  EXPECT_EQ(Refusal(ControlTask(root_, idea_.id, "T1", "pause", note)),
            "400 : task action is hold, release, run-next or instruct | ");
  EXPECT_EQ(Refusal(ControlTask(root_, idea_.id, "T1", "instruct", TaskControl{" ", kAna, note.at})),
            "400 : an instruction needs text | ");
  EXPECT_EQ(Refusal(ControlTask(root_, idea_.id, "T9", "hold", note)), "404 : no task T9 | ");

  ASSERT_TRUE(ApplyTask(root_, Act("start", "T1", "agent-1")).ok());
  EXPECT_EQ(Refusal(ControlTask(root_, idea_.id, "T1", "hold", note)), "400 : T1 is already started or done | ");
  auto told = ControlTask(root_, idea_.id, "T1", "instruct", note);
  ASSERT_TRUE(told.ok()) << told.error().message();
  EXPECT_EQ(told->event.at, note.at);
  EXPECT_EQ(told->event.kind, "task-instructed");
  EXPECT_EQ(told->task.state, "running");
  EXPECT_NE(told->JSON().find(R"({"event":{"at":"2026-03-01T10:05:00.25Z","by":{"login":"ana")"), std::string::npos)
      << told->JSON();
  ASSERT_TRUE(ControlTask(root_, idea_.id, "T1", "instruct", TaskControl{"Then test it", kAna, note.at}).ok());
  auto next = ControlTask(root_, idea_.id, "T2", "run-next", TaskControl{"", kAna, note.at});
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->task.next);
  EXPECT_EQ(Events().back().note, "");

  auto ticked = ApplyTask(root_, Act("tick", "T1", "agent-1", "2026-03-01T10:40:00Z"));
  ASSERT_TRUE(ticked.ok());
  EXPECT_EQ(ticked->instructions, (std::vector<std::string>{"Use the fast path", "Then test it"}));
  EXPECT_EQ(Refusal(ControlTask(root_, idea_.id, "T1", "instruct", note)), "400 : T1 is already started or done | ");
}

// Two processes start the same task at the same moment: the idea's lock lets one through and
// the other then sees the first one's claim.
TEST_F(PlanWrites, Start_TwoProcessesAtOnce_OneSucceeds) {
  OpenImplement();
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      auto r = ApplyTask(root_, Act("start", "T1", Sprintf("agent-%d", i + 1)));
      int code = 2;
      if (r.ok()) {
        code = 0;
      } else if (Refusal(r) == "409 task-taken: task is done or already started | take another ready task") {
        code = 1;
      }
      ::_exit(code);
    }
  }
  ::close(gate[0]);
  ::close(gate[1]);
  int codes[2];
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status));
    codes[i] = WEXITSTATUS(status);
  }
  EXPECT_EQ(codes[0] + codes[1], 1) << codes[0] << " " << codes[1];
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].agent, codes[0] == 0 ? "agent-1" : "agent-2");
}

class RunThreads : public PlanWrites {
 protected:
  ThreadAction Start(const std::string& agent, const std::string& title, const char* at = "2026-03-01T10:10:00Z") {
    ThreadAction a;
    a.run = "r-1";
    a.agent = agent;
    a.action = "start";
    a.title = title;
    a.at = At(at);
    return a;
  }
  ThreadAction End(const std::string& agent, const std::string& thread, const std::string& outcome,
                   const std::string& reason = "") {
    ThreadAction a;
    a.run = "r-1";
    a.agent = agent;
    a.action = "end";
    a.thread = thread;
    a.outcome = outcome;
    a.reason = reason;
    a.at = At("2026-03-01T10:20:00Z");
    return a;
  }
};

TEST_F(RunThreads, StartAndEnd) {
  OpenImplement();
  auto first = ApplyThread(root_, Start("agent-1", "Read the schema", "2026-03-01T10:00:00Z"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->JSON(), R"({"id":"TH-1","run":"r-1","title":"Read the schema","agent":"agent-1",)"
                           R"("startedAt":"2026-03-01T10:00:00Z","endedAt":null,"outcome":null,"reason":null})");
  EXPECT_EQ(ApplyThread(root_, Start("agent-2", "Try the cache"))->id, "TH-2");
  EXPECT_EQ(ApplyThread(root_, Start("agent-1", "Read the schema"))->id, "TH-1");
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_EQ(Refusal(ApplyThread(root_, Start("agent-1", "Other"))),
            "409 thread-taken: agent-1 already has open thread TH-1 | end that thread first");
  EXPECT_EQ(Refusal(ApplyThread(root_, End("agent-2", "TH-1", "done"))),
            "409 thread-taken: only the agent that started the thread may end it | ask agent-1 to end it");
  EXPECT_EQ(Refusal(ApplyThread(root_, End("agent-1", "TH-7", "done"))),
            "404 : run r-1 has no thread TH-7 | start the thread first");
  auto done = ApplyThread(root_, End("agent-1", "TH-1", "done"));
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->outcome, "done");
  EXPECT_EQ(done->endedAt, At("2026-03-01T10:20:00Z"));
  EXPECT_EQ(ApplyThread(root_, End("agent-1", "TH-1", "done"))->outcome, "done");
  EXPECT_EQ(Refusal(ApplyThread(root_, End("agent-1", "TH-1", "failed", "It broke."))),
            "409 : thread TH-1 has already ended done | ");
  EXPECT_EQ(ApplyThread(root_, Start("agent-1", "Next"))->id, "TH-3");
  EXPECT_EQ(Events().size(), 4u);
}

TEST_F(RunThreads, ChecksTheRequest) {
  const std::string failed = "400 : a failed thread takes one sentence, one line of at most 500 bytes | ";
  struct Case {
    ThreadAction a;
    std::string want;
  } cases[] = {
      {Start("agent-01", "t"), "400 : an agent is agent-<positive number> | "},
      {End("agent-1", "TH-0", "done"), "400 : end names the thread, TH-<positive number>, that start returned | "},
      {End("agent-1", "TH-1000", "done"), "400 : end names the thread, TH-<positive number>, that start returned | "},
      {End("agent-1", "TH-1", "done", "why"), "400 : a done thread takes no text | "},
      {End("agent-1", "TH-1", "failed", "a\nb"), failed},
      {End("agent-1", "TH-1", "failed", "  "), failed},
      {End("agent-1", "TH-1", "failed", std::string(501, 'r')), failed},
      {End("agent-1", "TH-1", "stopped"), "400 : a thread ends done or failed | "},
      {Start("agent-1", std::string(201, 't')), "400 : a thread's title is one line of at most 200 bytes | "},
      {Start("agent-1", "a\x7f"), "400 : a thread's title is one line of at most 200 bytes | "},
      {End("agent-1", "TH-1", "failed", std::string(500, 'r')), "ok"},
      {Start("agent-1", std::string(200, 't')), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(checkThreadOptions(c.a)), c.want);
  ThreadAction start = Start("agent-1", "t");
  start.thread = "TH-1";
  EXPECT_EQ(Refusal(checkThreadOptions(start)), "400 : start takes a title only; the CLI assigns the thread's id | ");
  start.action = "pause";
  EXPECT_EQ(Refusal(checkThreadOptions(start)), "400 : a thread action is start or end | ");
}

TEST_F(RunThreads, TheRunAndItsTime) {
  AddVisit(1, "implement", {MakeRun("r-0", "/vexa:implement", "2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z", "ok"),
                            MakeRun("r-1", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr)});
  record::Run console = MakeRun("r-c", "/vexa:plan", "2026-03-01T10:00:00Z", nullptr, nullptr);
  console.where = "console";
  AddVisit(2, "plan", {console});
  EXPECT_EQ(Refusal(ApplyThread(root_, Start("agent-1", "t", "2026-03-01T09:59:59Z"))),
            "400 : a thread action cannot precede its run | ");
  EXPECT_TRUE(ApplyThread(root_, Start("agent-1", "t", "2026-03-01T10:00:00Z")).ok());
  ThreadAction closed = Start("agent-2", "t");
  closed.run = "r-0";
  EXPECT_EQ(Refusal(ApplyThread(root_, closed)), "409 : the thread's run is not open | open a station run");
  ThreadAction plain = Start("agent-2", "t");
  plain.run = "r-c";
  EXPECT_EQ(Refusal(ApplyThread(root_, plain)),
            "409 console-run: thread belongs to console run r-c | record it from that run");
  plain.consoleRun = "r-c";
  EXPECT_TRUE(ApplyThread(root_, plain).ok());
  ThreadAction other = Start("agent-2", "t");
  other.run = "unknown";
  other.consoleRun = "r-c";
  EXPECT_EQ(Refusal(ApplyThread(root_, other)),
            "409 console-run: a command the console started records only its own run, r-c, open at its station in "
            "this project | start the station from the console");
}

TEST_F(RunThreads, AHundredThreadsARun) {
  OpenImplement();
  for (int n = 1; n <= 99; ++n) {
    Event e = AgentEvent("thread-started", Sprintf("TH-%d", n), Sprintf("agent-%d", n), "2026-03-01T10:01:00Z");
    e.note = "t";
    Append(1, "implement", e);
  }
  auto hundredth = ApplyThread(root_, Start("agent-100", "t"));
  ASSERT_TRUE(hundredth.ok()) << hundredth.error().message();
  EXPECT_EQ(hundredth->id, "TH-100");
  EXPECT_EQ(Refusal(ApplyThread(root_, Start("agent-101", "t"))),
            "409 : run r-1 has 100 threads, the most a run records | end the run, or record the work as fewer threads");
}

TEST_F(RunThreads, NoNumberPastTheLast) {
  OpenImplement();
  Event e = AgentEvent("thread-started", "TH-999", "agent-1", "2026-03-01T10:01:00Z");
  e.note = "t";
  Append(1, "implement", e);
  EXPECT_EQ(Refusal(ApplyThread(root_, Start("agent-2", "t"))),
            "409 : run r-1 has no free thread number below TH-1000 | end the run and record the work in a new run");
}

TEST_F(RunThreads, EventFailureAsksForARetry) {
  OpenImplement();
  FailingEventAppends failing;
  auto r = ApplyThread(root_, Start("agent-1", "t"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("record thread start (retry with the same run and agent): rename ", 0), 0u);
}

}  // namespace plan_writes_test
}  // namespace vexa::record
