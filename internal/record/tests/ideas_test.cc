// Ideas and their visits on fixture projects: run limits and the decisions rule, creating,
// reading and changing ideas, receipts and runs read back across the idea folder and the run
// store, what stands on a visit, and the next step, cost and age of an idea.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "internal/base/format.h"
#include "internal/record/ideas.h"
#include "internal/record/policy.h"
#include "internal/record/standing.h"
#include "internal/record/store/files.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using store::testing_support::ReadAll;
using store::testing_support::ScratchProject;

const Person kOwner{"ana", "vexa-login", "ana@example.com"};
const Person kOther{"bo", "git", ""};

const store::RecordError& RefusalOf(const Error& err) {
  const store::RecordError* r = store::AsRecordError(err);
  EXPECT_NE(r, nullptr) << err.message();
  static const store::RecordError none;
  return r ? *r : none;
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Header(const std::string& idea, const std::string& station, int seq) {
  return Sprintf(R"({"schema":"vexa.receipt/v1","idea":"%s","station":"%s","seq":%d,"reconstructed":false})",
                 idea, station, seq);
}

std::string RunEntry(const std::string& id, const std::string& command, const std::string& start,
                     const std::string& end, const std::string& outcome) {
  std::string ended = end.empty() ? "null" : "\"" + end + "\"";
  std::string out = outcome.empty() ? "null" : "\"" + outcome + "\"";
  return Sprintf(R"({"id":"%s","command":"%s","args":"","startedAt":"%s","endedAt":%s,"outcome":%s,"error":null,)"
                 R"("by":{"login":"ana","source":"vexa-login","gatewayCaller":null},"where":"laptop","harness":null,)"
                 R"("commitStart":"","commitEnd":null,"filesChanged":null,"outputs":[],"tasks":[],"usage":null,)"
                 R"("exchanges":[],"transcript":null})",
                 id, command, start, ended, out);
}

class IdeasTest : public ScratchProject {
 protected:
  Idea Make(const std::string& title) {
    NewIdea n;
    n.words = "words of " + title;
    n.title = title;
    auto idea = Create(root_, kOwner, n, At("2026-03-01T10:00:00.7Z"));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    return *idea;
  }
  std::string Dir(const std::string& id) { return store::ideaDir(root_, id); }
  void Entry(const std::string& dir, const std::string& key, const std::string& stamp, const std::string& json) {
    Write(dir + "/" + key + stamp + "-0000000000000000000.json", json + "\n");
  }
};

TEST_F(IdeasTest, LinkResolveAndSpecs) {
  Idea a = Make("Notices");
  Idea b = Make("Refunds");
  auto t = At("2026-03-02T00:00:00Z");
  EXPECT_EQ(Link(root_, a.id, "bad name", t, kOwner).error().message(),
            "a spec is named as under specs/, such as 002-notices, not \"bad name\"");
  ASSERT_TRUE(Link(root_, a.id, "002-notices", t, kOwner).ok());
  ASSERT_TRUE(Link(root_, a.id, "002-notices", t, kOwner).ok());  // the same spec: nothing more
  EXPECT_EQ(ReadIdea(root_, a.id)->events.size(), 1u);
  EXPECT_EQ(Link(root_, a.id, "003-other", t, kOwner).error().message(), "idea notices continues the spec 002-notices");
  EXPECT_EQ(Link(root_, b.id, "002-notices", t, kOwner).error().message(),
            "the spec 002-notices belongs to idea notices");
  ASSERT_TRUE(Relink(root_, a.id, "003-other", t, kOwner).ok());
  auto relinked = ReadIdea(root_, a.id);
  EXPECT_EQ(relinked->spec, "003-other");
  EXPECT_EQ(relinked->events.back().from, "002-notices");

  EXPECT_EQ(*Resolve(root_, "refunds"), "refunds");
  store::testing_support::Sh(root_, "git checkout -q -b feature/003-other");
  EXPECT_EQ(*Resolve(root_, ""), "notices");
  store::testing_support::Sh(root_, "git checkout -q -b nothing-here");
  auto none = Resolve(root_, "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no idea matches the branch nothing-here");
  EXPECT_EQ(RefusalOf(none.error()).Kind, "no-idea");
  {
    ScopedGitRunner detached([](const std::string&, const std::vector<std::string>&) -> Result<std::string> {
      return std::string("HEAD");
    });
    EXPECT_EQ(Resolve(root_, "").error().message(), "no idea named and no branch to find one by");
    EXPECT_EQ(gitFacts(root_).commit, "HEAD");
  }
  {
    ScopedGitRunner refused([](const std::string&, const std::vector<std::string>&) -> Result<std::string> {
      return Error("git is not run in /p: it holds a submodule");
    });
    GitFacts facts = gitFacts(root_);
    EXPECT_EQ(facts.commit, "");
    EXPECT_EQ(facts.refusal.value_or(""), "git is not run in /p: it holds a submodule");
  }
  EXPECT_EQ(gitFacts(root_).commit.size(), 7u);

  // A spec written by a run: the first output under specs/ whose folder exists and no other
  // idea holds.
  std::filesystem::create_directories(root_ + "/specs/004-mine");
  std::filesystem::create_directories(root_ + "/specs/003-other");
  record::Run run;
  run.outputs = {{"specs/003-other/spec.md", ""}, {"specs/004-mine/spec.md", ""}, {"specs/005-gone/spec.md", ""}};
  auto held = heldSpecs(root_);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(writtenSpec(root_, b.id, run, *held, nullptr), "004-mine");
  EXPECT_EQ(writtenSpec(root_, a.id, run, *held, nullptr), "003-other");
  record::Run changed;
  changed.filesChanged = FilesChanged{1, {"specs/004-mine/spec.md"}};
  EXPECT_EQ(writtenSpec(root_, b.id, changed, *held, nullptr), "");
  SpecTest yes = [](const std::string&) { return true; };
  EXPECT_EQ(writtenSpec(root_, b.id, changed, *held, &yes), "004-mine");
}

TEST(Summary, JSONKeepsListsAndNulls) {
  Summary s;
  s.id = "i";
  s.title = "T";
  s.project = {"extends", "", ""};
  s.owner = kOwner;
  s.advance = "step";
  s.costCents = 13;
  s.createdAt = At("2026-03-01T10:00:00Z");
  s.at = "discover";
  s.state = "idle";
  s.now = "Ready";
  s.decisions = "person";
  s.notRecorded = {"experience"};
  EXPECT_EQ(s.JSON(),
            R"({"id":"i","title":"T","derived":false,"project":{"kind":"extends"},"owner":{"login":"ana","source":"vexa-login"},)"
            R"("topic":null,"spec":null,"lane":null,"limitUsd":null,"advance":"step","costUsd":0.13,"days":0,)"
            R"("createdAt":"2026-03-01T10:00:00Z","at":"discover","method":null,"stations":[],"state":"idle",)"
            R"("shippedAs":null,"withWho":null,"now":"Ready","waitsOnYou":0,"paused":null,"dropped":null,)"
            R"("followUpOf":null,"splitFrom":null,"decisions":"person","runLimitMinutes":null,"runStartedAt":null,)"
            R"("unpricedModels":[],"costUnknown":null,"notRecorded":["experience"]})");
  s.unpricedModels = {"m-a", "m-b"};
  s.followState = "with";
  EXPECT_EQ(s.Listed(), "with");
  EXPECT_NE(s.JSON().find(R"("costUnknown":"part of the cost is unknown: the price catalogue does not price m-a, m-b")"),
            std::string::npos);
}

TEST(RunLimits, BoundsAndText) {
  for (int64_t bad : {0, -1, 10081}) {
    auto r = checkRunLimit(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), Sprintf("a run time limit is 1 to 10080 minutes, not %d", bad));
    EXPECT_EQ(StatusCodeOf(r.error()), 400);
  }
  EXPECT_TRUE(checkRunLimit(1).ok());
  EXPECT_TRUE(checkRunLimit(10080).ok());
  EXPECT_TRUE(checkRunLimit(std::nullopt).ok());
  EXPECT_FALSE(parseRunLimit("").value().has_value());
  EXPECT_EQ(*parseRunLimit("90").value(), 90);
  for (const char* bad : {"0", "x", "12 ", "99999999999999999999"}) {
    auto r = parseRunLimit(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), Sprintf("run limit %q", bad));
  }
  struct { int64_t m; const char* want; } cases[] = {
      {0, "0 min"}, {45, "45 min"}, {59, "59 min"}, {60, "1 h"}, {90, "1 h 30 min"}, {120, "2 h"}, {10080, "168 h"}};
  for (const auto& c : cases) EXPECT_EQ(FormatMinutes(c.m), c.want);
}

