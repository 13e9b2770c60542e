// Watched uploads against servers that stall or never answer, and the byte tally.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "internal/base/format.h"
#include "optimize-cli/internal/upload/upload.h"
#include "test/support/raw_server.h"

namespace vexa::optimize::upload {
namespace {

using namespace std::chrono_literals;
using testsupport::RawServer;

// `size` bytes of "x", made as they are read.
class Generated : public httpx::Body {
 public:
  explicit Generated(int64_t size) : left_(size) {}
  Result<size_t> Read(char* buf, size_t n) override {
    const size_t k = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    std::fill(buf, buf + k, 'x');
    left_ -= static_cast<int64_t>(k);
    return k;
  }

 private:
  int64_t left_;
};

curlx::Request Put(const std::string& url, int64_t size) {
  curlx::Request r;
  r.method = "PUT";
  r.url = url;
  r.body_stream = std::make_shared<Generated>(size);
  r.body_size = size;
  r.timeout = 1ms;  // dropped: uploads are watched, not timed
  return r;
}

TEST(UploadWatchdog, AStalledUploadFailsWithTheIdleLimit) {
  RawServer server(RawServer::Mode::kHold);
  Limits limits;
  limits.Idle = 300ms;
  auto r = Do(Context::Background(), limits, Put(server.Url("/data"), int64_t{1} << 30));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the upload made no progress for 300ms; set --timeout to wait for a total time instead");
  EXPECT_TRUE(Stopped(r.error()));
  EXPECT_TRUE(Stopped(Errorf("PUT %s: %w", server.Url("/data"), r.error())));
}

TEST(UploadWatchdog, AnUnansweredUploadFailsWithTheAnswerLimit) {
  RawServer server(RawServer::Mode::kSwallow);
  Limits limits;
  limits.Idle = 5s;
  limits.Response = 300ms;
  auto r = Do(Context::Background(), limits, Put(server.Url("/data"), 1 << 20));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the service did not answer the upload within 300ms of the whole body being sent; "
            "set --timeout to wait for a total time instead");
  EXPECT_TRUE(Stopped(r.error()));
  EXPECT_GE(server.received(), size_t{1} << 20);
}

TEST(UploadWatchdog, WithoutABodyTheAnswerLimitRunsFromTheStart) {
  RawServer server(RawServer::Mode::kSwallow);
  Limits limits;
  limits.Idle = 10s;
  limits.Response = 200ms;
  curlx::Request req;
  req.url = server.Url("/x");
  auto r = Do(Context::Background(), limits, req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNoAnswer)) << r.error().message();
}

TEST(UploadWatchdog, TheCallersCancellationIsNotAStop) {
  RawServer server(RawServer::Mode::kHold);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  Limits limits;
  limits.Idle = 10s;
  auto r = Do(ctx, limits, Put(server.Url("/data"), int64_t{1} << 30));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(Stopped(r.error()));
  EXPECT_TRUE(Is(r.error(), kErrDeadlineExceeded)) << r.error().message();
  cancel();
}

TEST(UploadWatchdog, ProgressWithinTheIdleLimitKeepsItGoing) {
  // A body read slowly but steadily: each piece comes within the idle limit.
  class Slow : public httpx::Body {
   public:
    Result<size_t> Read(char* buf, size_t n) override {
      if (pieces_ == 0) return size_t{0};
      std::this_thread::sleep_for(60ms);
      --pieces_;
      buf[0] = 'x';
      (void)n;
      return size_t{1};
    }

   private:
    int pieces_ = 6;
  };
  RawServer server(RawServer::Mode::kSwallow);
  Limits limits;
  limits.Idle = 150ms;  // the whole body takes 360ms
  limits.Response = 200ms;
  curlx::Request req;
  req.method = "POST";
  req.url = server.Url("/slow");
  req.body_stream = std::make_shared<Slow>();
  req.body_size = 6;
  auto r = Do(Context::Background(), limits, req);
  ASSERT_FALSE(r.ok());
  // It got through the body and then waited for an answer.
  EXPECT_TRUE(Is(r.error(), ErrNoAnswer)) << r.error().message();
}

class Recorder : public Progress {
 public:
  void Sent(int64_t n) override {
    std::lock_guard lk(mu);
    reports.push_back(n);
  }
  int64_t Total() {
    std::lock_guard lk(mu);
    int64_t t = 0;
    for (int64_t n : reports) t += n;
    return t;
  }
  std::mutex mu;
  std::vector<int64_t> reports;
};

TEST(UploadTally, CountsReadsAndTakesThemBackOnAResend) {
  auto rec = std::make_shared<Recorder>();
  curlx::Request req;
  req.body = "hello world";
  std::shared_ptr<Counted> tally = Count(req, rec);
  ASSERT_TRUE(tally);
  EXPECT_TRUE(req.body.empty());
  EXPECT_EQ(req.body_size, 11);
  char buf[4];
  while (*req.body_stream->Read(buf, sizeof buf) > 0) {
  }
  EXPECT_EQ(rec->Total(), 11);
  EXPECT_EQ(rec->reports, (std::vector<int64_t>{4, 4, 3}));

  // A resend takes the tally back to zero before counting the fresh body.
  auto fresh = tally->Resend(std::make_shared<httpx::StringBody>("hello"));
  EXPECT_EQ(rec->Total(), 0);
  EXPECT_EQ(rec->reports.back(), -11);
  while (*fresh->Read(buf, sizeof buf) > 0) {
  }
  EXPECT_EQ(rec->Total(), 5);

  tally->Undo();
  tally->Undo();
  EXPECT_EQ(rec->Total(), 0);
  EXPECT_EQ(rec->reports.back(), -5);
  const size_t count = rec->reports.size();
  Undo(nullptr);
  tally->Undo();
  EXPECT_EQ(rec->reports.size(), count);
}

TEST(UploadTally, NothingToCount) {
  curlx::Request req;
  EXPECT_EQ(Count(req, std::make_shared<Recorder>()), nullptr);
  req.body = "x";
  EXPECT_EQ(Count(req, nullptr), nullptr);
  EXPECT_EQ(req.body, "x");
}

}  // namespace
}  // namespace vexa::optimize::upload
