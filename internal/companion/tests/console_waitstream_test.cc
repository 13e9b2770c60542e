// The wait stream inside the real console: the program, installed under a name that does not
// begin with "vexa", runs the `vexa` it finds first on the search path (a script here) under
// the login the console was started with; without optimisation the path is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/companion/tests/console_curl.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;
namespace testsupport = vexa::testsupport;

class ConsoleWaitStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-waitstream-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    bin_ = home_ + "/bin";
    fs::create_directories(bin_);
    // A hard link keeps the program's own path under the new name; a copy where links fail.
    std::error_code ec;
    fs::create_hard_link(VEXA_BINARY, bin_ + "/console-program", ec);
    if (ec) fs::copy_file(VEXA_BINARY, bin_ + "/console-program", ec);
    ASSERT_FALSE(ec) << ec.message();
    std::ofstream(bin_ + "/vexa") << "#!/bin/sh\n"
                                  << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << home_ << "/args.log'\n"
                                  << "env > '" << home_ << "/env.log'\n"
                                  << "echo '{\"systemId\":\"s-1\",\"state\":\"done\"}'\n";
    ::chmod((bin_ + "/vexa").c_str(), 0755);
  }
  void TearDown() override {
    if (pid_ > 0) testsupport::StopChild(pid_);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  bool StartConsole(std::vector<std::string> flags) {
    port_ = testsupport::FreePort();
    std::vector<std::string> argv = {bin_ + "/console-program"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    for (std::string a : {"local", "console", "--debug", "--port"}) argv.push_back(a);
    argv.push_back(std::to_string(port_));
    if (optimize_) argv.push_back("--enable-optimize");
    pid_ = testsupport::SpawnWithHome(argv, home_, home_ + "/console.out", home_ + "/console.err",
                                      {{"PATH", bin_ + ":/usr/bin:/bin"},
                                       {"VEXA_OPTIMIZE_URL", "http://127.0.0.1:9"},
                                       {"NO_COLOR", "0"}});
    return testsupport::WaitForOutput(pid_, home_ + "/console.out",
                                      "Local console: http://127.0.0.1:" + std::to_string(port_));
  }
  std::string Logs() {
    return testsupport::ReadFile(home_ + "/console.out") + testsupport::ReadFile(home_ + "/console.err");
  }

  std::string home_, bin_;
  int port_ = 0;
  pid_t pid_ = 0;
  bool optimize_ = true;
};

TEST_F(ConsoleWaitStreamTest, ChildRunsUnderTheConsolesLogin) {
  ASSERT_TRUE(StartConsole({"--context", "other", "--insecure"})) << Logs();
  auto reply = consoletest::CurlCompanion(port_, "GET", "/optimize/stream?cmd=training%20runs%20wait%20r1&profile=other");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body,
            "data: {\"caller\":{\"kind\":\"held\",\"value\":\"s-1\",\"basis\":\"declared\",\"callers\":1},"
            "\"state\":\"done\",\"systemId\":\"s-1\"}\n\n"
            "event: end\ndata: {\"command\":[\"vexa-optimize\",\"training\",\"runs\",\"wait\",\"r1\",\"-o\","
            "\"json-compact\"],\"exitCode\":0}\n\n");
  EXPECT_EQ(testsupport::ReadFile(home_ + "/args.log"),
            "--context=other\n--insecure\noptimize\ntraining\nruns\nwait\nr1\n-o\njson-compact\n");
  std::string env = testsupport::ReadFile(home_ + "/env.log");
  EXPECT_EQ(env.find("VEXA_OPTIMIZE_URL="), std::string::npos) << env;
  EXPECT_NE(env.find("TRAINER_URL=http://127.0.0.1:9\n"), std::string::npos) << env;
  EXPECT_NE(env.find("VEXA_DISABLE_PROMPTS=true\n"), std::string::npos) << env;
  EXPECT_NE(env.find("NO_COLOR=1\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("NO_COLOR=0"), std::string::npos) << env;

  auto other = consoletest::CurlCompanion(port_, "GET", "/optimize/stream?cmd=training%20runs%20wait%20r1&profile=prod");
  EXPECT_EQ(other.status, 400) << other.body;
}

TEST_F(ConsoleWaitStreamTest, WithoutOptimizeThePathIsRefused) {
  optimize_ = false;
  ASSERT_TRUE(StartConsole({})) << Logs();
  auto reply = consoletest::CurlCompanion(port_, "GET", "/optimize/stream?cmd=training%20runs%20wait%20r1");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body,
            "{\"error\":\"Vexa Optimize is not enabled; start the local console with --enable-optimize\"}\n");
  EXPECT_FALSE(fs::exists(home_ + "/args.log"));
}

}  // namespace
}  // namespace vexa::companion
