// Pod logs and service events against a fake region API: streams read to their end, broken
// streams, the follower's reconnection and its announcements, the event watch that resumes
// after the region ends it, and the event text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "internal/base/timefmt.h"
#include "internal/client/region/k8s_client.h"
#include "internal/client/region/tests/fake_region.h"

namespace vexa::client::region {
namespace {

using testing::FakeRegion;
using testing::OptionsFor;
using testing::TestDir;

// Sends `pieces` as separate chunks, then ends the body normally or breaks the connection.
void Chunked(httplib::Response& res, std::vector<std::string> pieces, bool broken) {
  res.set_chunked_content_provider("text/plain", [pieces, broken](size_t, httplib::DataSink& sink) {
    for (const auto& p : pieces) sink.write(p.data(), p.size());
    if (broken) return false;
    sink.done();
    return true;
  });
}

std::vector<K8sLogEntry> ReadAll(K8sLogReader& r) {
  std::vector<K8sLogEntry> out;
  while (r.Scan()) out.push_back(r.LogEntry());
  return out;
}

Time At(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    region_ = std::make_unique<FakeRegion>(dir_.ca());
    auto o = OptionsFor(*region_, dir_.CAPem());
    o.settings.timeout = std::chrono::milliseconds(0);
    auto c = ConfiguredK8sClient::New(o);
    ASSERT_TRUE(c.ok());
    client_ = *c;
  }
  void TearDown() override { region_->Stop(); }

  TestDir dir_{"region_logs_test"};
  std::unique_ptr<FakeRegion> region_;
  std::shared_ptr<ConfiguredK8sClient> client_;
};

TEST_F(LogsTest, TwoPodsAreReadToTheEndIncludingALastLineWithoutLineEnd) {
  region_->Handle([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/namespaces/abc/pods/web-a/log") {
      Chunked(res, {"2024-05-01T13:04:05.5Z first\n2024-05-01T13:0", "4:06Z sec", "ond\n2024-05-01T13:04:07Z last"},
              false);
    } else {
      Chunked(res, {"2024-05-01T13:05:00Z b1\nno-time-here\n"}, false);
    }
  });
  auto a = client_->GetLogs("web-a", "app", std::nullopt);
  auto b = client_->GetLogs("web-b", "app", 10);
  ASSERT_TRUE(a.ok() && b.ok());
  auto ea = ReadAll(**a);
  auto eb = ReadAll(**b);
  EXPECT_FALSE((*a)->Err().has_value());
  EXPECT_FALSE((*b)->Err().has_value());

  ASSERT_EQ(ea.size(), 3u);
  EXPECT_EQ(ea[0].Message, "first\n");
  EXPECT_EQ(ea[0].Timestamp, At("2024-05-01T13:04:05.5Z"));
  EXPECT_EQ(ea[1].Message, "second\n");
  EXPECT_EQ(ea[2].Message, "last");
  EXPECT_EQ(ea[2].Timestamp, At("2024-05-01T13:04:07Z"));
  ASSERT_EQ(eb.size(), 2u);
  EXPECT_EQ(eb[0].Message, "b1\n");
  EXPECT_EQ(eb[1].Message, "no-time-here\n");

  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Param("container"), "app");
  EXPECT_EQ(seen[0].Param("timestamps"), "true");
  EXPECT_FALSE(seen[0].HasParam("tailLines"));
  EXPECT_FALSE(seen[0].HasParam("follow"));
  EXPECT_EQ(seen[1].Param("tailLines"), "10");
}

TEST_F(LogsTest, ABrokenStreamIsAnErrorAndAnOpeningFailureIsReturned) {
  region_->Handle([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/pods/gone/") != std::string::npos) {
      res.status = 404;
      res.set_content(testing::StatusBody(404, "NotFound", "pods \\\"gone\\\" not found"), "application/json");
      return;
    }
    Chunked(res, {"2024-05-01T13:04:05Z one\n"}, true);
  });
  auto r = client_->GetLogs("web", "app", std::nullopt);
  ASSERT_TRUE(r.ok());
  auto entries = ReadAll(**r);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE((*r)->Err().has_value());

  auto gone = client_->GetLogs("gone", "app", std::nullopt);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(IsNotFound(gone.error()));
}

