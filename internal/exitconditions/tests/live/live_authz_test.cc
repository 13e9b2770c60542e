// The live authorisation probe against a service faked on loopback: which endpoints it calls,
// skips or leaves unchecked, how the answers decide the condition, and the routes it reads from
// the project's Java source.
#include "internal/exitconditions/live_authz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "internal/exitconditions/tests/temp_project.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"

namespace vexa::exitconditions {
namespace {

// A service answering each path with a fixed status (404 for others), recording what it got.
class FakeService {
 public:
  explicit FakeService(std::map<std::string, int> statuses) : statuses_(std::move(statuses)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      hits_.push_back(req.method + " " + req.path);
      if (req.has_header("Authorization") || req.has_header("Cookie")) credentials_ = true;
      auto it = statuses_.find(req.path);
      res.status = it == statuses_.end() ? 404 : it->second;
      if (res.status == 302) res.set_header("Location", "/elsewhere");
      res.set_content(std::string(200000, 'x'), "text/plain");
    };
    server_.srv.Get(".*", handle);
    server_.srv.Post(".*", handle);
    server_.srv.Delete(".*", handle);
    server_.Start();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }
  bool sawCredentials() {
    std::lock_guard lock(mu_);
    return credentials_;
  }

 private:
  std::map<std::string, int> statuses_;
  std::mutex mu_;
  std::vector<std::string> hits_;
  bool credentials_ = false;
  testsupport::LoopbackServer server_;
};

const char* kOrders = R"java(package com.acme;

import akka.javasdk.annotations.http.*;

@HttpEndpoint("/orders")
@JWT(validate = JWT.JwtMethodMode.BEARER_TOKEN)
public class OrderEndpoint {
  @Get("/{id}/items/{item}")
  public String item(String id, String item) { return ""; }

  @Post("/")
  public String create() { return "x"; }

  @Get("/public")
  @JWT(validate = JWT.JwtMethodMode.NONE)
  public String pub() { return ""; }

  @Delete("/{id}")
  @JWT(validate = JWT.JwtMethodMode.NONE)
  public String remove(String id) { return ""; }

  private String s = "@Get(\"/fake\")";
  // @Get("/commented")
  @Get(PATH)
  public String constant() { return ""; }
}
)java";

const char* kOpen = R"java(package com.acme;

@HttpEndpoint("/open")
public class OpenEndpoint {
  @Get
  public String all() { return ""; }
}
)java";

const char* kTools = R"java(package com.acme;

@McpEndpoint(serverName = "tools")
public class Tools {
}
)java";

const char* kGuardedTools = R"java(package com.acme;

@McpEndpoint(serverName = "t", path = "/tools/")
@JWT(validate = JWT.JwtMethodMode.BEARER_TOKEN)
public class GuardedTools {
}
)java";

class LiveAuthz : public TempProject {
 protected:
  void SetUp() override {
    TempProject::SetUp();
    Write("src/main/java/com/acme/OrderEndpoint.java", kOrders);
    Write("src/main/java/com/acme/OpenEndpoint.java", kOpen);
    Write("src/main/java/com/acme/Tools.java", kTools);
    Write("src/main/java/com/acme/GuardedTools.java", kGuardedTools);
  }
  authzProbe Probe(const std::string& url, std::vector<probeEndpoint> listed) {
    ServiceLocator loc;
    loc.url = url;
    authzProbe p = newAuthzProbe(loc);
    p.endpoints = [listed](const std::string&) -> Result<std::vector<probeEndpoint>> { return listed; };
    return p;
  }
};

TEST_F(LiveAuthz, RoutesFromJavaSource) {
  jwtSources src(root_);
  struct Case {
    std::string component, method, path;
    bool bearer, found;
  } cases[] = {
      {"com.acme.OrderEndpoint", "get", "orders//{id}/items/{item}/", true, true},
      {"com.acme.OrderEndpoint", "POST", "/orders", true, true},
      {"com.acme.OrderEndpoint", "GET", "/orders/public", false, true},
      {"com.acme.OrderEndpoint", "DELETE", "/orders/{id}", false, true},
      {"com.acme.OrderEndpoint", "GET", "/fake", false, false},
      {"com.acme.OrderEndpoint", "GET", "/orders/commented", false, false},
      {"com.acme.OrderEndpoint", "GET", "/orders", false, false},
      {"com.acme.OpenEndpoint", "GET", "/open", false, true},
      {"com.acme.Tools", "POST", "/mcp", false, true},
      {"com.acme.GuardedTools", "POST", "/tools", true, true},
      {"com.acme.Missing", "GET", "/x", false, false},
      {"com.acme.../Secret", "GET", "/x", false, false},
  };
  for (const auto& c : cases) {
    auto [bearer, found] = src.required(c.component, c.method, c.path);
    EXPECT_EQ(found, c.found) << c.component << " " << c.method << " " << c.path;
    EXPECT_EQ(bearer, c.bearer) << c.component << " " << c.method << " " << c.path;
  }
}

