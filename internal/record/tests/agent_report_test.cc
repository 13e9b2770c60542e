// The agent's report of a closed run: transcript, usage booking, the oversized-transcript note
// and the spending-limit test that follows a booking, on a throwaway project.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/record/agent_report.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record {
namespace {

using store::testing_support::At;
using store::testing_support::Lines;
using store::testing_support::ReadAll;
using store::testing_support::ScratchProject;

const Person kDev{"ana", "vexa-login", "ana@example.com"};
const Person kDaemon{"vexa-daemon", "daemon", ""};

class AgentReportTest : public ScratchProject {
 protected:
  // An idea with one run at Specify, closed with `outcome` unless empty.
  std::pair<std::string, record::Run> Ran(const std::string& outcome) {
    NewIdea n;
    n.words = "notify the owner";
    n.title = "notices";
    auto idea = Create(root_, kDev, n, At("2026-03-01T10:00:00Z"));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    RunStart r;
    r.Idea = idea->id;
    r.Station = "specify";
    r.Command = "/vexa:specify";
    r.By = kDev;
    r.Now = At("2026-03-02T09:00:00Z");
    auto started = StartRun(root_, r);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!outcome.empty()) {
      CloseRequest c;
      c.Idea = idea->id;
      c.Run = started->run.id;
      c.Outcome = outcome;
      c.At = At("2026-03-02T09:30:00Z");
      EXPECT_FALSE(CloseRun(root_, c).error);
    }
    return {idea->id, Find(idea->id, started->run.id)};
  }
  record::Run Find(const std::string& id, const std::string& run) {
    auto visits = ReadVisits(root_, id);
    EXPECT_TRUE(visits.ok());
    for (const auto& v : *visits) {
      for (const auto& r : v.Runs) {
        if (r.id == run) return r;
      }
    }
    ADD_FAILURE() << "no run " << run;
    return {};
  }
  int UsageEntries(const std::string& id) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/.vexa/record/" + id)) {
      if (e.path().filename().string().find(".runs.") != std::string::npos &&
          ReadAll(e.path()).find("\"kind\":\"usage\"") != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
  static Usage Costing(double usd) {
    Usage u;
    u.requests = 3;
    u.costUsd = usd;
    u.source = "agent";
    return u;
  }
};

TEST_F(AgentReportTest, ReportWritesTheTranscriptAndBooksTheUsageOnce) {
  auto [id, run] = Ran("ok");
  store::Turn t1{.kind = "person", .at = At("2026-03-02T09:00:01.75Z"), .who = "ana", .text = "/vexa:specify"};
  store::Turn t2{.kind = "model", .at = At("2026-03-02T09:00:05Z"), .model = "m", .text = "done"};
  ASSERT_TRUE(SetAgentReport(root_, id, Costing(0.5), {t1, t2}, run, kDaemon, At("2026-03-02T09:31:00Z")).ok());

  auto lines = Lines(ReadAll(root_ + "/.vexa/record/" + id + "/transcripts/" + run.id + ".jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"at\":\"2026-03-02T09:00:01Z\""), std::string::npos) << lines[0];
  record::Run booked = Find(id, run.id);
  ASSERT_TRUE(booked.usage);
  EXPECT_EQ(booked.usage->costUsd, 0.5);
  ASSERT_TRUE(booked.transcript);
  EXPECT_EQ(booked.transcript->path, "transcripts/" + run.id + ".jsonl");
  EXPECT_EQ(booked.transcript->kept, "full");
  EXPECT_EQ(booked.transcript->source, "agent");
  EXPECT_EQ(UsageEntries(id), 1);

  // The same booking again changes nothing; neither usage nor turns does nothing at all.
  ASSERT_TRUE(SetRunUsage(root_, id, run.id, booked.usage, booked.transcript, booked.attribution, {}).ok());
  ASSERT_TRUE(SetAgentReport(root_, id, std::nullopt, {}, booked, kDaemon, At("2026-03-02T09:32:00Z")).ok());
  EXPECT_EQ(UsageEntries(id), 1);
  // New exchange ids are a change.
  ASSERT_TRUE(SetRunUsage(root_, id, run.id, booked.usage, booked.transcript, booked.attribution, {"x1"}).ok());
  EXPECT_EQ(UsageEntries(id), 2);
  EXPECT_EQ(Find(id, run.id).exchanges, std::vector<std::string>{"x1"});
}

TEST_F(AgentReportTest, UsageWaitsForTheRunToCloseAndNamesAMissingRun) {
  auto [id, run] = Ran("");
  auto open = SetRunUsage(root_, id, run.id, Costing(1), std::nullopt, std::nullopt, {});
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message(), "run " + run.id + " is open; its usage is recorded once it closes");
  EXPECT_EQ(store::AsRecordError(open.error())->Status, 409);
  auto missing = SetRunUsage(root_, id, "r-none", Costing(1), std::nullopt, std::nullopt, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no run r-none in idea " + id);
  EXPECT_EQ(store::AsRecordError(missing.error())->Status, 404);
}

TEST_F(AgentReportTest, OversizedTranscriptIsNotedOncePerRun) {
  auto [id, run] = Ran("ok");
  store::Oversized big{id + "/transcripts/" + run.id + ".jsonl", 104857601};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(NoteOversizedTranscript(root_, id, run.id, At("2026-03-02T10:00:00Z"), kDaemon, big).ok());
  }
  int notes = 0;
  auto visits = ReadVisits(root_, id);
  ASSERT_TRUE(visits.ok());
  for (const auto& v : *visits) {
    for (const auto& e : v.Events) {
      if (e.kind != "transcript-not-committed") continue;
      ++notes;
      EXPECT_EQ(e.ref, run.id);
      EXPECT_EQ(e.note, big.Path + " is 104857601 bytes, over the 104857600 bytes git accepts. It is kept on disk "
                                   "and left out of git by the .gitignore of its idea. If git already tracks it, "
                                   "run this from the project folder: git rm --cached .vexa/record/" + big.Path);
    }
  }
  EXPECT_EQ(notes, 1);
  EXPECT_FALSE(NoteOversizedTranscript(root_, id, "r-none", At("2026-03-02T10:00:00Z"), kDaemon, big).ok());
}

