// Route table: which pattern answers which request, redirects, 405 and 404.
#include <gtest/gtest.h>

#include "internal/console/router.h"

namespace vexa::console {
namespace {

httpx::Request MakeReq(std::string method, std::string target) {
  httpx::Request r;
  r.method = std::move(method);
  size_t q = target.find('?');
  r.raw_path = target.substr(0, q);
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  EXPECT_TRUE(httpx::PathUnescape(r.raw_path, &r.path));
  r.host = "127.0.0.1:9889";
  return r;
}

// The console's own route table (page served), each handler answering with its pattern.
class ConsoleRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"/", "/api/traces/search", "/api/traces/list", "/api/traces/query",
                          "/api/traces/stats", "/api/traces/", "GET /api/metrics/services",
                          "GET /api/metrics/services/{service}",
                          "GET /api/metrics/services/{service}/metrics/{metric}",
                          "/api/companion/", "/api/verify/", "/files/{rest...}", "/exact/{$}"}) {
      std::string pat = p;
      ASSERT_TRUE(router.Handle(pat, [pat](httpx::ResponseWriter& w, httpx::Request& r) {
        std::string vals;
        for (auto& [k, v] : r.path_values) vals += " " + k + "=" + v;
        (void)w.Write(pat + vals);
      }).ok());
    }
  }
  Router router;
};

TEST_F(ConsoleRoutes, MostSpecificPatternAnswers) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // the pattern (and path values), or a prefix of the reply body
    std::string location = "";
  };
  const Case cases[] = {
      {"GET", "/api/traces/list", 200, "/api/traces/list"},
      {"GET", "/api/traces/0123abcd", 200, "/api/traces/"},
      {"GET", "/api/traces/search", 200, "/api/traces/search"},
      {"GET", "/api/traces/", 200, "/api/traces/"},
      {"GET", "/api/unknown", 200, "/"},
      {"DELETE", "/some/page/route", 200, "/"},
      {"GET", "/api/metrics/services", 200, "GET /api/metrics/services"},
      {"HEAD", "/api/metrics/services", 200, "GET /api/metrics/services"},
      // Another method goes on to the page rather than the metric API.
      {"POST", "/api/metrics/services", 200, "/"},
      {"GET", "/api/metrics/services/orders", 200, "GET /api/metrics/services/{service} service=orders"},
      // A service name holding "/" is one segment only when escaped.
      {"GET", "/api/metrics/services/a%2Fb/metrics/m%20x", 200,
       "GET /api/metrics/services/{service}/metrics/{metric} metric=m x service=a/b"},
      {"GET", "/api/metrics/services/a/b", 200, "/"},
      {"GET", "/files/a/b%20c", 200, "/files/{rest...} rest=a/b c"},
      {"GET", "/exact/", 200, "/exact/{$}"},
      {"GET", "/exact/more", 200, "/"},
      // Not clean: redirected to the clean form, query kept.
      {"GET", "/api//traces/list?x=1", 301, "<a href=\"/api/traces/list?x=1\">", "/api/traces/list?x=1"},
      {"GET", "/api/traces/./stats", 301, "", "/api/traces/stats"},
      {"GET", "/a/../api/traces/list", 301, "", "/api/traces/list"},
      // The root of a subtree without its slash.
      {"GET", "/api/traces", 301, "", "/api/traces/"},
      {"GET", "/api/companion?a=b", 301, "", "/api/companion/?a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = MakeReq(c.method, c.target);
    httpx::Recorder w;
    router.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(w.body(), c.body);
    } else {
      EXPECT_EQ(w.body().substr(0, c.body.size()), c.body);
      EXPECT_EQ(w.sent_header().Get("Location"), c.location);
    }
  }
}

TEST(Router, WithoutPage_WrongMethodIs405WithAllow_UnknownIs404) {
  Router router;
  auto ok = [](httpx::ResponseWriter& w, httpx::Request&) { (void)w.Write("ok"); };
  ASSERT_TRUE(router.Handle("GET /api/metrics/services", ok).ok());
  ASSERT_TRUE(router.Handle("POST /api/metrics/services", ok).ok());
  ASSERT_TRUE(router.Handle("/api/traces/list", ok).ok());
  struct Case {
    std::string method, target;
    int status;
    std::string body, allow;
  } cases[] = {
      {"PUT", "/api/metrics/services", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
      {"GET", "/api/metrics/services", 200, "ok", ""},
      {"PATCH", "/api/traces/list", 200, "ok", ""},
      {"GET", "/nothing", 404, "404 page not found\n", ""},
      {"GET", "/api/metrics/services/x", 404, "404 page not found\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = MakeReq(c.method, c.target);
    httpx::Recorder w;
    router.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(w.sent_header().Get("Allow"), c.allow);
    if (c.status >= 400) {
      EXPECT_EQ(w.sent_header().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.sent_header().Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(Router, RefusesMalformedAndDuplicatePatterns) {
  Router router;
  auto h = [](httpx::ResponseWriter&, httpx::Request&) {};
  ASSERT_TRUE(router.Handle("/api/x/{id}", h).ok());
  for (const char* bad : {"api/x", "/api/x/{other}", "/a/{x...}/b", "/a/{}", "/a/b{x}",
                          "/a/{x}/{x}", "BAD METHOD /x", "/a/{$}/b"}) {
    EXPECT_FALSE(router.Handle(bad, h).ok()) << bad;
  }
  EXPECT_TRUE(router.Handle("GET /api/x/{id}", h).ok());
}

}  // namespace
}  // namespace vexa::console
