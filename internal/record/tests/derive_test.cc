// The derived state of ideas: whether an idea moves on by itself after a run (and why not), the
// idea list over fixture projects (order, counts, damaged ideas, ideas derived from topics and
// specs), finding one idea and resuming a paused one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/record/derive.h"
#include "internal/record/ideas.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"
#include "test/support/paths.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using store::testing_support::ScratchProject;
using testing_support::MakeRun;
using testing_support::MakeVisit;

const Person kDeriveOwner{"ana", "vexa-login", "ana@example.com"};

Wait OnWho(const std::string& who, const std::string& title, const std::string& kind = "approval") {
  Wait w;
  w.kind = kind;
  w.station = "plan";
  w.who = who;
  w.title = title;
  return w;
}

std::vector<StationState> StationsAt(const std::string& at) {
  std::vector<StationState> out;
  int i = StationIndex(at);
  for (auto s : record::Stations()) {
    int j = StationIndex(s);
    out.push_back(StationState{std::string(s), j < i ? "done" : j == i ? "now" : "later", std::nullopt});
  }
  return out;
}

// An idea at Plan whose Plan run ended ok, that continues to Tasks unless something holds it.
Derived AtPlan() {
  Derived d;
  d.summary.id = "i";
  d.summary.state = "idle";
  d.summary.advance = "continue";
  d.summary.at = "plan";
  d.summary.stations = StationsAt("plan");
  d.Visits = {MakeVisit("plan", 1, {MakeRun("r-1", "/vexa:plan", "2026-03-01T10:00:00Z", "2026-03-01T10:10:00Z", "ok")})};
  d.next = Next{"tasks", "/vexa:tasks"};
  d.spec = "002-notices";
  d.tasks = "open";
  return d;
}

Run Costing(const std::string& id, double usd) {
  record::Run r = MakeRun(id, "/vexa:plan", "2026-03-01T10:00:00Z", "2026-03-01T10:10:00Z", "ok");
  r.usage = Usage{};
  r.usage->costUsd = usd;
  return r;
}

TEST(Advance, ASpendingLimitIsReachedByTheCostItselfNotItsRoundedCents) {
  EXPECT_TRUE(AtLimit(1000, 10.0));
  EXPECT_TRUE(AtLimit(1001, 10.004));
  EXPECT_FALSE(AtLimit(1000, 10.004));
  EXPECT_FALSE(AtLimit(999, 10.0));
  EXPECT_TRUE(AtLimit(0, 0.0));
}