TEST_F(AgentReportTest, LimitPausesAtTheLimitInCentsAndNotesARecountBelowItOnce) {
  auto [id, run] = Ran("ok");
  // Without a limit nothing happens.
  EXPECT_FALSE(*PauseAtLimitWith(root_, id, nullptr, At("2026-03-02T09:40:00Z"), kDaemon));
  ASSERT_TRUE(SetLimit(root_, id, 1.0, At("2026-03-02T09:41:00Z"), kDev).ok());
  ASSERT_TRUE(SetAgentReport(root_, id, Costing(0.995), {}, run, kDaemon, At("2026-03-02T09:42:00Z")).ok());
  // 0.995 counts as one dollar in whole cents.
  auto paused = PauseAtLimitWith(root_, id, nullptr, At("2026-03-02T09:43:00Z"), kDaemon);
  ASSERT_TRUE(paused.ok()) << paused.error().message();
  EXPECT_TRUE(*paused);
  auto idea = ReadIdea(root_, id);
  ASSERT_TRUE(idea->paused);
  EXPECT_EQ(idea->paused->reason, "limit");
  // A recount below the limit leaves it paused and says so once.
  std::map<std::string, double> recounted{{run.id, 0.25}};
  for (int i = 0; i < 2; ++i) {
    auto again = PauseAtLimitWith(root_, id, &recounted, At("2026-03-02T09:44:00Z"), kDaemon);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_FALSE(*again);
  }
  idea = ReadIdea(root_, id);
  ASSERT_TRUE(idea->paused);
  int notes = 0;
  for (const auto& e : idea->events) {
    if (e.note.find("later recounted at $0.25, below the limit of $1.00") != std::string::npos) ++notes;
  }
  EXPECT_EQ(notes, 1);
}

}  // namespace
}  // namespace vexa::record
