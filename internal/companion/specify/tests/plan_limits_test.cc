// The plan view with the viewer and the engine's activity laid over it, task controls, and run
// time limits, over the real record store.
#include <gtest/gtest.h>

#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/record/ideas.h"
#include "internal/record/tests/visit_fixture.h"
#include "internal/record/visits.h"

namespace vexa::companion::specify {
namespace {

using record::store::testing_support::At;

class PlanRoutes : public RecordAPI {
 protected:
  void SetUp() override {
    RecordAPI::SetUp();
    id_ = Make("Checkout flow for returning buyers", "", "s1");
    Visit(1, {record::testing_support::MakeRun("r-1", "/vexa:implement", "2026-03-01T08:10:00Z",
                                               "2026-03-01T08:20:00Z", "ok")});
    Visit(2, {record::testing_support::MakeRun("r-2", "/vexa:implement", "2026-03-01T08:30:00Z",
                                               nullptr, nullptr)});
    record::Event e;
    e.at = At("2026-03-01T08:40:00Z");
    e.by = record::store::Person{"agent-1", "agent", ""};
    e.kind = "decision-raised";
    e.what = "Q-1";
    e.ref = "r-2";
    e.agent = "agent-1";
    e.note = "Which store?";
    e.owner = "ann@example.com";
    e.task = "T1";
    e.options = {{"A", "Files"}, {"B", "A database"}};
    auto done = record::appendRunEvent(root_, id_, "r-2", 2, "implement", e);
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  void Visit(int seq, std::vector<record::Run> runs) {
    record::Receipt r;
    r.Idea = id_;
    r.Station = "implement";
    r.Seq = seq;
    r.Runs = std::move(runs);
    auto written = record::writeReceipt(root_, r);
    ASSERT_TRUE(written.ok()) << written.error().message();
  }
  void WithActivity() {
    Rehook([](Options& o) {
      o.Activity = [](const std::string&, const std::string& run) -> std::optional<RunActivity> {
        if (run != "r-2") return std::nullopt;
        RunActivity a;
        a.Status.engine = "claude";
        a.RunJSON = R"({"kind":"tool","what":"edit"})";
        a.AgentsJSON["agent-1"] = R"({"kind":"thinking"})";
        return a;
      };
    });
  }
  std::string id_;
};

TEST_F(PlanRoutes, AVisitIsReadByNumberAndTheViewersWaitsSayYou) {
  IdeaReply r = Idea("GET", id_ + "/plan?visit=2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["visit"]["seq"], 2);
  EXPECT_EQ(r.doc["visit"]["n"], 2);
  ASSERT_EQ(r.doc["waits"].size(), 1u) << r.body;
  EXPECT_EQ(r.doc["waits"][0]["who"], "you");
  EXPECT_TRUE(r.doc["runStatus"].is_null());

  IdeaReply first = Idea("GET", id_ + "/plan?visit=1");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.doc["visit"]["seq"], 1);

  // Seen from someone else the wait keeps its name.
  login_ = "bob@example.com";
  r = Idea("GET", id_ + "/plan?visit=2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["waits"][0]["who"], "ann@example.com");

  for (const char* bad : {"0", "-1", "x", "2x"}) {
    IdeaReply refused = Idea("GET", id_ + "/plan?visit=" + bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.error(), "visit is a positive station visit number");
  }
}

TEST_F(PlanRoutes, TheEnginesActivityIsLaidOverKnownAgentsAndTheRunningStation) {
  WithActivity();
  IdeaReply r = Idea("GET", id_ + "/plan");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["runStatus"]["engine"], "claude") << r.body;
  for (const auto& agent : r.doc["agents"]) {
    if (agent["id"] == "agent-1") EXPECT_EQ(agent["activity"]["kind"], "thinking");
  }
  IdeaReply detail = Idea("GET", id_);
  ASSERT_EQ(detail.status, 200) << detail.body;
  bool seen = false;
  for (const auto& s : detail.doc["stations"]) {
    if (s.contains("running") && s["running"].is_object()) {
      EXPECT_EQ(s["running"]["activity"]["what"], "edit") << detail.body;
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << detail.body;
}

TEST_F(PlanRoutes, ATaskControlIsCheckedAndRecorded) {
  IdeaReply bad = Idea("POST", id_ + "/tasks/T1", "[]");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "body must be {action, text}");
  IdeaReply wrong = Idea("POST", id_ + "/tasks/T1", R"({"action":"smash"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.error(), "task action is hold, release, run-next or instruct");
  EXPECT_TRUE(journal_.empty());
}

TEST_F(PlanRoutes, RunLimitBounds) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {R"({"runLimitMinutes":10080})", 200, ""},
      {R"({"runLimitMinutes":1})", 200, ""},
      {R"({"runLimitMinutes":null})", 200, ""},
      {R"({"runLimitMinutes":10081})", 400, "a run time limit is 1 to 10080 minutes, not 10081"},
      {R"({"runLimitMinutes":0})", 400, "a run time limit is 1 to 10080 minutes, not 0"},
      {R"({"runLimitMinutes":1.5})", 400, "body must be {runLimitMinutes: whole minutes|null}"},
      {R"({"runLimitMinutes":"10"})", 400, "body must be {runLimitMinutes: whole minutes|null}"},
  };
  for (const Case& c : cases) {
    IdeaReply r = Idea("PUT", id_ + "/run-limit", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
  IdeaReply set = Idea("PUT", id_ + "/run-limit", R"({"runLimitMinutes":10080})");
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.doc["idea"]["runLimitMinutes"], 10080);
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Idea run time limit set", {".vexa/record/" + id_ + "/"}}));
}

}  // namespace
}  // namespace vexa::companion::specify