TEST(Advance, TheRulesHoldInOrder) {
  struct Case {
    const char* name;
    std::function<void(Derived&)> change;
    std::string station;
    std::string reason;
    bool steps = false;
  };
  const std::vector<Case> cases = {
      {"shipped", [](Derived& d) { d.summary.state = "shipped"; }, "plan", "the idea has shipped"},
      {"no next step", [](Derived& d) { d.next.reset(); }, "plan", "the idea has shipped"},
      {"dropped", [](Derived& d) { d.summary.state = "dropped"; }, "plan", "the idea was dropped"},
      {"paused", [](Derived& d) { d.summary.state = "paused"; }, "plan", "the idea is paused"},
      {"steps", [](Derived& d) { d.summary.advance = "step"; }, "plan",
       "the idea steps: a person starts /vexa:tasks"},
      {"running",
       [](Derived& d) {
         d.running = Running{"plan", 1, MakeRun("r-2", "/vexa:plan", "2026-03-01T11:00:00Z", nullptr, nullptr)};
       },
       "plan", "/vexa:plan is running at Plan"},
      {"waits on people",
       [](Derived& d) {
         d.Waits = {OnWho("Discover", "Mock again"), OnWho("you", "Approve the spec"), OnWho("bo", "Answer")};
       },
       "plan", "2 waiting on a person, first: Approve the spec"},
      {"spending limit",
       [](Derived& d) {
         d.summary.limitUsd = 10;
         d.Visits[0].Runs = {Costing("r-1", 6.004), Costing("r-2", 3.996)};
       },
       "plan", "the idea's cost has reached its spending limit"},
      // The limit counts as set, not rounded to cents: $10.00 has not reached $10.004.
      {"limit above the cost by less than a cent",
       [](Derived& d) {
         d.summary.limitUsd = 10.004;
         d.Visits[0].Runs = {Costing("r-1", 6.004), Costing("r-2", 3.996)};
       },
       "plan", "the idea continues to /vexa:tasks", true},
      {"declined", [](Derived& d) { d.declined = "spec"; }, "plan",
       "the spec was declined: a person runs /vexa:tasks again"},
      {"last run not ok", [](Derived& d) { d.Visits[0].Runs[0].outcome = "failed"; }, "plan",
       "Plan's last run did not end ok"},
      {"sent-back mock",
       [](Derived& d) {
         d.Visits.push_back(MakeVisit("discover", 2, {}));
         d.Waits = {OnWho("Discover", "Mock checkout"), OnWho("Discover", "Mock refunds")};
       },
       "discover", "Discover left a sent-back mock to make again: Mock checkout; Mock refunds"},
      {"no spec", [](Derived& d) { d.spec.clear(); }, "plan",
       "the idea links no spec: a person runs /vexa:specify again, or links one"},
      {"station not done", [](Derived& d) { d.next = Next{"plan", "/vexa:plan"}; }, "plan",
       "Plan is not done: its last run did not end ok"},
      {"discover method",
       [](Derived& d) {
         d.summary.at = "discover";
         d.Visits = {MakeVisit("discover", 1, {})};
         d.next = Next{"discover", "/vexa:discover"};
         d.method = Method{"Landscape", {"Research"}};
       },
       "discover", "Discover is not done: the topic's next step is Landscape"},
      {"ship", [](Derived& d) { d.next = Next{"ship", "/vexa:ship"}; }, "plan", "a person starts /vexa:ship"},
      {"stale next", [](Derived& d) { d.summary.stations[4].status = "stale"; }, "plan",
       "Tasks is stale after a send-back; a person starts it"},
      {"blocked", [](Derived& d) { d.summary.stations[2].status = "stale"; }, "plan",
       "Clarify was sent back past and re-runs before Tasks"},
      {"continues", [](Derived&) {}, "plan", "the idea continues to /vexa:tasks", true},
      {"analysis only",
       [](Derived& d) {
         d.summary.at = "review";
         d.Visits = {MakeVisit("review", 1,
                               {MakeRun("r-1", "/vexa:analyze", "2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z", "failed"),
                                MakeRun("r-2", "/vexa:analyze", "2026-03-01T10:06:00Z", "2026-03-01T10:09:00Z", "ok")})};
         d.next = Next{"review", "/vexa:review"};
       },
       "review", "the idea continues to /vexa:review", true},
      {"converged with open tasks",
       [](Derived& d) {
         d.summary.at = "implement";
         d.Visits = {MakeVisit(
             "implement", 1, {MakeRun("r-1", "/vexa:converge", "2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z", "ok")})};
         d.next = Next{"implement", "/vexa:implement"};
       },
       "implement", "the idea continues to /vexa:implement", true},
  };
  for (const auto& c : cases) {
    Derived d = AtPlan();
    c.change(d);
    Advanced a = Advance(d, c.station);
    EXPECT_EQ(a.reason, c.reason) << c.name;
    EXPECT_EQ(a.step.has_value(), c.steps) << c.name;
    if (a.step) {
      EXPECT_EQ(a.step->command, d.next->command) << c.name;
    }
  }
}

