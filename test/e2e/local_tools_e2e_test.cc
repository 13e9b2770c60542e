// The local tools as an agent meets them through `vexa mcp serve`, with the built program as
// the background console, a fake `mvn` first on PATH and a home folder of the test's own; and
// `vexa local services run|stop` beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "test/e2e/vexa_process.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace {

namespace fs = std::filesystem;

// Waits a while for `pid` to end (a zombie counts as ended).
bool Gone(int pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t paren = text.rfind(')');
    if (text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class LocalToolsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = fs::path(home_.path()) / "bin";
    fs::create_directories(bin_);
    // The tools start `vexa` from PATH: the program under test.
    fs::create_symlink(fs::absolute(VEXA_BINARY), bin_ / "vexa");
    std::ofstream f(bin_ / "mvn");
    f << "#!/bin/sh\necho \"$*\" >> '" << (fs::path(home_.path()) / "mvn-calls").string() << "'\n"
      << "case \"$1\" in\n  exec:java) exec sleep 300 ;;\nesac\nexit 0\n";
    f.close();
    ::chmod((bin_ / "mvn").c_str(), 0755);
    home_.Write("proj/pom.xml", "<project><artifactId>shop</artifactId></project>\n");
    fs::create_directories(fs::path(home_.path()) / "tmp");
  }
  void TearDown() override {
    // Whatever is left of the console goes with the test.
    Vexa({"local", "stop"});
  }
  std::map<std::string, std::string> Env() {
    return {{"PATH", bin_.string() + ":/usr/local/bin:/usr/bin:/bin"},
            {"TMPDIR", (fs::path(home_.path()) / "tmp").string()}};
  }
  ProcessRun Vexa(const std::vector<std::string>& args) { return RunVexa(home_, args, Env()); }

  // One tool call in a server of its own, so that calls never overlap.
  nlohmann::json Tool(const std::string& name, const nlohmann::json& args, bool* is_error = nullptr) {
    nlohmann::json call = {{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", name}, {"arguments", args}}}};
    ProcessRun run = RunVexa(home_, {"mcp", "serve", "--toolsets", "local"}, Env(), call.dump() + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    auto answer = nlohmann::json::parse(run.out);
    const auto& result = answer["result"];
    if (is_error != nullptr) *is_error = result.value("isError", false);
    std::string text = result["content"][0]["text"];
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(text) : parsed;
  }

  Home home_;
  fs::path bin_;
};

TEST_F(LocalToolsE2E, ServesTheLocalAndBuildToolsAsCatalogued) {
  ProcessRun run = RunVexa(home_, {"mcp", "serve", "--toolsets", "local,build"}, {},
                           R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                           "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  auto tools = nlohmann::json::parse(run.out)["result"]["tools"];
  std::ifstream f(std::string(VEXA_SOURCE_DIR) + "/internal/mcp/tools/tests/golden/declared_tools.json");
  nlohmann::json golden = nlohmann::json::parse(f);
  ASSERT_EQ(tools.size(), 15u) << run.out;
  for (const auto& t : tools) {
    std::string name = t["name"];
    ASSERT_TRUE(golden.contains(name)) << name;
    EXPECT_EQ(t["description"], golden[name]["description"]) << name;
    EXPECT_EQ(t["inputSchema"], golden[name]["inputSchema"]) << name;
    EXPECT_EQ(t["annotations"], golden[name]["annotations"]) << name;
  }
}

TEST_F(LocalToolsE2E, DaemonServicesAndTheCommandLine) {
  std::string proj = (fs::path(home_.path()) / "proj").string();
  ProcessRun refused = Vexa({"local", "services", "run", proj});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the local runtime is not running; start it with 'vexa local start'"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Tool("vexa_local_status", nlohmann::json::object()), nlohmann::json({{"status", "not_running"}}));

  std::string port = std::to_string(testsupport::FreePort());
  bool err = false;
  auto started = Tool("vexa_local_start", {{"port", port}}, &err);
  ASSERT_FALSE(err) << started;
  ASSERT_EQ(started["status"], "started") << started;
  int daemon = started["pid"];
  EXPECT_EQ(started["http_port"], std::stoi(port));
  EXPECT_TRUE(started.contains("grpc_internal"));
  EXPECT_EQ(home_.Read(".vexa/local/daemon.pid"), std::to_string(daemon));
  auto again = Tool("vexa_local_start", {{"port", port}}, &err);
  EXPECT_TRUE(err);
  EXPECT_EQ(again, "Port " + port + " is already in use. Stop the process using that port or specify a different "
                                    "port via the 'port' parameter.");
  auto status = Tool("vexa_local_status", nlohmann::json::object());
  EXPECT_EQ(status["status"], "running");
  EXPECT_EQ(status["pid"], daemon);

  // The command line runs a service under the running console, and stops it by name.
  ProcessRun run = Vexa({"local", "services", "run", proj, "-o", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto ran = nlohmann::json::parse(run.out);
  EXPECT_EQ(ran["status"], "running");
  EXPECT_EQ(ran["name"], "shop");
  int service = ran["pid"];
  auto registry = nlohmann::json::parse(home_.Read(".vexa/local/mcp-service-registry.json"));
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0]["pid"], service);
  EXPECT_FALSE(registry[0].value("identity", "").empty());
  ProcessRun stop = Vexa({"local", "services", "stop", "shop"});
  ASSERT_EQ(stop.status, 0) << stop.err;
  EXPECT_NE(stop.out.find("stopped"), std::string::npos) << stop.out;
  EXPECT_TRUE(Gone(service));
  ProcessRun unknown = Vexa({"local", "services", "stop", "shop"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("service not found: no service named shop was started"), std::string::npos) << unknown.err;

  // A service the tool starts ends with the server that started it.
  auto svc = Tool("vexa_local_run_service", {{"directory", proj}}, &err);
  ASSERT_FALSE(err) << svc;
  EXPECT_EQ(svc["status"], "running");
  EXPECT_TRUE(Gone(svc["pid"]));
  EXPECT_EQ(nlohmann::json::parse(home_.Read(".vexa/local/mcp-service-registry.json")), nlohmann::json::array());

  auto stopped = Tool("vexa_local_stop", nlohmann::json::object());
  EXPECT_EQ(stopped["status"], "stopped") << stopped;
  EXPECT_EQ(stopped["pid"], daemon);
  EXPECT_TRUE(Gone(daemon));
  EXPECT_FALSE(fs::exists(fs::path(home_.path()) / ".vexa/local/daemon.json"));
  EXPECT_FALSE(fs::exists(fs::path(home_.path()) / ".vexa/local/traces" / std::to_string(daemon)));
  ProcessRun after = Vexa({"local", "stop"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "The local console is not running.\n");
}

}  // namespace
}  // namespace vexa::e2e
