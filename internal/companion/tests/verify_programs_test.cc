// The verification API mounted in the running console: a program started, listed and its
// setup read back over HTTP, with curl, as the console's signed-in user.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;

class VerifyProgramsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-verify-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    fs::create_directories(*home_ + "/.vexa");
    std::ofstream(*home_ + "/.vexa/config.yaml") << "version: v1\n"
                                                    "contexts:\n"
                                                    "    - name: default\n"
                                                    "      values:\n"
                                                    "        user-name: ana@example.com\n"
                                                    "current-context: default\n";
    fs::create_directories(*home_ + "/programs/payments");
    port_ = testsupport::FreePort();
    std::string out = *home_ + "/console.out";
    pid_ = testsupport::SpawnWithHome({VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_)},
                                      *home_, out, *home_ + "/console.err", {{"TZ", "UTC"}});
    started_ = testsupport::WaitForOutput(pid_, out, "Local console: http://127.0.0.1:" + std::to_string(port_));
  }
  static void TearDownTestSuite() {
    testsupport::StopChild(pid_);
    std::error_code ec;
    fs::remove_all(*home_, ec);
    delete home_;
  }
  void SetUp() override { ASSERT_TRUE(started_) << "the console did not start"; }

  // curl against the console; the answer's body and status.
  static std::pair<int, nlohmann::json> Curl(const std::string& args) {
    std::string cmd = "curl -s -w '\\n%{http_code}' -H 'Content-Type: application/json' " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {0, nullptr};
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    size_t nl = text.rfind('\n');
    if (nl == std::string::npos) return {0, nullptr};
    return {std::atoi(text.c_str() + nl + 1), nlohmann::json::parse(text.substr(0, nl), nullptr, false)};
  }
  static std::string URL(const std::string& rest) {
    return "'http://127.0.0.1:" + std::to_string(port_) + "/api/verify" + rest + "'";
  }

  static std::string* home_;
  static int port_;
  static pid_t pid_;
  static bool started_;
};
std::string* VerifyProgramsTest::home_ = nullptr;
int VerifyProgramsTest::port_ = 0;
pid_t VerifyProgramsTest::pid_ = 0;
bool VerifyProgramsTest::started_ = false;

TEST_F(VerifyProgramsTest, StartListAndReadAProgram) {
  nlohmann::json body{{"folder", *home_ + "/programs/payments"}, {"name", "Payments"}};
  auto [status, made] = Curl("-X POST -d '" + body.dump() + "' " + URL("/programs"));
  ASSERT_EQ(status, 201) << made.dump();
  EXPECT_EQ(made["id"], "payments");
  EXPECT_EQ(made["setup"]["roles"][0]["holder"]["login"], "ana@example.com");
  EXPECT_EQ(made["viewer"]["login"], "ana@example.com");

  auto [listed, list] = Curl(URL("/programs"));
  ASSERT_EQ(listed, 200);
  EXPECT_EQ(list["programs"][0]["name"], "Payments");
  EXPECT_TRUE(fs::exists(*home_ + "/.vexa/local/console/programs.json"));

  auto [again, taken] = Curl("-X POST -d '" + body.dump() + "' " + URL("/programs"));
  EXPECT_EQ(again, 409);
  EXPECT_EQ(taken["kind"], "name-taken");

  auto [missing, nf] = Curl("-X PATCH " + URL("/programs"));
  EXPECT_EQ(missing, 404);
  EXPECT_EQ(nf, (nlohmann::json{{"error", "not found"}, {"kind", "not-found"}}));
}

}  // namespace
}  // namespace vexa::companion
