#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/command/waits.h"
#include "test/support/loopback_server.h"

namespace vexa::optimize::command {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// One event stream of the fake: the events' JSON, then the stream ends (and is opened again on
// the next request) unless it is held open.
struct Stream {
  std::vector<std::string> events;
  bool hold = false;
};

// A fake training service that serves event streams by path.
class FakeTrainer {
 public:
  explicit FakeTrainer(std::map<std::string, Stream> streams) : streams_(std::move(streams)) {
    srv_.srv.Get(".*", [this](const httplib::Request& r, httplib::Response& w) {
      auto it = streams_.find(r.path);
      if (it == streams_.end()) {
        w.status = 404;
        w.set_content("{\"reason\":\"not found\"}", "application/json");
        return;
      }
      const Stream s = it->second;
      auto next = std::make_shared<size_t>(0);
      w.set_chunked_content_provider(
          "text/event-stream", [this, s, next](size_t, httplib::DataSink& sink) {
            if (*next < s.events.size()) {
              const std::string piece = "data: " + s.events[(*next)++] + "\n\n";
              return sink.write(piece.data(), piece.size());
            }
            if (s.hold && !stopping_) {
              std::this_thread::sleep_for(10ms);
              return true;
            }
            if (stopping_) return false;
            sink.done();
            return true;
          });
    });
    srv_.Start();
  }
  ~FakeTrainer() { stopping_ = true; }
  std::string Url() const { return srv_.Url(""); }

