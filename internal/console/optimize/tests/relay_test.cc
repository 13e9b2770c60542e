#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/console/console.h"
#include "internal/console/optimize/body.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/console/optimize/tests/page_request.h"
#include "test/support/env.h"
#include "test/support/loopback_server.h"

namespace vexa::console::optimize {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string method, path, query, body;
  httplib::Headers headers;
};

// A fake optimisation service that records what reaches it.
class FakeService {
 public:
  FakeService() {
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mu);
      // The target as sent: escapes kept, unlike httplib's decoded path.
      auto q = req.target.find('?');
      std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
      seen.push_back({req.method, req.target.substr(0, q), query, req.body, req.headers});
    };
    srv.srv.set_pre_routing_handler([record](const httplib::Request& req, httplib::Response&) {
      record(req);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  // Routing happens before httplib reads a body, so handlers of writes note it here.
  void NoteBody(const httplib::Request& req) {
    std::lock_guard lock(mu);
    if (!seen.empty()) seen.back().body = req.body;
  }
  Seen Last() {
    std::lock_guard lock(mu);
    return seen.empty() ? Seen{} : seen.back();
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
  testsupport::LoopbackServer srv;
  std::mutex mu;
  std::vector<Seen> seen;
};

httpx::Request Page(std::string method, std::string target, std::string body = "") {
  return testing_support::PageRequest(std::move(method), std::move(target), std::move(body));
}

void Write(httpx::Request& r, std::string type = "application/json") {
  r.header.Set("Origin", "http://127.0.0.1:9889");
  if (!type.empty()) r.header.Set("Content-Type", type);
}

std::string ErrorOf(const httpx::Recorder& rec) {
  auto j = nlohmann::json::parse(rec.body(), nullptr, false);
  return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : rec.body();
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api = NewOptimizeAPI({.enabled = true, .token = [](const Context&) -> Result<std::string> {
                            return std::string("user-token");
                          }});
    api->SetTimeoutsForTest(300ms, 400ms);
    ASSERT_TRUE(api->RegisterHandlers(router).ok());
  }
  httpx::Recorder Serve(httpx::Request r) {
    httpx::Recorder rec;
    router.ServeHTTP(rec, r);
    return rec;
  }
  void UseFake(const char* variable) {
    env = std::make_unique<testsupport::ScopedEnv>(variable, fake.srv.Url(""));
  }

  FakeService fake;
  std::unique_ptr<testsupport::ScopedEnv> env;
  Router router;
  std::shared_ptr<OptimizeAPI> api;
};

TEST_F(RelayTest, ReadReachesItsServiceWithTheQueryAndNoPageCookie) {
  fake.srv.srv.Get(R"(/v1/training/runs/r1/metrics)", [](const httplib::Request&, httplib::Response& res) {
    res.status = 207;
    res.set_header("X-Total-Count", "12");
    res.set_header("Set-Cookie", "a=b");
    res.set_header("ETag", "\"v1\"");
    res.set_content("{\"points\":[]}", "application/json");
  });
  fake.srv.Start();
  UseFake("TRAINER_URL");
  auto r = Page("GET", "/api/optimize/training/runs/r1/metrics?a=1&b=%20x");
  r.header.Set("Cookie", "session=secret");
  r.header.Set("Origin", "http://127.0.0.1:9889");
  auto rec = Serve(std::move(r));
  EXPECT_EQ(rec.status(), 207);
  EXPECT_EQ(rec.body(), "{\"points\":[]}");
  auto& h = rec.sent_header();
  EXPECT_EQ(h.Get("X-Total-Count"), "12");
  EXPECT_EQ(h.Get("Access-Control-Expose-Headers"), "X-Total-Count");
  EXPECT_FALSE(h.Has("Set-Cookie"));
  EXPECT_FALSE(h.Has("ETag"));
  EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff");
  auto seen = fake.Last();
  EXPECT_EQ(seen.path, "/v1/training/runs/r1/metrics");
  EXPECT_EQ(seen.query, "a=1&b=%20x");
  EXPECT_FALSE(seen.headers.count("Cookie"));
  EXPECT_FALSE(seen.headers.count("Origin"));
  EXPECT_EQ(seen.headers.find("Authorization")->second, "Bearer user-token");
  EXPECT_EQ(seen.headers.find("Accept")->second, "application/json");
}

TEST_F(RelayTest, HtmlAnswerIsSandboxed) {
  fake.srv.srv.Get("/v1/spend", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<script>alert(1)</script>", "text/html");
  });
  fake.srv.Start();
  UseFake("PORTFOLIO_URL");
  auto rec = Serve(Page("GET", "/api/optimize/spend"));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sent_header().Get("Content-Type"), "text/html");
  EXPECT_EQ(rec.sent_header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(rec.sent_header().Get("Content-Security-Policy"), "sandbox");
}

