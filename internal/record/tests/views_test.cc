// The detail and record views of an idea, built from derived ideas made in memory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "test/support/paths.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"
#include "internal/record/views.h"

namespace vexa::record::views_test {
namespace {

using store::testing_support::At;
using testing_support::MakeRun;

const Person kAna{"ana", "vexa-login", "ana@example.com"};
const Person kAgent{"claude", "agent", ""};

Event Ev(const char* kind, const char* what, const char* at, const Person& by = kAna) {
  return testing_support::MakeEvent(kind, what, at, by);
}

Visit V(const char* station, int seq, std::vector<Run> runs, std::vector<Event> events = {}) {
  Visit v = testing_support::MakeVisit(station, seq, std::move(runs), std::move(events));
  v.Schema = std::string(kReceiptSchema);
  v.Idea = "checkout";
  return v;
}

Run OkRun(const char* id, const char* cmd, const char* start, const char* end) {
  return MakeRun(id, cmd, start, end, "ok");
}

Usage Use(std::vector<store::ModelUsage> models, int64_t requests, int64_t tools, std::string source = "gateway") {
  Usage u;
  u.models = std::move(models);
  u.requests = requests;
  u.toolCalls = tools;
  u.costUsd = 0.5;
  u.source = std::move(source);
  return u;
}

std::vector<StationState> States(const std::string& at, const std::string& before, const std::string& after) {
  std::vector<StationState> out;
  int i = StationIndex(at);
  for (const auto& s : Stations()) {
    int j = StationIndex(s);
    out.push_back({std::string(s), j < i ? before : (j == i ? "now" : after), std::nullopt});
  }
  return out;
}

Summary Sum(const std::string& id, const std::string& at) {
  Summary s;
  s.id = id;
  s.title = "Checkout";
  s.project = {"new", "shop", ""};
  s.owner = kAna;
  s.spec = "checkout";
  s.lane = "vexa";
  s.advance = "step";
  s.costCents = 250;
  s.days = 3;
  s.createdAt = At("2026-03-01T08:00:00Z");
  s.at = at;
  s.stations = States(at, "done", "later");
  s.state = "idle";
  s.now = "Ready";
  s.decisions = "agent";
  return s;
}

// A shipped idea that went through Specify, Tasks, Implement twice (Review sent it back),
// Review, Conform and Ship.
Derived Shipped() {
  Derived d;
  d.summary = Sum("checkout", "ship");
  d.summary.stations = States("ship", "done", "later");
  d.summary.stations[0].status = "skipped";
  d.summary.stations[8].status = "done";
  d.summary.state = "shipped";
  d.summary.shippedAs = "live";
  d.summary.followState = "with";
  d.summary.followWith = "ana";
  d.summary.now = "Shipped";
  d.Words = "a one-page checkout";
  d.spec = "checkout";

  Run specify = OkRun("r-1", "/vexa:specify", "2026-03-01T09:00:00Z", "2026-03-01T09:10:00Z");
  specify.outputs = {
      {"specs/checkout/spec.md", "a1"}, {"specs/checkout/notes.md", "a1"}, {"specs/checkout/spec.md", "a2"}};
  specify.usage = Use({{"m-a", 3, 1000, 200, 50, 5}}, 3, 7);
  specify.filesChanged = FilesChanged{2, {"specs/checkout/spec.md", "specs/checkout/notes.md"}};

  Run tasks = OkRun("r-2", "/vexa:tasks", "2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z");
  tasks.usage = Use({{"m-a", 1, 500, 0, 0, 0}}, 1, 1, "gateway-unknown");
  Event decided = Ev("agent-decided", "approve-tasks", "2026-03-01T10:04:00Z", kAgent);
  decided.reason = "the tasks cover the spec";
  decided.ref = "r-2";
  Event approved = Ev("approved", "tasks", "2026-03-01T10:05:00Z", kAgent);
  approved.ref = "r-2:approve-tasks";

  Run implement = OkRun("r-3", "/vexa:implement", "2026-03-01T11:00:00Z", "2026-03-01T11:30:00Z");
  implement.usage = Use({{"m-a", 4, 10, 20, 30, 40}}, 4, 9);
  Run review = OkRun("r-4", "/vexa:review", "2026-03-01T12:00:00Z", "2026-03-01T12:10:00Z");
  Event sentBack = Ev("sent-back", "implement", "2026-03-01T13:00:00Z");
  sentBack.note = "an empty cart fails";

  Run converge = OkRun("r-5", "/vexa:converge", "2026-03-01T13:10:00Z", "2026-03-01T13:40:30Z");
  converge.usage = Use({{"m-a", 1, 1, 1, 1, 1}, {"m-b", 1, 2, 2, 2, 2}}, 2, 3);
  converge.filesChanged = FilesChanged{5, {}};
  Event started = Ev("thread-started", "TH-1", "2026-03-01T13:11:00Z", Person{"agent-1", "agent", ""});
  started.ref = "r-5";
  started.agent = "agent-1";
  started.note = "empty carts";
  Event threadDone = started;
  threadDone.kind = "thread-done";
  threadDone.note = "";
  threadDone.at = At("2026-03-01T13:30:00Z");

  Visit conform = V("conform", 7, {OkRun("r-7", "/vexa:conform", "2026-03-01T14:10:00Z", "2026-03-01T14:20:00Z")});
  conform.Exit = ExitConditions{".vexa/record/checkout/07-conform.r-7.manifest.json", "release", "READY_TO_SHIP", 12, 0,
                                1, 0, "r-7"};
  Run deploy = OkRun("r-8", "/vexa:deploy", "2026-03-01T15:00:00Z", "2026-03-01T15:02:00Z");
  deploy.commitStart = "abc1234";
  Event shipped = Ev("shipped", "live", "2026-03-01T15:01:00Z");
  shipped.ref = "def5678";

  d.Visits = {
      V("specify", 1, {specify}, {Ev("approved", "spec", "2026-03-01T09:20:00Z")}),
      V("tasks", 2, {tasks}, {decided, approved}),
      V("implement", 3, {implement}, {Ev("superseded", "receipt", "2026-03-01T13:00:00Z")}),
      V("review", 4, {review}, {sentBack, Ev("superseded", "receipt", "2026-03-01T13:00:00Z")}),
      V("implement", 5, {converge}, {started, threadDone}),
      V("review", 6, {OkRun("r-6", "/vexa:review", "2026-03-01T14:00:00Z", "2026-03-01T14:05:00Z")}),
      conform,
      V("ship", 8, {deploy}, {shipped}),
  };
  Wait follow;
  follow.id = "ship:follow:checkout";
  follow.kind = "follow";
  follow.station = "ship";
  follow.who = "you";
  follow.title = "Say which service runs it";
  follow.detail = "Two services could be it.";
  follow.ref = "checkout";
  follow.since = At("2026-03-01T17:00:00Z");
  follow.answers = std::vector<std::string>{"choose"};
  d.Waits = {follow};
  d.progress = Progress{6, 6};
  return d;
}

// Another idea of the list, at `at` in `state`, whose spec shares components with Checkout.
Derived Other(const std::string& id, const std::string& title, const std::string& spec, const std::string& at,
              const std::string& state) {
  Derived o;
  o.summary = Sum(id, at);
  o.summary.title = title;
  o.summary.spec = spec;
  o.summary.state = state;
  return o;
}

Sources ComponentSources() {
  Sources s;
  s.Components = {{"checkout", {"cart", "billing"}},
                  {"wishlist", {"cart"}},
                  {"refunds", {"billing", "cart"}},
                  {"promo", {"cart", "billing"}},
                  {"archive", {"cart"}}};
  s.Signed = true;
  s.Rehearsal = true;
  return s;
}

List ListWith(const Derived& self) {
  List l;
  l.All = {Other("wishlist", "Wishlist", "wishlist", "plan", "idle"), self,
           Other("refunds", "Refunds", "refunds", "tasks", "needs"),
           Other("promo", "Promo", "promo", "ship", "shipped"),
           Other("archive", "Archive", "archive", "plan", "dropped"),
           Other("nospec", "No spec", "", "plan", "idle")};
  return l;
}

// The document laid out with two spaces and a final line feed, as the golden files hold it.
std::string Pretty(const std::string& compact) {
  json::Writer w(json::Pretty());
  w.Raw(compact);
  return w.Finish().value_or("invalid JSON: " + compact) + "\n";
}

std::string Golden(const std::string& name) {
  std::string path = std::string(VEXA_SOURCE_DIR) + "/internal/record/tests/testdata/" + name;
  return store::testing_support::ReadAll(path);
}

TEST(DetailView, ShippedIdeaGolden) {
  Derived d = Shipped();
  List list = ListWith(d);
  Detail detail = DetailOf(d, &list, "shop", ComponentSources());
  EXPECT_EQ(Pretty(detail.JSON()), Golden("views_detail.json"));
  // Without the idea list nothing is shared, whatever the specs' components.
  EXPECT_TRUE(DetailOf(d, nullptr, "shop", ComponentSources()).sharedComponents.empty());
}

TEST(RecordView, ShippedIdeaGolden) {
  Record r = Of(Shipped());
  EXPECT_EQ(Pretty(r.JSON()), Golden("views_record.json"));
}


std::string Show(const std::optional<Approval>& a) {
  if (!a) return "none";
  return Sprintf("%s %s %s %s", a->required ? "required" : "not-required", a->state.value_or("null"),
                 a->by ? a->by->login : "null", a->decision.value_or("null"));
}

TEST(DetailView, ApprovalsOfSpecifyAndTasks) {
  Event byAgent = Ev("approved", "spec", "2026-03-01T09:20:00Z", kAgent);
  byAgent.ref = "r-1:approve-spec";
  Visit adopted = V("specify", 1, {OkRun("r-1", "/vexa:specify", "2026-03-01T09:00:00Z", "2026-03-01T09:10:00Z")});
  adopted.Reconstructed = true;
  struct Case {
    const char* name;
    const char* at;
    std::vector<Event> events;
    bool reconstructed;
    std::string specify, tasks;
  } cases[] = {
      {"nothing approved yet", "specify", {}, false, "required open null null", "required null null null"},
      {"approved by an agent", "specify", {byAgent}, false, "required approved claude r-1:approve-spec",
       "required null null null"},
      {"approved by a person", "tasks", {Ev("approved", "spec", "2026-03-01T09:20:00Z")}, false,
       "required approved ana null", "required open null null"},
      {"declined after approval", "specify",
       {Ev("approved", "spec", "2026-03-01T09:20:00Z"), Ev("declined", "spec", "2026-03-01T09:30:00Z")}, false,
       "required open null null", "required null null null"},
      {"adopted", "plan", {}, true, "not-required open null null", "required null null null"},
      {"approved before the run ended", "specify", {Ev("approved", "spec", "2026-03-01T09:05:00Z")}, false,
       "required open null null", "required null null null"},
      {"at no station: before every station", "", {}, false, "required null null null", "required null null null"},
  };
  for (const auto& c : cases) {
    Derived d;
    d.summary = Sum("checkout", c.at);
    Visit v = V("specify", 1, {OkRun("r-1", "/vexa:specify", "2026-03-01T09:00:00Z", "2026-03-01T09:10:00Z")},
                c.events);
    v.Reconstructed = c.reconstructed;
    d.Visits = {v};
    Detail detail = DetailOf(d, nullptr, "shop", Sources{});
    EXPECT_EQ(Show(detail.stations[1].approval), c.specify) << c.name;
    EXPECT_EQ(Show(detail.stations[4].approval), c.tasks) << c.name;
    for (size_t j : {0, 2, 3, 5, 6, 7, 8}) EXPECT_FALSE(detail.stations[j].approval.has_value()) << c.name;
  }
}

std::string Steps(const std::optional<LaneView>& lane) {
  if (!lane) return "none";
  std::string out = lane->name + ":";
  for (const auto& s : lane->steps) out += " " + s.key + "=" + s.status + (s.rehearsal ? "*" : "");
  return out;
}

TEST(DetailView, LaneSteps) {
  struct Case {
    const char* name;
    const char* lane;
    const char* at;
    const char* verdict;  // of the Conform visit, none when null
    bool signed_;
    const char* shipped;     // the shipped event's ref, no ship visit when null
    const char* shipStart;   // the ship run's start commit
    const char* shipRunEnd;  // the ship run's end, open when null
    bool second;             // a later run at another commit spans the event too
    std::string want;
  } cases[] = {
      {"at conform, not ready, not signed", "vexa", "conform", "NOT_READY", false, nullptr, "", nullptr,
       false, "Deploy to Vexa: conform=now platform=later deploy=later live=later"},
      {"ready and signed, not shipped", "vexa", "conform", "READY_TO_SHIP", true, nullptr, "", nullptr,
       false, "Deploy to Vexa: conform=done platform=done* deploy=now live=later"},
      {"back at review", "vexa", "review", "READY_TO_SHIP", true, nullptr, "", nullptr,
       false, "Deploy to Vexa: conform=done platform=done* deploy=later live=later"},
      {"before conform", "vexa", "plan", nullptr, false, nullptr, "", nullptr,
       false, "Deploy to Vexa: conform=later platform=later deploy=later live=later"},
      {"at ship, no verdict", "vexa", "ship", nullptr, true, nullptr, "", nullptr,
       false, "Deploy to Vexa: conform=now platform=done* deploy=later live=later"},
      {"internal, shipped with a commit", "internal", "ship", "READY_TO_SHIP", true, "def5678", "abc1234",
       "2026-03-01T15:02:00Z", false,
       "Commit to internal systems: conform=done platform=done* commit=done handed-over=done"},
      {"internal, shipped at the start commit", "internal", "ship", "READY_TO_SHIP", true, "abc1234", "abc1234",
       "2026-03-01T15:02:00Z",
       true, "Commit to internal systems: conform=done platform=done* commit=later handed-over=done"},
      {"internal, the spanning run is still open", "internal", "ship", "READY_TO_SHIP", true, "def5678", "abc1234",
       nullptr, false, "Commit to internal systems: conform=done platform=done* commit=done handed-over=done"},
      {"internal, the run ended before the ship", "internal", "ship", "READY_TO_SHIP", true, "def5678", "abc1234",
       "2026-03-01T15:00:30Z",
       false, "Commit to internal systems: conform=done platform=done* commit=later handed-over=done"},
      {"internal, no start commit", "internal", "ship", "READY_TO_SHIP", false, "def5678", "", "2026-03-01T15:02:00Z",
       true, "Commit to internal systems: conform=done platform=later commit=later handed-over=done"},
      {"internal, no ref on the shipped event", "internal", "ship", "READY_TO_SHIP", true, "", "abc1234",
       "2026-03-01T15:02:00Z",
       false, "Commit to internal systems: conform=done platform=done* commit=later handed-over=done"},
      {"no lane", "", "conform", nullptr, false, nullptr, "", nullptr, false, "none"},
      {"a lane without a table", "edge", "conform", nullptr, false, nullptr, "", nullptr, false, "none"},
  };
  for (const auto& c : cases) {
    Derived d;
    d.summary = Sum("checkout", c.at);
    d.summary.lane = c.lane;
    if (c.verdict != nullptr) {
      Visit conform = V("conform", 7, {OkRun("r-7", "/vexa:conform", "2026-03-01T14:10:00Z", "2026-03-01T14:20:00Z")});
      conform.Exit = ExitConditions{"m", "release", c.verdict, 1, 0, 0, 0, "r-7"};
      d.Visits.push_back(conform);
    }
    if (c.shipped != nullptr) {
      record::Run run =
          MakeRun("r-8", "/vexa:ship", "2026-03-01T15:00:00Z", c.shipRunEnd, c.shipRunEnd ? "ok" : nullptr);
      run.commitStart = c.shipStart;
      std::vector<record::Run> runs = {run};
      if (c.second) {
        runs.push_back(OkRun("r-9", "/vexa:ship", "2026-03-01T15:00:40Z", "2026-03-01T15:03:00Z"));
        runs.back().commitStart = "0000000";
      }
      Event shipped = Ev("shipped", "handed-over", "2026-03-01T15:01:00Z");
      shipped.ref = c.shipped;
      d.Visits.push_back(V("ship", 8, runs, {shipped}));
      d.summary.shippedAs = "handed-over";
    }
    Sources sources;
    sources.Signed = c.signed_;
    sources.Rehearsal = true;
    Detail detail = DetailOf(d, nullptr, "shop", sources);
    EXPECT_EQ(Steps(detail.lane), c.want) << c.name;
  }
  Derived d;
  d.summary = Sum("checkout", "conform");
  Sources sources;
  sources.Signed = true;
  Detail detail = DetailOf(d, nullptr, "shop", sources);
  ASSERT_TRUE(detail.lane.has_value());
  EXPECT_EQ(detail.lane->steps[1].status, "done");
  EXPECT_FALSE(detail.lane->steps[1].rehearsal);
  EXPECT_EQ(detail.lane->steps[2].detail, "Vexa, project shop");
  EXPECT_NE(detail.JSON().find(R"("lane":{"lane":"vexa","name":"Deploy to Vexa","steps":[)"), std::string::npos);
  d.summary.lane = "";
  EXPECT_NE(DetailOf(d, nullptr, "shop", sources).JSON().find(R"("lane":null,)"), std::string::npos);
}

// An idea at Review with a run open there, Discover and Tasks behind it.
Derived InFlight() {
  Derived d;
  d.summary = Sum("checkout", "review");
  d.summary.lane = "internal";
  d.summary.stations[1].status = "skipped";
  Run analyze = OkRun("r-5", "/vexa:analyze", "2026-03-01T10:10:00Z", "2026-03-01T10:20:00Z");
  Run open = MakeRun("r-9", "/vexa:review", "2026-03-01T12:00:00Z", nullptr, nullptr);
  open.args = "checkout";
  Run discover = OkRun("r-1", "/vexa:discover", "2026-03-01T08:00:00Z", "2026-03-01T08:30:00Z");
  discover.startedAt = Time{};
  d.Visits = {V("discover", 1, {discover}),
              V("tasks", 2, {OkRun("r-4", "/vexa:tasks", "2026-03-01T10:00:00Z", "2026-03-01T10:05:00Z"), analyze}),
              V("review", 3, {OkRun("r-8", "/vexa:review", "2026-03-01T11:00:00Z", "2026-03-01T11:10:00Z"), open})};
  d.running = Running{"review", 3, open};
  d.method = Method{std::nullopt, {"Research", "Landscape"}};
  d.progress = Progress{2, 5};
  d.next = Next{"review", "/vexa:review"};
  return d;
}

TEST(DetailView, StationsOfAnIdeaInFlight) {
  Derived d = InFlight();
  Detail detail = DetailOf(d, nullptr, "shop", Sources{});
  ASSERT_EQ(detail.stations.size(), 9u);
  std::vector<std::string> commands;
  for (const auto& s : detail.stations) commands.push_back(s.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"/vexa:discover", "/vexa:specify", "/vexa:clarify", "/vexa:plan",
                                                 "/vexa:analyze", "/vexa:implement", "/vexa:review", "/vexa:conform",
                                                 "/vexa:ship"}));
  EXPECT_EQ(detail.stations[1].status, "skipped");
  // A first run started at the zero time gives no start; the visit still ended.
  EXPECT_FALSE(detail.stations[0].startedAt.has_value());
  EXPECT_EQ(detail.stations[0].endedAt, At("2026-03-01T08:30:00Z"));
  EXPECT_EQ(detail.stations[4].endedAt, At("2026-03-01T10:20:00Z"));
  EXPECT_EQ(detail.stations[6].startedAt, At("2026-03-01T11:00:00Z"));
  EXPECT_FALSE(detail.stations[6].endedAt.has_value());
  ASSERT_TRUE(detail.stations[6].running.has_value());
  EXPECT_EQ(detail.stations[6].running->run, "r-9");
  EXPECT_EQ(detail.stations[6].running->args, "checkout");
  for (size_t j : {0, 1, 2, 3, 4, 5, 7, 8}) EXPECT_FALSE(detail.stations[j].running.has_value()) << j;
  ASSERT_TRUE(detail.stations[0].method.has_value());
  EXPECT_EQ(detail.stations[0].method->done.size(), 2u);
  ASSERT_TRUE(detail.stations[5].progress.has_value());
  EXPECT_EQ(detail.stations[5].progress->total, 5);
  EXPECT_FALSE(detail.stations[3].method.has_value());
  EXPECT_FALSE(detail.sharedComponents.size());
  std::string json = detail.JSON();
  EXPECT_NE(json.find(R"("running":{"run":"r-9","command":"/vexa:review","args":"checkout",)"
                      R"("startedAt":"2026-03-01T12:00:00Z","activity":null})"),
            std::string::npos);
  EXPECT_NE(json.find(R"("method":{"current":null,"done":["Research","Landscape"]})"), std::string::npos);
  EXPECT_NE(json.find(R"("next":{"station":"review","command":"/vexa:review"},"sharedComponents":[],)"),
            std::string::npos);
  // Without an idea list the policy is the empty one.
  EXPECT_NE(json.find(R"("decisionsPolicy":{"agent":false,"kind":null,"policy":null,"reason":null},)"
                      R"("agentDecisions":[]})"),
            std::string::npos);