TEST(LiveAuthzText, RouteAndAnnotationReaders) {
  EXPECT_EQ(normalizeRoute(""), "/");
  EXPECT_EQ(normalizeRoute("a//b/"), "/a/b");
  EXPECT_EQ(*jwtRequiresBearer("@JWT ( validate = BEARER_TOKEN ) x"), true);
  EXPECT_EQ(*jwtRequiresBearer("@JWT(validate = NONE) BEARER_TOKEN"), false);
  EXPECT_EQ(*jwtRequiresBearer("@JWT x(BEARER_TOKEN)"), false);
  EXPECT_EQ(*jwtRequiresBearer("no annotation"), false);
  EXPECT_FALSE(jwtRequiresBearer("@JWT(validate = (BEARER_TOKEN)"));
  EXPECT_EQ(mcpArgsAt("@McpEndpoint\n (path = (\"x\")) y"), std::make_tuple(size_t{14}, size_t{28}, true));
  EXPECT_EQ(std::get<2>(mcpArgsAt("@McpEndpoint public")), false);
  EXPECT_TRUE(argsFollow("@Get  (PATH)", 4));
  EXPECT_FALSE(argsFollow("@Get public", 4));
  EXPECT_TRUE(aclAllowsInternet({{false, "internet"}, {true, "ALL"}}));
  EXPECT_FALSE(aclAllowsInternet({{false, "internet"}, {true, "service-a"}}));
}

TEST_F(LiveAuthz, SuccessWithoutCredentialsIsRed) {
  FakeService svc({{"/open", 200}});
  auto got = Probe(svc.base(), {{"com.acme.OpenEndpoint", "GET", "/open", false}}).eval(root_);
  EXPECT_EQ(got.status, "RED");
  EXPECT_EQ(got.detail,
            "endpoints answered a request without credentials with success: GET /open answered "
            "200; 1 called, 0 skipped as public, 0 not checked; gRPC endpoints are not listed");
  EXPECT_FALSE(svc.sawCredentials());
}

TEST_F(LiveAuthz, RefusalsAreGreenAndPathParametersAreProbe) {
  FakeService svc({{"/orders/probe/items/probe", 401}, {"/orders", 403}});
  auto got = Probe(svc.base(), {{"com.acme.OrderEndpoint", "GET", "/orders/{id}/items/{item}", false},
                                {"com.acme.OrderEndpoint", "POST", "/orders", true}})
                 .eval(root_);
  EXPECT_EQ(got.status, "GREEN");
  EXPECT_EQ(got.detail,
            "the endpoints called refused a request without credentials (401 or 403):2 called, 0 "
            "skipped as public, 0 not checked; gRPC endpoints are not listed");
  EXPECT_EQ(svc.hits(), (std::vector<std::string>{"GET /orders/probe/items/probe", "POST /orders"}));
}

TEST_F(LiveAuthz, OtherAnswersAndUncheckedEndpointsLeaveItOpen) {
  FakeService svc({{"/orders/probe/items/probe", 302}, {"/open", 500}, {"/tools", 403}});
  auto got = Probe(svc.base(), {
                                   {"com.acme.OrderEndpoint", "GET", "/orders/{id}/items/{item}", false},
                                   {"com.acme.OpenEndpoint", "GET", "/open", false},
                                   {"com.acme.OrderEndpoint", "GET", "/orders/public", true},
                                   {"com.acme.OrderEndpoint", "DELETE", "/orders/{id}", false},
                                   {"com.acme.Gone", "PUT", "/gone", false},
                                   {"com.acme.Gone", "GET", "/gone-public", true},
                                   {"com.acme.Tools", "POST", "/mcp", false},
                                   {"com.acme.GuardedTools", "POST", "/tools", true},
                               })
                 .eval(root_);
  EXPECT_EQ(got.status, "OPEN");
  EXPECT_EQ(got.detail,
            "requests without credentials were neither refused (401 or 403) nor answered with "
            "success: GET /open answered 500; GET /orders/{id}/items/{item} answered 302; "
            "3 called, 1 skipped as public (GET /orders/public), 4 not checked: "
            "DELETE /orders/{id} (a call without credentials could change data); "
            "GET /gone-public (the project source could not be matched to the endpoint, so a call "
            "cannot be shown safe); "
            "POST /mcp (a call without credentials could change data); "
            "PUT /gone (the project source could not be matched to the endpoint, so a call cannot "
            "be shown safe; a call without credentials could change data); "
            "gRPC endpoints are not listed");
  std::set<std::string> hits;
  for (const auto& h : svc.hits()) hits.insert(h);
  EXPECT_EQ(hits, (std::set<std::string>{"GET /orders/probe/items/probe", "GET /open", "POST /tools"}));
}

