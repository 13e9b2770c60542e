// Probe run events and stops through the specify API, over a run log written by a live writer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/companion/specify/api.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/discovery/runlog/events.h"
#include "internal/discovery/runlog/log.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {
namespace {

namespace runlog = discovery::runlog;

constexpr const char* kRun = "20250314T091502Z-3fa09c";

class RunRoutes : public ProjectFolder {
 protected:
  RunRoutes() {
    Options o;
    o.Project = [this](const std::string&) -> std::optional<std::string> { return dir_; };
    api_ = std::make_unique<API>(std::move(o));
  }
  std::pair<int, nlohmann::json> Call(const std::string& method, const std::string& path,
                                      const std::string& query = "", bool origin = true) {
    httpx::Request r;
    r.method = method;
    r.path = "/specify/shop/" + path;
    r.raw_query = query;
    if (origin) r.header.Set("Origin", "http://127.0.0.1:4000");
    r.body = std::make_shared<httpx::StringBody>("");
    httpx::Recorder rec;
    api_->ServeHTTP(rec, r);
    return {rec.status(), nlohmann::json::parse(rec.body(), nullptr, false)};
  }
  // A live run: its writer holds the lock, probe "a" started and ended, "b" is running.
  std::unique_ptr<runlog::RunLog> Live() {
    auto log = runlog::OpenRunLog(dir_, kRun);
    EXPECT_TRUE(log.ok());
    EXPECT_TRUE((*log)->Hold().ok());
    for (const char* probe : {"a", "b"}) {
      runlog::StartEvent s;
      s.head.probe = probe;
      s.unit = "files";
      EXPECT_TRUE((*log)->Append(s).ok());
    }
    runlog::EndEvent end;
    end.head.probe = "a";
    end.answer = "answered";
    EXPECT_TRUE((*log)->Append(end).ok());
    return std::move(*log);
  }
  std::string Stops() {
    auto text = fsutil::ReadFile(Path(std::string(".vexa/discovery/runs/") + kRun + "/stops.jsonl"));
    return text.ok() ? *text : "";
  }

  std::unique_ptr<API> api_;
};

TEST_F(RunRoutes, PollingWithNextAfterReturnsOnlyNewEvents) {
  auto log = Live();
  const std::string events = std::string("discovery/runs/") + kRun + "/events";
  auto [status, page] = Call("GET", events, "limit=2");
  ASSERT_EQ(status, 200) << page;
  EXPECT_EQ(page["events"].size(), 2u);
  EXPECT_EQ(page["cut"], "rows");
  EXPECT_EQ(page["ended"], false);
  const int64_t next = page["nextAfter"];
  std::tie(status, page) = Call("GET", events, "after=" + std::to_string(next));
  ASSERT_EQ(status, 200);
  ASSERT_EQ(page["events"].size(), 1u);
  EXPECT_EQ(page["events"][0]["kind"], "end");
  EXPECT_TRUE(page["cut"].is_null());
  runlog::HeartbeatEvent beat;
  beat.head.probe = "b";
  ASSERT_TRUE(log->Append(beat).ok());
  std::tie(status, page) = Call("GET", events, "after=" + std::to_string(int64_t(page["nextAfter"])));
  ASSERT_EQ(page["events"].size(), 1u);
  EXPECT_EQ(page["events"][0]["kind"], "heartbeat");
}

TEST_F(RunRoutes, EventQueriesAreChecked) {
  auto log = Live();
  const std::string events = std::string("discovery/runs/") + kRun + "/events";
  struct Case {
    std::string path, query;
    int status;
    std::string want;
  } cases[] = {
      {"discovery/runs/20250314t091502Z-3fa09c/events", "after=x", 400,
       "\"20250314t091502Z-3fa09c\" is not a run id"},
      {"discovery/runs/20250314T091502Z-3FA09C/events", "", 400,
       "\"20250314T091502Z-3FA09C\" is not a run id"},
      {events, "after=x", 400, "after must be a whole number from 0 to 9223372036854775807"},
      {events, "after=-1", 400, "after must be a whole number from 0 to 9223372036854775807"},
      {events, "after=1.5", 400, "after must be a whole number from 0 to 9223372036854775807"},
      {events, "limit=0", 400, "limit must be a whole number from 1 to 500"},
      {events, "limit=501", 400, "limit must be a whole number from 1 to 500"},
      {"discovery/runs/20250314T091502Z-000000/events", "", 404,
       "no run '20250314T091502Z-000000'"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Call("GET", c.path, c.query);
    EXPECT_EQ(status, c.status) << c.path << "?" << c.query;
    EXPECT_EQ(body["error"], c.want);
  }
  auto [status, page] = Call("GET", events, "after=&limit=500&limit=0");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(page["events"].size(), 3u);
}

TEST_F(RunRoutes, AStopAppendsOneLineAndRefusesWhatHasEnded) {
  auto log = Live();
  const std::string run = std::string("discovery/runs/") + kRun;
  auto [status, body] = Call("POST", run + "/probes/b/stop");
  ASSERT_EQ(status, 202) << body;
  EXPECT_EQ(body, nlohmann::json::parse(std::string(R"({"run":")") + kRun +
                                        R"(","status":"requested","probe":"b"})"));
  std::string stops = Stops();
  EXPECT_EQ(std::count(stops.begin(), stops.end(), '\n'), 1);
  EXPECT_NE(stops.find(R"({"probe":"b","at":")"), std::string::npos);

  struct Case {
    std::string path;
    bool origin;
    int status;
    std::string want;
  } cases[] = {
      {"discovery/runs/20250314T091502Z-000000/stop", false, 403,
       "a stop is requested from the console's page"},
      {"discovery/runs/20250314T091502Z-000000/stop", true, 404,
       "no run '20250314T091502Z-000000'"},
      {run + "/probes/c/stop", true, 404, std::string("run '") + kRun + "' has no probe 'c'"},
      {run + "/probes/a/stop", true, 409, "the probe has ended"},
  };
  for (const Case& c : cases) {
    std::tie(status, body) = Call("POST", c.path, "", c.origin);
    EXPECT_EQ(status, c.status) << c.path;
    EXPECT_EQ(body["error"], c.want);
  }
  EXPECT_EQ(Stops(), stops);

  std::tie(status, body) = Call("POST", run + "/stop");
  EXPECT_EQ(status, 202);
  EXPECT_FALSE(body.contains("probe"));
  ASSERT_TRUE(log->Finish().ok());
  std::tie(status, body) = Call("POST", run + "/stop");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(body, nlohmann::json::parse(R"({"error":"the run has ended","reason":"ended"})"));
}

}  // namespace
}  // namespace vexa::companion::specify