TEST_F(LogsTest, FollowerReconnectsFromTheTimeOfTheLastEntry) {
  std::atomic<int> n{0};
  region_->Handle([&n](const httplib::Request&, httplib::Response& res) {
    if (n++ == 0) {
      Chunked(res, {"2024-05-01T13:04:05Z one\n"}, true);
    } else {
      Chunked(res, {"2024-05-01T13:04:05Z one\n2024-05-01T13:04:06Z two\n"}, false);
    }
  });
  auto r = client_->GetLogsFollowRetry("web", "app", 5, std::chrono::milliseconds(1), 4);
  ASSERT_TRUE(r.ok());
  auto& f = **r;
  ASSERT_TRUE(f.Scan());
  EXPECT_EQ(f.LogEntry().Message, "one\n");
  EXPECT_FALSE(f.Scan());
  ASSERT_TRUE(f.ReconnectStream().ok());
  EXPECT_FALSE(f.Err().has_value());
  auto rest = ReadAll(f);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1].Message, "two\n");
  f.Cancel();

  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Param("follow"), "true");
  EXPECT_EQ(seen[0].Param("timeout"), "30s");
  EXPECT_EQ(seen[0].Param("tailLines"), "5");
  EXPECT_FALSE(seen[0].HasParam("sinceTime"));
  EXPECT_EQ(seen[1].Param("sinceTime"), "2024-05-01T13:04:05Z");
  EXPECT_FALSE(seen[1].HasParam("tailLines"));
  EXPECT_EQ(seen[1].Param("follow"), "true");
}

TEST_F(LogsTest, RecreateAnnouncesEachAttemptAndGivesUpAfterTheLast) {
  std::atomic<int> n{0};
  region_->Handle([&n](const httplib::Request&, httplib::Response& res) {
    int i = n++;
    if (i == 0) {
      Chunked(res, {}, false);
    } else if (i < 3) {
      res.status = 500;
    } else {
      Chunked(res, {"2024-05-01T13:04:09Z back\n"}, false);
    }
  });
  auto r = client_->GetLogsFollowRetry("web", "app", std::nullopt, std::chrono::milliseconds(1), 2);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE((*r)->Scan());
  ::testing::internal::CaptureStdout();
  auto first = (*r)->RecreateStream();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(Is(first.error(), kErrExhaustedReconnect));
  EXPECT_EQ(out, "Attempting log stream reconnect in 0 seconds...\nAttempting log stream reconnect in 0 seconds...\n");
  // A stream that delivered nothing is reopened from the time it started from.
  EXPECT_EQ(region_->Seen().back().Param("sinceTime"), "1970-01-01T00:00:00Z");

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE((*r)->RecreateStream().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Attempting log stream reconnect in 0 seconds...\nLog stream reconnected.");
  ASSERT_TRUE((*r)->Scan());
  EXPECT_EQ((*r)->LogEntry().Message, "back\n");
}

TEST_F(LogsTest, RecreateMakesNoAttemptWhenNoneIsAllowedOrTheReaderWasCancelled) {
  region_->Handle([](const httplib::Request&, httplib::Response& res) { Chunked(res, {}, false); });
  auto none = client_->GetLogsFollowRetry("web", "app", std::nullopt, std::chrono::milliseconds(1), 0);
  ASSERT_TRUE(none.ok());
  auto r0 = (*none)->RecreateStream();
  ASSERT_FALSE(r0.ok());
  EXPECT_EQ(r0.error().message(), "exhausted reconnect retries");

  auto cancelled = client_->GetLogsFollowRetry("web", "app", std::nullopt, std::chrono::milliseconds(1), 4);
  ASSERT_TRUE(cancelled.ok());
  (*cancelled)->Cancel();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto r1 = (*cancelled)->RecreateStream();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Context done, stopping reconnect attempts.\n");
  ASSERT_FALSE(r1.ok());
  EXPECT_TRUE(Is(r1.error(), kErrExhaustedReconnect));
  EXPECT_EQ(region_->Seen().size(), 2u);
}

TEST(ReconnectDelay, GrowsAsOneThreeFiveNine) {
  std::vector<int64_t> secs;
  for (int i = 0; i < 4; ++i) {
    secs.push_back(std::chrono::duration_cast<std::chrono::seconds>(ReconnectDelay(std::chrono::seconds(1), i)).count());
  }
  EXPECT_EQ(secs, (std::vector<int64_t>{1, 3, 5, 9}));
}

std::string WatchLine(const std::string& type, const std::string& kind, const std::string& name,
                      const std::string& version) {
  return R"({"type":")" + type + R"(","object":{"kind":"Event","metadata":{"name":")" + name +
         R"(","resourceVersion":")" + version + R"("},"involvedObject":{"kind":")" + kind + R"(","name":")" + name +
         R"("},"reason":"Created","message":"made","type":"Normal","lastTimestamp":"2024-05-01T13:04:05Z"}})" + "\n";
}

