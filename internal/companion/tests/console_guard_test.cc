// The companion inside the real console: the program runs `local console` with a throwaway
// HOME on a free loopback port, and requests made by hand check the guard, the gates and the
// route table as a browser or another local program would meet them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;
namespace testsupport = vexa::testsupport;

class ConsoleGuardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-companion-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    // The verify module is switched off; the traces feature stays off.
    std::string canvas = *home_ + "/.vexa/local/canvas";
    fs::create_directories(canvas);
    std::ofstream(canvas + "/profiles.json")
        << "{\n  \"console\": {\n    \"modules\": {\"verify\": false, \"specify\": true}\n  }\n}\n";
    // A registered project with a small discovery workspace for the specify API's reads.
    std::string project = *home_ + "/shop";
    fs::create_directories(project + "/discovery/sales");
    fs::create_directories(project + "/vexa-context");
    std::ofstream(project + "/discovery/sales/topic.md") << "# Topic: Sales\n**Code**: SA\n**Scope**: billing\n";
    std::ofstream(project + "/discovery/concepts.md") << "### C-1: Order\n";
    std::ofstream(project + "/discovery/sales/concepts.md") << "### C-SA-2: order\n";
    // A red-team run record and a named pipe beside it for the runs area.
    fs::create_directories(project + "/.vexa/runs/redteam/login");
    std::ofstream(project + "/.vexa/runs/redteam/login/20250101T120000Z.json") << "{\"run\":{\"a\":1}}";
    ::mkfifo((project + "/.vexa/runs/redteam/login/20250102T120000Z.json").c_str(), 0644);
    fs::create_directories(*home_ + "/.vexa/local/console");
    std::ofstream(*home_ + "/.vexa/local/console/projects.json")
        << "{\n  \"projects\": [\n    {\"id\": \"shop\", \"path\": \"" << project
        << "\", \"source\": \"added\"}\n  ]\n}\n";
    port_ = testsupport::FreePort();
    std::string out = *home_ + "/console.out";
    pid_ = testsupport::SpawnWithHome(
        {VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_),
         "--allowed-origin", "http://rebind.example"},
        *home_, out, *home_ + "/console.err", {{"TZ", "UTC"}});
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
  static std::string Self() { return "http://127.0.0.1:" + std::to_string(port_); }

  static std::string* home_;
  static int port_;
  static pid_t pid_;
  static bool started_;
};

std::string* ConsoleGuardTest::home_ = nullptr;
int ConsoleGuardTest::port_ = 0;
pid_t ConsoleGuardTest::pid_ = 0;
bool ConsoleGuardTest::started_ = false;

