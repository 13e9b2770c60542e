// The local and Maven tools in this process, with a fake `mvn` first on PATH that records its
// arguments, a home folder and temporary folder of the test's own, and loopback fakes for the
// request tool.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "internal/localreg/localreg.h"
#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/local.h"
#include "internal/process/pid.h"

namespace vexa::mcp::tools {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LocalToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mcp-local-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home" / ".vexa" / "local");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "proj");
    std::ofstream(dir_ / "proj" / "pom.xml") << "<project><artifactId>shop</artifactId></project>\n";
    for (const char* name : {"PATH", "HOME", "TMPDIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::unsetenv("VEXA_RUN_ID");
    ::unsetenv("VEXA_CONSOLE_STARTED");
    // compile and test succeed, exec:java runs until it is ended.
    Mvn(R"(case "$1" in
  exec:java) exec sleep 300 ;;
  test) echo "[INFO] Running com.example.MyTest"; echo "  Tests run: 1, Failures: 0, Errors: 0, Skipped: 0  " ;;
esac
exit 0)");
  }
  void TearDown() override {
    // Nothing a test started may outlive it.
    localreg::StopAllServices(Home());
    localreg::StopServicesStartedHere(Home());
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }
  void Mvn(const std::string& body) {
    auto path = dir_ / "bin" / "mvn";
    std::ofstream f(path);
    f << "#!/bin/sh\necho \"$*\" >> '" << (dir_ / "mvn-calls").string() << "'\n" << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
  }
  std::string Calls() { return ReadText(dir_ / "mvn-calls"); }
  std::string Home() { return (dir_ / "home" / ".vexa" / "local").string(); }
  std::string Proj() { return (dir_ / "proj").string(); }

  ToolResult Call(const std::vector<Tool>& group, const std::string& name, const nlohmann::json& args) {
    for (const Tool& t : group) {
      if (t.decl.name != name) continue;
      auto got = t.handler(CallContext{}, CallToolRequest{name, args.dump()});
      EXPECT_TRUE(got.ok());
      return got.ok() ? *got : ToolResult{};
    }
    ADD_FAILURE() << "no tool " << name;
    return {};
  }
  static std::string Text(const ToolResult& r) { return r.content.empty() ? "" : r.content[0].text; }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocalToolsTest, MavenTestRunsOneMethodAndAnswersTheSummary) {
  auto r = Call(MavenTools(), "vexa_maven_test",
                {{"directory", Proj()}, {"test_class", "com.example.MyTest"}, {"test_method", "shouldHandleDeposit"}});
  ASSERT_FALSE(r.is_error) << Text(r);
  EXPECT_EQ(Calls(), "test -Dtest=com.example.MyTest#shouldHandleDeposit\n");
  auto answer = nlohmann::json::parse(Text(r));
  EXPECT_EQ(answer["test_filter"], "com.example.MyTest#shouldHandleDeposit");
  EXPECT_EQ(answer["test_summary"], "Tests run: 1, Failures: 0, Errors: 0, Skipped: 0");
  EXPECT_EQ(answer["status"], "success");
  EXPECT_EQ(answer["directory"], Proj());
  // Two-space indentation, members in name order.
  EXPECT_EQ(Text(r).substr(0, 18), "{\n  \"directory\": \"");
  EXPECT_LT(Text(r).find("\"output\""), Text(r).find("\"status\""));
}

