// Answering an idea's waits through the API with the real record store, exit-condition engine
// and spec writers: clarifications written into the feature document as the person read them, the refusals
// that check an answer against its wait, sign-offs that may not approve an auditor command or
// leave the state changed when their event fails, and the components ideas share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/companion/specify/idea_sources.h"
#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/state.h"
#include "internal/record/runs.h"
#include "internal/record/store/event.h"
#include "internal/record/visits.h"

namespace vexa::companion::specify {
namespace idea_answers_test {

namespace fs = std::filesystem;
using record::store::testing_support::ReadAll;

class IdeaAnswers : public RecordAPI {
 protected:
  void SetUp() override {
    RecordAPI::SetUp();
    BindIdeaSources(*api_);
  }
  // Brings the idea to `station` with one run there that ended with `outcome`.
  void Reach(const std::string& idea, const std::string& station, const std::string& outcome = "ok") {
    record::RunStart s;
    s.Idea = idea;
    s.Station = station;
    s.Command = std::string(record::stationCommands(station).front());
    s.By = owner_;
    s.Now = record::store::testing_support::At("2026-03-01T08:10:00Z");
    auto started = record::StartRun(root_, s);
    ASSERT_TRUE(started.ok()) << started.error().message();
    record::CloseRequest c;
    c.Idea = idea;
    c.Run = started->run.id;
    c.Outcome = outcome;
    if (outcome == "failed") c.Error = "the checks could not run";
    c.At = record::store::testing_support::At("2026-03-01T08:20:00Z");
    record::CloseResult closed = record::CloseRun(root_, c);
    ASSERT_FALSE(closed.error) << closed.error->message();
  }
  IdeaReply Answer(const std::string& idea, const std::string& body) {
    return Idea("POST", idea + "/answers", body);
  }
  std::vector<std::string> Waits(const std::string& idea) {
    IdeaReply r = Idea("GET", idea);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    for (const auto& station : r.doc["stations"]) {
      for (const auto& w : station["waits"]) out.push_back(w["id"]);
    }
    return out;
  }
  // Every file below `rel` with its bytes.
  std::map<std::string, std::string> Files(const std::string& rel) const {
    std::map<std::string, std::string> out;
    if (!fs::exists(root_ + "/" + rel)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root_ + "/" + rel)) {
      if (e.is_regular_file()) out[e.path().string()] = ReadAll(e.path());
    }
    return out;
  }
};

TEST_F(IdeaAnswers, AClarificationIsWrittenIntoTheSpecAsRead) {
  Put("specs/checkout/spec.md",
      "# Checkout\n\nPay? [NEEDS CLARIFICATION: which cards?] [NEEDS CLARIFICATION: refunds?]\n\n"
      "## Clarifications\n\n- Q: which cards? \u2192 A: all of them\n");
  const std::string id = Make("checkout", "", "checkout");
  Reach(id, "clarify");
  ASSERT_EQ(Waits(id), std::vector<std::string>{"clarify:question:Q-2"});
  IdeaReply changed = Answer(id, R"({"wait":"clarify:question:Q-2","kind":"answer","question":"refund?","text":"x"})");
  EXPECT_EQ(changed.status, 409) << changed.body;
  EXPECT_EQ(changed.doc["kind"], "changed");
  EXPECT_EQ(changed.error(), "the question at Q-2 is now: refunds?");
  IdeaReply unnamed = Answer(id, R"({"wait":"clarify:question:Q-2","kind":"answer","text":"x"})");
  EXPECT_EQ(unnamed.error(), "an answer to clarify:question:Q-2 names its question");

  IdeaReply r = Answer(id, R"({"wait":"clarify:question:Q-2","kind":"answer","question":"  refunds? ",)"
                           R"("text":"within a day"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["event"]["kind"], "answered");
  EXPECT_EQ(r.doc["event"]["what"], "Q-2");
  EXPECT_EQ(r.doc["event"]["note"], "within a day");
  EXPECT_NE(ReadAll(root_ + "/specs/checkout/spec.md").find("- Q: refunds? \u2192 A: within a day"),
            std::string::npos);
  EXPECT_EQ(journal_.back(),
            (IdeaJournaled{"Idea answered", {".vexa/record/" + id + "/", "specs/checkout/spec.md"}}));
  EXPECT_TRUE(Waits(id).empty());
}

TEST_F(IdeaAnswers, AnswersAreCheckedAgainstTheirWait) {
  Put("specs/checkout/spec.md", "# Checkout\n\nPay? [NEEDS CLARIFICATION: which cards?]\n");
  Put("specs/checkout/tasks.md", "# Tasks\n\n## Phase 1: Setup\n- [ ] T1 Make the folder\n");
  const std::string id = Make("checkout", "", "checkout");
  Reach(id, "clarify");
  const std::string plain = Make("plain words");
  struct Case {
    std::string idea, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {id, "[1]", 400, "body must be {wait, kind, what, text, owner, to, question, option, runLimitMinutes}"},
      {id, R"({"wait":"nope","kind":"answer"})", 400, "no open wait nope"},
      {plain, R"({"wait":"specify:approval:spec","kind":"approve"})", 409, "idea plain-words links no spec"},
      {id, R"({"wait":"clarify:question:Q-1","kind":"approve"})", 400,
       "clarify:question:Q-1 takes answer or decision, not approve"},
      {id, R"({"wait":"clarify:question:Q-1","kind":"decision","question":"which cards?"})", 400,
       "a decision names its owner"},
      {id, R"({"kind":"handover","to":"bob"})", 400, "a handover names the task (what) and who it goes to (to)"},
      {plain, R"({"kind":"handover","what":"T1","to":"bob"})", 400,
       "idea plain-words has no spec, so no tasks to hand over"},
      {id, R"({"kind":"handover","what":"T9","to":"bob"})", 404, "spec 'checkout' has no task T9"},
  };
  for (const Case& c : cases) {
    IdeaReply r = Answer(c.idea, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    if (c.status != 409) {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
  EXPECT_TRUE(journal_.empty());
}

TEST_F(IdeaAnswers, SignOffsFromAWait) {
  // A condition with an auditor command that a person signs off, its command approved.
  IdeaReply door = Call("POST", "/specify/shop/auditors",
                        R"({"sentence":"the door is shut","check":"command","run":["true"],"timeoutSeconds":5})");
  ASSERT_EQ(door.status, 200) << door.body;
  const std::string command = door.doc["added"];
  {
    auto state = exitconditions::LoadState(root_);
    ASSERT_TRUE(state.ok()) << state.error().message();
    for (auto& ec : state->developer) {
      if (ec.id == command) ec.autonomy = exitconditions::kAutonomySignoff;
    }
    ASSERT_TRUE(exitconditions::Save(*state, root_).ok());
  }
  std::string hash;
  const IdeaReply catalogue = Call("GET", "/specify/shop/auditors");
  for (const auto& row : catalogue.doc["conditions"]) {
    if (row["id"] == command) hash = row["commandHash"];
  }
  ASSERT_EQ(Call("POST", "/specify/shop/auditors/" + command + "/approval", "{\"seen\":\"" + hash + "\"}",
                 {{"Origin", "http://127.0.0.1:9889"}})
                .status,
            200);
  IdeaReply refunds = Call("POST", "/specify/shop/auditors", R"({"sentence":"refunds settle","check":"signoff"})");
  const std::string signoff = refunds.doc["added"];
  Put("specs/refunds/spec.md", "# Refunds\n\nChecked by " + command + " and " + signoff + ".\n");
  Put("specs/refunds/tasks.md", "# Tasks\n\n## Phase 1: Setup\n- [x] T1 Make the folder\n");
  const std::string id = Make("refunds", "", "refunds");
  // Its Conform run failed, so a decline of a sign-off there cannot be recorded.
  Reach(id, "conform", "failed");
  ASSERT_EQ(Waits(id), (std::vector<std::string>{"conform:signoff:" + command, "conform:signoff:" + signoff}));
  journal_.clear();

  IdeaReply approving = Answer(id, "{\"wait\":\"conform:signoff:" + command + "\",\"kind\":\"signoff\"}");
  EXPECT_EQ(approving.status, 400) << approving.body;
  EXPECT_EQ(approving.error(), command + " runs an auditor command, which its sign-off approves");
  EXPECT_EQ(approving.doc["remedy"], "sign it off on the condition's row under Exit conditions, which shows the command");

  // A decline whose event is refused (no run at Conform ended ok) puts the state back,
  // the command's approval file included.
  const std::string statePath = exitconditions::StatePath(root_);
  const std::string stateBefore = ReadAll(statePath);
  const auto approvalsBefore = Files(".vexa/approvals");
  ASSERT_FALSE(approvalsBefore.empty());
  IdeaReply declined =
      Answer(id, "{\"wait\":\"conform:signoff:" + command + "\",\"kind\":\"decline\",\"text\":\"not yet\"}");
  EXPECT_EQ(declined.status, 409) << declined.body;
  EXPECT_EQ(ReadAll(statePath), stateBefore);
  EXPECT_EQ(Files(".vexa/approvals"), approvalsBefore);

  // A sign-off whose event cannot be recorded leaves the state as it was.
  api_->answer = [](const std::string&, const std::string&, const std::string&,
                    const record::store::Event&) -> Result<record::store::Event> {
    return Error("the record folder is read-only");
  };
  const std::string signWait = "{\"wait\":\"conform:signoff:" + signoff + "\",\"kind\":\"signoff\",\"text\":\"ok\"}";
  IdeaReply failed = Answer(id, signWait);
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(ReadAll(statePath), stateBefore);
  EXPECT_EQ(Files(".vexa/approvals"), approvalsBefore);
  EXPECT_TRUE(journal_.empty());

  api_->answer = nullptr;
  IdeaReply signed_ = Answer(id, signWait);
  ASSERT_EQ(signed_.status, 200) << signed_.body;
  EXPECT_EQ(signed_.doc["event"]["kind"], "signed-off");
  EXPECT_EQ(signed_.doc["event"]["what"], signoff);
  EXPECT_EQ(journal_.back(),
            (IdeaJournaled{"Idea answered", {".vexa/record/" + id + "/", ".vexa/exit-conditions.yaml"}}));
  auto state = exitconditions::LoadState(root_);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->signoffs, std::vector<std::string>{signoff});
  EXPECT_EQ(Waits(id), std::vector<std::string>{"conform:signoff:" + command});
}

TEST_F(IdeaAnswers, IdeasShareTheComponentsTheirSpecsMention) {
  Put("src/main/java/shop/Cart.java",
      "package shop;\n\n@Component(id = \"cart\")\npublic class Cart extends "
      "EventSourcedEntity<State, Event> {}\n");
  Put("specs/a/spec.md", "# A\n\nThe Cart keeps lines.\n");
  Put("specs/b/spec.md", "# B\n\nEmpty the Cart after paying.\n");
  const std::string a = Make("first", "", "a");
  const std::string b = Make("second", "", "b");
  for (const auto& [mine, theirs] : {std::pair{a, b}, std::pair{b, a}}) {
    IdeaReply r = Idea("GET", mine);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.doc["sharedComponents"].size(), 1u) << r.body;
    EXPECT_EQ(r.doc["sharedComponents"][0]["component"], "Cart");
    EXPECT_EQ(r.doc["sharedComponents"][0]["idea"], theirs);
  }
}

TEST_F(IdeaAnswers, PlanDecisionsHandOversAndReminders) {
  Put("specs/orders/spec.md", "# Orders\n");
  Put("specs/orders/plan.md",
      "# Plan\n\n## Decisions log\n| ID | Decision | Recommendation | Owner | Status |\n"
      "|---|---|---|---|---|\n| D-2 | Which queue? | Kafka | ops | open |\n");
  Put("specs/orders/tasks.md", "# Tasks\n\n## Phase 1: Setup\n- [ ] T1 Make the folder\n");
  const std::string id = Make("orders", "", "orders");
  Reach(id, "plan");
  ASSERT_EQ(Waits(id), std::vector<std::string>{"plan:question:D-2"});
  // The decision has an owner, so a blank owner is the writer's, and the row keeps "ops".
  IdeaReply decided = Answer(id, R"({"wait":"plan:question:D-2","kind":"decision","text":"Kafka it is"})");
  ASSERT_EQ(decided.status, 200) << decided.body;
  EXPECT_EQ(decided.doc["event"]["kind"], "decision");
  EXPECT_EQ(decided.doc["event"]["owner"], login_);
  const std::string plan = ReadAll(root_ + "/specs/orders/plan.md");
  EXPECT_NE(plan.find("| D-2 | Which queue? | Kafka | ops |"), std::string::npos) << plan;
  EXPECT_NE(plan.find("Kafka it is"), std::string::npos) << plan;
  EXPECT_EQ(journal_.back(),
            (IdeaJournaled{"Idea answered", {".vexa/record/" + id + "/", "specs/orders/plan.md"}}));

  IdeaReply handed = Answer(id, R"({"kind":"handover","what":"T1","to":"bob","text":"bob knows the folder"})");
  ASSERT_EQ(handed.status, 200) << handed.body;
  EXPECT_EQ(handed.doc["event"]["kind"], "handed-over");
  EXPECT_EQ(handed.doc["event"]["to"], "bob");
  EXPECT_EQ(journal_.back(),
            (IdeaJournaled{"Idea answered", {"specs/orders/tasks.md", ".vexa/record/" + id + "/"}}));
  EXPECT_NE(ReadAll(root_ + "/specs/orders/tasks.md").find("[owner: bob]"), std::string::npos);

  // The hand-over waits where it was made, the idea's current station.
  ASSERT_EQ(Waits(id), std::vector<std::string>{"plan:handover:T1"});
  IdeaReply reminded = Answer(id, R"({"wait":"plan:handover:T1","kind":"remind"})");
  ASSERT_EQ(reminded.status, 200) << reminded.body;
  EXPECT_EQ(reminded.doc["event"]["kind"], "reminded");
  EXPECT_EQ(reminded.doc["event"]["to"], "bob");
  EXPECT_EQ(reminded.doc["event"]["what"], "T1");
}

}  // namespace idea_answers_test
}  // namespace vexa::companion::specify