TEST(Advance, GoesOnFromOnlyAfterTheFlowsOwnNamedStep) {
  Derived d = AtPlan();
  record::Run mock = MakeRun("r-9", "/vexa:discover", "2026-03-02T10:00:00Z", "2026-03-02T10:30:00Z", "ok");
  mock.args = "refunds mock";
  Visit discover = MakeVisit("discover", 2, {mock});
  d.Visits.push_back(discover);

  EXPECT_EQ(GoesOnFrom(d, "plan", &mock), "plan");
  EXPECT_EQ(GoesOnFrom(d, "discover", nullptr), "discover");
  // Started by a person while the idea was at Plan: the idea stays.
  EXPECT_EQ(GoesOnFrom(d, "discover", &mock), "");

  Event advanced;
  advanced.kind = "advanced";
  advanced.ref = "r-9";
  advanced.from = "plan";
  d.Visits.back().Events = {advanced};
  EXPECT_EQ(GoesOnFrom(d, "discover", &mock), "plan");
  d.Waits = {OnWho("Discover", "Mock again")};
  EXPECT_EQ(GoesOnFrom(d, "discover", &mock), "discover");
  d.Waits.clear();
  record::Run failed = mock;
  failed.outcome = "failed";
  d.Visits.back().Runs = {failed};
  EXPECT_EQ(GoesOnFrom(d, "discover", &failed), "discover");

  record::Run research = mock;
  research.args = "refunds research";
  EXPECT_EQ(GoesOnFrom(d, "discover", &research), "discover");

  // Any white space parts the topic from its step, a no-break space too.
  record::Run spaced = mock;
  spaced.args = "  refunds\u00a0mock\t";
  d.Visits.back().Runs = {spaced};
  EXPECT_EQ(GoesOnFrom(d, "discover", &spaced), "plan");
  spaced.args = "refunds\u00a0mock extra";
  EXPECT_EQ(GoesOnFrom(d, "discover", &spaced), "discover");
}

TEST(Advance, FromWorksOutTheNextStepFromAStation) {
  Derived d = AtPlan();
  auto bad = From(d, "deploy");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(store::AsRecordError(bad.error())->Status, 400);
  EXPECT_EQ(bad.error().message(), "\"deploy\" is not a station");

  d.summary.at = "review";
  d.tasks.clear();
  d.Visits = {MakeVisit("review", 1,
                        {MakeRun("r-1", "/vexa:analyze", "2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z", "ok")})};
  // An analysis alone leaves Review not done; its next "/vexa:analyze" becomes a review.
  auto at = nextFrom(d.Visits, "review", {}, false, "", NextFlags{false, false, true, false});
  auto plain = next(d.Visits, "review", {}, false, "", NextFlags{false, false, true, false});
  ASSERT_TRUE(at && plain);
  EXPECT_EQ(plain->command, "/vexa:analyze");
  EXPECT_EQ(at->command, "/vexa:review");
  EXPECT_EQ(at->station, "review");

  // A wait on Discover sends the idea back to Discover; shipped ideas have no next step.
  auto mock = nextFrom(d.Visits, "review", {OnWho("Discover", "Mock")}, false, "", NextFlags{false, false, true, false});
  EXPECT_EQ(mock->station, "discover");
  EXPECT_EQ(mock->command, "/vexa:discover");
  EXPECT_FALSE(nextFrom(d.Visits, "review", {OnWho("Discover", "Mock")}, false, "", NextFlags{true, false, true, false}));

  auto from = From(d, "review");
  ASSERT_TRUE(from.ok());
  EXPECT_EQ(from->next->command, "/vexa:review");
}

