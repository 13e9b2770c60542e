// Baselines inside the real console: `local console` with a machine config naming a framework
// corpus and a baseline repository served by `python3 -m http.server` on loopback, whose
// address carries credentials. Driven with curl as the console's page drives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/hash.h"
#include "internal/companion/tests/console_curl.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;

void PutFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const char* kControls =
    "controls:\n- id: C-PII\n  title: Protect personal data\n  applicability:\n"
    "    applies_when: {fact: pii, operator: equals, value: true}\n";
const char* kPresets = "presets:\n- answers: {pii: true}\n";

class BaselineConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-baseline-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    const std::string corpus = *home_ + "/corpus";
    PutFile(corpus + "/manifest.yaml", "version: '2026.1'\n");
    PutFile(corpus + "/regulations/privacy/controls.yaml", kControls);
    std::string line = "regulations/privacy/controls.yaml";
    line += '\0';
    line += Sha256Hex(kControls) + "\n";
    const std::string repo = *home_ + "/repo";
    PutFile(repo + "/baselines/index.yaml", "baselines:\n- {id: corp, version: '1'}\n");
    PutFile(repo + "/baselines/corp/1/presets.yaml", kPresets);
    PutFile(repo + "/baselines/corp/1/baseline.yaml",
            "schema_version: 1\nid: corp\nversion: '1'\ncorpus: {version: '2026.1', digest: 'sha256:" +
                Sha256Hex(line) + "'}\nsurvey:\n  presets: {file: presets.yaml, digest: 'sha256:" +
                Sha256Hex(kPresets) + "'}\ninherited:\n- {row_id: b1, name: Log decisions, mechanism: gate}\n");
    const int repoPort = testsupport::FreePort();
    repo_ = testsupport::SpawnToFiles({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", repo,
                                       std::to_string(repoPort)},
                                      *home_ + "/repo.out", *home_ + "/repo.err");
    PutFile(*home_ + "/programdata/vexa/config.yml",
            "governance-corpus-dir: " + corpus + "\ngovernance-baseline-url: http://u:p@127.0.0.1:" +
                std::to_string(repoPort) + "/\n");
    fs::create_directories(*home_ + "/shop/vexa-context");
    fs::create_directories(*home_ + "/shop/.vexa");
    PutFile(*home_ + "/shop/pom.xml", "<project/>\n");
    port_ = testsupport::FreePort();
    const std::string out = *home_ + "/console.out";
    console_ = testsupport::SpawnWithHome({VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_)},
                                          *home_, out, *home_ + "/console.err",
                                          {{"TZ", "UTC"}, {"ProgramData", *home_ + "/programdata"}});
    started_ = testsupport::WaitForOutput(console_, out, "Local console: http://127.0.0.1:" + std::to_string(port_)) &&
               testsupport::WaitForOutput(repo_, *home_ + "/repo.out", "Serving HTTP");
  }
  static void TearDownTestSuite() {
    testsupport::StopChild(console_);
    testsupport::StopChild(repo_);
    std::error_code ec;
    fs::remove_all(*home_, ec);
    delete home_;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << testsupport::ReadFile(*home_ + "/console.err") << testsupport::ReadFile(*home_ + "/repo.err");
  }

  static consoletest::CurlReply Curl(const std::string& method, const std::string& path, const std::string& body = "") {
    return consoletest::CurlCompanion(port_, method, path, body);
  }

  static std::string* home_;
  static int port_;
  static pid_t console_, repo_;
  static bool started_;
};

std::string* BaselineConsoleTest::home_ = nullptr;
int BaselineConsoleTest::port_ = 0;
pid_t BaselineConsoleTest::console_ = 0;
pid_t BaselineConsoleTest::repo_ = 0;
bool BaselineConsoleTest::started_ = false;

TEST_F(BaselineConsoleTest, AdoptingIntoAProjectWithoutGovernance) {
  ASSERT_EQ(Curl("POST", "/projects", "{\"path\":\"" + *home_ + "/shop\"}").status, 201);
  std::vector<std::string> texts;
  auto state = Curl("GET", "/policies/shop/baseline");
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(state.body, R"({"configured":true,"pinned":null,"available":[{"id":"corp","version":"1"}],"upgrade":null})");
  texts.push_back(state.body);

  auto adopted = Curl("POST", "/policies/shop/baseline/adopt", R"({"baseRevision":"0","id":"corp","version":"1"})");
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  auto pinned = nlohmann::json::parse(adopted.body)["pinned"];
  EXPECT_EQ(pinned["version"], "1");
  texts.push_back(adopted.body);

  auto listing = Curl("GET", "/policies/shop/corpus");
  ASSERT_EQ(listing.status, 200) << listing.body;
  auto controls = nlohmann::json::parse(listing.body)["controls"];
  ASSERT_EQ(controls.size(), 2u) << listing.body;
  EXPECT_EQ(controls[0]["id"], "C-PII");
  EXPECT_EQ(controls[1]["source"], "inherited");
  EXPECT_EQ(controls[1]["frameworkTitle"], "corp 1");

  const std::string survey = testsupport::ReadFile(*home_ + "/shop/governance/survey.yaml");
  EXPECT_NE(survey.find("status: suggested"), std::string::npos) << survey;
  texts.push_back(survey);
  texts.push_back(testsupport::ReadFile(*home_ + "/.vexa/local/console/writes.jsonl"));
  EXPECT_NE(texts.back().find("Baseline adopted"), std::string::npos);
  texts.push_back(testsupport::ReadFile(*home_ + "/console.out"));
  texts.push_back(testsupport::ReadFile(*home_ + "/console.err"));
  for (const std::string& t : texts) EXPECT_EQ(t.find("u:p"), std::string::npos) << t;
}

}  // namespace
}  // namespace vexa::companion