TEST_F(IdeasTest, DecisionsPolicy_FromTheCompanyPolicyFile) {
  DecisionsPolicy none = readDecisionsPolicy(root_);
  EXPECT_TRUE(none.agent);
  EXPECT_EQ(none.JSON(), R"({"agent":true,"kind":null,"policy":null,"reason":null})");
  EXPECT_TRUE(checkDecisions(root_, "agent").ok());

  std::string path = root_ + "/.vexa/governance/policy.yaml";
  Write(path, "kind: OrgPolicy\norg: acme\nversion: 3\ndecisions:\n  allowed: [person, robots]\n");
  DecisionsPolicy locked = readDecisionsPolicy(root_);
  EXPECT_FALSE(locked.agent);
  EXPECT_EQ(locked.kind.value_or(""), "decisions-locked");
  EXPECT_EQ(locked.policy.value_or(""), "acme@3");
  EXPECT_EQ(locked.reason.value_or(""),
            "the company's governance policy acme@3 allows only a person's decisions on an idea; its "
            "decisions.allowed lists \"robots\", which this vexa CLI does not know");
  auto refused = checkDecisions(root_, "agent");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(RefusalOf(refused.error()).Status, 403);
  EXPECT_TRUE(checkDecisions(root_, "person").ok());

  Write(path, "decisions: [oops\n");
  auto broken = checkDecisions(root_, "agent");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(RefusalOf(broken.error()).Status, 503);
  EXPECT_EQ(RefusalOf(broken.error()).Kind, "decisions-policy-unreadable");
  EXPECT_EQ(RefusalOf(broken.error()).Remedy.rfind("repair .vexa/governance/policy.yaml", 0), 0u);

  auto capital = checkDecisions(root_, "Agent");
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(capital.error().message(), "decisions must be person or agent, not \"Agent\"");
}