TEST(DeriveParts, DescribeStaleEndAndMethod) {
  Wait q = OnWho("you", "Q", "question");
  Wait a = OnWho("you", "A");
  a.ref = "spec";
  Wait c = OnWho("you", "C", "confirm");
  c.ref = "S-3";
  Wait h = OnWho("you", "H", "handover");
  Wait odd = OnWho("you", "O", "odd-kind");
  Wait limit = OnWho("you", "Plan has passed its 45 min limit", "run-limit");
  EXPECT_EQ(describe({q, a, q, c, h, odd, limit}), "2 questions, spec to approve, S-3 to confirm, 1 task, 1 odd-kind, "
                                                   "Plan has passed its 45 min limit");
  EXPECT_EQ(describe({a, a, c, c, h, h}), "2 approvals, 2 statements to confirm, 2 tasks");

  Event sentBack;
  sentBack.kind = "sent-back";
  sentBack.at = At("2026-03-03T00:00:00Z");
  Event superseded = sentBack;
  superseded.kind = "superseded";
  Visit review = MakeVisit("review", 4, {MakeRun("r-1", "/vexa:review", "2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z", "ok")},
                           {superseded});
  EXPECT_EQ(FormatRFC3339(*staleEnd({review}, "review")), "2026-03-01T11:00:00Z");
  review.Events.push_back(sentBack);
  EXPECT_FALSE(staleEnd({review}, "review"));
  EXPECT_FALSE(staleEnd({review}, "conform"));

  Method m{"Confirm", {"Research", "Mock"}};
  EXPECT_EQ(forIdea(m, false, false)->current, "Confirm");
  EXPECT_EQ(forIdea(m, true, false)->current, "Experience");
  EXPECT_EQ(forIdea(m, false, false)->done.size(), 2u);
  EXPECT_EQ(forIdea(Method{std::nullopt, {"Experience", "Mock"}}, true, false)->current, std::nullopt);
  Method again = *forIdea(Method{std::nullopt, {"Experience", "Mock"}}, true, true);
  EXPECT_EQ(again.current, "Mock");
  EXPECT_EQ(again.done, std::vector<std::string>{"Experience"});
  EXPECT_EQ(forIdea(Method{"Landscape", {}}, true, true)->current, "Landscape");
  EXPECT_FALSE(forIdea(std::nullopt, true, true));
}

std::string StationLine(const Summary& s) {
  std::string out;
  for (const auto& st : s.stations) {
    out += st.station + ":" + st.status;
    if (st.endedAt) out += "@" + FormatRFC3339(*st.endedAt).substr(11, 5);
    out += " ";
  }
  return out;
}

TEST(DeriveIdea, SupersededVisitsAreStaleAndTheirOpenRunsDoNotRun) {
  Event superseded;
  superseded.kind = "superseded";
  superseded.at = At("2026-03-04T00:00:00Z");
  const char* day = "2026-03-02T";
  auto ok = [&](const std::string& id, const std::string& cmd, const std::string& from, const std::string& to) {
    return MakeRun(id, cmd, (day + from).c_str(), (day + to).c_str(), "ok");
  };
  std::vector<Visit> visits = {
      MakeVisit("discover", 1, {ok("r-1", "/vexa:discover", "09:00:00Z", "09:30:00Z")}),
      MakeVisit("specify", 2, {ok("r-2", "/vexa:specify", "10:00:00Z", "10:30:00Z")}),
      MakeVisit("plan", 3, {ok("r-3", "/vexa:plan", "11:00:00Z", "11:30:00Z")}),
      MakeVisit("review", 4, {ok("r-4", "/vexa:review", "12:00:00Z", "12:30:00Z")}, {superseded}),
      MakeVisit("conform", 5, {MakeRun("r-5", "/vexa:conform", "2026-03-02T13:00:00Z", nullptr, nullptr)},
                {superseded}),
  };
  Idea idea;
  idea.id = "i";
  idea.owner = kDeriveOwner;
  idea.createdAt = At("2026-03-01T08:00:00Z");
  idea.advance = "step";
  idea.decisions = "person";
  idea.paused = store::Paused{At("2026-03-04T00:00:00Z"), kDeriveOwner, "limit", ""};
  Facts facts;
  Wait mock = OnWho("Discover", "Make the checkout mock again", "mock");
  mock.station = "discover";
  Wait mine = OnWho("", "Answer", "question");
  mine.station = "specify";
  facts.Waits = {mock, mine};

  Derived d = deriveIdea(idea, visits, &kDeriveOwner, At("2026-03-05T00:00:00Z"), facts, "unlinked");
  EXPECT_EQ(d.summary.at, "plan");
  EXPECT_EQ(StationLine(d.summary),
            "discover:now specify:done@10:30 clarify:skipped plan:now tasks:later implement:later "
            "review:stale@12:30 conform:stale ship:later ");
  EXPECT_FALSE(d.running);
  EXPECT_EQ(d.summary.state, "paused");
  EXPECT_EQ(d.summary.now, "Paused at the spending limit on priced usage");
  EXPECT_EQ(d.summary.waitsOnYou, 1);
  ASSERT_TRUE(d.next);
  EXPECT_EQ(d.next->command, "/vexa:discover");
  EXPECT_EQ(d.summary.days, 4);

  idea.paused.reset();
  idea.dropped = store::Dropped{At("2026-03-04T00:00:00Z"), kDeriveOwner, ""};
  Derived dropped = deriveIdea(idea, visits, &kDeriveOwner, At("2026-03-05T00:00:00Z"), facts, "unlinked");
  EXPECT_EQ(dropped.summary.state, "dropped");
  EXPECT_EQ(dropped.summary.waitsOnYou, 0);
}

