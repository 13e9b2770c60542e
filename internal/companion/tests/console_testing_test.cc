// The testing routes inside the real console: `local console` with a registered project and a
// shell fake of Maven on its PATH, asked with curl as the console page would ask.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/companion/testapi/tests/fixture.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;
namespace testsupport = vexa::testsupport;
namespace fixture = vexa::companion::testapi::testing_fixture;

class ConsoleTestingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-console-testing-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    Modules(true);
    std::string project = *home_ + "/shop";
    fixture::MakeShop(project);
    // What makes the folder a service project the registry lists.
    fs::create_directories(project + "/vexa-context");
    fixture::InstallFakeMaven(*home_ + "/bin");
    fixture::Write(*home_ + "/.vexa/local/console/projects.json",
                   "{\n  \"projects\": [\n    {\"id\": \"shop\", \"path\": \"" + project +
                       "\", \"source\": \"added\"}\n  ]\n}\n");
    port_ = testsupport::FreePort();
    std::string out = *home_ + "/console.out";
    pid_ = testsupport::SpawnWithHome(
        {VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_)}, *home_, out,
        *home_ + "/console.err",
        {{"TZ", "UTC"}, {"PATH", *home_ + "/bin:" + std::string(std::getenv("PATH"))}});
    started_ = testsupport::WaitForOutput(
        pid_, out, "Local console: http://127.0.0.1:" + std::to_string(port_));
  }
  static void TearDownTestSuite() {
    testsupport::StopChild(pid_);
    std::error_code ec;
    fs::remove_all(*home_, ec);
    delete home_;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << testsupport::ReadFile(*home_ + "/console.out")
                          << testsupport::ReadFile(*home_ + "/console.err");
  }

  // The settings document read at each request: the specify module on or off.
  static void Modules(bool specify) {
    fixture::Write(*home_ + "/.vexa/local/canvas/profiles.json",
                   std::string("{\n  \"console\": {\n    \"modules\": {\"specify\": ") +
                       (specify ? "true" : "false") + "}\n  }\n}\n");
  }

  static std::string Url(const std::string& path) {
    return "'http://127.0.0.1:" + std::to_string(port_) + "/api/companion/testing/shop" + path + "'";
  }

  static std::string* home_;
  static int port_;
  static pid_t pid_;
  static bool started_;
};

std::string* ConsoleTestingTest::home_ = nullptr;
int ConsoleTestingTest::port_ = 0;
pid_t ConsoleTestingTest::pid_ = 0;
bool ConsoleTestingTest::started_ = false;

TEST_F(ConsoleTestingTest, ScanRunOutputAndModuleGate) {
  auto [status, body] = testsupport::Curl(Url("/integration"));
  ASSERT_EQ(status, 200) << body;
  auto scan = nlohmann::json::parse(body);
  ASSERT_EQ(scan["classes"][0]["qualified"], "shop.OrdersIT");
  EXPECT_EQ(scan["classes"][0]["kind"], "integration");
  EXPECT_EQ(scan["classes"][0]["methods"][0]["name"], "creates");
  EXPECT_EQ(scan["classes"][0]["methods"][0]["duration"], 1.5);
  // check(int)[1] and [2] are one method with the summed duration.
  auto check = scan["classes"][1]["methods"][1];
  EXPECT_EQ(check["name"], "check");
  EXPECT_EQ(check["duration"], 0.75);

  fixture::Write(*home_ + "/shop/fake-mvn.sh",
                 "echo 'Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 1 s -- in shop.OrdersIT'\n");
  auto [started, run] = testsupport::Curl("-X POST -H 'Content-Type: application/json' -H 'Origin: http://127.0.0.1:" +
                             std::to_string(port_) + "' -d '{\"class\":\"shop.OrdersIT\",\"method\":\"creates\"}' " +
                             Url("/run"));
  ASSERT_EQ(started, 202) << run;
  auto doc = nlohmann::json::parse(run);
  EXPECT_EQ(doc["command"],
            "mvn verify -Dtest=no-unit-tests -Dsurefire.failIfNoSpecifiedTests=false -Dit.test=shop.OrdersIT#creates");
  EXPECT_EQ(doc["total"], 1);
  nlohmann::json last;
  for (int i = 0; i < 200; ++i) {
    auto [s, b] = testsupport::Curl(Url("/run"));
    ASSERT_EQ(s, 200) << b;
    last = nlohmann::json::parse(b);
    if (!last["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(last["exitCode"], 0);
  EXPECT_EQ(last["progress"]["passed"], 1);
  EXPECT_EQ(fixture::Read(*home_ + "/shop/mvn-args.txt"),
            "verify -Dtest=no-unit-tests -Dsurefire.failIfNoSpecifiedTests=false -Dit.test=shop.OrdersIT#creates\n");
  auto [out_status, out] = testsupport::Curl(Url("/run/output"));
  EXPECT_EQ(out_status, 200);
  EXPECT_EQ(out, "Tests run: 1, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 1 s -- in shop.OrdersIT\n");

  Modules(false);
  auto [off, refused] = testsupport::Curl(Url("/integration"));
  Modules(true);
  EXPECT_EQ(off, 404);
  EXPECT_EQ(refused, "{\"error\":\"module-disabled\",\"module\":\"specify\"}\n");
}

}  // namespace
}  // namespace vexa::companion