TEST_F(IdeasTest, RefreshRunning_OnlyWhileALiveLockIsHeld) {
  auto now = At("2026-03-01T10:00:00Z");
  EXPECT_TRUE(RefreshRunning(root_, now).ok());
  auto lock = AcquireRefreshLock(root_, now);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  auto running = RefreshRunning(root_, now + std::chrono::minutes(1));
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error().message(),
            "a refresh of the company policy is running in this project, since 2026-03-01T10:00:00Z (its "
            "lock is younger than five minutes); wait for it to finish");
  EXPECT_FALSE(AcquireRefreshLock(root_, now + std::chrono::minutes(1)).ok());
  EXPECT_TRUE(RefreshRunning(root_, now + std::chrono::minutes(6)).ok());
  auto taken = AcquireRefreshLock(root_, now + std::chrono::minutes(6));
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->note, "it is older than five minutes, so the refresh that took it is taken to have stopped");
  EXPECT_FALSE(lock->release().ok());
  EXPECT_TRUE(taken->release().ok());
}

TEST_F(IdeasTest, Create_WritesTheIdeaAndNumbersTakenIds) {
  Idea a = Make("Refund approval!");
  EXPECT_EQ(a.id, "refund-approval");
  EXPECT_EQ(FormatRFC3339(a.createdAt), "2026-03-01T10:00:00Z");
  EXPECT_EQ(a.advance, "step");
  EXPECT_EQ(a.decisions, "person");
  EXPECT_EQ(Make("Refund approval").id, "refund-approval-2");
  EXPECT_EQ(Make("Refund approval").id, "refund-approval-3");
  std::string doc = ReadAll(Dir("refund-approval") + "/idea.json");
  EXPECT_EQ(doc.rfind("{\n  \"schema\": \"vexa.idea/v1\",\n  \"writtenBy\": \"", 0), 0u) << doc;
  auto read = ReadIdea(root_, "refund-approval");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->owner.login, "ana");
  auto list = ListIdeas(root_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[2].id, "refund-approval-3");

  auto missing = ReadIdea(root_, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no idea nope in this project");
  EXPECT_EQ(RefusalOf(missing.error()).Status, 404);
}