  // Before Implement the task progress is not shown; the idea's own station still gets no end
  // once its runs are over.
  d.summary = Sum("checkout", "tasks");
  d.running.reset();
  detail = DetailOf(d, nullptr, "shop", Sources{});
  EXPECT_FALSE(detail.stations[5].progress.has_value());
  EXPECT_FALSE(detail.stations[4].endedAt.has_value());
  EXPECT_EQ(detail.stations[0].endedAt, At("2026-03-01T08:30:00Z"));
  EXPECT_EQ(detail.stations[6].command, "/vexa:review");
}

TEST(RecordView, TotalsCountOnlyEndedRunsWithKnownUsage) {
  Derived d;
  d.summary = Sum("checkout", "implement");
  d.summary.costCents.reset();
  d.summary.stations[3].status = "stale";
  record::Run quick = OkRun("r-1", "/vexa:plan", "2026-03-01T09:00:00Z", "2026-03-01T09:00:02Z");
  quick.endedAt = *quick.endedAt + std::chrono::milliseconds(900);
  quick.usage = Use({{"m-a", 1, 1, 2, 3, 4}}, 1, 2);
  record::Run unknown = OkRun("r-2", "/vexa:plan", "2026-03-01T09:10:00Z", "2026-03-01T09:20:00Z");
  unknown.usage = Use({{"m-a", 1, 100, 0, 0, 0}}, 1, 1, "gateway-unknown");
  record::Run bare = OkRun("r-3", "/vexa:plan", "2026-03-01T09:30:00Z", "2026-03-01T09:40:00Z");
  bare.filesChanged = FilesChanged{3, {}};
  record::Run open = MakeRun("r-4", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr);
  open.usage = Use({{"m-a", 1, 100, 0, 0, 0}}, 1, 1);
  open.extra = {{"unknownKey", "1"}};
  d.Visits = {V("plan", 1, {quick, unknown, bare}),
              V("implement", 2, {open}, {Ev("noted", "", "2026-03-01T10:05:00Z")})};
  Record r = Of(d);
  EXPECT_EQ(r.totals.runs, 1);
  EXPECT_EQ(r.totals.tokens, 10);
  EXPECT_EQ(r.totals.requests, 1);
  EXPECT_EQ(r.totals.toolCalls, 2);
  EXPECT_EQ(r.totals.filesChanged, 0);
  EXPECT_EQ(r.totals.runSeconds, 2);
  ASSERT_EQ(r.cards.size(), 2u);
  EXPECT_TRUE(r.cards[0].stale);
  EXPECT_FALSE(r.cards[1].stale);
  EXPECT_EQ(r.cards[0].endedAt, At("2026-03-01T09:40:00Z"));
  EXPECT_FALSE(r.cards[1].endedAt.has_value());
  std::string json = r.JSON();
  EXPECT_NE(json.find(R"({"idea":"checkout","startedAt":"2026-03-01T08:00:00Z","days":3,"costUsd":null,)"
                      R"("totals":{"runs":1,"tokens":10,"requests":1,"toolCalls":2,"filesChanged":0,"runSeconds":2},)"),
            std::string::npos);
  // Keys of a stored run this program does not know stay out of the view.
  EXPECT_EQ(json.find("unknownKey"), std::string::npos);

  // The open visit is the latest unsuperseded one at the idea's station: an ended visit there
  // still shows no end, while the idea has not shipped.
  d.Visits[1].Runs[0] = OkRun("r-4", "/vexa:implement", "2026-03-01T10:00:00Z", "2026-03-01T10:30:00Z");
  EXPECT_FALSE(Of(d).cards[1].endedAt.has_value());
  d.summary.shippedAs = "live";
  EXPECT_EQ(Of(d).cards[1].endedAt, At("2026-03-01T10:30:00Z"));
  // An idea without visits still writes its cards as a list.
  EXPECT_NE(Of(Derived{}).JSON().find(R"("runSeconds":0},"cards":[]})"), std::string::npos);
}

