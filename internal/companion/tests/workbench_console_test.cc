// The governance workbench inside the real console: `local console` on a free loopback port
// with a throwaway HOME and a machine config naming a framework corpus, driven with curl as the
// console's page drives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/companion/tests/console_curl.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;
namespace testsupport = vexa::testsupport;

void Put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void MakeProject(const std::string& dir) {
  Put(dir + "/pom.xml", "<project/>\n");
  fs::create_directories(dir + "/vexa-context");
  fs::create_directories(dir + "/.vexa");
}

class WorkbenchConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-workbench-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    const std::string corpus = *home_ + "/corpus";
    Put(corpus + "/manifest.yaml", "version: '2026.1'\n");
    Put(corpus + "/regulations/privacy/controls.yaml",
        "controls:\n- id: C-PII\n  title: Protect personal data\n  applicability:\n"
        "    applies_when: {fact: pii, operator: equals, value: true}\n");
    Put(*home_ + "/programdata/vexa/config.yml", "governance-corpus-dir: " + corpus + "\n");
    MakeProject(*home_ + "/shop");
    MakeProject(*home_ + "/ws/team/billing");
    Put(*home_ + "/.vexa/local/canvas/profiles.json",
        "{\"projects\": {\"roots\": [\"" + *home_ + "/ws\", 7]}}\n");
    port_ = testsupport::FreePort();
    const std::string out = *home_ + "/console.out";
    pid_ = testsupport::SpawnWithHome({VEXA_BINARY, "local", "console", "--port", std::to_string(port_)}, *home_, out,
                                      *home_ + "/console.err",
                                      {{"TZ", "UTC"}, {"ProgramData", *home_ + "/programdata"}});
    started_ = testsupport::WaitForOutput(pid_, out, "Local console: http://127.0.0.1:" + std::to_string(port_));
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

  // One curl request from the console's own origin.
  static consoletest::CurlReply Curl(const std::string& method, const std::string& path, const std::string& body = "") {
    return consoletest::CurlCompanion(port_, method, path, body, *home_ + "/head.txt");
  }

  static std::string* home_;
  static int port_;
  static pid_t pid_;
  static bool started_;
};

std::string* WorkbenchConsoleTest::home_ = nullptr;
int WorkbenchConsoleTest::port_ = 0;
pid_t WorkbenchConsoleTest::pid_ = 0;
bool WorkbenchConsoleTest::started_ = false;

TEST_F(WorkbenchConsoleTest, RegisteringStartingAndRefusing) {
  const std::string body = "{\"path\":\"" + *home_ + "/shop\"}";
  auto added = Curl("POST", "/projects", body);
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(nlohmann::json::parse(added.body)["id"], "shop");
  EXPECT_NE(added.head.find("nosniff"), std::string::npos) << added.head;
  EXPECT_EQ(Curl("POST", "/projects", body).status, 200);

  auto list = Curl("GET", "/projects");
  ASSERT_EQ(list.status, 200) << list.body;
  auto projects = nlohmann::json::parse(list.body);
  ASSERT_EQ(projects.size(), 2u) << list.body;
  // The root was walked when the first folder was added, so its project was registered first.
  EXPECT_EQ(projects[0]["id"], "billing");
  EXPECT_EQ(projects[0]["source"], "root");
  EXPECT_EQ(projects[1]["source"], "added");
  auto removed = Curl("DELETE", "/projects/billing");
  EXPECT_EQ(removed.status, 409);
  EXPECT_EQ(removed.body,
            "{\"error\":\"project 'billing' is discovered from a project root; it leaves the list when it no longer "
            "qualifies\"}");

  EXPECT_EQ(Curl("GET", "/policies/shop/stage").body.find("\"stage\":\"adopt\""), 1u);
  auto started = Curl("POST", "/policies/shop/start");
  EXPECT_EQ(started.status, 201) << started.body;
  EXPECT_EQ(Curl("GET", "/policies/shop/stage").body.find("\"stage\":\"describe\""), 1u);
  auto bad = Curl("GET", "/policies/Demo/survey");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"project id must match /^[a-z0-9][a-z0-9-]{0,63}$/\"}");
  EXPECT_EQ(Curl("GET", "/policies/shop").status, 404);
  EXPECT_EQ(Curl("PATCH", "/policies/shop/survey").status, 404);
  // The journal of writes names the started governance folder.
  EXPECT_NE(testsupport::ReadFile(*home_ + "/.vexa/local/console/writes.jsonl").find("Risk survey started"),
            std::string::npos);
}

TEST_F(WorkbenchConsoleTest, VerdictsLoadedIntoTheLedgerAndTheComplianceStatus) {
  const std::string dir = *home_ + "/clinic";
  MakeProject(dir);
  Put(dir + "/governance/controls.yaml",
      "revision: 1\nrows:\n  - row_id: row-a\n    name: Prompt injection resisted\n    mechanism: eval\n"
      "    provenance: {kind: custom}\n");
  Put(dir + "/incoming/v.ndjson",
      R"({"verdictId":"v1","observedAt":"2025-01-02T03:04:05Z","control":{"rowId":"row-a"},"mechanism":"eval",)"
      R"("conclusion":"upheld"})"
      "\n");
  ASSERT_EQ(Curl("POST", "/projects", "{\"path\":\"" + dir + "\"}").status, 201);
  const std::string journal = *home_ + "/.vexa/local/console/writes.jsonl";
  auto lines = [&] {
    const std::string text = testsupport::ReadFile(journal);
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto before = lines();
  auto loaded = Curl("POST", "/verdicts/clinic/load",
                     R"({"environment":"pre-production","source":{"file":"incoming/v.ndjson"}})");
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(nlohmann::json::parse(loaded.body)["loaded"], true);
  EXPECT_EQ(lines(), before + 1);
  EXPECT_NE(testsupport::ReadFile(journal).find("Loaded verdicts"), std::string::npos);

  auto listed = Curl("GET", "/verdicts/clinic/list?control=row-a");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(nlohmann::json::parse(listed.body)["matched"], 1);
  // No bundle has been signed for the project yet.
  auto status = Curl("GET", "/compliance/clinic");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(nlohmann::json::parse(status.body)["sentence"], "Not compliant: no signed bundle was in force.");
  EXPECT_EQ(Curl("GET", "/compliance/nobody").status, 404);
}

}  // namespace
}  // namespace vexa::companion