TEST_F(ConsoleGuardTest, GuardGatesAndRoutes) {
  const std::string forbidden = "{\"error\":\"forbidden\"}\n";
  const std::string not_found = "{\"error\":\"not found\"}\n";
  const std::string no_project = "{\"error\":\"no project 'p'\"}\n";
  struct Case {
    std::string name, method, path;
    std::vector<std::string> headers;
    std::string host;
    int status;
    std::string body;
  } cases[] = {
      {"plain read of an unknown path", "GET", "/api/companion/nothing/here", {}, "", 404,
       not_found},
      {"cross-site request", "GET", "/api/companion/nothing", {"Sec-Fetch-Site: cross-site"}, "",
       403, forbidden},
      {"a local page of another port is a foreign origin", "GET", "/api/companion/nothing",
       {"Origin: http://localhost:1"}, "", 403, forbidden},
      {"foreign origin", "GET", "/api/companion/nothing", {"Origin: https://evil.example"}, "",
       403, forbidden},
      {"rebinding host", "GET", "/api/companion/nothing", {}, "attacker.example", 403, forbidden},
      {"rebinding host of an allowed origin", "GET", "/api/companion/nothing", {},
       "rebind.example", 403, forbidden},
      {"body without a JSON content type", "POST", "/api/companion/specify/p/start",
       {"Content-Type: text/plain", "Content-Length: 0"}, "", 403, forbidden},
      {"chunked body on a read", "GET", "/api/companion/nothing",
       {"Transfer-Encoding: chunked\r\n\r\n0"}, "", 403, forbidden},
      {"multipart off the upload routes", "POST", "/api/companion/specify/p/other",
       {"Content-Type: multipart/form-data; boundary=x", "Origin: " + Self(),
        "X-Vexa-Console-Upload: 1", "Content-Length: 0"},
       "", 403, forbidden},
      {"multipart upload without the upload header", "POST", "/api/companion/specify/p/ideas",
       {"Content-Type: multipart/form-data; boundary=x", "Origin: " + Self(), "Content-Length: 0"},
       "", 403, forbidden},
      {"multipart upload passes the guard", "POST", "/api/companion/specify/p/ideas",
       {"Content-Type: multipart/form-data; boundary=x", "Origin: " + Self(),
        "X-Vexa-Console-Upload: 1", "Content-Length: 0"},
       "", 404, no_project},
      {"JSON body with the console's origin", "POST", "/api/companion/specify/p/start",
       {"Content-Type: application/json; charset=utf-8", "Origin: " + Self(),
        "Content-Length: 0"},
       "", 404, no_project},
      {"disabled module", "GET", "/api/companion/verdicts/p", {}, "", 404,
       "{\"error\":\"module-disabled\",\"module\":\"verify\"}\n"},
      {"disabled module of the compliance status", "GET", "/api/companion/compliance/p/timeline", {}, "", 404,
       "{\"error\":\"module-disabled\",\"module\":\"verify\"}\n"},
      {"disabled module on the gateway", "GET", "/api/companion/gateway/live/x", {}, "", 404,
       "{\"error\":\"module-disabled\",\"module\":\"verify\"}\n"},
      {"disabled module on the verification router", "GET", "/api/verify/programs", {}, "", 404,
       "{\"error\":\"module-disabled\",\"module\":\"verify\"}\n"},
      {"runs paths belong to no module", "GET", "/api/companion/specify/p/runs/r1", {}, "", 404,
       no_project},
      {"feature off", "GET", "/api/companion/traces/preferences", {}, "", 404,
       "{\"error\":\"feature-disabled\",\"feature\":\"traces\",\"needs\":\"a release of the "
       "Vexa runtime's trace reads\"}\n"},
      {"guard before the gates", "GET", "/api/companion/verdicts/p",
       {"Sec-Fetch-Site: cross-site"}, "", 403, forbidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = testsupport::Http(port_, c.method, c.path, c.headers, c.host);
    EXPECT_EQ(reply.status, c.status) << reply.head << "\n" << reply.body;
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(ConsoleGuardTest, RunRecordsOfARegisteredProject) {
  auto listing = testsupport::Http(port_, "GET", "/api/companion/specify/shop/runs/redteam");
  ASSERT_EQ(listing.status, 200) << listing.body;
  auto doc = nlohmann::json::parse(listing.body);
  ASSERT_EQ(doc["runs"].size(), 1u) << listing.body;
  EXPECT_EQ(doc["runs"][0]["file"], "20250101T120000Z.json");
  EXPECT_EQ(doc["runs"][0]["run"]["a"], 1);
  EXPECT_EQ(doc["runs"][0]["committed"], false);
  // Not in a repository; and a pipe is refused at once rather than waited on.
  EXPECT_TRUE(doc.contains("gitError"));
  auto pipe = testsupport::Http(port_, "GET", "/api/companion/specify/shop/runs/redteam/login/20250102T120000Z.json");
  EXPECT_EQ(pipe.status, 400);
  EXPECT_EQ(pipe.body, "{\"error\":\"20250102T120000Z.json is not a file\"}\n");
  auto corpora = testsupport::Http(port_, "GET", "/api/companion/specify/shop/redteam/corpora");
  EXPECT_EQ(corpora.status, 200);
  EXPECT_EQ(corpora.body, "{\"snapshot\":\"\",\"corpora\":[]}\n");
}

TEST_F(ConsoleGuardTest, SpecifyReadsOfARegisteredProject) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/api/companion/specify/shop/discovery/topics/x", 404, "{\"error\":\"no topic 'x'\"}\n"},
      {"/api/companion/specify/elsewhere/discovery/topics", 404, "{\"error\":\"no project 'elsewhere'\"}\n"},
      {"/api/companion/specify/shop/discovery/areas", 200,
       "{\"file\":\"discovery/areas.md\",\"present\":false,\"areas\":[]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = testsupport::Http(port_, "GET", c.path);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.body, c.body);
    EXPECT_NE(reply.head.find("application/json"), std::string::npos) << reply.head;
  }
  auto topics = testsupport::Http(port_, "GET", "/api/companion/specify/shop/discovery/topics");
  ASSERT_EQ(topics.status, 200) << topics.body;
  EXPECT_EQ(nlohmann::json::parse(topics.body)["topics"][0]["id"], "sales");
  auto concepts = testsupport::Http(port_, "GET", "/api/companion/specify/shop/discovery/concepts");
  ASSERT_EQ(concepts.status, 200) << concepts.body;
  auto conflicts = nlohmann::json::parse(concepts.body)["conflicts"];
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]["id"], "conflict:C-1,C-SA-2");
  EXPECT_EQ(conflicts[0]["settled"], false);
  auto story = testsupport::Http(port_, "GET", "/api/companion/specify/shop/docs/story");
  ASSERT_EQ(story.status, 200) << story.body;
  auto doc = nlohmann::json::parse(story.body);
  EXPECT_EQ(doc["present"], false);
  EXPECT_TRUE(doc["overview"].is_null());
  EXPECT_EQ(doc["chapters"][0]["topic"], "sales");
}

