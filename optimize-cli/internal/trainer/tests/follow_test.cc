#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "optimize-cli/internal/trainer/trainer.h"
#include "test/support/loopback_server.h"

namespace vexa::optimize::trainer::follow_tests {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// A fake event stream: for each connection (counted from 1) the script says the status, how
// long to hold the head back, and the pieces of the body, each written and flushed on its own.
struct Reply {
  int status = 200;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> pieces;
  bool drop = false;  // after the pieces, the connection is cut instead of the body ended
};

class StreamServer {
 public:
  explicit StreamServer(std::function<Reply(int)> script) : script_(std::move(script)) {
    srv_.srv.Get(".*", [this](const httplib::Request& r, httplib::Response& w) {
      const int n = ++connections_;
      {
        std::lock_guard l(mu_);
        targets_.push_back(r.target);
        accepts_.push_back(r.get_header_value("Accept"));
      }
      Reply reply = script_(n);
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      w.status = reply.status;
      if (reply.status >= 400) {
        w.set_content(reply.pieces.empty() ? "" : reply.pieces[0], "text/plain");
        return;
      }
      auto pieces = std::make_shared<std::vector<std::string>>(std::move(reply.pieces));
      auto next = std::make_shared<size_t>(0);
      const bool drop = reply.drop;
      w.set_chunked_content_provider("text/event-stream",
                                     [pieces, next, drop](size_t, httplib::DataSink& sink) {
                                       if (*next >= pieces->size()) {
                                         if (drop) return false;
                                         sink.done();
                                         return true;
                                       }
                                       const std::string& p = (*pieces)[(*next)++];
                                       return sink.write(p.data(), p.size());
                                     });
    });
    srv_.Start();
  }

  std::string Url() const { return srv_.Url(""); }
  int connections() const { return connections_.load(); }
  std::vector<std::string> targets() const {
    std::lock_guard l(mu_);
    return targets_;
  }
  std::vector<std::string> accepts() const {
    std::lock_guard l(mu_);
    return accepts_;
  }

 private:
  std::function<Reply(int)> script_;
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> targets_, accepts_;
  testsupport::LoopbackServer srv_;  // last: stopped first, before what its handler uses
};

struct CountingRecorder : client::Recorder {
  std::vector<std::string> calls;
  void Record(std::string_view method, std::string_view path) override {
    calls.push_back(std::string(method) + " " + std::string(path));
  }
};

// A client with every wait shortened, except the open time limit, which only the test of late
// answers shortens: a loaded machine must not make other tests see time-outs.
Client FastClient(const std::string& base, std::vector<std::string>* notes = nullptr) {
  Client c;
  c.BaseURL = base;
  c.Streams.OpenTimeout = 10s;
  c.Streams.ReconnectDelay = 20ms;
  c.Retry = retry::Policy{10ms, 40ms, 300ms, 0ms};
  if (notes != nullptr) c.Note = [notes](std::string_view n) { notes->emplace_back(n); };
  return c;
}

TEST(TrainerFollow, StreamClosingAfterTwoEventsReconnectsAndHandsThemAgain) {
  StreamServer fake([](int) {
    return Reply{.pieces = {
                     "event: update\nid: 7\nretry: 5000\n: a comment\ndata\n",
                     "data:{\"runId\":\"r/1\",\"description\":\"first\"}\n\n",
                     "data:\ndata: {\"runId\":\"r/1\"}\r\n\r\n",
                 }};
  });
  Client c = FastClient(fake.Url());
  auto rec = std::make_shared<CountingRecorder>();
  c.Recorder = rec;
  std::vector<std::pair<std::string, std::string>> seen;
  auto r = c.FollowRun(Context::Background(), "r/1", [&](trainer::Run run) {
    seen.emplace_back(run.RunID, run.Description);
    return seen.size() < 4;
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The second connection starts from its first event again; a member absent from an event
  // reads as empty, not as the previous event's.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"r/1", "first"}, {"r/1", ""}, {"r/1", "first"}, {"r/1", ""}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(fake.connections(), 2);
  EXPECT_EQ(fake.targets()[0], "/v1/training/runs/r%2F1/events");
  EXPECT_EQ(fake.accepts()[0], "text/event-stream");
  // Told once, with the path: reconnections are part of the same follow.
  EXPECT_EQ(rec->calls, std::vector<std::string>{"GET /runs/r%2F1/events"});
}

TEST(TrainerFollow, FailuresThatWaitingCannotCureEndTheFollowAtOnce) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // the error's text after the stream's address
  };
  const std::string huge = "data: {\"runId\":\"" + std::string(5 << 20, 'x') + "\"}\n";
  const std::vector<Case> cases = {
      {"404", Reply{.status = 404, .pieces = {"  no run named r1\n"}}, ""},
      {"5 MiB line", Reply{.pieces = {"data: {\"runId\":\"r1\"}\n", huge}},
       ": an event is longer than 4194304 bytes: "},
      {"event over two lines", Reply{.pieces = {"data: {\"runId\":\n", "data: \"r1\"}\n"}}, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    StreamServer fake([&](int) { return tc.reply; });
    Client c = FastClient(fake.Url());
    int events = 0;
    auto r = c.FollowRun(Context::Background(), "r1", [&](trainer::Run) {
      ++events;
      return true;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fake.connections(), 1);
    const std::string address = fake.Url() + "/v1/training/runs/r1/events";
    const std::string& text = r.error().message();
    if (tc.reply.status == 404) {
      const auto* refused = As<APIError>(r.error());
      ASSERT_NE(refused, nullptr) << text;
      EXPECT_EQ(refused->Status, 404);
      EXPECT_EQ(refused->Message, "no run named r1");
      EXPECT_EQ(refused->URL, address);
      EXPECT_THAT(text, HasSubstr("no run named r1"));
    } else if (!tc.want.empty()) {
      EXPECT_EQ(events, 1);
      EXPECT_EQ(text.rfind("reading " + address + tc.want, 0), 0u) << text;
      EXPECT_TRUE(Is(r.error(), curlx::kErrLineTooLong));
    } else {
      EXPECT_EQ(events, 0);
      EXPECT_EQ(text.rfind("decoding event from " + address + ": ", 0), 0u) << text;
    }
  }
}

TEST(TrainerFollow, StreamThatKeepsClosingEmptyStopsAtTheBound) {
  StreamServer fake([](int) { return Reply{}; });
  std::vector<std::string> notes;
  Client c = FastClient(fake.Url(), &notes);
  auto r = c.FollowRun(Context::Background(), "r1", [](trainer::Run) { return true; });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), retry::kErrUnanswered));
  EXPECT_TRUE(Is(r.error(), curlx::kErrUnexpectedEOF));
  EXPECT_THAT(r.error().message(),
              HasSubstr("the wait stopped after requests to the optimize-training service failed "
                        "for "));
  EXPECT_THAT(r.error().message(),
              HasSubstr("Last error: the event stream closed before its first event: "));
  EXPECT_GE(fake.connections(), 2);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].rfind("A request to the optimize-training service failed (", 0), 0u)
      << notes[0];
}