TEST_F(LocalToolsTest, MavenRefusesBeforeMavenRuns) {
  struct Case {
    const char* tool;
    nlohmann::json args;
    std::string want;
  };
  std::vector<Case> cases = {
      {"vexa_maven_test", {{"directory", Proj()}, {"test_class", "My|Test"}},
       R"("My|Test" has a character cmd.exe or a shell would interpret)"},
      {"vexa_maven_test", {{"directory", Proj()}, {"test_class", "MyTest"}, {"test_method", "a b"}},
       R"("MyTest#a b" has a character cmd.exe or a shell would interpret)"},
      {"vexa_maven_verify", {{"directory", Proj()}, {"test_class", "(IT)"}},
       R"x("(IT)" has a character cmd.exe or a shell would interpret)x"},
      {"vexa_maven_compile", {{"directory", dir_.string()}},
       "no pom.xml found in " + dir_.string() + " — not a Maven project"},
  };
  for (const auto& c : cases) {
    auto r = Call(MavenTools(), c.tool, c.args);
    EXPECT_TRUE(r.is_error) << c.args;
    EXPECT_EQ(Text(r), c.want);
  }
  EXPECT_EQ(Calls(), "");
}

TEST_F(LocalToolsTest, MavenFailureNamesErrorsSummaryAndTail) {
  std::string errors;
  for (int i = 1; i <= 45; ++i) errors += "echo '[ERROR] problem " + std::to_string(i) + "'\n";
  Mvn(errors + "echo 'Tests run: 2, Failures: 1'\nexit 1");
  auto r = Call(MavenTools(), "vexa_maven_verify", {{"directory", Proj()}, {"test_class", "MyIT"}});
  ASSERT_TRUE(r.is_error);
  std::string t = Text(r);
  EXPECT_TRUE(t.starts_with("verify failed:\n[ERROR] problem 16\n")) << t;
  EXPECT_NE(t.find("[ERROR] problem 45\n\nTest summary:\nTests run: 2, Failures: 1\n\nFull output (tail):\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.substr(0, t.find("Test summary")).find("problem 15\n"), std::string::npos);
  EXPECT_EQ(Calls(), "verify -Dit.test=MyIT -Dtest=MyIT\n");
}

TEST_F(LocalToolsTest, RunServiceRecordsItAndServerEndStopsIt) {
  auto r = Call(LocalTools(), "vexa_local_run_service", {{"directory", Proj()}, {"environment", {{"N", 1000000}}}});
  ASSERT_FALSE(r.is_error) << Text(r);
  auto answer = nlohmann::json::parse(Text(r));
  EXPECT_EQ(answer["status"], "running");
  int pid = answer["pid"];
  EXPECT_TRUE(process::IsAlive(pid));
  EXPECT_EQ(Calls(), "compile\nexec:java\n");
  EXPECT_EQ(answer["log_file"], (dir_ / "tmp" / "vexa-service.log").string());
  auto entries = localreg::ReadServiceRegistry(Home());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].pid, pid);
  EXPECT_EQ(entries[0].name, "shop");
  EXPECT_EQ(entries[0].port, 9000);
  EXPECT_EQ(entries[0].identity, process::Identity(pid).first);
  std::string environ = ReadText("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ.find(std::string("N=1e+06") + '\0'), std::string::npos);
  EXPECT_NE(environ.find(std::string("MAVEN_OPTS=-Djava.net.preferIPv4Stack=true") + '\0'), std::string::npos);

  // Running it again replaces the first process and keeps one entry for the folder.
  auto again = Call(LocalTools(), "vexa_local_run_service", {{"directory", Proj()}});
  ASSERT_FALSE(again.is_error) << Text(again);
  int second = nlohmann::json::parse(Text(again))["pid"];
  EXPECT_TRUE(process::WaitForExit(pid, std::chrono::seconds(10)));
  ASSERT_EQ(localreg::ReadServiceRegistry(Home()).size(), 1u);

  StopServicesStartedHere();
  EXPECT_TRUE(process::WaitForExit(second, std::chrono::seconds(10)));
  EXPECT_TRUE(localreg::ReadServiceRegistry(Home()).empty());
}

TEST_F(LocalToolsTest, RunServiceRefusals) {
  for (auto nodes : {0, 4}) {
    auto r = Call(LocalTools(), "vexa_local_run_service", {{"directory", Proj()}, {"nodes", nodes}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(Text(r), "nodes must be between 1 and 3");
  }
  Mvn("echo '[INFO] x'; echo '  [ERROR] Foo.java:[3] missing ;'; exit 1");
  auto failed = Call(LocalTools(), "vexa_local_run_service", {{"directory", Proj()}});
  ASSERT_TRUE(failed.is_error);
  EXPECT_EQ(Text(failed),
            "compilation failed:\n[ERROR] Foo.java:[3] missing ;\n\nFull output (tail):\n[INFO] x\n  [ERROR] "
            "Foo.java:[3] missing ;\n");
  EXPECT_EQ(Calls(), "compile\n");
}

TEST_F(LocalToolsTest, ClusterNodeStopKeepsItInTheCount) {
  auto started = Call(LocalTools(), "vexa_local_run_service", {{"directory", Proj()}, {"nodes", 3.7}});
  ASSERT_FALSE(started.is_error) << Text(started);
  auto answer = nlohmann::json::parse(Text(started));
  EXPECT_EQ(answer["status"], "cluster_started");
  EXPECT_EQ(answer["total_nodes"], 3);
  ASSERT_EQ(answer["nodes"].size(), 3u);
  EXPECT_EQ(answer["nodes"][1]["status"], "running");
  // A report keeps its own member order.
  EXPECT_NE(Text(started).find("\"node_id\": 1,\n      \"pid\""), std::string::npos) << Text(started);
  std::ofstream(fs::path(Home()) / "local-node2.conf") << "vexa.dev-mode.http-port = 9002\n";

  auto stop = Call(LocalTools(), "vexa_local_cluster_node_stop", {{"directory", Proj()}, {"node_id", 2.5}});
  EXPECT_EQ(nlohmann::json::parse(Text(stop)), nlohmann::json({{"node_id", 2}, {"status", "stopped"}}));
  int node2 = answer["nodes"][1]["pid"];
  EXPECT_TRUE(process::WaitForExit(node2, std::chrono::seconds(10)));

  auto status = Call(LocalTools(), "vexa_local_cluster_status", {{"directory", Proj()}});
  auto st = nlohmann::json::parse(Text(status));
  EXPECT_EQ(st["total"], 3);
  EXPECT_EQ(st["running"], 2);
  ASSERT_EQ(st["nodes"].size(), 3u);
  EXPECT_EQ(st["nodes"][1]["running"], false);
  EXPECT_EQ(st["nodes"][1]["port"], "9002");
  EXPECT_EQ(st["nodes"][0]["port"], "");

  auto unknown = Call(LocalTools(), "vexa_local_cluster_node_stop", {{"directory", dir_.string()}, {"node_id", 1}});
  EXPECT_EQ(Text(unknown), R"({"status": "not_found", "node_id": 1, "note": "no cluster node with this ID found"})");
  auto bad = Call(LocalTools(), "vexa_local_cluster_node_start", {{"directory", Proj()}, {"node_id", "2"}});
  EXPECT_EQ(Text(bad), "node_id must be 1, 2, or 3 — it identifies which specific node to start");

  auto all = Call(LocalTools(), "vexa_local_stop_service", nlohmann::json::object());
  auto stopped = nlohmann::json::parse(Text(all));
  EXPECT_EQ(stopped["stopped"].size(), 3u);
  auto none = Call(LocalTools(), "vexa_local_cluster_status", {{"directory", Proj()}});
  EXPECT_EQ(Text(none), R"({"nodes": [], "running": 0, "total": 0, "note": "no cluster nodes found"})");
}

TEST_F(LocalToolsTest, LogsTailTheDaemonLog) {
  std::string log;
  for (int i = 1; i <= 60; ++i) log += "line " + std::to_string(i) + "\n";
  std::ofstream(fs::path(Home()) / "daemon.log") << log;
  auto fifty = Text(Call(LocalTools(), "vexa_local_logs", nlohmann::json::object()));
  EXPECT_TRUE(fifty.starts_with("line 12\n")) << fifty;  // 49 text lines and the empty last piece
  EXPECT_TRUE(fifty.ends_with("line 60\n"));
  const std::string empty = "No logs available. Local environment has not been started.";
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_logs", {{"lines", 0}})), empty);
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_logs", {{"lines", -5}})), empty);
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_logs", {{"lines", 1}, {"source", "all"}})), empty);
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_logs", {{"lines", 3}, {"source", "service"}})),
            "No service logs available. Service may not have been started yet.");
  std::ofstream(fs::path(Home()) / "daemon.json")
      << R"({"http_port": 9890, "service_log": ")" << (dir_ / "tmp" / "svc.log").string() << "\"}";
  std::ofstream(dir_ / "tmp" / "svc.log") << "a\nb\nc";
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_logs", {{"lines", 4}, {"source", "all"}})),
            "=== Daemon logs ===\nline 60\n\n\n=== Service logs ===\nb\nc");
  // A link in the temporary folder is never read through.
  fs::remove(dir_ / "tmp" / "svc.log");
  fs::create_symlink(fs::path(Home()) / "daemon.log", dir_ / "tmp" / "svc.log");
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_logs", {{"lines", 4}, {"source", "service"}})),
            "No service logs available. Service may not have been started yet.");
}

