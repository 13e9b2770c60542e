// The request chain: origin and cache stage (with the refusal of rebinding hosts), the
// dispatcher, the page handler and the empty companion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/console/companion.h"
#include "internal/console/console.h"
#include "internal/console/spa.h"

namespace vexa::console {
namespace {

httpx::Request Req(std::string method, std::string path, std::string host = "127.0.0.1:9889") {
  httpx::Request r;
  r.method = std::move(method);
  r.raw_path = path;
  r.path = path;
  r.host = std::move(host);
  r.remote_addr = "127.0.0.1:50000";
  return r;
}

TEST(Cors, OriginAndHostRules) {
  const std::vector<std::string> allowed = {"https://console.example.com"};
  int reached = 0;
  Handler chain = Cors([&reached](httpx::ResponseWriter& w, httpx::Request&) {
    ++reached;
    (void)w.Write("route");
  }, allowed);
  struct Case {
    std::string name, method, origin, host;
    int status;
    std::string body;
    bool acao;  // Access-Control-Allow-Origin echoes the origin
    bool lists;  // methods and headers lists present
    std::string path = "/x";
  } cases[] = {
      {"no origin", "GET", "", "127.0.0.1:9889", 200, "route", false, true},
      {"loopback origin any port", "GET", "http://localhost:5173", "127.0.0.1:9889", 200, "route", true, true},
      {"own origin", "GET", "http://192.168.1.5:9889", "192.168.1.5:9889", 200, "route", true, true},
      {"allowed origin", "POST", "https://console.example.com", "localhost:9889", 200, "route", true, true},
      {"foreign origin", "GET", "https://evil.example", "127.0.0.1:9889", 403, "forbidden origin\n", false, false},
      {"preflight", "OPTIONS", "http://127.0.0.1:3000", "127.0.0.1:9889", 200, "", true, true},
      {"preflight without origin", "OPTIONS", "", "localhost:9889", 200, "", false, true},
      // A rebinding page sends its own DNS name as Host and its own origin.
      {"rebinding host, own origin", "GET", "http://evil.example:9889", "evil.example:9889", 403, "forbidden host\n", false, false},
      {"rebinding host, no origin", "GET", "", "evil.example:9889", 403, "forbidden host\n", false, false},
      {"host of allowed origin", "GET", "", "console.example.com", 200, "route", false, true},
      {"ip literal host", "GET", "", "10.1.2.3:9889", 200, "route", false, true},
      {"ipv6 literal host", "GET", "", "[::1]:9889", 200, "route", false, true},
      {"localhost subdomain", "GET", "", "app.localhost:9889", 200, "route", false, true},
      {"no host (HTTP/1.0)", "GET", "", "", 200, "route", false, true},
      // The companion refuses in JSON, as all its answers are.
      {"foreign origin at the companion", "GET", "https://evil.example", "127.0.0.1:9889", 403, "{\"error\":\"forbidden\"}\n", false, false, "/api/companion/x"},
      {"rebinding host at the verification API", "GET", "", "evil.example:9889", 403, "{\"error\":\"forbidden\"}\n", false, false, "/api/verify/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reached = 0;
    auto r = Req(c.method, c.path, c.host);
    if (!c.origin.empty()) r.header.Set("Origin", c.origin);
    httpx::Recorder w;
    chain(w, r);
    const auto& h = w.sent_header();
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(reached, c.body == "route" ? 1 : 0);
    EXPECT_EQ(h.Get("Cache-Control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(h.Get("Pragma"), "no-cache");
    EXPECT_EQ(h.Get("Expires"), "0");
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), c.acao ? c.origin : "");
    EXPECT_EQ(h.Get("Vary"), c.acao ? "Origin" : "");
    EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), c.lists ? "GET, POST, PUT, DELETE, OPTIONS" : "");
    EXPECT_EQ(h.Get("Access-Control-Allow-Headers"),
              c.lists ? "Content-Type, X-Grpc-Web, pelmo-proxy-host, x-user-agent, authorization, "
                        "If-Match, X-Vexa-Console-Upload"
                      : "");
  }
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "/page-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/assets/sub");
    std::filesystem::create_directories(dir + "-secret/assets");
    Write(dir + "/index.html", "<!doctype html><p>page</p>");
    Write(dir + "/assets/app.js", "console.log(1)");
    Write(dir + "/assets/data.bin", "0123456789");
    Write(dir + "-secret/assets/key.txt", "secret");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(dir + "-secret");
  }
  static void Write(const std::string& p, const std::string& s) { std::ofstream(p) << s; }
  Handler Chain(bool serve_assets, Handler grpc_web = nullptr) {
    auto router = std::make_shared<Router>();
    ConsoleHTTPConfig cfg;
    cfg.asset_dir = dir;
    cfg.serve_assets = serve_assets;
    cfg.grpc_web = std::move(grpc_web);
    if (serve_assets) {
      EXPECT_TRUE(router->Handle("/", SpaHandler(dir)).ok());
    }
    EXPECT_TRUE(router->Handle("/api/traces/list", [](httpx::ResponseWriter& w, httpx::Request&) {
      (void)w.Write("traces");
    }).ok());
    Companion companion(Context::Background(), {});
    EXPECT_TRUE(companion.RegisterHandlers(*router).ok());
    return ConsoleHandler(router, cfg);
  }
  std::string dir;
};

