// Recording traffic into fixture sets: access-log and HAR imports, the recorder forwarding to a
// loopback upstream, routes and the refusals of an undeclared upstream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "internal/discovery/fixtures/traffic.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::fixtures {
namespace {

using testing_support::Scratch;

TrafficOptions Fixed(bool from_copy) {
  TrafficOptions o;
  o.from_copy = from_copy;
  o.now = [] { return std::chrono::system_clock::from_time_t(1767236645); };
  return o;
}

class TrafficTest : public Scratch {
 protected:
  std::string AllStored() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/.vexa/discovery/fixtures/default")) {
      all += *fsutil::ReadFile(e.path().string());
    }
    return all;
  }
};

TEST_F(TrafficTest, AccessLogImportedTwiceCountsEachFixtureTwice) {
  const std::string log = Write("access.log",
                                "1.2.3.4 - - [x] \"GET /orders/42?b=2&a=1 HTTP/1.1\" 200 12\r\n"
                                "\n"
                                "1.2.3.4 - - [x] \"POST /login HTTP/1.1\" 302 0 \"-\" \"agent\"\n"
                                "garbage line\n"
                                "1.2.3.4 - - [x] \"GET relative HTTP/1.1\" 200 1\n");
  auto first = ImportTraffic(dir_, log, Fixed(false));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = ImportTraffic(dir_, log, Fixed(false));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->fixtures, 2);
  EXPECT_EQ(second->requests, 2);
  EXPECT_EQ(second->skipped, 2);
  EXPECT_TRUE(second->shape_only);
  auto store = std::move(*OpenFixtures(dir_, "default"));
  for (const auto& key : store->Keys()) {
    auto f = store->Get(key);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->count, 2);
    EXPECT_EQ(f->source, "log");
    if (f->request.path == "/orders/42") {
      EXPECT_EQ(f->request.query, "a&b");
      EXPECT_EQ(f->request.body_shape, "empty");
    }
  }
  ASSERT_EQ(second->routes.size(), 2u);
  EXPECT_EQ(second->routes[0].name, "GET /orders/{id}");
  EXPECT_EQ(second->routes[1].statuses, (std::map<std::string, int64_t>{{"302", 1}}));
  EXPECT_EQ(RouteOf("/orders/42/items/9f86d081884c7d65"), "/orders/{id}/items/{id}");
}

TEST_F(TrafficTest, HarFromACopyIsStoredRedacted) {
  const std::string har = Write("t.har", R"({"log":{"entries":[{
    "request":{"method":"POST","url":"http://copy.example/api/users?x=1",
      "headers":[{"name":"Authorization","value":"Bearer s3cr3tv4lu3"},
                 {"name":"Content-Type","value":"application/json"}],
      "postData":{"text":"{\"password\":\"hunter2\",\"mail\":\"ann@example.org\"}"}},
    "response":{"status":201,"headers":[{"name":"Content-Type","value":"application/json"}],
      "content":{"text":"eyJpZCI6NywiZW1haWwiOiJhbm5AZXhhbXBsZS5vcmcifQ==","encoding":"base64"}}},
   {"request":{"method":"","url":"/x"},"response":{"status":200}}]}})");
  auto sum = ImportTraffic(dir_, har, Fixed(true));
  ASSERT_TRUE(sum.ok()) << sum.error().message();
  EXPECT_FALSE(sum->shape_only);
  EXPECT_EQ(sum->requests, 1);
  EXPECT_EQ(sum->skipped, 1);
  const std::string all = AllStored();
  for (std::string_view secret : {"s3cr3tv4lu3", "hunter2", "ann@example.org"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(all.find(R"(\"email\":\"[email]\",\"id\":7)"), std::string::npos) << all;

  EXPECT_TRUE(ImportTraffic(dir_, Write("bad.har", R"({"log":{"entries":7}})"), Fixed(true))
                  .error()
                  .message()
                  .starts_with("not a HAR file: "));
}

TEST_F(TrafficTest, RecorderForwardsToLoopbackAndRecordsTheAnswer) {
  std::signal(SIGPIPE, SIG_IGN);
  httplib::Server up;
  int port = up.bind_to_any_port("127.0.0.1");
  std::string seen_host;
  up.Get("/base/items/7", [&](const httplib::Request& req, httplib::Response& res) {
    seen_host = req.get_header_value("X-Trace");
    res.set_content(R"({"owner":"bob@example.org"})", "application/json");
  });
  std::thread t([&] { up.listen_after_bind(); });
  while (!up.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto opts = Fixed(false);
  opts.upstream = "http://127.0.0.1:" + std::to_string(port) + "/base/";
  auto rec = Recorder::New(dir_, opts);
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  auto fw = (*rec)->Forward("GET", "/items/7", "", {{"X-Trace", "t1"}, {"Connection", "close"}}, "");
  ASSERT_TRUE(fw.ok()) << fw.error().message();
  EXPECT_EQ(fw->status, 200);
  EXPECT_EQ(seen_host, "t1");
  auto sum = (*rec)->collector().Finish();
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(sum->mode, "proxy");
  EXPECT_FALSE(sum->shape_only);
  EXPECT_EQ(sum->redactions, 1);
  EXPECT_NE(AllStored().find(R"(\"owner\":\"[email]\")"), std::string::npos);
  up.stop();
  t.join();
}

TEST(TrafficDeclared, RecordingOnlyFromACopyOrThisMachine) {
  EXPECT_TRUE(CheckDeclared(std::nullopt, "http://127.0.0.5:80").ok());
  EXPECT_TRUE(CheckDeclared(std::nullopt, "http://localhost:80").ok());
  EXPECT_EQ(CheckDeclared(std::nullopt, "http://example.org").error().message(),
            "needs declared: the target has not been declared with `probes target`");
  model::DeclaredTarget copy{"http://copy.example", "copy"};
  EXPECT_TRUE(CheckDeclared(copy, "http://COPY.example/").ok());
  EXPECT_EQ(CheckDeclared(copy, "http://other.example").error().message(),
            "needs declared: http://other.example is not the declared target http://copy.example");
  model::DeclaredTarget prod{"http://prod.example", "production"};
  EXPECT_TRUE(CheckDeclared(prod, "http://prod.example").error().message().starts_with(
      "refused: http://prod.example is not declared a copy"));
}

}  // namespace
}  // namespace vexa::discovery::fixtures
