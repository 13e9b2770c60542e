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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInteropDir = std::string(VEXA_SOURCE_DIR) + "/test/interop";

// Where install-deps puts the OpenTelemetry JavaScript packages; VEXA_OTEL_JS_DIR overrides it.
std::string OtelJsDir() {
  const char* d = std::getenv("VEXA_OTEL_JS_DIR");
  return d && *d ? d : "/var/cache/vexa-deps/otel-js";
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct HttpReply {
  int status = 0;
  std::string body;
};

// One HTTP/1.1 exchange on a fresh connection.
HttpReply Http(int port, const std::string& method, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  HttpReply r;
  size_t split = raw.find("\r\n\r\n");
  r.body = split == std::string::npos ? "" : raw.substr(split + 4);
  if (raw.size() > 12) r.status = std::atoi(raw.substr(9, 3).c_str());
  return r;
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
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execvp(cargv[0], cargv.data());
    _exit(127);
  }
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
    if (console_ > 0) {
      ::kill(console_, SIGTERM);
      for (int i = 0; i < 100 && ::waitpid(console_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(50ms);
      }
      ::kill(console_, SIGKILL);
      ::waitpid(console_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Starts `local console --debug` with the throwaway HOME and waits for its address line.
  ::testing::AssertionResult StartConsole() {
    std::string out = home_ + "/console.out", err = home_ + "/console.err";
    std::string bin = VEXA_BINARY, portText = std::to_string(port_);
    console_ = ::fork();
    if (console_ == 0) {
      ::setenv("HOME", home_.c_str(), 1);
      ::setenv("VEXA_CLI_DISABLE_VERSION_CHECK", "true", 1);
      ::setenv("NO_COLOR", "1", 1);
      ::setenv("DOCKER_HOST", ("unix://" + home_ + "/no-engine.sock").c_str(), 1);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execl(bin.c_str(), bin.c_str(), "local", "console", "--debug", "--port", portText.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string want = "Local console: http://127.0.0.1:" + portText;
    for (int i = 0; i < 600; ++i) {
      if (ReadFile(out).find(want) != std::string::npos) return ::testing::AssertionSuccess();
      if (::waitpid(console_, nullptr, WNOHANG) == console_) {
        console_ = 0;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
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