TEST_F(RelayTest, RedirectIsRefusedNamingTheTarget) {
  fake.srv.srv.Get("/v1/training/info", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/v1/elsewhere");
  });
  fake.srv.Start();
  UseFake("TRAINER_URL");
  auto rec = Serve(Page("GET", "/api/optimize/training/info"));
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(ErrorOf(rec), "the trainer service at " + fake.srv.Url("") + " redirected to " +
                              fake.srv.Url("/v1/elsewhere"));
}

TEST_F(RelayTest, EventsStreamPastTheRelayTimeout) {
  fake.srv.srv.Get("/v1/training/runs/r1/events", [](const httplib::Request&, httplib::Response& res) {
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider("text/event-stream", [sent](size_t, httplib::DataSink& sink) {
      if (*sent == 3) {
        sink.done();
        return true;
      }
      if (*sent > 0) std::this_thread::sleep_for(250ms);
      std::string ev = "data: " + std::to_string((*sent)++) + "\n\n";
      sink.write(ev.data(), ev.size());
      return true;
    });
  });
  fake.srv.Start();
  UseFake("TRAINER_URL");
  auto rec = Serve(Page("GET", "/api/optimize/training/runs/r1/events"));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "data: 0\n\ndata: 1\n\ndata: 2\n\n");
  EXPECT_GE(rec.flushes(), 3);
  EXPECT_EQ(fake.Last().headers.find("Accept")->second, "text/event-stream");
}

TEST_F(RelayTest, FileThatStallsBeforeItsStatusAnswers504) {
  fake.srv.srv.Get(R"(/v1/training/snapshots/s1/file)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(900ms);
    res.set_content("late", "application/octet-stream");
  });
  fake.srv.Start();
  UseFake("TRAINER_URL");
  auto rec = Serve(Page("GET", "/api/optimize/training/snapshots/s1/file"));
  EXPECT_EQ(rec.status(), 504);
  EXPECT_EQ(ErrorOf(rec), "nothing moved between the page and the trainer service for 400ms");
}

TEST_F(RelayTest, FileKeepsMovingPastTheRelayTimeout) {
  fake.srv.srv.Get(R"(/v1/training/snapshots/s1/file)", [](const httplib::Request&, httplib::Response& res) {
    auto sent = std::make_shared<int>(0);
    res.set_content_provider(6, "application/octet-stream", [sent](size_t, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(200ms);
      sink.write("ab", 2);
      return true;
    });
  });
  fake.srv.Start();
  UseFake("TRAINER_URL");
  auto rec = Serve(Page("GET", "/api/optimize/training/snapshots/s1/file"));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "ababab");
  EXPECT_EQ(rec.sent_header().Get("Content-Length"), "6");
  EXPECT_EQ(rec.sent_header().Get("Content-Disposition"), "attachment");
}

