// The testing routes over a fixture project with a shell fake of Maven on PATH: the choice of
// tests, starting, following, stopping and replacing runs, the streamed output (also over a
// real HTTP server whose client hangs up) and the run limit.
#include "internal/companion/testapi/testapi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/companion/testapi/tests/fixture.h"
#include "internal/httpx/server.h"
#include "test/support/env.h"

namespace vexa::companion::testapi {
namespace {

using namespace testing_fixture;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using json = nlohmann::ordered_json;

const char* kClassLine =
    "Tests run: %d, Failures: %d, Errors: 0, Skipped: 0, Time elapsed: 0.1 s -- in %s";

class TestApi : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = tmp_.path() + "/shop";
    MakeShop(project_);
    InstallFakeMaven(tmp_.path() + "/bin");
    path_.emplace("PATH", tmp_.path() + "/bin:" + std::string(std::getenv("PATH")));
    api_ = std::make_unique<API>(Opts());
  }
  void TearDown() override { api_.reset(); }

  Options Opts() {
    Options o;
    o.Project = [this](const std::string& id) -> std::optional<std::string> {
      if (id == "shop") return project_;
      if (id == "empty") return tmp_.path() + "/empty";
      return std::nullopt;
    };
    o.Maven = RunMaven;
    return o;
  }

  // The fake's script for the next run.
  void Scenario(const std::string& script) { Write(project_ + "/fake-mvn.sh", script); }

  httpx::Recorder Call(const std::string& method, const std::string& path, const std::string& body = "") {
    httpx::Request r;
    r.method = method;
    r.path = path;
    r.body = std::make_shared<httpx::StringBody>(body);
    if (!body.empty()) r.header.Set("Content-Type", "application/json");
    httpx::Recorder w;
    api_->ServeHTTP(w, r);
    return w;
  }