class DeriveTest : public ScratchProject {
 protected:
  std::string Make(const std::string& id, const char* at, const std::string& spec = "",
                   const std::string& topic = "") {
    NewIdea n;
    n.id = id;
    n.words = "words of " + id;
    n.title = "Idea " + id;
    n.spec = spec;
    n.topic = topic;
    auto idea = Create(root_, kDeriveOwner, n, At(at));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    return id;
  }
  void Receipt(const std::string& id, const std::string& station, int seq, std::vector<record::Run> runs,
               std::vector<Event> events = {}) {
    record::Receipt r;
    r.Idea = id;
    r.Station = station;
    r.Seq = seq;
    r.Runs = std::move(runs);
    ASSERT_TRUE(writeReceipt(root_, r).ok());
    for (auto& e : events) ASSERT_TRUE(appendEvent(root_, id, seq, station, e).ok());
  }
  Event Ev(const char* kind, const char* what, const char* at) {
    Event e;
    e.kind = kind;
    e.what = what;
    e.at = At(at);
    e.by = kDeriveOwner;
    return e;
  }
  std::string Pretty(const std::string& json) { return nlohmann::ordered_json::parse(json).dump(1) + "\n"; }
  static OrgPolicySource NoPolicy() {
    return [](const std::string&, const std::string&) -> Result<std::optional<exitconditions::OrgPolicy>> {
      return std::optional<exitconditions::OrgPolicy>();
    };
  }
};

TEST_F(DeriveTest, NoRecordFolder_ListsOnlyIdeasFromTheSources) {
  Sources sources;
  sources.Topics = {{"refunds", "Refunds", "bo", At("2026-03-01T09:00:00Z")}};
  auto list = derive(root_, nullptr, At("2026-03-05T12:00:00Z"), NoPolicy(), sources);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->ideas.size(), 1u);
  const Summary& s = list->ideas[0];
  EXPECT_TRUE(s.derived);
  EXPECT_EQ(s.at, "discover");
  EXPECT_EQ(s.now, "Ready for /vexa:specify");
  EXPECT_EQ(s.days, 4);
  EXPECT_EQ(list->JSON().find("\"All\""), std::string::npos);
}