TEST_F(RelayTest, CreateOnlyAndIfMatchWrites) {
  fake.srv.srv.Put(R"(/v1/routing/experiments/e1)", [this](const httplib::Request& req, httplib::Response& res) {
    fake.NoteBody(req);
    res.set_content("{}", "application/json");
  });
  fake.srv.srv.Post(R"(/v1/routing/experiments/e1/start)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  fake.srv.Start();
  UseFake("GATEWAY_URL");
  auto put = Page("PUT", "/api/optimize/routing/experiments/e1", "{ \"a\" : 1 }");
  Write(put);
  EXPECT_EQ(Serve(std::move(put)).status(), 200);
  auto seen = fake.Last();
  EXPECT_EQ(seen.headers.find("If-None-Match")->second, "*");
  EXPECT_EQ(seen.body, "{\"a\":1}");

  auto start = Page("POST", "/api/optimize/routing/experiments/e1/start", "{}");
  Write(start);
  start.header.Add("If-Match", "\"r1\"");
  start.header.Add("If-Match", "\"r2\"");
  EXPECT_EQ(Serve(std::move(start)).status(), 200);
  seen = fake.Last();
  EXPECT_FALSE(seen.headers.count("If-None-Match"));
  auto [first, last] = seen.headers.equal_range("If-Match");
  std::vector<std::string> values;
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  EXPECT_EQ(values, (std::vector<std::string>{"\"r1\"", "\"r2\""}));
}

TEST_F(RelayTest, EndpointBodyKeepsOnlyTheTrimmedModel) {
  fake.srv.srv.Post("/v1/training/endpoints", [this](const httplib::Request& req, httplib::Response& res) {
    fake.NoteBody(req);
    res.status = 201;
    res.set_content("{}", "application/json");
  });
  fake.srv.Start();
  UseFake("TRAINER_URL");
  auto r = Page("POST", "/api/optimize/training/endpoints?x=1",
                "{ \"model\" :  \"  qwen/qwen3-0.6b \", \"extra\": [1], \"project\": \" \" }");
  Write(r, "application/json; charset=utf-8");
  EXPECT_EQ(Serve(std::move(r)).status(), 201);
  EXPECT_EQ(fake.Last().body, "{\"model\":\"qwen/qwen3-0.6b\"}");
  EXPECT_EQ(fake.Last().query, "");
}

TEST_F(RelayTest, WriteQueryIsNarrowed) {
  fake.srv.srv.Post("/v1/training/runs", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  fake.srv.Start();
  UseFake("TRAINER_URL");
  auto r = Page("POST", "/api/optimize/training/runs?page=2&dryRun=true", "{}");
  Write(r);
  EXPECT_EQ(Serve(std::move(r)).status(), 200);
  EXPECT_EQ(fake.Last().query, "dryRun=true");
}

TEST_F(RelayTest, RefusalsOfTheRelayItself) {
  struct Case {
    std::string method, target, body, type;
    int status;
    std::string error;
  };
  std::string big(kMaxJSONBody - 8, ' ');
  const Case cases[] = {
      {"GET", "/api/optimize/training/runs/", "", "", 404, "the console does not read that"},
      {"GET", "/api/optimize/training/base-models/a%2Fb%2Fc", "", "", 404,
       "the console does not read that"},
      {"GET", "/api/optimize/captures/01arz3ndektsv4rrffq69g5fav", "", "", 400,
       "an exchange id is 26 characters of Crockford base32 in upper case"},
      {"HEAD", "/api/optimize/training/runs", "", "", 405,
       "the console does not make that change to Vexa Optimize"},
      {"POST", "/api/optimize/training/runs/r1/cancel", "", "", 415,
       "a write must be sent as application/json"},
      {"POST", "/api/optimize/registry/datasets/uploads", "", "text/plain", 415,
       "a write must be sent as application/x-ndjson or application/zip"},
      {"POST", "/api/optimize/training/runs", "[1]", "application/json", 400, "send one JSON object"},
      {"POST", "/api/optimize/training/runs", "", "application/json", 400, "send one JSON object"},
      {"POST", "/api/optimize/training/runs", "{\"a\":\"" + big + "12345\"}", "application/json",
       413, "send at most 1048576 bytes of JSON"},
      {"POST", "/api/optimize/training/runs?dryRun=%zz", "{}", "application/json", 400,
       "the value of query parameter \"dryRun\" could not be read: invalid URL escape \"%zz\""},
      {"POST", "/api/optimize/training/endpoints", "{\"model\":\" \"}", "application/json", 400,
       "name the model the endpoint serves"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Page(c.method, c.target, c.body);
    if (c.method != "GET") Write(r, c.type);
    auto rec = Serve(std::move(r));
    EXPECT_EQ(rec.status(), c.status);
    EXPECT_EQ(ErrorOf(rec), c.error);
  }
  EXPECT_EQ(fake.Count(), 0u);
}

TEST_F(RelayTest, BodyOfExactlyTheLimitIsAccepted) {
  std::string body = "{\"a\":\"" + std::string(kMaxJSONBody - 8, 'x') + "\"}";
  ASSERT_EQ(body.size(), static_cast<size_t>(kMaxJSONBody));
  httpx::StringBody b(body);
  auto got = WriteRequestBody(BodyKind::kJSON, &b);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(**got, body);
}

TEST(CompactJSON, KeepsStringsAndNumbersByteForByte) {
  EXPECT_EQ(CompactJSON("{ \"a b\" : 1.50e+3 , \"c\":[ \"\\\" x\" ,\n 1E2 ] }"),
            "{\"a b\":1.50e+3,\"c\":[\"\\\" x\",1E2]}");
  EXPECT_EQ(CompactJSON("{} {}"), std::nullopt);
  EXPECT_EQ(CompactJSON("{\"a\":}"), std::nullopt);
}

TEST_F(RelayTest, PathsAreRelayedToTheirServicePaths) {
  fake.srv.srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content("{}", "application/json");
  });
  fake.srv.Start();
  env = std::make_unique<testsupport::ScopedEnv>("VEXA_OPTIMIZE_URL", fake.srv.Url(""));
  testsupport::ScopedEnv rollout("ROLLOUT_URL", fake.srv.Url("/"));
  const std::pair<std::string, std::string> cases[] = {
      {"/api/optimize/training/runs/counts", "/v1/training/runs/counts"},
      {"/api/optimize/training/base-models/qwen%2fqwen3-0.6b",
       "/v1/training/base-models/qwen%2Fqwen3-0.6b"},
      {"/api/optimize/captures/01ARZ3NDEKTSV4RRFFQ69G5FAV", "/v1/captures/01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"/api/optimize/spend", "/v1/spend"},
      {"/api/optimize/experiments/x1/events", "/v1/experiments/x1/events"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from);
    auto rec = Serve(Page("GET", from));
    EXPECT_EQ(rec.status(), 200) << rec.body();
    EXPECT_EQ(fake.Last().path, to);
  }
}

TEST_F(RelayTest, PlainAddressOffLoopbackIsRefusedBeforeAnyToken) {
  bool asked = false;
  api = NewOptimizeAPI({.enabled = true, .token = [&](const Context&) -> Result<std::string> {
                          asked = true;
                          return std::string("t");
                        }});
  Router r2;
  ASSERT_TRUE(api->RegisterHandlers(r2).ok());
  testsupport::ScopedEnv trainer("TRAINER_URL", "http://user:pw@192.0.2.1:1");
  httpx::Recorder rec;
  auto req = Page("GET", "/api/optimize/training/info");
  r2.ServeHTTP(rec, req);
  EXPECT_EQ(rec.status(), 503);
  EXPECT_EQ(ErrorOf(rec).find("pw"), std::string::npos);
  EXPECT_FALSE(asked);
}

TEST_F(RelayTest, GuardAndNotEnabled) {
  auto far = Page("GET", "/api/optimize/training/runs");
  far.remote_addr = "192.0.2.7:5000";
  auto rec = Serve(std::move(far));
  EXPECT_EQ(rec.status(), 403);
  EXPECT_EQ(ErrorOf(rec), "Vexa Optimize is read only from a console on this machine");

  auto named = Page("GET", "/api/optimize/training/runs");
  named.host = "192.0.2.1:9889";
  rec = Serve(std::move(named));
  EXPECT_EQ(rec.status(), 403);
  EXPECT_EQ(ErrorOf(rec), "Vexa Optimize is read only from a console opened at localhost");

  auto cross = Page("GET", "/api/optimize/training/runs");
  cross.header.Set("Sec-Fetch-Site", "cross-site");
  cross.header.Set("Origin", "https://example.com");
  rec = Serve(std::move(cross));
  EXPECT_EQ(ErrorOf(rec), "Vexa Optimize is not read for a page on another site");

  auto off = NewOptimizeAPI({});
  Router r2;
  ASSERT_TRUE(off->RegisterHandlers(r2).ok());
  for (std::string path : {"/api/optimize/training/runs", "/api/optimize/features"}) {
    httpx::Recorder rec2;
    auto req = Page("GET", path);
    r2.ServeHTTP(rec2, req);
    EXPECT_EQ(rec2.status(), 404);
    EXPECT_EQ(ErrorOf(rec2),
              "Vexa Optimize is not enabled; start the local console with --enable-optimize");
  }
}

TEST(AdmitsWrite, OriginsAndTypes) {
  struct Case {
    std::string origin, type;
    int status;
  };
  const Case cases[] = {
      {"http://localhost:3000", "application/json", 0},
      {"https://console.example.com", "application/json", 0},
      {"http://127.0.0.1:9889", "Application/JSON; charset=utf-8", 0},
      {"https://evil.example", "application/json", 403},
      {"", "application/json", 403},
      {"http://localhost:3000", "text/plain", 415},
  };
  for (const auto& c : cases) {
    httpx::Request r;
    r.host = "127.0.0.1:9889";
    if (!c.origin.empty()) r.header.Set("Origin", c.origin);
    r.header.Set("Content-Type", c.type);
    auto got = AdmitsWrite(r, {"https://console.example.com"}, {});
    EXPECT_EQ(got.status, c.status) << c.origin << " " << c.type;
  }
}

TEST(AdmittedList, ReadsThenWrites) {
  const auto& list = AdmittedList();
  ASSERT_EQ(list.size(), 255u);
  EXPECT_EQ(list[0].method, "GET");
  EXPECT_EQ(list[0].path, "training/info");
  EXPECT_EQ(list[157].method, "POST");
  EXPECT_EQ(list[157].path, "training/base-models/{id}/select");
}

TEST(IsSegment, Cases) {
  for (std::string_view ok : {"a", "a.b", "A-_~9", ".a"}) EXPECT_TRUE(IsSegment(ok)) << ok;
  for (std::string_view bad : {"", ".", "..", "a%2F", "a b", "a:b"}) EXPECT_FALSE(IsSegment(bad)) << bad;
}

TEST(NarrowQuery, KeepsNamedInOrder) {
  auto got = NarrowQuery("b=2&&a=x+y&b=3&c", {"b", "c"});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "b=2&b=3&c");
  EXPECT_FALSE(NarrowQuery("%zz=1", {"a"}).ok());
}

// The console's own HTTP server, reached with a plain client.
class ConsoleServer {
 public:
  explicit ConsoleServer(std::shared_ptr<OptimizeAPI> api) {
    ConsoleHTTPConfig cfg;
    cfg.address = "127.0.0.1:0";
    cfg.serve_assets = false;
    cfg.registrars.push_back(std::move(api));
    auto s = CreateConsoleHTTPServer(cfg);
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return;
    server = std::move(*s);
    server->Start();
  }
  ~ConsoleServer() {
    if (server) server->Stop();
  }
  httplib::Client Client() { return httplib::Client("127.0.0.1", server ? server->Port() : 1); }
  std::unique_ptr<Server> server;
};

TEST(RelayOnTheConsole, HostThatIsNotLocalIsRefusedAndDisabledRelayAnswers404) {
  ConsoleServer on(NewOptimizeAPI({.enabled = true}));
  auto got = on.Client().Get("/api/optimize/training/runs", {{"Host", "192.0.2.1:9889"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 403);
  EXPECT_EQ(nlohmann::json::parse(got->body)["error"],
            "Vexa Optimize is read only from a console opened at localhost");

  ConsoleServer off(NewOptimizeAPI({}));
  got = off.Client().Get("/api/optimize/training/runs");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(nlohmann::json::parse(got->body)["error"],
            "Vexa Optimize is not enabled; start the local console with --enable-optimize");
}

TEST(RelayOnTheConsole, FileThatStallsAfterItsStatusIsBrokenOff) {
  FakeService fake;
  fake.srv.srv.Get(R"(/v1/training/snapshots/s1/file)", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("start", 5);
        return true;
      }
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  fake.srv.Start();
  testsupport::ScopedEnv trainer("TRAINER_URL", fake.srv.Url(""));
  auto api = NewOptimizeAPI({.enabled = true});
  api->SetTimeoutsForTest(300ms, 400ms);
  ConsoleServer console(api);
  auto got = console.Client().Get("/api/optimize/training/snapshots/s1/file");
  // The page sees a broken answer, not a short one that looks whole.
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace vexa::console::optimize