TEST_F(LocalToolsTest, StatusAndStopWithoutADaemon) {
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_status", nlohmann::json::object())), R"({"status": "not_running"})");
  // A recorded process that is not the daemon, and nothing on the daemon's port.
  ::pid_t other = ::fork();
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  std::ofstream(fs::path(Home()) / "daemon.pid") << other << "\n";
  std::ofstream(fs::path(Home()) / "daemon.json") << R"({"http_port": 1})";
  fs::create_directories(fs::path(Home()) / "traces" / std::to_string(other));
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_status", nlohmann::json::object())),
            R"({"status": "not_running", "note": "cleaned up stale PID file"})");
  EXPECT_FALSE(fs::exists(fs::path(Home()) / "daemon.pid"));
  EXPECT_TRUE(fs::exists(fs::path(Home()) / "traces" / std::to_string(other)));
  std::ofstream(fs::path(Home()) / "daemon.pid") << other;
  EXPECT_EQ(Text(Call(LocalTools(), "vexa_local_stop", nlohmann::json::object())),
            R"({"status": "not_running", "note": "cleaned up stale PID file"})");
  EXPECT_FALSE(fs::exists(fs::path(Home()) / "traces" / std::to_string(other)));
  // The stranger that reused the id was never signalled.
  EXPECT_TRUE(process::IsAlive(other));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

