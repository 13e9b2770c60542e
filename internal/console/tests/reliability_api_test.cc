// The reliability test API against a fake service on loopback: configuration replies, single
// operations with their placeholders and failures, timed runs with their results and stop, the
// event stream, the port search over running-service files, and the this-machine rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/console/reliability_api.h"
#include "internal/console/router.h"
#include "internal/console/server.h"
#include "internal/console/tests/route_test_support.h"
#include "internal/httpx/http.h"

namespace vexa::console {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void WriteTestFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The service under test: answers every request, 500 below "/fail", and records what it got.
class FakeService {
 public:
  FakeService() {
    auto s = Server::Listen("127.0.0.1:0", [this](httpx::ResponseWriter& w, httpx::Request& r) {
      std::string body;
      char buf[4096];
      for (;;) {
        auto n = r.body->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) break;
        body.append(buf, *n);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({r.method, r.path, body, r.header.Get("Content-Type")});
      }
      if (r.path.starts_with("/fail")) w.WriteHeader(500);
      (void)w.Write("hello");
    });
    EXPECT_TRUE(s.ok());
    server_ = std::move(*s);
    server_->Start();
  }
  ~FakeService() { server_->Stop(); }
  int port() const { return server_->Port(); }

  struct Seen {
    std::string method, path, body, content_type;
  };
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::unique_ptr<Server> server_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

constexpr const char* kConfig = R"(service:
  name: shop<&>
operations:
  read:
    method: GET
    path: /items/{id}/owners/{owner}
    component: ItemEntity
  write:
    method: POST
    path: /items/{id}
    description: creates an item
    body:
      template: '{"id":"{id}","name":"n-{name}"}'
  broken:
    method: GET
    path: /fail
  bare:
    method: PUT
    path: /bare
cluster:
  nodes: 0
targets:
  staging:
    url: https://staging.example
    token: secret-token
extra: ignored
)";

class ReliabilityApiTest : public LocalFolderTest {
 protected:
  void SetUp() override {
    MakeFolders("reliability-api");
    api = std::make_shared<ReliabilityAPI>(dir);
    ASSERT_TRUE(api->RegisterHandlers(router).ok());
  }
  void TearDown() override {
    api.reset();
    LocalFolderTest::TearDown();
  }

  // The project is known through a live entry of the service registry (this test's process).
  void RegisterProject() {
    nlohmann::json entries = nlohmann::json::array();
    entries.push_back({{"pid", 99999999}, {"directory", "/gone"}, {"log_file", ""}, {"started_at", ""}});
    entries.push_back({{"pid", ::getpid()}, {"directory", project}, {"log_file", ""}, {"started_at", ""}});
    WriteTestFile(dir + "/mcp-service-registry.json", entries.dump(2));
  }
  void Configure(const std::string& yaml = kConfig) {
    RegisterProject();
    WriteTestFile(project + "/.vexa/reliability.yml", yaml);
  }
  void ServiceFile(const std::string& name, int port) {
    WriteTestFile(dir + "/" + name + ".conf",
              "vexa.runtime {\n  http-port = " + std::to_string(port) + "\n}\n");
  }

  using Reply = RouteReply;
  Reply Do(const std::string& method, const std::string& path, const std::string& body = "",
           const std::string& peer = "127.0.0.1:50000") {
    return CallRoute(router, method, path, body, peer);
  }
  nlohmann::json Json(const Reply& r) { return nlohmann::json::parse(r.body, nullptr, false); }

  std::shared_ptr<ReliabilityAPI> api;
  Router router;
};

TEST_F(ReliabilityApiTest, Config_NotConfiguredWithoutLiveProjectOrServiceName) {
  EXPECT_EQ(Do("GET", "/api/test/config").body, "{\"configured\":false}\n");
  Configure("operations:\n  read:\n    method: GET\n    path: /x\n");  // no service name
  EXPECT_EQ(Do("GET", "/api/test/config").body, "{\"configured\":false}\n");
  Configure("service: [not, a, mapping]\n");
  EXPECT_EQ(Do("GET", "/api/test/config").body, "{\"configured\":false}\n");
  EXPECT_EQ(Do("POST", "/api/test/config").status, 405);
}

