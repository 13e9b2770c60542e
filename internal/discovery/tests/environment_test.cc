// The capabilities an environment offers, against a loopback server and a search path that
// holds only a fake python.
#include <gtest/gtest.h>
#include <httplib.h>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "internal/cdp/cdp.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/tests/scratch.h"
#include "test/support/env.h"
#include "test/support/net.h"

namespace vexa::discovery::model {
namespace {

namespace fs = std::filesystem;

// A loopback server that answers every GET with 503: any answer makes an address reachable.
class FakeServer {
 public:
  FakeServer() {
    std::signal(SIGPIPE, SIG_IGN);
    srv.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("down", "text/plain");
    });
    port_ = srv.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeServer() {
    srv.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server srv;

 private:
  int port_ = 0;
  std::thread thread_;
};

using testsupport::ScopedEnv;

// A python project and a search path that holds only a fake python.
class EnvironmentResolve : public testing_support::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    fs::create_directories(dir_ + "/src/app");
    Write("src/requirements.txt", "flask\n");
    Script("bin/python", "exit 0\n");
    Write("access.log", "GET /\n");
    path_ = std::make_unique<ScopedEnv>("PATH", dir_ + "/bin");
  }
  void TearDown() override {
    path_.reset();
    Scratch::TearDown();
  }
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(EnvironmentResolve, OffersWhatTheEnvironmentHolds) {
  FakeServer server;
  ScopedEnv db("VEXA_TEST_DATABASE_URL", "postgres://db");
  Environment env;
  env.source_root = dir_ + "/src";
  env.base_url = server.Url();
  env.target = DeclaredTarget{server.Url(), "copy"};
  env.rebuild_url = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  env.database_var = "VEXA_TEST_DATABASE_URL";
  env.traffic_file = dir_ + "/access.log";
  env.browser_path = dir_ + "/no-browser";
  EXPECT_EQ(env.Resolve(), (Capabilities{"copy", "database", "declared", "execute", "http",
                                         "source", "toolchain", "traffic"}));
}

TEST_F(EnvironmentResolve, AnAddressNotDeclaredAsACopyOffersNeitherHTTPNorExecute) {
  FakeServer server;
  Environment env;
  env.base_url = server.Url();
  env.rebuild_url = server.Url();
  env.traffic_file = dir_ + "/src";  // a folder is no traffic file
  env.database_var = "VEXA_TEST_UNSET_VARIABLE";
  EXPECT_EQ(env.Resolve(), (Capabilities{"rebuild"}));

  Environment start;
  start.start_command = {"./run"};
  start.clock_control = {"date"};
  start.dependencies.push_back(Dependency{"db", {}, {}});
  EXPECT_EQ(start.Resolve(), (Capabilities{"clock", "deps", "execute"}));
}

TEST_F(EnvironmentResolve, ToolchainNeedsACommandOfThePrimaryEcosystem) {
  Environment env;
  env.source_root = dir_ + "/src";
  EXPECT_TRUE(env.Resolve().contains("toolchain"));
  Write("src/go.mod", "module x\n");  // go is nearer now, and not on PATH
  EXPECT_EQ(env.Resolve(), (Capabilities{"source"}));
}

TEST_F(EnvironmentResolve, BrowserFromItsPathOrTheSearchPath) {
  Environment env;
  EXPECT_FALSE(env.Resolve().contains("browser"));
  EXPECT_EQ(cdp::FindBrowser(), "");
  Script("bin/chromium", "");
  EXPECT_EQ(cdp::FindBrowser(), dir_ + "/bin/chromium");
  EXPECT_TRUE(env.Resolve().contains("browser"));
  env.browser_path = dir_ + "/access.log";
  EXPECT_TRUE(env.Resolve().contains("browser"));
}

}  // namespace
}  // namespace vexa::discovery::model
