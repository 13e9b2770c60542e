// Retry rules over real transport failures and answers, and the waits and notes of a waiter
// on a fake clock.
#include <gtest/gtest.h>

#include <cerrno>

#include "internal/base/format.h"
#include "internal/curlx/curlx.h"
#include "optimize-cli/internal/retry/retry.h"
#include "test/support/net.h"
#include "test/support/raw_server.h"

namespace vexa::optimize::retry {
namespace {

using namespace std::chrono_literals;

Error Answer(int status) { return Error(Sprintf("GET http://t/x: status %d", status)).WithStatus(status); }

TEST(RetryRules, AnswersByStatus) {
  struct Case {
    int status;
    bool read, write;
  };
  for (const Case& c : {Case{500, false, false}, Case{502, true, false}, Case{503, true, true},
                        Case{504, true, false}, Case{429, true, true}, Case{404, false, false}}) {
    EXPECT_EQ(Transient(Answer(c.status)), c.read) << c.status;
    EXPECT_EQ(Unsent(Answer(c.status)), c.write) << c.status;
    EXPECT_EQ(Transient(Wrap(Answer(c.status), "reading run r1")), c.read) << c.status;
  }
  EXPECT_EQ(Status(Wrap(Answer(418), "x")), 418);
  EXPECT_EQ(Status(Error("plain")), std::nullopt);
}

TEST(RetryRules, TransportFailuresFromTheClient) {
  // A closed port: refused before anything was sent, so writes retry too.
  curlx::Request closed;
  closed.url = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
  auto r = curlx::Do(Context::Background(), closed);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Transient(r.error())) << r.error().message();
  EXPECT_TRUE(Unsent(r.error())) << r.error().message();

  // A reset: the request may have been taken, so only reads retry.
  testsupport::RawServer rst(testsupport::RawServer::Mode::kReset);
  curlx::Request reset;
  reset.method = "POST";
  reset.url = rst.Url("/runs");
  reset.body = "{}";
  r = curlx::Do(Context::Background(), reset);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Transient(r.error())) << r.error().message();
  EXPECT_FALSE(Unsent(r.error())) << r.error().message();
}

TEST(RetryRules, RefusedCertificatesCancellationsAndHTTP2) {
  // As curlx reports a certificate for another host (its own tests check that it does).
  Error refused(curlx::kErrCertificate);
  Error cert = Error::Make("Get \"https://x\": SSL: no alternative certificate subject name", &refused,
                           &curlx::kErrTLS);
  EXPECT_FALSE(Transient(cert));
  EXPECT_FALSE(Unsent(cert));
  EXPECT_FALSE(Transient(Error(curlx::kErrTLS)));  // an alert
  EXPECT_FALSE(Transient(Wrap(Error(kErrCanceled), "x")));
  EXPECT_TRUE(Transient(Error(curlx::kErrTimeout)));
  EXPECT_FALSE(Unsent(Error(curlx::kErrTimeout)));
  EXPECT_FALSE(Transient(Error(curlx::kErrResolve)));
  EXPECT_TRUE(Transient(Error(curlx::kErrHTTP2Lost)));
  EXPECT_TRUE(Transient(Error(curlx::kErrUnexpectedEOF)));
  for (uint32_t code : {0u, 1u, 2u, 7u, 8u, 11u}) {
    auto d = std::make_shared<curlx::HTTP2StreamDetail>();
    d->code = code;
    const bool passing = code != 1;
    EXPECT_EQ(Transient(Error(curlx::kErrHTTP2Stream).WithDetail(d)), passing) << code;
  }
}

TEST(RetryBrief, StatusOrTheTransportsOwnWords) {
  EXPECT_EQ(Brief(Wrap(Answer(503), "x")), "503 Service Unavailable");
  EXPECT_EQ(Brief(Wrap(Error("Get \"http://u:pw@h/x\": Connection refused"), "reading")),
            "Connection refused");
  EXPECT_EQ(Brief(Error("something else")), "something else");
}

// A fake clock: sleeping moves it.
struct FakeTime {
  Clock::time_point t{};
  std::vector<Clock::duration> waits;
  void Install(Waiter& w) {
    w.now = [this] { return t; };
    w.sleep = [this](const Context&, Clock::duration d) {
      waits.push_back(d);
      t += d;
      return false;
    };
  }
};

TEST(RetryWaiter, FiveUnavailableReadsThenAnAnswer) {
  Waiter w = New({}, "optimize-training");
  FakeTime time;
  time.Install(w);
  std::vector<std::string> notes;
  w.note = [&](std::string_view n) { notes.emplace_back(n); };
  int attempts = 0;
  auto r = Call<int>(Context::Background(), w, [&]() -> Result<int> {
    if (++attempts <= 5) return Answer(503);
    return 42;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(time.waits, (std::vector<Clock::duration>{1s, 2s, 4s, 8s, 16s}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "A request to the optimize-training service failed (503 Service "
                       "Unavailable); retrying for up to 3m0s.",
                       "Reached the optimize-training service again after 31s of failed requests."}));
}

TEST(RetryWaiter, RemindsThenGivesUpAtTheBound) {
  Waiter w = New({}, "optimize-training");
  FakeTime time;
  time.Install(w);
  std::vector<std::string> notes;
  w.note = [&](std::string_view n) { notes.emplace_back(n); };
  auto r = w.Do(Context::Background(), [&]() -> Result<void> { return Answer(503); });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrUnanswered));
  EXPECT_EQ(Status(r.error()), 503);  // the service's answer is still reachable
  EXPECT_EQ(r.error().message(),
            "the wait stopped after requests to the optimize-training service failed for 3m0s; "
            "the work carries on. Last error: GET http://t/x: status 503");
  // 1+2+4+8+16+30+30+30+30 = 151, and the last wait is cut to end at 180.
  EXPECT_EQ(time.waits, (std::vector<Clock::duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s, 29s}));
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[1],
            "Requests to the optimize-training service have failed for 31s, the last with 503 "
            "Service Unavailable; still retrying for up to 2m29s more.");
}

TEST(RetryWaiter, WritesRetryOnlyWhatWasNotSentAndStopWithTheContext) {
  Waiter w = NewAction({}, "optimize-registry");
  FakeTime time;
  time.Install(w);
  auto r = w.Retry(Context::Background(), Answer(502));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Status(r.error()), 502);
  EXPECT_TRUE(time.waits.empty());

  auto [ctx, cancel] = WithCancel(Context::Background());
  w.sleep = [&](const Context& c, Clock::duration) {
    cancel();
    return c.Done();
  };
  r = w.Retry(ctx, Answer(503));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrCanceled));
  EXPECT_FALSE(Is(r.error(), kErrUnanswered));
}

}  // namespace
}  // namespace vexa::optimize::retry