TEST_F(LiveAuthz, OnlyUncheckedOrNothingCalled) {
  FakeService svc({});
  auto unchecked = Probe(svc.base(), {{"com.acme.Tools", "POST", "/mcp", false}}).eval(root_);
  EXPECT_EQ(unchecked.status, "OPEN");
  EXPECT_EQ(unchecked.detail,
            "some endpoints were not checked: 0 called, 0 skipped as public, 1 not checked: POST "
            "/mcp (a call without credentials could change data); gRPC endpoints are not listed");
  auto none = Probe(svc.base(), {}).eval(root_);
  EXPECT_EQ(none.status, "OPEN");
  EXPECT_EQ(none.detail,
            "no endpoint was called: 0 called, 0 skipped as public, 0 not checked; gRPC endpoints "
            "are not listed");
}

TEST_F(LiveAuthz, AServiceThatNeverAnswers) {
  // A listener that is gone once the endpoints are listed: every call is refused.
  int port = 0;
  int fd = testsupport::ListenLoopback(4, &port);
  ASSERT_GE(fd, 0);
  ServiceLocator loc;
  loc.url = "http://127.0.0.1:" + std::to_string(port);
  authzProbe p = newAuthzProbe(loc);
  p.endpoints = [&fd](const std::string&) -> Result<std::vector<probeEndpoint>> {
    ::close(fd);
    return std::vector<probeEndpoint>{{"com.acme.OpenEndpoint", "GET", "/open", false},
                                      {"com.acme.OrderEndpoint", "POST", "/orders", false}};
  };
  auto got = p.eval(root_);
  EXPECT_EQ(got.status, "OPEN");
  EXPECT_EQ(got.detail,
            "requests without credentials were neither refused (401 or 403) nor answered with "
            "success: GET /open (no answer); POST /orders (no answer); 0 called, 0 skipped as "
            "public, 0 not checked; gRPC endpoints are not listed");
}

TEST_F(LiveAuthz, ListingFailureAndMissingService) {
  FakeService svc({});
  ServiceLocator loc;
  loc.url = svc.base();
  SetEndpointSource({});
  auto unlisted = newAuthzProbe(loc).eval(root_);
  EXPECT_EQ(unlisted.status, "OPEN");
  EXPECT_EQ(unlisted.detail, "the endpoints of the service at " + svc.base() +
                                 " could not be listed: the back-office client is not part of "
                                 "this build");

  ServiceLocator nowhere;
  nowhere.confDir = root_ + "/local";
  nowhere.serviceURLFlag = true;
  const std::string reason = "no service running from " + root_ +
                             " was found under the local runtime — start it with `vexa local "
                             "services run " +
                             root_ + "`, or name it with --service-url";
  EXPECT_EQ(newAuthzProbe(nowhere).unmet(root_), reason);
  EXPECT_EQ(newAuthzProbe(nowhere).eval(root_).detail, reason);
}

TEST_F(LiveAuthz, UnclosedJWTFailsTheAuditorThroughTheEvaluation) {
  Write("src/main/java/com/acme/Broken.java",
        "package com.acme;\n\n@HttpEndpoint(\"/b\")\n@JWT(validate = (BEARER_TOKEN)\n"
        "public class Broken {\n  @Get(\"/x\")\n  public String x() { return \"\"; }\n}\n");
  FakeService svc({});
  SetEndpointSource([](const std::string&) -> Result<std::vector<probeEndpoint>> {
    return std::vector<probeEndpoint>{{"com.acme.Broken", "GET", "/b/x", false}};
  });
  ServiceLocator loc;
  loc.url = svc.base();
  ResolvedCondition rc;
  rc.id = "SEC-AUTHZ-ENFORCED";
  rc.check = "live-authz";
  rc.applicable = true;
  AuditorTable table = ResolveAuditorsWith({rc}, nullptr, nullptr, "", "", loc);
  auto out = EvaluateScoped(root_, {rc}, table, Day(2026, 1, 1));
  SetEndpointSource({});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].status, "OPEN");
  EXPECT_EQ(out[0].detail,
            "the auditor failed: an @JWT annotation in src/main/java/com/acme/Broken.java is not "
            "closed");
}

}  // namespace
}  // namespace vexa::exitconditions