  // The run once it has ended.
  json Ended() {
    for (int i = 0; i < 400; ++i) {
      auto w = Call("GET", "/testing/shop/run");
      json run = json::parse(w.body());
      if (!run.is_null() && !run["running"].get<bool>()) return run;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the run did not end";
    return json();
  }

  TempDir tmp_;
  std::string project_;
  std::optional<testsupport::ScopedEnv> path_;
  std::unique_ptr<API> api_;
};

TEST_F(TestApi, ChoosingTheTests) {
  auto scan = Scan(project_);
  ASSERT_TRUE(scan.ok());
  const Strings only_it = {"verify", "-Dtest=no-unit-tests", "-Dsurefire.failIfNoSpecifiedTests=false"};
  auto with = [](Strings s, std::string last) {
    s.push_back(std::move(last));
    return s;
  };
  struct Case {
    const char* name;
    RunRequest req;
    int status;  // 0: chosen
    std::string scope_or_error;
    Strings args;
    int64_t total;
  } cases[] = {
      {"a class alone", {"", "shop.OrdersTest", "", ""}, 0, "class", {"test", "-Dtest=shop.OrdersTest"}, 2},
      {"a method of an integration test", {"", "shop.OrdersIT", "creates", ""}, 0, "method",
       with(only_it, "-Dit.test=shop.OrdersIT#creates"), 1},
      {"an unknown class takes its kind from its name", {"class", "shop.*IT", "", ""}, 0, "class",
       with(only_it, "-Dit.test=shop.*IT"), 0},
      {"all, a class only checked", {"all", "shop.X", "", ""}, 0, "all", {"verify"}, 5},
      {"unit", {"unit", "", "", ""}, 0, "unit", {"test"}, 3},
      {"failed", {"failed", "", "", ""}, 0, "failed", with(only_it, "-Dit.test=shop.OrdersIT#lists"), 1},
      {"component", {"component", "", "", "Cart"}, 0, "component", with(only_it, "-Dit.test=shop.OrdersIT"), 2},
      {"a component nobody tests", {"component", "", "", "Unused"}, 400, "no test matches the \"component\" run", {}, 0},
      {"nothing stale", {"stale", "", "", ""}, 400, "no test matches the \"stale\" run", {}, 0},
      {"a class run with a method", {"class", "shop.OrdersTest", "creates", ""}, 400,
       "a class run names a class, and a method only for a method run", {}, 0},
      {"a method run without one", {"method", "shop.OrdersTest", "", ""}, 400,
       "a method run names a class, and a method only for a method run", {}, 0},
      {"a method without a class", {"", "", "creates", ""}, 400, "\"creates\" is not a test method of a class", {}, 0},
      {"a class name with a blank", {"", "shop.Orders Test", "", ""}, 400, "\"shop.Orders Test\" is not a test class name", {}, 0},
      {"an option for a class", {"", "-Dmaven.repo.local=x", "", ""}, 400, "\"-Dmaven.repo.local=x\" is not a test class name", {}, 0},
      {"no scope", {"", "", "", ""}, 400,
       "scope is \"all\", \"unit\", \"failed\", \"stale\", \"component\", \"class\" or \"method\"", {}, 0},
      {"an unknown scope", {"some", "", "", ""}, 400,
       "scope is \"all\", \"unit\", \"failed\", \"stale\", \"component\", \"class\" or \"method\"", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sel = MavenArgs(c.req, *scan);
    if (c.status != 0) {
      ASSERT_FALSE(sel.ok());
      EXPECT_EQ(sel.error().message(), c.scope_or_error);
      continue;
    }
    ASSERT_TRUE(sel.ok()) << sel.error().message();
    EXPECT_EQ(sel->scope, c.scope_or_error);
    EXPECT_EQ(sel->args, c.args);
    EXPECT_EQ(sel->total, c.total);
  }
  // Stale classes of both kinds.
  SetMtime(project_ + "/src/main/java/shop/Orders.java", 3000);
  SetMtime(project_ + "/src/test/java/shop/OrdersIT.java", 3000);
  auto stale = MavenArgs({"stale", "", "", ""}, *Scan(project_));
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->args, (Strings{"verify", "-Dtest=shop.OrdersTest", "-Dit.test=shop.OrdersIT"}));
  EXPECT_EQ(stale->total, 4);
  // Nothing failed in a project without reports.
  TempDir fresh;
  MakeShop(fresh.path(), false);
  auto failed = MavenArgs({"failed", "", "", ""}, *Scan(fresh.path()));
  EXPECT_EQ(failed.error().message(), "no test matches the \"failed\" run");
}

TEST_F(TestApi, RouteRefusals) {
  struct Case {
    const char* method;
    std::string path, body;
    int status;
    std::string error;  // a prefix of the error text
  } cases[] = {
      {"GET", "/testing/nope/integration", "", 404, "no project \"nope\""},
      {"GET", "/testing/shop", "", 404, "no such route"},
      {"GET", "/testing/shop/integration/", "", 404, "no such route"},
      {"GET", "/testing/shop/run/", "", 404, "no such route"},
      {"PUT", "/testing/shop/run", "", 404, "no such route"},
      {"POST", "/testing/shop/run/output", "", 404, "no such route"},
      {"GET", "/testing/shop/other", "", 404, "no such route"},
      {"GET", "/testing/shop/run/output", "", 404, "no test run of this project"},
      {"GET", "/testing/nope/run/output", "", 404, "no project \"nope\""},
      {"POST", "/testing/shop/run", "{\"scope\":\"all\",\"extra\":1}", 400, "invalid JSON body: "},
      {"POST", "/testing/shop/run", "{\"scope\":\"all\"} {}", 400, "invalid JSON body: "},
      {"POST", "/testing/shop/run", "{\"scope\":\"all\",\"class\":\"" + std::string(5000, 'a') + "\"}", 400,
       "invalid JSON body: "},
      {"POST", "/testing/shop/run", "{\"scope\":\"failed\",\"class\":\"a b\"}", 400, "\"a b\" is not a test class name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto w = Call(c.method, c.path, c.body);
    EXPECT_EQ(w.status(), c.status);
    auto doc = json::parse(w.body());
    EXPECT_TRUE(doc["error"].get<std::string>().starts_with(c.error)) << w.body();
  }
  auto never = Call("GET", "/testing/empty/run");
  EXPECT_EQ(never.status(), 200);
  EXPECT_EQ(never.body(), "null\n");
  EXPECT_EQ(Call("DELETE", "/testing/empty/run").body(), "null\n");
}

TEST_F(TestApi, RunsAMethodAndFoldsReportsIntoProgress) {
  Scenario(Sprintf("printf '[INFO] Running shop.OrdersIT\\n'\n"
                   "printf '\\033[1;32m%s\\033[m\\r\\n'\n"
                   "mkdir -p target/failsafe-reports target/surefire-reports\n"
                   "cat > target/failsafe-reports/TEST-shop.OrdersIT.xml <<'X'\n%s\nX\n"
                   "cat > target/surefire-reports/TEST-shop.OrdersTest.xml <<'X'\n%s\nX\n"
                   "printf 'bad byte \\377\\n' >&2\n"
                   "exit 3\n",
                   Sprintf(kClassLine, 1, 0, "shop.OrdersIT"),
                   Report("shop.OrdersIT", "<testcase name=\"creates\" classname=\"shop.OrdersIT\" time=\"1\">"
                                           "<failure message=\"m\">s</failure></testcase>"),
                   Report("shop.OrdersTest", "<testcase name=\"creates\" classname=\"shop.OrdersTest\"/>")));
  auto w = Call("POST", "/testing/shop/run", R"({"class":"shop.OrdersIT","method":"creates"})");
  ASSERT_EQ(w.status(), 202) << w.body();
  json started = json::parse(w.body());
  EXPECT_EQ(started["scope"], "method");
  EXPECT_EQ(started["command"],
            "mvn verify -Dtest=no-unit-tests -Dsurefire.failIfNoSpecifiedTests=false -Dit.test=shop.OrdersIT#creates");
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["total"], 1);
  EXPECT_FALSE(started.contains("exitCode"));
  EXPECT_FALSE(started.contains("endedAt"));
  EXPECT_EQ(started["progress"].dump(), R"({"passed":0,"failed":0,"skipped":0,"classes":[]})");
  EXPECT_EQ(std::string(started["startedAt"]).size(), 20u);  // whole seconds, UTC

  json run = Ended();
  EXPECT_EQ(run["exitCode"], 3);
  EXPECT_FALSE(run.contains("cancelled"));
  EXPECT_TRUE(run.contains("endedAt"));
  // The report replaced the live count of OrdersIT in its place; OrdersTest, reported without
  // a console line, follows; GoneTest's old report does not count.
  EXPECT_EQ(run["progress"].dump(),
            R"({"passed":1,"failed":1,"skipped":0,"classes":[{"class":"shop.OrdersIT","passed":0,"failed":1,"skipped":0},)"
            R"({"class":"shop.OrdersTest","passed":1,"failed":0,"skipped":0}]})");
  EXPECT_EQ(Read(project_ + "/mvn-args.txt"),
            "verify -Dtest=no-unit-tests -Dsurefire.failIfNoSpecifiedTests=false -Dit.test=shop.OrdersIT#creates\n");

  // The output of a finished run is sent whole and the answer ends at once.
  auto out = Call("GET", "/testing/shop/run/output");
  EXPECT_EQ(out.status(), 200);
  EXPECT_EQ(out.sent_header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(out.sent_header().Get("Cache-Control"), "no-store");
  EXPECT_NE(out.body().find("[INFO] Running shop.OrdersIT\n"), std::string::npos);
  EXPECT_NE(out.body().find("bad byte \xff\n"), std::string::npos);

  // The scan now shows the run's result.
  auto scan = json::parse(Call("GET", "/testing/shop/integration").body());
  EXPECT_EQ(scan["classes"][0]["qualified"], "shop.OrdersIT");
  EXPECT_EQ(scan["classes"][0]["methods"][0]["result"], "failed");
}

TEST_F(TestApi, OneRunAtATimeStopAndReplace) {
  Scenario("echo started\ntouch started.flag\nsleep 30\n");
  auto first = Call("POST", "/testing/shop/run", R"({"scope":"all"})");
  ASSERT_EQ(first.status(), 202);
  for (int i = 0; i < 400 && !fs::exists(project_ + "/started.flag"); ++i) std::this_thread::sleep_for(25ms);
  std::string at = json::parse(first.body())["startedAt"];
  auto second = Call("POST", "/testing/shop/run", R"({"scope":"unit"})");
  EXPECT_EQ(second.status(), 409);
  EXPECT_EQ(json::parse(second.body())["error"],
            "a test run of this project started at " + at + " is still going");
  auto stopped = Call("DELETE", "/testing/shop/run");
  EXPECT_EQ(stopped.status(), 200);
  EXPECT_EQ(json::parse(stopped.body())["cancelled"], true);
  json run = Ended();
  EXPECT_EQ(run["cancelled"], true);
  EXPECT_EQ(run["exitCode"], -1);
  EXPECT_EQ(Call("GET", "/testing/shop/run/output").body(), "started\n");
  // Stopping an ended run changes nothing; a new start replaces it.
  EXPECT_EQ(json::parse(Call("DELETE", "/testing/shop/run").body()), run);
  Scenario("exit 0\n");
  auto third = Call("POST", "/testing/shop/run", R"({"scope":"unit"})");
  EXPECT_EQ(third.status(), 202);
  EXPECT_EQ(Ended()["exitCode"], 0);
}

TEST_F(TestApi, LargeOutputKeepsTheNewestPartAndCountsEveryLine) {
  Scenario(Sprintf("echo FIRST-LINE\n"
                   "awk 'BEGIN { s = sprintf(\"%%1023s\", \"\"); gsub(/ /, \"x\", s);\n"
                   "  for (i = 0; i < 3072; i++) { print s; if (i %% 512 == 0) print \"%s\" } }'\n",
                   Sprintf(kClassLine, 2, 1, "shop.OrdersTest")));
  ASSERT_EQ(Call("POST", "/testing/shop/run", R"({"scope":"unit"})").status(), 202);
  json run = Ended();
  EXPECT_EQ(run["exitCode"], 0);
  // Six class lines, each one passed and one failed; none of them is still in the buffer's
  // first megabyte... but all were counted as they went by.
  EXPECT_EQ(run["progress"]["passed"], 6);
  EXPECT_EQ(run["progress"]["failed"], 6);
  auto out = Call("GET", "/testing/shop/run/output");
  EXPECT_EQ(out.body().find("FIRST-LINE"), std::string::npos);
  EXPECT_GE(out.body().size(), size_t{1} << 20);
  EXPECT_LE(out.body().size(), size_t{2} << 20);
  EXPECT_TRUE(out.body().ends_with(std::string(1023, 'x') + "\n"));
}

TEST_F(TestApi, StaleClassesRunAlone) {
  SetMtime(project_ + "/src/main/java/shop/Orders.java", 3000);
  auto scan = json::parse(Call("GET", "/testing/shop/integration").body());
  EXPECT_EQ(scan["classes"][1]["stale"], json::array({"Orders"}));
  auto w = Call("POST", "/testing/shop/run", R"({"scope":"stale"})");
  ASSERT_EQ(w.status(), 202);
  EXPECT_EQ(json::parse(w.body())["command"], "mvn test -Dtest=shop.OrdersTest");
  EXPECT_EQ(json::parse(w.body())["total"], 2);
  Ended();
  EXPECT_EQ(Read(project_ + "/mvn-args.txt"), "test -Dtest=shop.OrdersTest\n");
}

TEST_F(TestApi, ProjectWrapperRunsUnderTheSameCommand) {
  WriteExecutable(project_ + "/mvnw", "#!/bin/sh\necho \"wrapper $*\"\n");
  auto w = Call("POST", "/testing/shop/run", R"({"class":"shop.OrdersTest"})");
  ASSERT_EQ(w.status(), 202);
  EXPECT_EQ(json::parse(w.body())["command"], "mvn test -Dtest=shop.OrdersTest");
  Ended();
  EXPECT_EQ(Call("GET", "/testing/shop/run/output").body(), "wrapper test -Dtest=shop.OrdersTest\n");
}

TEST_F(TestApi, MavenMissing) {
  testsupport::ScopedEnv path("PATH", tmp_.path() + "/nowhere");
  ASSERT_EQ(Call("POST", "/testing/shop/run", R"({"scope":"all"})").status(), 202);
  EXPECT_EQ(Ended()["exitCode"], -1);
  std::string out = Call("GET", "/testing/shop/run/output").body();
  EXPECT_TRUE(out.starts_with("\n")) << out;
  EXPECT_TRUE(out.ends_with("\n")) << out;
  EXPECT_GT(out.size(), 2u);
}

TEST_F(TestApi, RunLimitEndsTheRun) {
  Options o = Opts();
  o.RunLimit = 300ms;
  api_ = std::make_unique<API>(o);
  Scenario("sleep 30\n");
  ASSERT_EQ(Call("POST", "/testing/shop/run", R"({"scope":"all"})").status(), 202);
  json run = Ended();
  EXPECT_EQ(run["exitCode"], -1);
  EXPECT_FALSE(run.contains("cancelled"));
  EXPECT_EQ(Call("GET", "/testing/shop/run/output").body(), "\nThe run was stopped after 300ms.\n");
}

TEST_F(TestApi, ContextEndEndsRuns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Options o = Opts();
  o.Context = ctx;
  api_ = std::make_unique<API>(o);
  Scenario("sleep 30\n");
  ASSERT_EQ(Call("POST", "/testing/shop/run", R"({"scope":"all"})").status(), 202);
  cancel();
  api_->Wait();
  EXPECT_EQ(Ended()["exitCode"], -1);
}

TEST_F(TestApi, StreamEndsWhenTheClientHangsUp) {
  Scenario("echo started\nsleep 30\n");
  ASSERT_EQ(Call("POST", "/testing/shop/run", R"({"scope":"all"})").status(), 202);
  std::promise<void> returned;
  auto server = httpx::Server::Listen("127.0.0.1:0", [&](httpx::ResponseWriter& w, httpx::Request& r) {
    api_->ServeHTTP(w, r);
    if (r.path.ends_with("/output")) returned.set_value();
  });
  ASSERT_TRUE(server.ok());
  (*server)->Start();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>((*server)->Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET /testing/shop/run/output HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  while (got.find("started") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The handler returns long before the run (30 seconds of sleep) ends, and the run goes on.
  EXPECT_EQ(returned.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(json::parse(Call("GET", "/testing/shop/run").body())["running"], true);
  (*server)->Stop();
  Call("DELETE", "/testing/shop/run");
}

}  // namespace
}  // namespace vexa::companion::testapi