 private:
  std::map<std::string, Stream> streams_;
  std::atomic<bool> stopping_{false};
  testsupport::LoopbackServer srv_;
};

struct Waiting {
  Env env{Hooks{}};
  std::ostringstream out, err;
  cli::Command cmd{cli::CommandSpec{.use = "wait"}};
  explicit Waiting(const std::string& base, printer::Format format = printer::Format::kText) {
    env.Print.Format = format;
    env.Print.Out = &out;
    env.Print.Err = &err;
    env.Trainer.BaseURL = base;
    env.Trainer.Streams.ReconnectDelay = 20ms;
    env.Trainer.Retry = retry::Policy{10ms, 40ms, 2s, 0ms};
  }
};

const UnixTime kNow{1'800'000'000, 0};

std::string RunEvent(std::string_view phase, int done, std::string_view extra = "") {
  return Sprintf(
      R"({"runId":"r1","projectId":"p1","baseModel":"llama","phase":"%s",)"
      R"("progress":{"unit":"steps","done":%d,"total":100%s}})",
      phase, done, extra);
}

TEST(WaitForRun, RedrawsTrainingAtItsFinalCountBeforeCompletedSettlesIt) {
  cells::ClockOverride clock(kNow);
  FakeTrainer fake({{"/v1/training/runs/r1/events",
                     {{RunEvent("TRAINING", 95, R"(,"loss":0.5)"), RunEvent("COMPLETED", 100)}}}});
  Waiting w(fake.Url(), printer::Format::kJSONCompact);
  w.env.LiveProgress = true;
  ASSERT_TRUE(WaitFor(w.cmd, w.env, "r1", false, 0s, true).ok()) << w.err.str();
  const std::string err = w.err.str();
  // Settled: the training line at 100 of 100, carrying the last loss, then the completed one.
  const size_t training = err.find("Training");
  const size_t caught_up = err.find("100/100 steps  loss 0.5000\n");
  const size_t completed = err.rfind("Completed");
  ASSERT_NE(caught_up, std::string::npos) << err;
  EXPECT_LT(training, caught_up);
  EXPECT_LT(caught_up, completed) << err;
  EXPECT_THAT(err, HasSubstr("Run         r1\n"));
  // One line per event, keys in order, then the record.
  std::istringstream lines(w.out.str());
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first,
            R"({"ts":1800000000000,"phase":"TRAINING","done":95,"total":100,"unit":"steps",)"
            R"("loss":0.5})");
  EXPECT_EQ(second,
            R"({"ts":1800000000000,"phase":"COMPLETED","done":100,"total":100,"unit":"steps",)"
            R"("loss":0.5,"terminal":true})");
  EXPECT_THAT(w.out.str(), HasSubstr("\"runId\":\"r1\""));
}

TEST(WaitForRun, QuietJSONWritesOnlyTheSettledLineAndNothingOnTheErrorStream) {
  FakeTrainer fake({{"/v1/training/runs/r1/events",
                     {{RunEvent("TRAINING", 50), RunEvent("FAILED", 60)}}}});
  Waiting w(fake.Url(), printer::Format::kJSON);
  w.env.Print.Quiet = true;
  auto r = WaitFor(w.cmd, w.env, "r1", false, 0s, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "");
  EXPECT_EQ(w.err.str(), "");
  EXPECT_THAT(w.out.str(), HasSubstr("\"terminal\":true"));
  EXPECT_THAT(w.out.str(), Not(HasSubstr("\"phase\":\"TRAINING\"")));
}

TEST(WaitForRun, AHeldStreamPastTheLimitTimesOut) {
  FakeTrainer fake({{"/v1/training/runs/r1/events", {{RunEvent("TRAINING", 5)}, true}}});
  Waiting w(fake.Url());
  auto r = WaitFor(w.cmd, w.env, "r1", false, 1s, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "timed out waiting for r1 after 1s; execution continues in the background");
}

// Cancelling the command's context stands for Ctrl-C.
Result<void> Interrupted(Waiting& w, bool exit_status) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  w.cmd.SetContext(ctx);
  std::jthread interrupt([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  return WaitFor(w.cmd, w.env, "r1", false, 0s, exit_status);
}

TEST(WaitForRun, AnInterruptStopsWatchingAndGivesCtrlCBack) {
  FakeTrainer fake({{"/v1/training/runs/r1/events", {{RunEvent("TRAINING", 5)}, true}}});
  for (bool exit_status : {false, true}) {
    Waiting w(fake.Url());
    auto r = Interrupted(w, exit_status);
    EXPECT_EQ(r.ok(), !exit_status);
    if (!r.ok()) EXPECT_EQ(r.error().message(), "");
    EXPECT_THAT(w.err.str(), HasSubstr("Stopped watching r1 in phase TRAINING; execution "
                                       "continues in the background.\n"));
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

TEST(WaitForPipeline, FirstSeenAtItsThirdStageNotesTheTwoBehindIt) {
  const std::string stages =
      R"("stages":[{"name":"prep","state":"COMPLETED"},{"name":"train","state":"COMPLETED"},)"
      R"({"name":"eval","state":"RUNNING"},{"name":"ship"}])";
  FakeTrainer fake({{"/v1/training/pipelines/p1/events",
                     {{R"({"pipelineId":"p1","phase":"RUNNING","currentStage":2,"stageCount":4,)" +
                           stages + "}",
                       R"({"pipelineId":"p1","phase":"RUNNING","currentStage":3,"stageCount":4,)" +
                           stages + "}",
                       R"({"pipelineId":"p1","phase":"COMPLETED","currentStage":4,"stageCount":4,)" +
                           stages + "}"}}}});
  Waiting w(fake.Url(), printer::Format::kJSONCompact);
  ASSERT_TRUE(WaitFor(w.cmd, w.env, "p1", true, 0s, false).ok()) << w.err.str();
  const std::string err = w.err.str();
  EXPECT_EQ(err.find("Pipeline  p1\nStages    prep \u2192 train \u2192 eval \u2192 ship\n\n"
                     "prep  "),
            0u)
      << err;
  const size_t train = err.find("\ntrain  ");
  const size_t live = err.find("stage 3/4 eval");
  const size_t eval = err.find("\neval  ");
  ASSERT_NE(train, std::string::npos) << err;
  EXPECT_LT(train, live);
  EXPECT_LT(live, eval);
  EXPECT_EQ(err.find("\nship  "), std::string::npos) << err;
  // Three snapshots and the record.
  int lines = 0;
  for (char c : w.out.str()) lines += c == '\n';
  EXPECT_GE(lines, 4);
}

TEST(ReadBeforeWait, EndsWithTheDeadlineOrTheInterrupt) {
  Waiting w("http://127.0.0.1:1");
  auto failing = []() -> Result<void> { return Error("unavailable").WithStatus(503); };
  auto r = ReadBeforeWait(w.cmd, w.env, 200ms, "optimize-training", failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the wait's deadline passed");

  auto [ctx, cancel] = WithCancel(Context::Background());
  w.cmd.SetContext(ctx);
  std::jthread interrupt([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  r = ReadBeforeWait(w.cmd, w.env, 0s, "optimize-training", failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "stopped watching");
  EXPECT_THAT(w.err.str(), HasSubstr("A request to the optimize-training service failed"));
}

TEST(PhaseEnteredAt, AnInstantEqualToTheStartCountsOnlyInAFirstPhase) {
  trainer::Timing t;
  t.StartedAt.instant = UnixTime{100, 0};
  t.PhaseEnteredAt = t.StartedAt;
  EXPECT_EQ(PhaseEnteredAt(&t, "AWAITING_CAPACITY", evaluationFirstPhases), UnixTime({100, 0}));
  EXPECT_TRUE(cells::Unset(PhaseEnteredAt(&t, "EVALUATING", evaluationFirstPhases)));
  t.PhaseEnteredAt->instant = UnixTime{160, 0};
  EXPECT_EQ(PhaseEnteredAt(&t, "EVALUATING", evaluationFirstPhases), UnixTime({160, 0}));
  EXPECT_TRUE(cells::Unset(PhaseEnteredAt(nullptr, "EVALUATING", evaluationFirstPhases)));
}

TEST(EvaluationKeys, GradingStageAndCounts) {
  trainer::Evaluation e;
  e.Phase = "EVALUATING";
  e.Stage = "grading batch 3 of 10";
  e.Progress = trainer::Progress{};
  e.Progress->Unit = "examples";
  e.Progress->Done = 30;
  e.Progress->Total = 100;
  EXPECT_EQ(EvaluationState(e), "EVALUATING/grading");
  EXPECT_EQ(EvaluationMilestone(e), "EVALUATING/3/grading");
  EXPECT_TRUE(EvaluationLine({}, e).ends_with("  grading batch 3 of 10")) << EvaluationLine({}, e);

  e.Progress.reset();
  e.Stage = "loading";
  EXPECT_EQ(EvaluationMilestone(e), "EVALUATING/loading");
  EXPECT_EQ(EvaluationLine({}, e), cells::PhaseColumn("EVALUATING", {}) + "  loading");
  e.Phase = "COMPLETED";
  EXPECT_EQ(EvaluationState(e), "COMPLETED");
}

TEST(WaitForCuration, HeaderThresholdAndNoClock) {
  FakeTrainer fake({{"/v1/training/curations/c1/events",
                     {{R"({"curationId":"c1","phase":"JUDGING","threshold":0.5,)"
                       R"("progress":{"unit":"sessions","done":1,"total":2}})",
                       R"({"curationId":"c1","phase":"COMPLETED","threshold":0.5})"}}}});
  Waiting w(fake.Url());
  int viewed = 0;
  auto r = WaitForCuration(w.cmd, w.env, "c1", 0s, false,
                           [&](const printer::Styles&, const trainer::Curation& c) {
                             ++viewed;
                             return printer::View{printer::Fields{{{"Curation", c.CurationID}}}};
                           });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(viewed, 1);
  EXPECT_THAT(w.err.str(), HasSubstr("Curation   c1\nThreshold  0.50\n\n         Judging"));
  EXPECT_THAT(w.out.str(), HasSubstr("c1"));
}

}  // namespace
}  // namespace vexa::optimize::command