TEST(LastEndedRun, OfTheLatestUnsupersededVisit) {
  auto run = [](const char* id, const char* cmd, const char* end) {
    return MakeRun(id, cmd, "2026-03-01T09:00:00Z", end, end ? "ok" : nullptr);
  };
  struct Case {
    const char* name;
    std::vector<Visit> visits;
    const char* want;  // the run's id, none when null
  } cases[] = {
      {"no visit", {V("plan", 1, {run("r-1", "/vexa:plan", "2026-03-01T09:10:00Z")})}, nullptr},
      {"no runs", {V("review", 1, {})}, nullptr},
      {"a run still open",
       {V("review", 1, {run("r-1", "/vexa:review", "2026-03-01T09:10:00Z"), run("r-2", "/vexa:review", nullptr)})},
       nullptr},
      {"the latest end, analyze included",
       {V("review", 1,
          {run("r-1", "/vexa:review", "2026-03-01T09:30:00Z"), run("r-2", "/vexa:analyze", "2026-03-01T09:40:00Z"),
           run("r-3", "/vexa:review", "2026-03-01T09:20:00Z")})},
       "r-2"},
      {"the later run of two ending together",
       {V("review", 1,
          {run("r-1", "/vexa:review", "2026-03-01T09:30:00Z"), run("r-2", "/vexa:review", "2026-03-01T09:30:00Z")})},
       "r-2"},
      {"a superseded later visit",
       {V("review", 1, {run("r-1", "/vexa:review", "2026-03-01T09:30:00Z")}),
        V("review", 2, {run("r-2", "/vexa:review", "2026-03-01T09:50:00Z")},
          {Ev("superseded", "receipt", "2026-03-01T10:00:00Z")})},
       "r-1"},
  };
  for (const auto& c : cases) {
    Derived d;
    d.Visits = c.visits;
    auto got = LastEnded(d, "review");
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->id, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace vexa::record::views_test