TEST_F(IdeasTest, Create_Refusals) {
  NewIdea ok;
  ok.words = "w";
  struct Case {
    std::function<void(NewIdea&, Person&)> edit;
    const char* message;
    int status;
  } cases[] = {
      {[](NewIdea&, Person& p) { p = Person{"vexa-daemon", "daemon", ""}; },
       "vexa-daemon is the daemon's login, not a person's, and cannot own an idea", 400},
      {[](NewIdea& n, Person&) { n.words = "  "; }, "an idea needs its words", 400},
      {[](NewIdea& n, Person&) { n.words = std::string(4001, 'x'); },
       "an idea's words are at most 4000 characters, the most /vexa:specify is started with", 400},
      {[](NewIdea& n, Person&) { n.lane = "fast"; }, "lane must be vexa or internal, not \"fast\"", 400},
      {[](NewIdea& n, Person&) { n.limitUsd = -1; }, "a spending limit is not negative", 400},
      {[](NewIdea& n, Person&) { n.runLimitMinutes = 0; }, "a run time limit is 1 to 10080 minutes, not 0", 400},
      {[](NewIdea& n, Person&) { n.spec = "../x"; },
       "a spec is named as under specs/, such as 002-notices, not \"../x\"", 400},
      {[](NewIdea& n, Person&) { n.topic = "a b"; },
       "a topic is named as under discovery/, such as refund-approval, not \"a b\"", 400},
      {[](NewIdea& n, Person&) { n.project = {"new", "", ""}; }, "a new project needs a name", 400},
      {[](NewIdea& n, Person&) { n.id = "-x"; }, "\"-x\" cannot name an idea", 400},
  };
  for (const auto& c : cases) {
    NewIdea n = ok;
    Person p = kOwner;
    c.edit(n, p);
    auto r = Create(root_, p, n, At("2026-03-01T10:00:00Z"));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(RefusalOf(r.error()).Status, c.status);
  }
  ok.id = "mine";
  ASSERT_TRUE(Create(root_, kOwner, ok, At("2026-03-01T10:00:00Z")).ok());
  auto again = Create(root_, kOwner, ok, At("2026-03-01T10:00:00Z"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "an idea mine already exists");
  EXPECT_EQ(RefusalOf(again.error()).Status, 409);
}

TEST_F(IdeasTest, SettersWriteIdeaEventsThatFoldBackIn) {
  Idea a = Make("Notices");
  auto t = At("2026-03-02T09:00:00.5Z");
  auto limited = SetRunLimit(root_, a.id, 90, t, kOwner);
  ASSERT_TRUE(limited.ok()) << limited.error().message();
  EXPECT_EQ(*limited->runLimitMinutes, 90);
  ASSERT_TRUE(SetDecisions(root_, a.id, "agent", t, kOwner).ok());
  auto notOwner = SetDecisions(root_, a.id, "agent", t, kOther);
  ASSERT_FALSE(notOwner.ok());
  EXPECT_EQ(RefusalOf(notOwner.error()).Kind, "not-owner");
  EXPECT_EQ(notOwner.error().message(), "only the owner of idea notices, ana, hands its decisions to the agent");
  ASSERT_TRUE(SetDecisions(root_, a.id, "person", t, kOther).ok());
  Person byMail{"someone", "git", "ana"};
  EXPECT_TRUE(SetDecisions(root_, a.id, "agent", t, byMail).ok());
  ASSERT_TRUE(SetLane(root_, a.id, "internal", t, kOwner).ok());
  ASSERT_TRUE(SetLimit(root_, a.id, 12.5, t, kOwner).ok());
  ASSERT_TRUE(Pause(root_, a.id, t, kOwner).ok());
  auto twice = Pause(root_, a.id, t, kOwner);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "idea notices is already paused");

  auto read = ReadIdea(root_, a.id);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read->runLimitMinutes, 90);
  EXPECT_EQ(read->decisions, "agent");
  EXPECT_EQ(read->lane, "internal");
  EXPECT_EQ(*read->limitUsd, 12.5);
  ASSERT_TRUE(read->paused.has_value());
  EXPECT_EQ(read->paused->reason, "owner");
  ASSERT_EQ(read->events.size(), 7u);
  EXPECT_EQ(read->events[0].kind, "run-limit");
  EXPECT_EQ(read->events[0].what, "90");
  EXPECT_EQ(FormatRFC3339Nano(read->events[0].at), "2026-03-02T09:00:00Z");

  ASSERT_TRUE(SetRunLimit(root_, a.id, std::nullopt, t, kOwner).ok());
  EXPECT_FALSE(ReadIdea(root_, a.id)->runLimitMinutes.has_value());

  // A run-limit event no limit reads from makes the idea unreadable.
  Write(Dir(a.id) + "/idea.events.20990101T000000Z-0000000000000000000.json",
        R"({"at":"2099-01-01T00:00:00Z","by":{"login":"x","source":"git"},"kind":"run-limit","what":"0"})");
  auto damaged = ReadIdea(root_, a.id);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(RefusalOf(damaged.error()).Kind, "damaged");
  auto list = ListIdeas(root_);
  ASSERT_TRUE(list.ok());
  EXPECT_NE((*list)[0].Damaged.find("run limit \"0\""), std::string::npos) << (*list)[0].Damaged;
}

TEST_F(IdeasTest, TwoProcessesChangingOneIdeaBothLand) {
  Idea a = Make("Busy");
  // Two processes, each changing the idea many times through the record's lock.
  auto writer = [&](int which) {
    for (int i = 0; i < 20; ++i) {
      auto r = which == 0 ? SetRunLimit(root_, a.id, 1 + i, At("2026-03-02T09:00:00Z"), kOwner)
                          : SetLane(root_, a.id, i % 2 ? "vexa" : "internal", At("2026-03-02T09:00:00Z"), kOwner);
      if (!r.ok()) _exit(1);
    }
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writer(1);
    _exit(0);
  }
  std::thread other([&] { writer(0); });
  other.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto read = ReadIdea(root_, a.id);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->events.size(), 40u);
  EXPECT_EQ(*read->runLimitMinutes, 20);
  EXPECT_EQ(read->lane, "vexa");
}