TEST(TrainerFollow, LateHeadFailsTheAttemptAsAnOpenTimeOutAndIsRetried) {
  StreamServer fake([](int n) {
    Reply reply{.pieces = {"data: {\"runId\":\"r1\"}\n"}};
    if (n == 1) reply.delay = 1s;
    return reply;
  });
  std::vector<std::string> notes;
  Client c = FastClient(fake.Url(), &notes);
  c.Streams.OpenTimeout = 300ms;
  int events = 0;
  auto r = c.FollowRun(Context::Background(), "r1", [&](trainer::Run) {
    ++events;
    return false;
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(events, 1);
  EXPECT_GE(fake.connections(), 2);
  // The failure is noted when it is waited out, and the recovery when the event came.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_THAT(notes[0],
              HasSubstr("(GET " + fake.Url() + "/v1/training/runs/r1/events: no response within "
                        "300ms)"));
  EXPECT_EQ(notes.back().rfind("Reached the optimize-training service again after ", 0), 0u);
}

TEST(TrainerFollow, PartialLastLineIsNeverHandedOver) {
  StreamServer fake([](int) {
    return Reply{.pieces = {"data: {\"runId\":\"whole\"}\n", "data: {\"runId\":\"cut\"}"}};
  });
  Client c = FastClient(fake.Url());
  std::vector<std::string> seen;
  auto r = c.FollowRun(Context::Background(), "r1", [&](trainer::Run run) {
    seen.push_back(run.RunID);
    return seen.size() < 2;
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The cut line ends the stream like a clean close: a reconnect follows, no failure.
  EXPECT_EQ(seen, (std::vector<std::string>{"whole", "whole"}));
  EXPECT_EQ(fake.connections(), 2);
}

TEST(TrainerFollow, ConnectionDroppedAfterEventsReconnects) {
  StreamServer fake([](int n) {
    return Reply{.pieces = {"data: {\"runId\":\"r" + std::to_string(n) + "\"}\n", "data: {\"ru"},
                 .drop = true};
  });
  Client c = FastClient(fake.Url());
  std::vector<std::string> seen;
  auto r = c.FollowRun(Context::Background(), "r", [&](trainer::Run run) {
    seen.push_back(run.RunID);
    return seen.size() < 2;
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"r1", "r2"}));
}

TEST(TrainerFollow, CallerEndingItsContextEndsTheFollowDuringThePause) {
  StreamServer fake([](int) { return Reply{.pieces = {"data: {\"curationId\":\"c1\"}\n"}}; });
  Client c = FastClient(fake.Url());
  c.Streams.ReconnectDelay = 10s;
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto r = c.FollowCuration(ctx, "c1", [&, cancel = cancel](trainer::Curation cur) {
    EXPECT_EQ(cur.CurationID, "c1");
    cancel();
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrCanceled)) << r.error().message();
  EXPECT_EQ(fake.connections(), 1);
}

TEST(TrainerFollow, TypedEntryPointsFollowTheirResourcesPaths) {
  StreamServer fake([](int) { return Reply{.pieces = {"data: {}\n"}}; });
  Client c = FastClient(fake.Url());
  const Context bg = Context::Background();
  ASSERT_TRUE(c.FollowEvaluation(bg, "e1", [](trainer::Evaluation) { return false; }).ok());
  ASSERT_TRUE(c.FollowDistillation(bg, "d1", [](trainer::Distillation) { return false; }).ok());
  ASSERT_TRUE(c.FollowPipeline(bg, "p1", [](trainer::Pipeline) { return false; }).ok());
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{"/v1/training/evaluations/e1/events",
                                                      "/v1/training/distillations/d1/events",
                                                      "/v1/training/pipelines/p1/events"}));
}

}  // namespace
}  // namespace vexa::optimize::trainer::follow_tests
