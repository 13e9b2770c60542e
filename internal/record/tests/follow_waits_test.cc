// Following a shipped idea from its Ship visit's events, the waits of an idea, and the run
// time limit's wait and answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/record/follow.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/standing.h"
#include "internal/record/waits.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using store::testing_support::ScratchProject;

const Person kAna{"ana", "vexa-login", "ana@example.com"};
const Person kBot{"claude", "agent", ""};

Event Ev(const char* kind, const char* what, const char* at, const std::string& payload = "") {
  Event e;
  e.kind = kind;
  e.what = what;
  e.at = At(at);
  e.by = kAna;
  e.makeupJSON = payload;
  return e;
}

Visit ShipVisitWith(std::vector<Event> events) {
  Visit v;
  v.Idea = "i";
  v.Station = "ship";
  v.Seq = 9;
  v.Events = {Ev("shipped", "handed-over", "2026-03-01T09:00:00Z")};
  for (auto& e : events) v.Events.push_back(std::move(e));
  return v;
}

const std::string kFollowing = R"({"environment":"prod"})";
std::string Candidates(std::initializer_list<const char*> services) {
  std::string out = R"({"candidates":[)";
  bool first = true;
  for (const char* s : services) {
    out += Sprintf(R"(%s{"service":"%s","region":"eu"})", first ? "" : ",", s);
    first = false;
  }
  return out + "]}";
}

TEST(Follow, TheClockPausesAndFallsDue) {
  EXPECT_FALSE(deriveFollow(nullptr, std::nullopt, At("2026-03-01T10:00:00Z")).has_value());
  Visit noHandOver = ShipVisitWith({});
  noHandOver.Events[0].what = "released";
  EXPECT_FALSE(deriveFollow(&noHandOver, std::nullopt, At("2026-03-01T10:00:00Z")).has_value());

  Visit v = ShipVisitWith({Ev("follow", "following", "2026-03-01T10:00:00Z", kFollowing),
                  Ev("follow", "paused", "2026-03-01T10:30:00Z")});
  auto paused = deriveFollow(&v, std::nullopt, At("2026-03-01T20:00:00Z"));
  ASSERT_TRUE(paused.has_value());
  EXPECT_TRUE(paused->paused);
  EXPECT_FALSE(paused->due.has_value());
  EXPECT_EQ(paused->state, "looking");
  EXPECT_EQ(paused->fingerprintUnread, "the idea's build was not read at Ship");
  EXPECT_EQ(followNow(*paused, At("2026-03-01T20:00:00Z")), "Looking in production, 30 min");

  v.Events.push_back(Ev("follow", "following", "2026-03-01T11:00:00Z", kFollowing));
  auto resumed = deriveFollow(&v, std::nullopt, At("2026-03-01T12:29:59Z"));
  EXPECT_EQ(FormatRFC3339(*resumed->due), "2026-03-01T12:30:00Z");
  EXPECT_EQ(resumed->state, "looking");
  EXPECT_EQ(followNow(*resumed, At("2026-03-01T12:05:00Z")), "Looking in production, 1 h 35 min");
  auto late = deriveFollow(&v, std::nullopt, At("2026-03-01T12:30:00Z"));
  EXPECT_EQ(late->state, "not-seen");
  EXPECT_EQ(FormatRFC3339(*late->needsOwnerSince), "2026-03-01T12:30:00Z");
  EXPECT_TRUE(late->NeedsOwner());
  EXPECT_EQ(followNow(*late, At("2026-03-01T12:30:00Z")), "Not seen in production");
  EXPECT_EQ(deriveFollow(&v, std::string(), At("2026-03-01T11:00:00Z"))->state, "not-followed");

  Visit exact = ShipVisitWith({Ev("follow", "following", "2026-03-01T10:00:00Z", kFollowing)});
  EXPECT_EQ(followNow(*deriveFollow(&exact, std::nullopt, At("2026-03-01T11:00:00Z")), At("2026-03-01T11:00:00Z")),
            "Looking in production, 1 h 0 min");
  EXPECT_EQ(followNow(*deriveFollow(&exact, std::nullopt, At("2026-03-01T10:59:59Z")), At("2026-03-01T10:59:59Z")),
            "Looking in production, 59 min");
}

