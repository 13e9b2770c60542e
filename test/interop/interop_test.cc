// The console against clients written outside this project: a Python gRPC client built from
// the published registry definitions, and the OpenTelemetry JavaScript SDK's own OTLP gRPC
// exporter. Both run as child processes against `vexa local console` on a free loopback port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace testsupport = vexa::testsupport;

const std::string kInteropDir = std::string(VEXA_SOURCE_DIR) + "/test/interop";

// Where install-deps puts the OpenTelemetry JavaScript packages; VEXA_OTEL_JS_DIR overrides it.
std::string OtelJsDir() {
  const char* d = std::getenv("VEXA_OTEL_JS_DIR");
  return d && *d ? d : "/var/cache/vexa-deps/otel-js";
}

using testsupport::FreePort;
using testsupport::ReadFile;

// One HTTP/1.1 exchange on a fresh connection; none of these requests has a body.
testsupport::HttpReply Http(int port, const std::string& method, const std::string& path) {
  return testsupport::Http(port, method, path, {"Content-Length: 0"});
}

struct ChildResult {
  int status = -1;
  std::string out, err;
};

// Runs `argv` (a path or a name looked up on PATH) to its end with its output in files under
// `dir`; one that has not ended after `limit` is killed and reported as failed.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& dir,
                     std::chrono::seconds limit = 120s) {
  std::string out = dir + "/child.out", err = dir + "/child.err";
  pid_t pid = testsupport::SpawnToFiles(argv, out, err);
  int st = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return {-1, ReadFile(out), ReadFile(err) + "\n(killed: no end after the limit)"};
    }
    std::this_thread::sleep_for(20ms);
  }
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadFile(out), ReadFile(err)};
}

// The first Python that has Debian's gRPC and protobuf packages; a Python of its own (a
// version manager's, say) usually has neither, so the system's comes first.
std::string PythonWithGrpc(const std::string& dir) {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    if (RunChild({py, "-c", "import grpc, google.protobuf"}, dir, 60s).status == 0) return py;
  }
  return "";
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-interop-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    port_ = FreePort();
  }

  void TearDown() override {
    if (console_ > 0) testsupport::StopChild(console_);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Starts `local console --debug` with the throwaway HOME and waits for its address line.
  ::testing::AssertionResult StartConsole() {
    std::string out = home_ + "/console.out", err = home_ + "/console.err";
    std::string portText = std::to_string(port_);
    console_ = testsupport::SpawnWithHome(
        {VEXA_BINARY, "local", "console", "--debug", "--port", portText}, home_, out, err);
    std::string want = "Local console: http://127.0.0.1:" + portText;
    bool exited = false;
    if (testsupport::WaitForOutput(console_, out, want, &exited)) {
      return ::testing::AssertionSuccess();
    }
    if (exited) console_ = 0;
    return ::testing::AssertionFailure() << "console did not start:\n"
                                         << ReadFile(out) << ReadFile(err);
  }

  std::string home_;
  int port_ = 0;
  pid_t console_ = 0;
};

TEST_F(InteropTest, PythonGrpcClient_RegistersServiceAndListsItBack) {
  std::string py = PythonWithGrpc(home_);
  if (py.empty()) GTEST_SKIP() << "no python3 with the grpc and protobuf packages (python3-grpcio)";
  bool protocOK =
      RunChild({"sh", "-c", "command -v protoc && command -v grpc_python_plugin"}, home_, 30s)
              .status == 0 ||
      RunChild({py, "-c", "import grpc_tools.protoc"}, home_, 30s).status == 0;
  if (!protocOK) {
    GTEST_SKIP() << "no .proto compiler for Python (protoc with grpc_python_plugin, or grpc_tools)";
  }
  ASSERT_TRUE(StartConsole());

  auto run = RunChild({py, kInteropDir + "/registry_client.py", std::to_string(port_),
                       std::string(VEXA_SOURCE_DIR) + "/api", "interop-py", "9123"},
                      home_);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto listed = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << run.out;
  nlohmann::json want = {{"name", "interop-py"}, {"url", "localhost:9123"}};
  EXPECT_TRUE(std::find(listed.begin(), listed.end(), want) != listed.end()) << run.out;
}