TEST_F(ReliabilityApiTest, Config_ListsOperationsAndTargetsWithoutTokens) {
  Configure();
  Reply r = Do("GET", "/api/test/config");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body,
            "{\"cluster\":{\"nodes\":3},\"configured\":true,\"operations\":{"
            "\"bare\":{\"method\":\"PUT\",\"path\":\"/bare\"},"
            "\"broken\":{\"method\":\"GET\",\"path\":\"/fail\"},"
            "\"read\":{\"method\":\"GET\",\"path\":\"/items/{id}/owners/{owner}\",\"component\":\"ItemEntity\"},"
            "\"write\":{\"method\":\"POST\",\"path\":\"/items/{id}\",\"description\":\"creates an item\","
            "\"body\":{\"template\":\"{\\\"id\\\":\\\"{id}\\\",\\\"name\\\":\\\"n-{name}\\\"}\"}}},"
            "\"service\":{\"name\":\"shop\\u003c\\u0026\\u003e\"},"
            "\"targets\":{\"staging\":{\"url\":\"https://staging.example\"}}}\n");
  EXPECT_EQ(r.body.find("secret-token"), std::string::npos);
}

TEST_F(ReliabilityApiTest, Operation_FillsPlaceholdersAndMeasuresTheAnswer) {
  FakeService svc;
  Configure();
  ServiceFile("shop", svc.port());

  nlohmann::json read = Json(Do("POST", "/api/test/op", R"({"operation":"read"})"));
  EXPECT_EQ(read["operation"], "READ");
  EXPECT_EQ(read["status"], 200);
  EXPECT_EQ(read["bytes"], 5);
  EXPECT_FALSE(read.contains("error"));
  EXPECT_GE(read["latency_ms"].get<double>(), 0.0);
  EXPECT_EQ(read["timestamp"].get<std::string>().size(), 20u);  // 2026-12-17T05:00:00Z

  nlohmann::json write = Json(Do("POST", "/api/test/op", R"({"operation":"write"})"));
  EXPECT_EQ(write["status"], 200);
  nlohmann::json bare = Json(Do("POST", "/api/test/op", R"({"operation":"bare"})"));
  EXPECT_EQ(bare["status"], 200);
  nlohmann::json broken = Json(Do("POST", "/api/test/op", R"({"operation":"broken"})"));
  EXPECT_EQ(broken["status"], 500);  // an answer, whatever its status, is no error
  EXPECT_FALSE(broken.contains("error"));

  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 4u);
  // One id for every placeholder of a request; GET carries no body but the JSON type.
  std::string path = seen[0].path;
  std::string id = path.substr(7, path.find('/', 7) - 7);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << path;
  EXPECT_EQ(path, "/items/" + id + "/owners/" + id);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // The body template receives the id only where it says "{id}".
  std::string wid = seen[1].path.substr(7);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "{\"id\":\"" + wid + "\",\"name\":\"n-{name}\"}");
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body, "{}");
}

TEST_F(ReliabilityApiTest, Operation_ReportsWhyNothingWasSent) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string op;
    std::string error;
  } cases[] = {
      {"no config", [] {}, "read", "No reliability config found"},
      {"case differs", [this] { Configure(); }, "READ", "Operation \"READ\" not found in config"},
      {"no service file", [this] { Configure(); }, "read", "No running service found"},
      {"bad method", [this] { Configure("service: {name: s}\noperations:\n  read: {method: 'G T', path: /}\n"); ServiceFile("s", 1); },
       "read", "Failed to create request: net/http: invalid method \"G T\""},
  };
  for (auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.setup();
    nlohmann::json r = Json(Do("POST", "/api/test/op", nlohmann::json{{"operation", c.op}}.dump()));
    EXPECT_EQ(r["error"], c.error) << c.what;
    EXPECT_EQ(r["operation"], "READ") << c.what;
    EXPECT_EQ(r["status"], 0) << c.what;
    EXPECT_EQ(r["latency_ms"], 0) << c.what;
  }
  EXPECT_EQ(Do("POST", "/api/test/op", "not json").body, "Invalid request body\n");
  EXPECT_EQ(Do("GET", "/api/test/op").status, 405);
}