class RequestToolTest : public LocalToolsTest {
 protected:
  void SetUp() override {
    LocalToolsTest::SetUp();
    srv_.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"b":1,"a":[true,null]})", "application/json");
    });
    srv_.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    srv_.Get("/number", [](const httplib::Request&, httplib::Response& res) { res.set_content("42", "text/plain"); });
    srv_.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
    srv_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    srv_.stop();
    thread_.join();
    LocalToolsTest::TearDown();
  }
  nlohmann::json Request(nlohmann::json args) {
    if (!args.contains("port")) args["port"] = std::to_string(port_);
    auto r = Call(LocalTools(), "vexa_local_request", args);
    EXPECT_FALSE(r.is_error) << Text(r);
    return r.is_error ? nlohmann::json() : nlohmann::json::parse(Text(r));
  }
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(RequestToolTest, AnswersStatusAndBodyAsTheyCame) {
  auto json = Request({{"method", "get"}, {"path", "json"}});
  EXPECT_EQ(json["status"], 200);
  EXPECT_EQ(json["status_text"], "200 OK");
  EXPECT_EQ(json["method"], "GET");
  EXPECT_EQ(json["url"], "http://localhost:" + std::to_string(port_) + "/json");
  EXPECT_EQ(json["body"], nlohmann::json::parse(R"({"a":[true,null],"b":1})"));
  EXPECT_EQ(json["content_type"], "application/json");
  EXPECT_EQ(Request({{"method", "GET"}, {"path", "/text"}})["body"], "hello");
  EXPECT_EQ(Request({{"method", "GET"}, {"path", "/number"}})["body"], 42);
  auto missing = Request({{"method", "GET"}, {"path", "/nothing"}});
  EXPECT_EQ(missing["status"], 404);
  auto moved = Request({{"method", "GET"}, {"path", "/old"}});
  EXPECT_EQ(moved["status"], 200);
  EXPECT_EQ(moved["body"], "hello");
  EXPECT_EQ(Request({{"method", "post"}, {"path", "/echo"}, {"body", "{}"}})["body"], "application/json|{}");
  EXPECT_EQ(Request({{"method", "POST"}, {"path", "/echo"}, {"body", "x"}, {"content_type", "text/plain"}})["body"],
            "text/plain|x");
}

TEST_F(RequestToolTest, RefusesMethodsAndPortsThatAreNotLocal) {
  struct Case {
    nlohmann::json args;
    std::string want;
  };
  std::vector<Case> cases = {
      {{{"method", "head"}, {"path", "/"}}, "unsupported HTTP method: HEAD"},
      {{{"method", "GET"}, {"path", "/"}, {"port", "80@example.com"}},
       R"(failed to create request: invalid port "80@example.com")"},
      {{{"method", "GET"}, {"path", "/"}, {"port", "65536"}}, R"(failed to create request: invalid port "65536")"},
  };
  for (const auto& c : cases) {
    auto r = Call(LocalTools(), "vexa_local_request", c.args);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(Text(r), c.want);
  }
  // Without a port the first running-service file decides.
  std::ofstream(fs::path(Home()) / "a.conf") << "vexa.dev-mode.http-port = " << port_ << "\n";
  auto r = Call(LocalTools(), "vexa_local_request", {{"method", "GET"}, {"path", "/text"}});
  EXPECT_EQ(nlohmann::json::parse(Text(r))["body"], "hello");
}

}  // namespace
}  // namespace vexa::mcp::tools