TEST(Follow, QuestionsAnswersAndFinalStates) {
  Visit v = ShipVisitWith({Ev("follow", "following", "2026-03-01T10:00:00Z", kFollowing),
                  Ev("follow", "choose", "2026-03-01T13:00:00Z", Candidates({"a", "b"}))});
  auto choose = deriveFollow(&v, std::nullopt, At("2026-03-01T14:00:00Z"));
  EXPECT_EQ(choose->state, "choose");
  EXPECT_EQ(FormatRFC3339(*choose->needsOwnerSince), "2026-03-01T13:00:00Z");
  ASSERT_EQ(choose->candidates.size(), 2u);

  v.Events.push_back(Ev("follow", "seen", "2026-03-01T13:10:00Z",
                        R"({"service":"a","region":"eu","release":{"generation":4,"image":"x"}})"));
  v.Events.push_back(Ev("follow", "seen", "2026-03-01T13:10:00Z",
                        R"({"service":"b","region":"eu","release":{"generation":7,"image":"y"}})"));
  v.Events.push_back(Ev("follow", "kept-looking", "2026-03-01T14:00:00Z"));
  // The "seen" events made it live: later follow events but "gone" change nothing.
  auto live = deriveFollow(&v, std::nullopt, At("2026-03-01T15:00:00Z"));
  EXPECT_EQ(live->state, "live");
  EXPECT_FALSE(live->chosenBy.has_value());

  Visit kept = ShipVisitWith({Ev("follow", "following", "2026-03-01T10:00:00Z", kFollowing),
                     Ev("follow", "partly", "2026-03-01T10:05:00Z",
                        R"({"service":"a","region":"eu","release":{"generation":4,"image":"x"},"assessment":{"service":"a","region":"eu"}})"),
                     Ev("follow", "partly", "2026-03-01T10:06:00Z",
                        R"({"service":"b","region":"eu","release":{"generation":7,"image":"y"},"assessment":{"service":"b","region":"eu"}})"),
                     Ev("follow", "choose", "2026-03-01T13:00:00Z", Candidates({"a", "b"})),
                     Ev("follow", "kept-looking", "2026-03-01T14:00:00Z")});
  auto after = deriveFollow(&kept, std::nullopt, At("2026-03-01T15:00:00Z"));
  EXPECT_EQ(after->state, "looking");
  EXPECT_TRUE(after->candidates.empty());
  EXPECT_TRUE(after->Rejected("eu", "a", 4));
  EXPECT_TRUE(after->Rejected("eu", "b", 7));
  EXPECT_FALSE(after->Rejected("eu", "b", 8));
  auto a = makeup::Assessment{"a", "eu", ""};
  auto b = makeup::Assessment{"b", "eu", ""};
  EXPECT_TRUE(after->PassedOver({a, b}));
  EXPECT_FALSE(after->PassedOver({b, a}));
  EXPECT_EQ(FormatRFC3339(*after->due), "2026-03-01T16:00:00Z");

  Visit gone = ShipVisitWith({Ev("follow", "seen", "2026-03-02T10:00:00Z", R"({"service":"a","region":"eu","firstSeen":"2026-03-02T10:00:00Z"})"),
                     Ev("follow", "stopped", "2026-03-03T10:00:00Z"),
                     Ev("follow", "gone", "2026-03-04T10:00:00Z", R"({"firstSeen":"2026-03-04T09:00:00Z"})")});
  auto g = deriveFollow(&gone, std::nullopt, At("2026-03-05T00:00:00Z"));
  EXPECT_EQ(g->state, "gone");
  EXPECT_EQ(followNow(*g, At("2026-03-05T00:00:00Z")), "Live Mar 2 to Mar 4");
  EXPECT_EQ(followNow(*g, At("2027-01-05T00:00:00Z")), "Live Mar 2, 2026 to Mar 4, 2026");
}