TEST_F(ReliabilityApiTest, Operation_RefusedServiceIsARequestFailure) {
  Configure();
  int port = 0;
  {
    FakeService gone;  // a port that was just free again
    port = gone.port();
  }
  ServiceFile("shop", port);
  nlohmann::json r = Json(Do("POST", "/api/test/op", R"({"operation":"read"})"));
  EXPECT_EQ(r["status"], 0);
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("Request failed: ")) << r.dump();
}

TEST_F(ReliabilityApiTest, ServicePort_PlainServiceFileWinsOverClusterNodeFile) {
  ServiceFile("aaa-node1", 9101);
  ServiceFile("zzz", 9200);
  WriteTestFile(dir + "/notes.txt", "http-port = 1");
  fs::create_directories(dir + "/folder.conf");
  EXPECT_EQ(DetectServicePort(dir), "9200");
  fs::remove(dir + "/zzz.conf");
  EXPECT_EQ(DetectServicePort(dir), "9101");
  fs::remove(dir + "/aaa-node1.conf");
  EXPECT_EQ(DetectServicePort(dir), "");
  EXPECT_EQ(DetectServicePort(root + "/missing"), "");
}

TEST_F(ReliabilityApiTest, Burst_DefaultsResultsOnceStopAndPathErrors) {
  FakeService svc;
  Configure();
  ServiceFile("shop", svc.port());

  // Long enough never to end by itself within the test.
  std::string start = R"({"name":"soak","duration_seconds":600,"interval_ms":5,"read_ratio":1})";
  EXPECT_EQ(Do("POST", "/api/test/burst", start).body, "{\"name\":\"soak\",\"status\":\"started\"}\n");
  EXPECT_EQ(Do("POST", "/api/test/burst", start).body,
            "{\"name\":\"soak\",\"status\":\"already_running\"}\n");

  // Results come out once each: fetched until a few arrived, and a later fetch has only newer.
  std::vector<nlohmann::json> got;
  for (int i = 0; i < 2000 && got.size() < 3; ++i) {
    nlohmann::json r = Json(Do("GET", "/api/test/burst/soak/results"));
    EXPECT_EQ(r["active"], true);
    for (auto& res : r["results"]) got.push_back(res);
    if (got.size() < 3) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(got.size(), 3u);
  for (auto& res : got) EXPECT_EQ(res["operation"], "READ");  // a ratio of 1 reads only
  size_t before = svc.seen().size();
  nlohmann::json later = Json(Do("GET", "/api/test/burst/soak/results"));
  EXPECT_LE(later["results"].size() + got.size(), svc.seen().size() + 1);
  EXPECT_GE(svc.seen().size(), before);

  EXPECT_EQ(Do("POST", "/api/test/burst/soak/stop").body, "{\"name\":\"soak\",\"status\":\"stopped\"}\n");
  for (int i = 0; i < 2000; ++i) {
    if (Json(Do("GET", "/api/test/burst/soak/results"))["active"] == false) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(Json(Do("GET", "/api/test/burst/soak/results"))["active"], false);
  // A stopped run's name starts afresh; a stop after its end still answers "stopped".
  EXPECT_EQ(Do("POST", "/api/test/burst/soak/stop").body, "{\"name\":\"soak\",\"status\":\"stopped\"}\n");

  EXPECT_EQ(Do("GET", "/api/test/burst/none/results").body,
            "{\"active\":false,\"name\":\"none\",\"results\":[]}\n");
  Reply missing = Do("POST", "/api/test/burst/none/stop");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Burst \"none\" not found\n");
  Reply noAction = Do("GET", "/api/test/burst/soak");
  EXPECT_EQ(noAction.status, 400);
  EXPECT_EQ(noAction.body, "Expected /api/test/burst/{name}/{results|stop}\n");
  EXPECT_EQ(Do("POST", "/api/test/burst/soak/pause").body, "Expected action: results or stop\n");
  EXPECT_EQ(Do("POST", "/api/test/burst/soak/results").status, 405);
  EXPECT_EQ(Do("POST", "/api/test/burst", "[1,").body, "Invalid request body\n");
  // Durations and intervals beyond any clock still make a run that can be stopped.
  EXPECT_EQ(Do("POST", "/api/test/burst",
               R"({"name":"huge","duration_seconds":9223372036854775807,"interval_ms":9223372036854775807})")
                .body,
            "{\"name\":\"huge\",\"status\":\"started\"}\n");
  EXPECT_EQ(Do("POST", "/api/test/burst/huge/stop").status, 200);
  // A run still going when the routes go is stopped and waited for, not left behind.
  EXPECT_EQ(Do("POST", "/api/test/burst", "{}").body, "{\"name\":\"run1\",\"status\":\"started\"}\n");
  api.reset();
}

TEST_F(ReliabilityApiTest, RequestMakingRoutes_AnswerOnlyThisMachine) {
  Configure();
  const std::string peer = "192.0.2.7:40000";
  EXPECT_EQ(Do("POST", "/api/test/op", R"({"operation":"read"})", peer).status, 403);
  EXPECT_EQ(Do("POST", "/api/test/burst", "{}", peer).status, 403);
  EXPECT_EQ(Do("POST", "/api/test/burst/run1/stop", "", peer).status, 403);
  EXPECT_EQ(Do("GET", "/api/test/config", "", peer).status, 200);
}

TEST_F(ReliabilityApiTest, Dashboard_PageAndRedirect) {
  Reply page = Do("GET", "/reliability/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Reliability - Vexa</title>"), std::string::npos);
  EXPECT_NE(page.body.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(page.body.find("/api/test/events"), std::string::npos);
  EXPECT_EQ(Do("GET", "/reliability/anything/below").body, page.body);
  EXPECT_EQ(Do("GET", "/reliability").status, 301);
  EXPECT_EQ(Do("POST", "/reliability/").status, 405);
}

// The event stream over a real connection: the greeting first, then each result of a run and
// its completion.
TEST_F(ReliabilityApiTest, EventStream_CarriesResultsAndCompletionOfARun) {
  FakeService svc;
  Configure();
  ServiceFile("shop", svc.port());
  auto routes = std::make_shared<Router>();
  ASSERT_TRUE(api->RegisterHandlers(*routes).ok());
  auto console = Server::Listen("127.0.0.1:0", [routes](httpx::ResponseWriter& w, httpx::Request& r) {
    routes->ServeHTTP(w, r);
  });
  ASSERT_TRUE(console.ok());
  (*console)->Start();

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>((*console)->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string req = "GET /api/test/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  auto readUntil = [&](const std::string& text) {
    char buf[4096];
    while (got.find(text) == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(readUntil("data: {\"type\":\"connected\"}\n\n"));
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
  EXPECT_NE(got.find("Cache-Control: no-cache"), std::string::npos) << got;

  EXPECT_EQ(Do("POST", "/api/test/burst", R"({"name":"r\"1","duration_seconds":1,"interval_ms":100})").status, 200);
  ASSERT_TRUE(readUntil("data: {\"type\":\"burst_complete\",\"data\":\"r\\\"1\"}\n\n")) << got;
  EXPECT_NE(got.find("data: {\"type\":\"test_result\",\"data\":{\"operation\":\""), std::string::npos) << got;
  ::close(fd);
  (*console)->Stop();
}

}  // namespace
}  // namespace vexa::console