TEST_F(PageTest, RoutesAndPageFiles) {
  Handler page = Chain(true);
  Handler bare = Chain(false);
  struct Case {
    std::string name;
    bool assets;
    std::string method, path, content_type;
    int status;
    std::string body, header, header_value;
  } cases[] = {
      {"index for a client route", true, "GET", "/traces/abc", "", 200, "<!doctype html><p>page</p>", "Content-Type", "text/html; charset=utf-8"},
      {"index for an unclaimed api path", true, "GET", "/api/nothing", "", 200, "<!doctype html><p>page</p>", "", ""},
      {"asset by extension", true, "GET", "/assets/app.js", "", 200, "console.log(1)", "Content-Type", "text/javascript; charset=utf-8"},
      {"missing asset", true, "GET", "/assets/none.js", "", 404, "404 page not found\n", "", ""},
      {"sibling folder with the same prefix", true, "GET", "/assets/../../" , "", 301, "", "", ""},
      {"index.html redirects to its folder", true, "GET", "/index.html", "", 301, "", "Location", "/"},
      {"asset folder redirects to its slash", true, "GET", "/assets/sub", "", 301, "", "Location", "/assets/sub/"},
      {"asset folder lists", true, "GET", "/assets/", "", 200, "", "Content-Type", "text/html; charset=utf-8"},
      {"route still wins", true, "GET", "/api/traces/list", "", 200, "traces", "", ""},
      {"grpc over HTTP/1.1 is no page request", true, "POST", "/some.Service/Call", "application/grpc", 404, "404 page not found\n", "Content-Type", "text/plain; charset=utf-8"},
      // Only GET and HEAD fall back to the page: an exporter posting to a path no route owns
      // must learn that nothing took its data.
      {"OTLP/HTTP export is not acknowledged", true, "POST", "/v1/traces", "application/x-protobuf", 404, "404 page not found\n", "Content-Type", "text/plain; charset=utf-8"},
      {"put on a client route", true, "PUT", "/traces/abc", "", 404, "404 page not found\n", "", ""},
      {"delete on the root", true, "DELETE", "/", "", 404, "404 page not found\n", "", ""},
      {"post on an asset", true, "POST", "/assets/app.js", "", 404, "404 page not found\n", "", ""},
      {"head on a client route", true, "HEAD", "/traces/abc", "", 200, "", "Content-Type", "text/html; charset=utf-8"},
      {"grpc-web goes to its handler", true, "POST", "/pelmo.Svc/Call", "application/grpc-web-text", 200, "grpc-web", "", ""},
      {"grpc-web+proto goes to its handler", false, "POST", "/pelmo.Svc/Call", "application/grpc-web+proto", 200, "grpc-web", "", ""},
      {"companion answers its own not-found", true, "GET", "/api/companion/anything", "", 404, "{\"error\":\"not found\"}\n", "", ""},
      {"verify tree too", true, "GET", "/api/verify/x", "", 404,
       "{\"error\":\"not found\",\"kind\":\"not-found\"}\n", "", ""},
      {"no page: unclaimed path", false, "GET", "/api/nothing", "", 404, "404 page not found\n", "", ""},
      {"no page: root", false, "GET", "/", "", 404, "404 page not found\n", "", ""},
  };
  Handler grpc_web = [](httpx::ResponseWriter& w, httpx::Request&) { (void)w.Write("grpc-web"); };
  page = Chain(true, grpc_web);
  bare = Chain(false, grpc_web);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Req(c.method, c.path);
    if (!c.content_type.empty()) r.header.Set("Content-Type", c.content_type);
    httpx::Recorder w;
    (c.assets ? page : bare)(w, r);
    EXPECT_EQ(w.status(), c.status);
    if (!c.body.empty()) { EXPECT_EQ(w.body(), c.body); }
    if (!c.header.empty()) { EXPECT_EQ(w.sent_header().Get(c.header), c.header_value); }
  }
}

TEST_F(PageTest, AssetsNeverLeaveThePageFolder) {
  // Requests that reach the handler unrouted (the route table would redirect them first).
  Handler spa = SpaHandler(dir);
  for (const std::string& path : std::vector<std::string>{"/assets/../../page-x", "/assets/../" + std::filesystem::path(dir).filename().string() + "-secret/assets/key.txt"}) {
    SCOPED_TRACE(path);
    auto r = Req("GET", path);
    httpx::Recorder w;
    spa(w, r);
    EXPECT_NE(w.status(), 200);
    EXPECT_EQ(w.body().find("secret"), std::string::npos);
  }
}

TEST_F(PageTest, ServeFile_RangesAndConditionalRequests) {
  Handler spa = SpaHandler(dir);
  struct Case {
    std::string range, ims;
    int status;
    std::string body, content_range;
  } cases[] = {
      {"bytes=2-4", "", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", "", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", "", 206, "89", "bytes 8-9/10"},
      {"bytes=5-100", "", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", "", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=4-2", "", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"", "Fri, 01 Jan 2100 00:00:00 GMT", 304, "", ""},
      {"", "Mon, 01 Jan 1990 00:00:00 GMT", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range + c.ims);
    auto r = Req("GET", "/assets/data.bin");
    if (!c.range.empty()) r.header.Set("Range", c.range);
    if (!c.ims.empty()) r.header.Set("If-Modified-Since", c.ims);
    httpx::Recorder w;
    spa(w, r);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(w.sent_header().Get("Content-Range"), c.content_range);
  }
}

}  // namespace
}  // namespace vexa::console