TEST(Follow, BaselinesFillOnlyWhatTheFirstLeftUnread) {
  Visit v = ShipVisitWith({Ev("follow", "baseline", "2026-03-01T10:00:00Z",
                     R"({"releases":{"eu/a":{"generation":1,"image":"x"}},"unread":["eu/b"]})"),
                  Ev("follow", "baseline", "2026-03-01T11:00:00Z",
                     R"({"releases":{"eu/a":{"generation":2,"image":"x"},"eu/b":{"generation":5,"image":"y"}}})")});
  auto f = deriveFollow(&v, std::nullopt, At("2026-03-01T12:00:00Z"));
  ASSERT_TRUE(f->HasBaseline());
  EXPECT_EQ(f->ReleaseBefore("eu", "a")->generation, 1);
  EXPECT_EQ(f->ReleaseBefore("eu", "b")->generation, 5);
  EXPECT_FALSE(f->AnyBaselineUnread());
  EXPECT_EQ(keptOf({"component Orders", "class X", "route /a", "routes"}),
            (makeup::Facts{"component Orders", "route /a"}));
  auto fp = makeup::Compare({"a", "b", "c"}, {"b", "d"});
  EXPECT_EQ(fp.added, (makeup::Facts{"a", "c"}));
  EXPECT_EQ(fp.kept, (makeup::Facts{"b"}));
  EXPECT_EQ(fp.removed, (makeup::Facts{"d"}));
}

class FollowStore : public ScratchProject {
 protected:
  std::string Shipped() {
    NewIdea n;
    n.words = "w";
    n.title = "Shipped";
    auto idea = Create(root_, kAna, n, At("2026-03-01T08:00:00Z"));
    EXPECT_TRUE(idea.ok());
    Receipt r;
    r.Idea = idea->id;
    r.Station = "ship";
    r.Seq = 1;
    EXPECT_TRUE(writeReceipt(root_, r).ok());
    EXPECT_TRUE(appendEvent(root_, idea->id, 1, "ship", Ev("shipped", "handed-over", "2026-03-01T09:00:00Z")).ok());
    return idea->id;
  }
};

TEST_F(FollowStore, AnswersAndAppendsUnderTheLock) {
  std::string id = Shipped();
  FollowAnswer stop{"stop", "", "", std::nullopt, std::nullopt, kBot};
  auto refused = AnswerFollow(root_, id, At("2026-03-01T10:00:00Z"), stop);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "only the idea's owner, ana, answers for its service");
  FollowAnswer confirm{"confirm", "", "", std::nullopt, std::nullopt, kAna};
  EXPECT_EQ(AnswerFollow(root_, id, At("2026-03-01T10:00:00Z"), confirm).error().message(),
            "idea shipped has no service to confirm");
  FollowAnswer keep{"keep-looking", "", "", std::nullopt, std::nullopt, kAna};
  EXPECT_EQ(AnswerFollow(root_, id, At("2026-03-01T10:00:00Z"), keep).error().message(),
            "idea shipped does not wait on its owner");
  FollowAnswer odd{"maybe", "", "", std::nullopt, std::nullopt, kAna};
  EXPECT_EQ(AnswerFollow(root_, id, At("2026-03-01T10:00:00Z"), odd).error().message(),
            "\"maybe\" is not an answer; answers are choose, confirm, keep-looking and stop");

  auto seen = [](const Follow&) {
    return std::optional<Event>(Ev("follow", "seen", "2026-03-01T10:00:00Z", R"({"service":"a","region":"eu"})"));
  };
  EXPECT_TRUE(*AppendFollow(root_, id, At("2026-03-01T10:00:00Z"), seen));
  EXPECT_FALSE(*AppendFollow(root_, id, At("2026-03-01T10:00:00Z"), seen));  // live already: dropped
  auto wrong = AppendFollow(root_, id, At("2026-03-01T10:00:00Z"),
                            [](const Follow&) { return std::optional<Event>(Ev("makeup", "x", "2026-03-01T10:00:00Z")); });
  EXPECT_EQ(wrong.error().message(), "\"makeup\" is not a follow event");
  auto read = ReadFollow(root_, id, std::nullopt, At("2026-03-01T11:00:00Z"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->seq, 1);
  EXPECT_EQ(read->follow->state, "live");
  FollowAnswer ownerStop{"stop", "", "", std::nullopt, std::nullopt, kAna};
  EXPECT_EQ(AnswerFollow(root_, id, At("2026-03-01T12:00:00Z"), ownerStop).error().message(),
            "idea shipped is no longer followed: it is live");
}