TEST_F(LogsTest, EventWatchResumesFromTheLastVersionAfterTheRegionEndsIt) {
  FakeRegion* region = region_.get();
  region_->Handle([region](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("resourceVersion")) {
      Chunked(res,
              {WatchLine("ADDED", "PelmoService", "a", "10"), WatchLine("ADDED", "Pod", "p", "11"),
               R"({"type":"BOOKMARK","object":{"kind":"Event","metadata":{"resourceVersion":"12"}}})" "\n"},
              false);
      return;
    }
    std::string line = WatchLine("MODIFIED", "PelmoService", "b", "13");
    res.set_chunked_content_provider("application/json", [line, region](size_t, httplib::DataSink& sink) {
      sink.write(line.data(), line.size());
      // Held open, as a watch is, until the test ends.
      while (!region->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    });
  });
  auto r = client_->GetEvents(true, [](const Event& e) { return e.involved_object.kind == "PelmoService"; });
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE((*r)->Scan());
  EXPECT_THAT((*r)->LogEntry().Message, ::testing::HasSubstr("PelmoService a - Created: made"));
  ASSERT_TRUE((*r)->Scan());
  EXPECT_THAT((*r)->LogEntry().Message, ::testing::HasSubstr("PelmoService b - Created: made"));
  r->reset();

  auto seen = region_->Seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].Param("watch"), "true");
  EXPECT_EQ(seen[0].Param("fieldSelector"), "involvedObject.kind=PelmoService");
  EXPECT_EQ(seen[0].Param("timeoutSeconds"), "60");
  EXPECT_FALSE(seen[0].HasParam("allowWatchBookmarks"));
  EXPECT_EQ(seen[1].Param("resourceVersion"), "12");
  EXPECT_EQ(seen[1].Param("allowWatchBookmarks"), "true");
}

TEST_F(LogsTest, EventListKeepsOnlyWhatTheFilterAccepts) {
  region_->Handle([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[{"involvedObject":{"kind":"PelmoService","name":"a"},"type":"Normal"}]})",
                    "application/json");
  });
  auto none = client_->GetEvents(false, [](const Event&) { return false; });
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE((*none)->Scan());
  EXPECT_FALSE((*none)->Err().has_value());
  auto all = client_->GetEvents(false, nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE((*all)->Scan());
  EXPECT_FALSE((*all)->Scan());
  EXPECT_FALSE(region_->Seen()[0].HasParam("watch"));
}

TEST(EventText, ShowsTheTypePaddedAndTheOriginalObjectWhenAnnotated) {
  setenv("TZ", "UTC", 1);
  tzset();
  Event e;
  e.type = "Normal";
  e.last_timestamp = ParseRFC3339Unix("2024-05-01T13:04:05Z").value();
  e.involved_object.kind = "PelmoService";
  e.involved_object.name = "web";
  e.reason = "Created";
  e.message = "made";
  EXPECT_EQ(k8sEventToLogEntry(e).Message, "[Normal ] 2024-05-01 13:04:05 UTC PelmoService web - Created: made");
  EXPECT_EQ(k8sEventToLogEntry(e).Timestamp, At("2024-05-01T13:04:05Z"));
  e.metadata.annotations["origEvent/kind"] = "PelmoRoute";
  e.metadata.annotations["origEvent/name"] = "r1";
  e.type = "Warning";
  EXPECT_EQ(k8sEventToLogEntry(e).Message, "[Warning] 2024-05-01 13:04:05 UTC PelmoRoute r1 - Created: made");
}

}  // namespace
}  // namespace vexa::client::region