// One project with an idea in each of the list's groups, a damaged one, and topics and specs
// that ideas claim, cover or leave to be listed on their own.
TEST_F(DeriveTest, TheIdeaList_Golden) {
  Make("alpha", "2026-03-01T10:00:00Z", "", "refunds");
  Make("bravo", "2026-03-02T10:00:00Z", "002-notices");
  std::filesystem::create_directories(root_ + "/specs/002-notices");
  std::ofstream(root_ + "/specs/002-notices/tasks.md") << "- [ ] T001 Write it\n";
  Receipt("bravo", "discover", 1,
          {MakeRun("r-b1", "/vexa:discover", "2026-03-02T11:00:00Z", "2026-03-02T11:30:00Z", "ok")});
  Receipt("bravo", "specify", 2,
          {MakeRun("r-b2", "/vexa:specify", "2026-03-03T11:00:00Z", "2026-03-03T11:30:00Z", "ok")});
  Make("charlie", "2026-03-01T10:00:00Z");
  ASSERT_TRUE(Pause(root_, "charlie", At("2026-03-04T08:00:00Z"), kDeriveOwner).ok());
  Make("delta", "2026-03-01T10:00:00Z");
  ASSERT_TRUE(Drop(root_, "delta", At("2026-03-04T08:00:00Z"), kDeriveOwner).ok());
  Make("echo", "2026-03-01T10:00:00Z");
  Receipt("echo", "plan", 1, {MakeRun("r-e1", "/vexa:plan", "2026-03-05T11:00:00Z", nullptr, nullptr)});
  Make("golf", "2026-03-01T10:00:00Z");
  Receipt("golf", "ship", 1, {MakeRun("r-g1", "/vexa:ship", "2026-03-03T09:00:00Z", "2026-03-03T09:30:00Z", "ok")},
          {Ev("shipped", "handed-over", "2026-03-03T09:30:00Z")});
  std::string damaged = store::recordDir(root_) + "/foxtrot";
  std::filesystem::create_directories(damaged);
  std::ofstream(damaged + "/idea.json") << "{not json";

  Sources sources;
  sources.Topics = {{"refunds", "Refunds", "bo", At("2026-02-20T09:00:00Z")},
                    {"digest-topic", "Digest", "bo", At("2026-02-21T09:00:00Z")},
                    {"orphan", "Orphan", "cy", At("2026-03-04T09:00:00Z")}};
  Spec digest;
  digest.ID = "003-digest";
  digest.Title = "Digest";
  digest.Owner = "bo";
  digest.Topics = {"digest-topic"};
  digest.Steps = {{"specify", At("2026-02-22T09:00:00Z"), "bo", "", ""},
                  {"plan", At("2026-02-23T09:00:00Z"), "bo", "", ""},
                  {"somewhere", At("2026-02-21T08:00:00Z"), "bo", "", ""}};
  Spec claimed;
  claimed.ID = "002-notices";
  claimed.Title = "Notices";
  sources.Specs = {digest, claimed};
  Wait ask;
  ask.kind = "question";
  ask.station = "plan";
  ask.who = "bo";
  ask.title = "Pick one";
  ask.ref = "q1";
  ask.since = At("2026-02-23T10:00:00Z");
  sources.facts["003-digest"].Waits = {ask};

  auto list = derive(root_, &kDeriveOwner, At("2026-03-05T12:00:00Z"), NoPolicy(), sources);
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::ifstream golden(std::string(VEXA_SOURCE_DIR) + "/internal/record/tests/testdata/idea_list.golden.json");
  std::stringstream want;
  want << golden.rdbuf();
  EXPECT_EQ(Pretty(list->JSON()), want.str());
}

TEST_F(DeriveTest, FindAndResume) {
  Make("alpha", "2026-03-01T10:00:00Z", "", "refunds");
  Receipt("alpha", "discover", 1,
          {MakeRun("r-a1", "/vexa:discover", "2026-03-02T11:00:00Z", "2026-03-02T11:30:00Z", "ok")});
  auto missing = Find(root_, &kDeriveOwner, At("2026-03-05T12:00:00Z"), "zulu", Sources{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(store::AsRecordError(missing.error())->Status, 404);
  EXPECT_EQ(missing.error().message(), "no idea zulu in this project");
  auto found = Find(root_, &kDeriveOwner, At("2026-03-05T12:00:00Z"), "alpha", Sources{});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->summary.at, "discover");
  EXPECT_EQ(found->next->command, "/vexa:specify");

  auto notPaused = Resume(root_, "alpha", At("2026-03-05T12:00:00Z"), kDeriveOwner);
  ASSERT_FALSE(notPaused.ok());
  EXPECT_EQ(store::AsRecordError(notPaused.error())->Status, 409);
  EXPECT_EQ(notPaused.error().message(), "idea alpha is not paused");

  ASSERT_TRUE(Pause(root_, "alpha", At("2026-03-05T12:00:00Z"), kDeriveOwner).ok());
  auto resumed = Resume(root_, "alpha", At("2026-03-05T13:00:00Z"), kDeriveOwner);
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  EXPECT_FALSE(resumed->idea.paused);
  ASSERT_TRUE(resumed->next);
  EXPECT_EQ(resumed->next->station, "specify");
  EXPECT_EQ(resumed->next->command, "/vexa:specify");
  auto after = ReadIdea(root_, "alpha");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->events.back().kind, "resumed");
}

}  // namespace
}  // namespace vexa::record