TEST(Waits, RaisedResolvedAndAnswered) {
  std::vector<Visit> visits = {
      testing_support::MakeVisit("specify", 1, {testing_support::MakeRun("r-1", "/vexa:specify", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", "ok")}),
      testing_support::MakeVisit("tasks", 2, {testing_support::MakeRun("r-2", "/vexa:tasks", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z", "ok")}),
  };
  auto raw = approvalWaits(visits, true);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].title, "Approve the spec");
  EXPECT_EQ(raw[0].detail, "/vexa:specify ends waiting for approval before the next station runs.");
  EXPECT_EQ(approvalWaits(visits, false).size(), 1u);
  visits[0].Reconstructed = true;
  EXPECT_EQ(approvalWaits(visits, true).size(), 1u);
  visits[0].Reconstructed = false;

  Wait question;
  question.kind = "question";
  question.station = "specify";
  question.ref = "q1";
  question.since = store::testing_support::At("2026-03-01T10:00:00Z");
  Wait later = question;
  later.station = "implement";
  raw.push_back(question);
  raw.push_back(later);
  Person viewer{"ana", "vexa-login", ""};
  auto resolved = resolveWaits(raw, visits, "tasks", &viewer, "ana");
  ASSERT_EQ(resolved.size(), 3u);  // the implement wait is beyond the idea's station
  EXPECT_EQ(resolved[0].id, "specify:approval:spec");
  EXPECT_EQ(resolved[0].who, "you");
  EXPECT_EQ(resolved[2].answers->size(), 0u);
  auto asAgent = resolveWaits(raw, visits, "tasks", &kBot, "ana");
  EXPECT_EQ(asAgent[0].who, "ana");

  Event early = Ev("answered", "q1", "2026-03-01T09:59:59Z");
  visits[0].Events.push_back(early);
  EXPECT_FALSE(answered(visits, question));
  visits[0].Events.push_back(Ev("answered", "q1", "2026-03-01T10:00:00Z"));
  EXPECT_TRUE(answered(visits, question));
  Wait confirm;
  confirm.kind = "confirm";
  confirm.station = "tasks";
  confirm.ref = "statement-3";
  visits[1].Events.push_back(Ev("confirmed", "understanding", "2026-03-02T11:00:00Z"));
  EXPECT_TRUE(answered(visits, confirm));

  Idea idea;
  idea.id = "i";
  idea.createdAt = store::testing_support::At("2026-03-01T00:00:00Z");
  EXPECT_EQ(specWait(idea, visits, "unlinked").detail,
            "Implement is done once the spec's tasks are. Name the spec: vexa specify idea link --idea i --spec <spec>.");
  EXPECT_EQ(specWait(idea, visits, "missing").title, "Write the tasks");

  visits.push_back(testing_support::MakeVisit("conform", 3, {testing_support::MakeRun("r-3", "/vexa:conform", "2026-03-03T09:00:00Z", "2026-03-03T10:00:00Z", "ok")}));
  EXPECT_TRUE(verdictWaits(visits).empty());
  visits.back().Exit = ExitConditions{".vexa/record/i/03-conform.r-3.manifest.json", "release", "NOT_READY", 3, 1, 2, 4, "r-3"};
  auto verdict = verdictWaits(visits);
  ASSERT_EQ(verdict.size(), 1u);
  EXPECT_EQ(verdict[0].detail,
            "Conform found the project not ready to ship for release (NOT_READY): 3 met, 1 waiting on a person, 4 "
            "failed and 2 not run. Act on the manifest, then run /vexa:conform again.");
  EXPECT_EQ(handedOverAt(visits, "x"), "implement");
}

class RunLimitStore : public ScratchProject {};

TEST_F(RunLimitStore, AWaitPastTheLimitAndItsAnswers) {
  NewIdea n;
  n.words = "w";
  n.title = "Long";
  n.runLimitMinutes = 60;
  auto idea = Create(root_, kAna, n, At("2026-03-01T08:00:00Z"));
  ASSERT_TRUE(idea.ok());
  Receipt r;
  r.Idea = idea->id;
  r.Station = "plan";
  r.Seq = 1;
  r.Runs = {testing_support::MakeRun("r-1", "/vexa:plan", "2026-03-01T09:00:00Z", nullptr, nullptr)};
  ASSERT_TRUE(writeReceipt(root_, r).ok());
  auto visits = ReadVisits(root_, idea->id);
  ASSERT_TRUE(visits.ok());
  Running running{"plan", 1, (*visits)[0].Runs[0]};
  EXPECT_FALSE(runLimitWait(*idea, *visits, running, At("2026-03-01T09:59:59Z")).has_value());
  auto w = runLimitWait(*idea, *visits, running, At("2026-03-01T10:01:00Z"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->title, "Plan has passed its 1 h limit");
  EXPECT_EQ(w->detail, "The run has been open 1 h 1 min. It goes on until a person keeps waiting, stops it or changes the limit.");
  EXPECT_EQ(FormatRFC3339(w->since), "2026-03-01T10:00:00Z");

  EXPECT_EQ(store::AsRecordError(AnswerRunLimit(root_, idea->id, "r-1", "keep-waiting", std::nullopt, kBot,
                                     At("2026-03-01T10:01:00Z")).error())->Kind,
            "person-only");
  EXPECT_EQ(AnswerRunLimit(root_, idea->id, "r-1", "keep-waiting", std::nullopt, kAna, At("2026-03-01T09:30:00Z"))
                .error().message(),
            "run r-1 has not passed the idea's run time limit");
  ASSERT_TRUE(AnswerRunLimit(root_, idea->id, "r-1", "keep-waiting", std::nullopt, kAna, At("2026-03-01T10:01:00Z")).ok());
  visits = ReadVisits(root_, idea->id);
  EXPECT_FALSE(runLimitWait(*idea, *visits, running, At("2026-03-01T11:00:59Z")).has_value());
  auto again = runLimitWait(*idea, *visits, running, At("2026-03-01T11:01:00Z"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(FormatRFC3339(again->since), "2026-03-01T11:01:00Z");

  auto changed = AnswerRunLimit(root_, idea->id, "r-1", "change-limit", 30, kAna, At("2026-03-01T11:02:00Z"));
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(changed->to, "30");
  EXPECT_EQ(*ReadIdea(root_, idea->id)->runLimitMinutes, 30);
  ASSERT_TRUE(AnswerRunLimit(root_, idea->id, "r-1", "stop", std::nullopt, kAna, At("2026-03-01T11:40:00Z")).ok());
  auto stopping = AnswerRunLimit(root_, idea->id, "r-1", "keep-waiting", std::nullopt, kAna, At("2026-03-01T11:41:00Z"));
  ASSERT_FALSE(stopping.ok());
  EXPECT_EQ(store::AsRecordError(stopping.error())->Kind, "stopping");
  EXPECT_EQ(store::AsRecordError(stopping.error())->Remedy,
            "wait for it to close; if its process is gone, stop it with POST ideas/long/runs/r-1/stop");
  EXPECT_EQ(AnswerRunLimit(root_, idea->id, "r-9", "stop", std::nullopt, kAna, At("2026-03-01T11:41:00Z")).error().message(),
            "idea long has no open run r-9");
  EXPECT_EQ(AnswerRunLimit(root_, idea->id, "r-1", "wait", std::nullopt, kAna, At("2026-03-01T11:41:00Z")).error().message(),
            "a run past its limit is answered keep-waiting, stop or change-limit, not \"wait\"");
}

TEST(Decisions, KindsAndWhoKeepsThem) {
  auto ship = decisionKind("ship");
  ASSERT_FALSE(ship.ok());
  const store::RecordError* r = store::AsRecordError(ship.error());
  EXPECT_EQ(r->Status, 403);
  EXPECT_EQ(r->Kind, "person-only");
  EXPECT_EQ(r->Remedy, "ask a person");
  EXPECT_EQ(ship.error().message(),
            "shipping to production stays with a person, whoever gives the idea's other decisions");
  auto approve = decisionKind("approve");
  ASSERT_FALSE(approve.ok());
  EXPECT_EQ(approve.error().message(),
            "a decision is approve-spec, approve-tasks, answer, send-back, signoff, not \"approve\"");
  EXPECT_EQ(decisionKind("signoff")->station, "conform");

  Visit v;
  v.Station = "review";
  v.Seq = 4;
  Event a = Ev("agent-decided", "answer", "2026-03-01T10:00:00Z");
  a.by = kBot;
  a.ref = "r-1";
  a.to = "zz";
  Event b = a;
  b.to = "aa";
  Event undo = Ev("agent-decision-reversed", "answer", "2026-03-01T11:00:00Z");
  undo.ref = decisionID("r-1", "answer", "aa");
  undo.note = "wrong";
  v.Events = {a, b, undo};
  auto decisions = agentDecisionsOf(v, "");
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_LT(decisions[0].id, decisions[1].id);  // same second: by id
  EXPECT_EQ(decisions[0].visit, 4);
  EXPECT_EQ(decisions[0].agent, "claude");
  EXPECT_EQ(decisions[0].reversed.has_value(), decisions[0].id == undo.ref);
  EXPECT_TRUE(agentDecisionsOf(v, "r-2").empty());
}

TEST(Guards, BlockedAndWritable) {
  Derived d;
  d.summary.id = "i";
  d.summary.at = "clarify";
  for (auto station : Stations()) d.summary.stations.push_back({std::string(station), "later", std::nullopt});
  Wait q;
  q.kind = "question";
  q.station = "clarify";
  d.Waits = {q, q};
  auto two = Blocked(d, "plan");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "Clarify has 2 open questions");
  EXPECT_EQ(store::AsRecordError(two.error())->Remedy, "answer them on the idea's Clarify station, then run /vexa:plan");
  d.Waits.pop_back();
  EXPECT_EQ(Blocked(d, "plan").error().message(), "Clarify has 1 open question");
  EXPECT_TRUE(Blocked(d, "clarify").ok());
  EXPECT_TRUE(Blocked(d, "nowhere").ok());
  d.Waits.clear();
  d.summary.stations[3].status = "stale";
  auto stale = Blocked(d, "review");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), "Plan was sent back past and re-runs before Review");
  EXPECT_EQ(store::AsRecordError(stale.error())->Remedy, "run /vexa:plan first");

  d.summary.paused = store::Paused{};
  EXPECT_TRUE(Writable(d, true).ok());
  EXPECT_EQ(Writable(d, false).error().message(), "idea i is paused");
  d.summary.shippedAs = "handed-over";
  EXPECT_EQ(Writable(d, true).error().message(), "idea i has shipped and is read-only");

  d.Words = "the words";
  d.spec = "002-notices";
  EXPECT_EQ(StationArgs(d, "/vexa:ship"), "release");
  EXPECT_EQ(StationArgs(d, "/vexa:conform"), "002-notices");
  EXPECT_EQ(StationArgs(d, "/vexa:specify"), "the words");
  EXPECT_EQ(StationArgs(d, "/vexa:discover"), "");
  EXPECT_EQ(DiscoverArgs("checkout", std::nullopt), "checkout research");
  EXPECT_EQ(DiscoverArgs("checkout", Method{std::string("Landscape"), {}}), "checkout landscape");
  EXPECT_EQ(DiscoverArgs("checkout", Method{std::nullopt, {"Research"}}), "checkout");
}

TEST(TextChecks, DecisionAndThreadTexts) {
  EXPECT_TRUE(decisionText(" use the queue "));
  EXPECT_FALSE(decisionText("   "));
  EXPECT_FALSE(decisionText("a|b"));
  EXPECT_FALSE(decisionText("a  b"));
  EXPECT_FALSE(decisionText("a\nb"));
  EXPECT_FALSE(decisionText(std::string(501, 'x')));
  EXPECT_TRUE(threadText("a thread", 8));
  EXPECT_FALSE(threadText("a thread", 7));
  EXPECT_FALSE(threadText("line\nbreak", 100));
  EXPECT_FALSE(threadText("c1 \xC2\x85 control", 100));
  EXPECT_TRUE(threadText("caf\xC3\xA9", 100));
}

TEST(Threads, DerivedFromEvents) {
  auto ev = [](const char* kind, const char* what, const char* ref, const char* at, const char* note) {
    Event e = Ev(kind, what, at);
    e.ref = ref;
    e.note = note;
    e.agent = "agent-1";
    return e;
  };
  std::vector<Event> events = {
      ev("thread-started", "TH-2", "r-1", "2026-03-01T10:00:00Z", "second"),
      ev("thread-started", "TH-1", "r-1", "2026-03-01T10:00:00Z", "first"),
      ev("thread-started", "TH-1", "r-0", "2026-03-01T10:00:00Z", "other run"),
      ev("thread-started", "TH-01", "r-1", "2026-03-01T09:00:00Z", "bad id"),
      ev("thread-failed", "TH-1", "r-1", "2026-03-01T11:00:00Z", ""),
      ev("thread-done", "TH-1", "r-1", "2026-03-01T12:00:00Z", ""),
  };
  auto all = runThreads(events, "");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].run, "r-0");
  EXPECT_EQ(all[1].id, "TH-1");
  EXPECT_EQ(all[1].JSON(),
            R"({"id":"TH-1","run":"r-1","title":"first","agent":"agent-1","startedAt":"2026-03-01T10:00:00Z",)"
            R"("endedAt":"2026-03-01T11:00:00Z","outcome":"failed","reason":""})");
  EXPECT_EQ(all[2].JSON(),
            R"({"id":"TH-2","run":"r-1","title":"second","agent":"agent-1","startedAt":"2026-03-01T10:00:00Z",)"
            R"("endedAt":null,"outcome":null,"reason":null})");
  EXPECT_EQ(runThreads(events, "r-0").size(), 1u);
  EXPECT_EQ(threadN("TH-12"), 12);
  EXPECT_EQ(threadN("TH-x"), 0);
}

class RecordPaths : public ScratchProject {};

TEST_F(RecordPaths, LinkedRecordFoldersAreRefused) {
  EXPECT_TRUE(checkTaskRecordPath(root_, "idea").ok());
  EXPECT_EQ(checkTaskRecordPath(root_, "../x").error().message(), "invalid idea id");
  std::filesystem::create_directories(root_ + "/elsewhere");
  std::filesystem::create_directories(root_ + "/.vexa/record");
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", root_ + "/.vexa/record/idea");
  auto linked = checkTaskRecordPath(root_, "idea");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(), "record path is linked or not a directory");
  EXPECT_TRUE(gateWaits(root_, "idea").empty());
  EXPECT_TRUE(mockWaits(root_, "idea").empty());
}

}  // namespace
}  // namespace vexa::record