TEST_F(InteropTest, OpenTelemetryJsExporter_SpansComeBackThroughTraceApi) {
  std::string modules = OtelJsDir();
  if (!fs::exists(modules + "/node_modules/@opentelemetry/exporter-trace-otlp-grpc/package.json")) {
    GTEST_SKIP() << "the OpenTelemetry JavaScript packages are not installed in " << modules
                 << " (scripts/install-deps.sh installs them)";
  }
  if (RunChild({"node", "--version"}, home_, 30s).status != 0) GTEST_SKIP() << "no node on PATH";
  ASSERT_TRUE(StartConsole());

  auto run = RunChild({"node", kInteropDir + "/otel_export.js", std::to_string(port_), modules,
                       "interop-node"},
                      home_);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string traceId = run.out.substr(0, run.out.find('\n'));
  ASSERT_EQ(traceId.size(), 32u) << run.out;

  // The export call returns once the console has accepted the spans; the store may still be
  // indexing them, so the lookups are retried for a while.
  nlohmann::json found;
  std::string last;
  for (int i = 0; i < 200 && found.is_null(); ++i) {
    auto list = Http(port_, "GET", "/api/traces/list");
    last = list.body;
    auto doc = nlohmann::json::parse(list.body, nullptr, false);
    if (doc.is_object() && doc["traces"].is_array()) {
      for (const auto& t : doc["traces"]) {
        if (t.value("traceId", "") == traceId) found = t;
      }
    }
    if (found.is_null()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(found.is_null()) << last;
  EXPECT_EQ(found["rootSpanName"], "checkout");
  EXPECT_EQ(found["spanCount"], 2);

  auto search = Http(port_, "GET", "/api/traces/search?key=service.name&value=interop-node");
  EXPECT_EQ(search.status, 200);
  EXPECT_NE(search.body.find(traceId), std::string::npos) << search.body;
  auto one = Http(port_, "GET", "/api/traces/" + traceId);
  EXPECT_EQ(one.status, 200);
  EXPECT_NE(one.body.find("charge card"), std::string::npos) << one.body;
}

TEST_F(InteropTest, OpenTelemetryJsExporter_MetricsComeBackThroughMetricApi) {
  std::string modules = OtelJsDir();
  if (!fs::exists(modules + "/node_modules/@opentelemetry/exporter-metrics-otlp-grpc/package.json")) {
    GTEST_SKIP() << "the OpenTelemetry JavaScript packages are not installed in " << modules
                 << " (scripts/install-deps.sh installs them)";
  }
  if (RunChild({"node", "--version"}, home_, 30s).status != 0) GTEST_SKIP() << "no node on PATH";
  ASSERT_TRUE(StartConsole());

  auto run = RunChild({"node", kInteropDir + "/otel_metrics.js", std::to_string(port_), modules,
                       "interop-metrics"},
                      home_);
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  auto services = Http(port_, "GET", "/api/metrics/services");
  ASSERT_EQ(services.status, 200);
  auto doc = nlohmann::json::parse(services.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << services.body;
  bool listed = false;
  for (const auto& s : doc["services"]) {
    if (s.value("serviceName", "") == "interop-metrics") {
      listed = true;
      EXPECT_EQ(s["metricCount"], 2) << services.body;
    }
  }
  EXPECT_TRUE(listed) << services.body;

  auto metrics = Http(port_, "GET", "/api/metrics/services/interop-metrics");
  ASSERT_EQ(metrics.status, 200);
  auto m = nlohmann::json::parse(metrics.body, nullptr, false);
  ASSERT_TRUE(m.is_object()) << metrics.body;
  std::vector<std::string> names;
  for (const auto& x : m["metrics"]) names.push_back(x.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"orders.placed", "queue.depth"})) << metrics.body;
  EXPECT_EQ(m["metrics"][0]["kind"], "sum");
  EXPECT_EQ(m["metrics"][1]["kind"], "gauge");
}

// The console receives OTLP over gRPC only. The SDK's OTLP/HTTP exporter, pointed at the port,
// must report its export as failed rather than be told it arrived while nothing was stored.
TEST_F(InteropTest, OpenTelemetryJsHttpExporter_LearnsTheConsoleDoesNotTakeIt) {
  std::string modules = OtelJsDir();
  if (!fs::exists(modules + "/node_modules/@opentelemetry/exporter-metrics-otlp-http/package.json")) {
    GTEST_SKIP() << "the OpenTelemetry JavaScript OTLP/HTTP exporter is not installed in " << modules;
  }
  if (RunChild({"node", "--version"}, home_, 30s).status != 0) GTEST_SKIP() << "no node on PATH";
  ASSERT_TRUE(StartConsole());

  auto run = RunChild({"node", kInteropDir + "/otel_metrics.js", std::to_string(port_), modules,
                       "interop-http", "http"},
                      home_);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("export failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Not Found"), std::string::npos) << run.err;
  auto services = Http(port_, "GET", "/api/metrics/services");
  EXPECT_EQ(services.body.find("interop-http"), std::string::npos) << services.body;
}

TEST_F(InteropTest, ClusterRoutes_AnswerOnConsolePort) {
  fs::create_directories(home_ + "/.vexa/local");
  std::ofstream(home_ + "/.vexa/local/local-node1.conf") << "http-port = 9301\n";
  std::ofstream(home_ + "/.vexa/local/mcp-service-registry.json")
      << R"([{"pid": 99999999, "directory": ")" << home_
      << R"(", "log_file": "", "started_at": "", "node_id": 1, "config_file": "local-node1.conf"}])";
  ASSERT_TRUE(StartConsole());
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api/cluster/status", 200,
       "{\"count\":1,\"nodes\":[{\"config_file\":\"local-node1.conf\",\"config_name\":\"local-node1\","
       "\"node_id\":1,\"pid\":99999999,\"port\":\"9301\",\"running\":false}]}\n"},
      {"POST", "/api/cluster/node/4/start", 400, "Node ID must be 1, 2, or 3\n"},
      {"GET", "/api/cluster/node/1/stop", 405, "Method not allowed\n"},
      {"POST", "/api/cluster/node/2/stop", 404, "Node 2 not found in registry\n"},
      {"POST", "/api/cluster/node/1/stop", 200, "{\"node_id\":1,\"pid\":99999999,\"status\":\"stopped\"}\n"},
      {"GET", "/api/cluster/status", 200, "{\"count\":0,\"nodes\":null}\n"},
  };
  for (const auto& c : cases) {
    auto r = Http(port_, c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
  }
}

}  // namespace