using testsupport::Curl;

TEST_F(ConsoleGuardTest, SpecifyWrites_AFileAttachedWithCurlIsStoredAndRemoved) {
  const std::string topic = Self() + "/api/companion/specify/shop/discovery/topics/sales";
  const std::string file = *home_ + "/report.bin";
  std::ofstream(file) << "quarter three";
  const std::string headers =
      "-H 'Origin: " + Self() + "' -H 'X-Vexa-Console-Upload: 1' ";
  auto [status, body] = Curl(headers + "-F 'file=@" + file +
                             ";filename=C:\\work\\Q3 Report.PDF' -F by=ann -F date=2024-05-06 '" +
                             topic + "/materials/upload'");
  ASSERT_EQ(status, 201) << body;
  auto m = nlohmann::json::parse(body);
  EXPECT_EQ(m["name"], "Q3 Report.PDF");
  EXPECT_EQ(m["file"], "discovery/sales/materials/q3-report.pdf");
  EXPECT_EQ(testsupport::ReadFile(*home_ + "/shop/discovery/sales/materials/q3-report.pdf"),
            "quarter three");

  // Without the upload header the guard refuses the multipart body.
  auto refused = Curl("-H 'Origin: " + Self() + "' -F 'file=@" + file + "' '" + topic +
                      "/materials/upload'");
  EXPECT_EQ(refused.first, 403);

  auto removed = Curl("-X DELETE '" + topic + "/materials/" + m["id"].get<std::string>() +
                      "?file=remove'");
  ASSERT_EQ(removed.first, 200) << removed.second;
  EXPECT_EQ(nlohmann::json::parse(removed.second)["fileRemoved"], true);
  EXPECT_FALSE(fs::exists(*home_ + "/shop/discovery/sales/materials/q3-report.pdf"));

  auto check = Curl("-H 'Content-Type: application/json' -d '{\"url\": \"http://10.0.0.1/\"}' '" +
                    Self() + "/api/companion/specify/shop/discovery/check-link'");
  EXPECT_EQ(check.first, 200);
  EXPECT_EQ(check.second, "{\"reachable\":false,\"reason\":\"The address is not allowed.\"}\n");
}

TEST_F(ConsoleGuardTest, Capabilities_ReportGroupsWithReasons) {
  auto reply = testsupport::Http(port_, "GET", "/api/companion/capabilities");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto doc = nlohmann::json::parse(reply.body);
  std::map<std::string, nlohmann::json> groups;
  for (const auto& g : doc["groups"]) groups[g["group"].get<std::string>()] = g;
  EXPECT_EQ(groups["/specify/"]["available"], true);
  EXPECT_EQ(groups["/verdicts/"]["available"], false);
  EXPECT_EQ(groups["/verdicts/"]["moduleOn"], false);
  EXPECT_EQ(groups["/ledger/"]["available"], false);
  EXPECT_EQ(groups["/traces/preferences"]["featureOn"], false);
  EXPECT_EQ(groups["/human/events"]["feature"], "human-history");
}

}  // namespace
}  // namespace vexa::companion