TEST_F(IdeasTest, SplitAndFollowUp) {
  Idea a = Make("Checkout");
  ASSERT_TRUE(SetLane(root_, a.id, "internal", At("2026-03-01T11:00:00Z"), kOwner).ok());
  auto one = Split(root_, a.id, {"Checkout", "  "}, kOther, At("2026-03-02T00:00:00Z"));
  ASSERT_TRUE(one.error.has_value());
  EXPECT_EQ(one.error->message(), "a split names two or more ideas; the first stays with this one");

  auto split = Split(root_, a.id, {" Checkout ", "Coupons", "", "Gift cards"}, kOther, At("2026-03-02T00:00:00Z"));
  ASSERT_FALSE(split.error.has_value()) << split.error->message();
  EXPECT_EQ(split.ids, (std::vector<std::string>{"checkout", "coupons", "gift-cards"}));
  EXPECT_EQ(ReadIdea(root_, a.id)->events.size(), 1u);  // the lane only: the title did not change
  auto coupons = ReadIdea(root_, "coupons");
  EXPECT_EQ(coupons->splitFrom, "checkout");
  EXPECT_EQ(coupons->lane, "internal");
  EXPECT_EQ(coupons->owner.login, "bo");

  auto notShipped = FollowUp(root_, a.id, "more", "More", kOwner, At("2026-03-03T00:00:00Z"));
  ASSERT_FALSE(notShipped.ok());
  EXPECT_EQ(notShipped.error().message(), "a follow-up starts only from a shipped idea");

  Write(Dir(a.id) + "/01-ship.json", Header(a.id, "ship", 1));
  Entry(Dir(a.id), "01-ship.events.", "20260303T000000Z",
        R"({"at":"2026-03-03T00:00:00Z","by":{"login":"ana","source":"vexa-login"},"kind":"shipped","what":"handed-over"})");
  auto follow = FollowUp(root_, a.id, "more", "More", kOwner, At("2026-03-04T00:00:00Z"));
  ASSERT_TRUE(follow.ok()) << follow.error().message();
  EXPECT_EQ(follow->followUpOf, "checkout");
  EXPECT_EQ(follow->lane, "internal");
  auto readOnly = SetLane(root_, a.id, "vexa", At("2026-03-04T00:00:00Z"), kOwner);
  ASSERT_FALSE(readOnly.ok());
  EXPECT_EQ(RefusalOf(readOnly.error()).Kind, "shipped");
  EXPECT_EQ(RefusalOf(readOnly.error()).Remedy, "record an observation or start a follow-up idea");
}

TEST_F(IdeasTest, ReadVisits_MergesTheRunStoreAndSorts) {
  Idea a = Make("Visits");
  std::string dir = Dir(a.id);
  Write(dir + "/02-plan.json", Header(a.id, "plan", 2));
  Write(dir + "/01-specify.json", Header(a.id, "specify", 1));
  Write(dir + "/3-plan.json", Header(a.id, "plan", 3));
  Write(dir + "/03-deploy.json", Header(a.id, "ship", 3));
  std::filesystem::create_directories(dir + "/04-plan.json");
  Entry(dir, "01-specify.runs.", "20260301T100000Z",
        RunEntry("r-1", "/vexa:specify", "2026-03-01T10:00:00Z", "", ""));
  Entry(dir, "01-specify.runs.", "20260301T110000Z",
        RunEntry("r-1", "/vexa:specify", "2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z", "ok"));
  Entry(dir, "01-specify.runs.", "20260301T120000Z",
        RunEntry("r-1", "/vexa:specify", "2026-03-01T10:00:00Z", "2026-03-01T12:00:00Z", "failed"));
  // An open run's store: its receipt clashes with the idea folder's, which wins.
  auto store = store::RunStoreDir(root_, "r-2");
  ASSERT_TRUE(store.ok());
  Write(*store + "/meta.json", R"({"run":"r-2","idea":"visits","seq":2,"station":"plan"})");
  Write(*store + "/02-plan.json", Header("other", "plan", 2));
  Write(*store + "/02-tasks.json", Header(a.id, "tasks", 2));
  Entry(*store, "02-plan.runs.", "20260302T100000Z", RunEntry("r-2", "/vexa:plan", "2026-03-02T10:00:00Z", "", ""));

  auto visits = ReadVisits(root_, a.id);
  ASSERT_TRUE(visits.ok()) << visits.error().message();
  ASSERT_EQ(visits->size(), 3u);
  EXPECT_EQ((*visits)[0].Station, "specify");
  ASSERT_EQ((*visits)[0].Runs.size(), 1u);
  EXPECT_EQ((*visits)[0].Runs[0].outcomeText(), "ok");
  EXPECT_EQ((*visits)[1].Station, "tasks");  // no runs: before the plan visit of the same number
  EXPECT_EQ((*visits)[2].Station, "plan");
  ASSERT_EQ((*visits)[2].Runs.size(), 1u);
  EXPECT_FALSE((*visits)[2].Runs[0].ended());
  EXPECT_FALSE((*visits)[2].endedAt().has_value());
  EXPECT_EQ((*visits)[2].lastRun(), nullptr);
}

TEST_F(IdeasTest, ReadVisits_DamagedCauses) {
  Idea a = Make("Broken");
  std::string dir = Dir(a.id);
  struct Case {
    std::string file, content, message, remedy;
  } cases[] = {
      {"04-plan.json", Header(a.id, "plan", 3),
       "the record of idea broken cannot be read: 04-plan.json holds visit 03-plan", ""},
      {"99999999999999999999-plan.json", Header(a.id, "plan", 3),
       "the record of idea broken cannot be read: 99999999999999999999-plan.json holds visit 03-plan", ""},
      {"01-plan.json", Header("else", "plan", 1),
       "the record of idea broken cannot be read: 01-plan.json names the idea \"else\"", ""},
      {"01-plan.json", "{nope", "", ""},
      {"01-plan.json", R"({"schema":"vexa.receipt/v2","idea":"broken","station":"plan","seq":1})",
       "the record of idea broken cannot be read: 01-plan.json has the schema \"vexa.receipt/v2\", which this vexa "
       "CLI does not read",
       "update the vexa CLI"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir + "/" + c.file);
    Write(dir + "/" + c.file, c.content);
    auto r = ReadVisits(root_, a.id);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(RefusalOf(r.error()).Kind, "damaged");
    EXPECT_EQ(RefusalOf(r.error()).Status, 409);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    } else {
      EXPECT_EQ(r.error().message().rfind("the record of idea broken cannot be read: 01-plan.json: ", 0), 0u);
    }
    if (!c.remedy.empty()) {
      EXPECT_EQ(RefusalOf(r.error()).Remedy, c.remedy);
    }
    std::filesystem::remove(dir + "/" + c.file);
  }
  Write(dir + "/01-plan.json", Header(a.id, "plan", 1));
  Entry(dir, "01-plan.runs.", "20260301T100000Z", R"({"id":"../x","command":"/vexa:plan"})");
  auto bad = ReadVisits(root_, a.id);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find(": the run id \"../x\""), std::string::npos) << bad.error().message();
}

TEST_F(IdeasTest, AppendRun_KeepsUnknownKeysInByteOrder) {
  Idea a = Make("Keys");
  std::string stored = RunEntry("r-1", "/vexa:plan", "2026-03-01T10:00:00Z", "", "");
  stored.insert(stored.size() - 1, R"(,"zeta":{"b":1,"a":[2]},"Alpha":true)");
  auto run = decodeRun(stored);
  ASSERT_TRUE(run.ok()) << run.error().message();
  ASSERT_EQ(run->extra.size(), 2u);
  run->endedAt = At("2026-03-01T11:00:00Z");
  run->outcome = "ok";
  Receipt r;
  r.Idea = a.id;
  r.Station = "plan";
  r.Seq = 1;
  ASSERT_TRUE(writeReceipt(root_, r).ok());
  ASSERT_TRUE(appendRun(root_, r, nullptr, *run).ok());
  std::string header = ReadAll(Dir(a.id) + "/01-plan.json");
  EXPECT_EQ(header.rfind("{\n  \"schema\": \"vexa.receipt/v1\",\n  \"idea\": \"keys\",\n  \"station\": \"plan\",\n"
                         "  \"seq\": 1,\n  \"reconstructed\": false,\n  \"writtenBy\": \"",
                         0),
            0u)
      << header;
  std::string entry;
  for (const auto& e : std::filesystem::directory_iterator(Dir(a.id))) {
    if (e.path().filename().string().rfind("01-plan.runs.20260301T110000Z-", 0) == 0) entry = ReadAll(e.path());
  }
  EXPECT_EQ(entry,
            R"({"Alpha":true,"args":"","by":{"login":"ana","source":"vexa-login","gatewayCaller":null},)"
            R"("command":"/vexa:plan","commitEnd":null,"commitStart":"","endedAt":"2026-03-01T11:00:00Z",)"
            R"("error":null,"exchanges":[],"filesChanged":null,"harness":null,"id":"r-1","outcome":"ok",)"
            R"("outputs":[],"startedAt":"2026-03-01T10:00:00Z","tasks":[],"transcript":null,"usage":null,)"
            R"("where":"laptop","zeta":{"b":1,"a":[2]}})"
            "\n");
  // Without unknown keys, the table's order.
  run->extra.clear();
  auto plain = encodeRun(*run, nullptr);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->rfind(R"({"id":"r-1","command":"/vexa:plan","args":"","startedAt":)", 0), 0u);
}

TEST_F(IdeasTest, UsageEntries_TheStandingOneWins) {
  Idea a = Make("Usage");
  std::string dir = Dir(a.id);
  Write(dir + "/01-plan.json", Header(a.id, "plan", 1));
  Entry(dir, "01-plan.runs.", "20260301T100000Z",
        RunEntry("r-1", "/vexa:plan", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", "ok"));
  auto usage = [](const char* at, double cost, bool final, const char* source, const char* ex) {
    return Sprintf(R"({"kind":"usage","id":"r-1","at":"%s","usage":{"models":[],"requests":1,"toolCalls":0,)"
                   R"("costUsd":%s,"source":"%s","notShared":false,"priorCostUsd":null%s},"exchanges":["%s"],"transcript":null})",
                   at, std::to_string(cost), source, final ? ",\"final\":true" : "", ex);
  };
  Entry(dir, "01-plan.runs.", "20260301T100001Z", usage("2026-03-01T10:00:00Z", 1.0, true, "gateway-tag", "e1"));
  Entry(dir, "01-plan.runs.", "20260301T110000Z", usage("2026-03-01T11:00:00Z", 2.0, false, "gateway-tag", "e2"));
  Entry(dir, "01-plan.runs.", "20260301T120000Z", usage("2026-03-01T12:00:00Z", 3.0, false, "gateway-window", "e3"));
  auto visits = ReadVisits(root_, a.id);
  ASSERT_TRUE(visits.ok()) << visits.error().message();
  const record::Run& r = (*visits)[0].Runs[0];
  ASSERT_TRUE(r.usage.has_value());
  EXPECT_EQ(*r.usage->costUsd, 1.0);
  EXPECT_EQ(r.exchanges, (std::vector<std::string>{"e1", "e2"}));

  UsageEntry entry;
  entry.id = "r-1";
  entry.at = At("2026-03-01T10:00:00Z");
  entry.exchanges = {"e9"};
  EXPECT_EQ(*encodeUsageEntry(entry),
            R"({"kind":"usage","id":"r-1","at":"2026-03-01T10:00:00Z","usage":null,"exchanges":["e9"],"transcript":null})");
  Usage u;
  u.costUsd = 0.5;
  u.source = "gateway-tag";
  entry.usage = u;
  entry.transcript = RunTranscript{"transcripts/r-1.jsonl", "full", std::nullopt, ""};
  EXPECT_EQ(*encodeUsageEntry(entry),
            R"({"kind":"usage","id":"r-1","at":"2026-03-01T10:00:00Z","usage":{"models":[],"requests":0,"toolCalls":0,)"
            R"("costUsd":0.5,"source":"gateway-tag","notShared":false,"priorCostUsd":null},"exchanges":["e9"],)"
            R"("transcript":{"path":"transcripts/r-1.jsonl","kept":"full","until":null}})");
}

using testing_support::MakeRun;
using testing_support::MakeVisit;

Event E(const char* kind, const char* what, const char* at, const Person& by = kOwner) {
  Event e;
  e.kind = kind;
  e.what = what;
  e.at = At(at);
  e.by = by;
  return e;
}

TEST(Standing, ApprovalsDeclinesAndDone) {
  record::Run ok = MakeRun("r-1", "/vexa:specify", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", "ok");
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool checkOwner;
    const char* stands;  // kind of the standing event, "" for none
    bool done;
  } cases[] = {
      {"none", {}, true, "", true},
      {"approved by the owner", {E("approved", "spec", "2026-03-01T10:00:00Z")}, true, "approved", true},
      {"before the ok end", {E("approved", "spec", "2026-03-01T09:59:59Z")}, true, "", true},
      {"by someone else", {E("approved", "spec", "2026-03-01T11:00:00Z", kOther)}, true, "", true},
      {"by someone else, owners unchecked", {E("approved", "spec", "2026-03-01T11:00:00Z", kOther)}, false,
       "approved", true},
      {"by the daemon", {E("declined", "spec", "2026-03-01T11:00:00Z", Person{"vexa-daemon", "daemon", ""})}, false,
       "", true},
      {"same time, stored later wins",
       {E("approved", "spec", "2026-03-01T11:00:00Z"), E("declined", "spec", "2026-03-01T11:00:00Z")}, true,
       "declined", false},
      {"the latest wins",
       {E("declined", "spec", "2026-03-01T12:00:00Z"), E("approved", "spec", "2026-03-01T11:00:00Z")}, true,
       "declined", false},
  };
  auto owner = std::make_shared<const Idea>([] {
    Idea i;
    i.id = "i";
    i.owner = kOwner;
    return i;
  }());
  for (const auto& c : cases) {
    Visit v = MakeVisit("specify", 1, {ok}, c.events);
    if (c.checkOwner) v.owner = owner;
    auto s = standing(v, "spec");
    EXPECT_EQ(s ? s->kind : "", c.stands) << c.name;
    EXPECT_EQ(declined(v), std::string(c.stands) == "declined" ? "spec" : "") << c.name;
    EXPECT_EQ(done(v), c.done) << c.name;
  }
  EXPECT_FALSE(done(MakeVisit("plan", 1, {MakeRun("r-1", "/vexa:plan", "2026-03-01T09:00:00Z", nullptr, nullptr)})));
  EXPECT_FALSE(done(MakeVisit("plan", 1, {MakeRun("r-1", "/vexa:plan", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", "failed")})));
  Visit analyze = MakeVisit("review", 1, {MakeRun("r-1", "/vexa:analyze", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", "ok")});
  EXPECT_EQ(analyze.okEnd(), Time{});
  EXPECT_EQ(analyze.lastRun(), nullptr);
  EXPECT_NE(analyze.lastEnded(), nullptr);
}

TEST(Standing, AgentApproveTasksStandsOnlyForTheLastOkRun) {
  Event decided = E("agent-decided", "approve-tasks", "2026-03-01T09:30:00Z", Person{"claude", "agent", ""});
  decided.ref = "r-1";
  Visit v = MakeVisit("tasks", 1, {MakeRun("r-1", "/vexa:tasks", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", "ok")}, {decided});
  v.agent = true;
  auto s = standing(v, "tasks");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->by.source, "agent");
  EXPECT_EQ(s->ref, "r-1:approve-tasks");
  v.Runs.push_back(MakeRun("r-2", "/vexa:tasks", "2026-03-01T11:00:00Z", "2026-03-01T12:00:00Z", "ok"));
  EXPECT_FALSE(standing(v, "tasks").has_value());
  EXPECT_EQ(decisionID("r-1", "answer", "why?").size(), std::string("r-1:answer:").size() + 12);
  EXPECT_EQ(decisionID("r-1", "approve-spec", "002-x"), "r-1:approve-spec");
}

TEST(NextStep, CommandsCostAndDays) {
  std::vector<Visit> visits = {
      MakeVisit("specify", 1, {MakeRun("r-1", "/vexa:specify", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", "ok")}),
      MakeVisit("implement", 2, {MakeRun("r-2", "/vexa:implement", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z", "ok")}),
  };
  EXPECT_EQ(commandAt(visits, "implement", "review", ""), "/vexa:converge");
  EXPECT_EQ(commandAt(visits, "implement", "implement", ""), "/vexa:implement");
  EXPECT_EQ(commandAt(visits, "ship", "ship", "vexa"), "/vexa:deploy");
  EXPECT_EQ(commandAt(visits, "ship", "ship", ""), "/vexa:ship");
  EXPECT_EQ(commandAt(visits, "review", "review", ""), "/vexa:analyze");

  NextFlags open{.tasksOpen = true, .tasksLinked = true};
  auto n = next(visits, "implement", {}, false, "", open);
  EXPECT_EQ(n->station, "implement");
  EXPECT_EQ(n->command, "/vexa:implement");
  NextFlags linked{.tasksLinked = true};
  EXPECT_EQ(next(visits, "implement", {}, false, "", linked)->station, "review");
  EXPECT_EQ(next(visits, "implement", {}, true, "", linked)->station, "implement");
  EXPECT_EQ(next(visits, "implement", {"implement"}, false, "", linked)->station, "implement");
  EXPECT_EQ(next(visits, "specify", {}, false, "", NextFlags{})->station, "specify");  // no spec linked
  EXPECT_FALSE(next(visits, "implement", {}, false, "", NextFlags{.shipped = true}).has_value());

  auto priced = [](double usd) {
    Usage u;
    u.costUsd = usd;
    return u;
  };
  visits[0].Runs[0].usage = priced(0.125);
  visits[1].Runs[0].usage = priced(0.0);
  EXPECT_EQ(cost(visits), 13);
  visits[1].Runs[0].usage = priced(6.004);
  visits[0].Runs[0].usage = priced(3.996);
  EXPECT_EQ(cost(visits), 1000);
  visits.push_back(MakeVisit("review", 3, {MakeRun("r-3", "/vexa:analyze", "2026-03-03T09:00:00Z", nullptr, nullptr)}));
  EXPECT_EQ(cost(visits), 1000);  // an open run counts nothing
  visits[2].Runs[0].endedAt = At("2026-03-03T10:00:00Z");
  EXPECT_FALSE(cost(visits).has_value());  // an ended run without usage
  EXPECT_EQ(knownCost(visits, nullptr), 1000);
  std::map<std::string, double> known = {{"r-3", 0.5}};
  EXPECT_EQ(knownCost(visits, &known), 1050);
  Usage unknown;
  unknown.source = "gateway-unknown";
  unknown.costUsd = 9;
  unknown.priorCostUsd = 1;
  unknown.models = {{"m-b"}, {"m-a"}};
  visits[2].Runs[0].usage = unknown;
  EXPECT_FALSE(cost(visits).has_value());
  EXPECT_EQ(knownCost(visits, nullptr), 1100);
  visits[2].Runs[0].usage->costUsd.reset();
  EXPECT_EQ(unpriced(visits), (std::vector<std::string>{"m-a", "m-b"}));

  EXPECT_EQ(days(At("2026-03-01T23:59:00Z"), At("2026-03-02T00:01:00Z")), 1);
  EXPECT_EQ(days(At("2026-03-02T00:01:00Z"), At("2026-03-01T23:59:00Z")), 0);
  EXPECT_EQ(days(At("2026-03-01T00:00:00Z"), At("2026-03-01T23:59:59Z")), 0);
}

TEST(SendBacks, MarkLaterStationsOnce) {
  Event sb = E("sent-back", "implement", "2026-03-05T00:00:00Z");
  std::vector<Visit> visits = {
      MakeVisit("plan", 1, {MakeRun("r-1", "/vexa:plan", "2026-03-01T00:00:00Z", "2026-03-01T01:00:00Z", "ok")}),
      MakeVisit("implement", 2, {MakeRun("r-2", "/vexa:implement", "2026-03-02T00:00:00Z", "2026-03-02T01:00:00Z", "ok")}),
      MakeVisit("review", 3, {MakeRun("r-3", "/vexa:analyze", "2026-03-03T00:00:00Z", "2026-03-03T01:00:00Z", "ok")}, {sb}),
      MakeVisit("implement", 4, {MakeRun("r-4", "/vexa:implement", "2026-03-06T00:00:00Z", nullptr, nullptr)}),
  };
  supersedeByLaterSendBack(visits);
  EXPECT_FALSE(visits[0].Superseded());
  EXPECT_TRUE(visits[1].Superseded());
  EXPECT_TRUE(visits[2].Superseded());
  EXPECT_FALSE(visits[3].Superseded());
  EXPECT_EQ(atIndex(visits), StationIndex("implement"));
  EXPECT_EQ(latestAt(visits, "implement")->Seq, 4);
}

}  // namespace
}  // namespace vexa::record
