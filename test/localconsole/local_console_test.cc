// The local console commands end to end: the built program runs with a throwaway HOME on a
// free loopback port, and the tests speak to it as its users do (a browser over HTTP/1.1,
// services and exporters over native gRPC on the same port).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/cdp/cdp.h"
#include "internal/consolecore/tests/otlp_fixtures.h"
#include "internal/localfs/localfs.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "pelmo/backoffice/registry/registry.grpc.pb.h"
#include "pelmo/backoffice/registry/runtime_registry.grpc.pb.h"
#include "test/support/child.h"
#include "test/support/fake_engine.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace {

namespace fs = std::filesystem;
namespace reg = pelmo::revididaredoriv::registry;
using namespace std::chrono_literals;
namespace testsupport = vexa::testsupport;

using testsupport::FreePort;
using testsupport::Http;
using testsupport::HttpReply;
using testsupport::ReadFile;

// The program with a HOME of its own. Each run's output goes to files in the test's folder.
class LocalConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-localconsole-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    port_ = FreePort();
  }

  void TearDown() override {
    // Nothing the test started may outlive it: the foreground console and any daemon.
    for (pid_t pid : children_) testsupport::StopChild(pid);
    std::string pidText = ReadFile(LocalDir() + "/daemon.pid");
    if (int pid = std::atoi(pidText.c_str()); pid > 0 && pid != ::getpid()) {
      ::kill(pid, SIGKILL);
    }
    for (int pid : extraKills_) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::string LocalDir() const { return home_ + "/.vexa/local"; }

  pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    std::vector<std::string> all = {VEXA_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::SpawnWithHome(all, home_, out, err, {{"TZ", "UTC"}});
  }

  struct RunResult {
    int status = -1;
    std::string out, err;
  };
  // Runs the program to its end.
  RunResult Run(const std::vector<std::string>& args) {
    std::string out = home_ + "/run.out", err = home_ + "/run.err";
    pid_t pid = Spawn(args, out, err);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadFile(out), ReadFile(err)};
  }

  // Starts `local console --debug` in the foreground and waits for its address line.
  std::string StartConsole(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"local", "console", "--debug", "--port", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    consoleOut_ = home_ + "/console.out";
    pid_t pid = Spawn(args, consoleOut_, home_ + "/console.err");
    children_.push_back(pid);
    std::string want = "Local console: http://127.0.0.1:" + std::to_string(port_);
    if (testsupport::WaitForOutput(pid, consoleOut_, want)) return ReadFile(consoleOut_);
    return ReadFile(consoleOut_) + ReadFile(home_ + "/console.err");
  }

  std::shared_ptr<grpc::Channel> Channel() {
    return grpc::CreateChannel("127.0.0.1:" + std::to_string(port_),
                               grpc::InsecureChannelCredentials());
  }

  std::vector<std::pair<std::string, std::string>> ListServices() {
    auto stub = reg::RegistryService::NewStub(Channel());
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    google::protobuf::Empty req;
    reg::GetServicesResponse resp;
    std::vector<std::pair<std::string, std::string>> out;
    if (!stub->GetServices(&ctx, req, &resp).ok()) return out;
    for (const auto& s : resp.services()) out.emplace_back(s.name(), s.url());
    return out;
  }

  std::string home_;
  int port_ = 0;
  std::string consoleOut_;
  std::vector<pid_t> children_;
  std::vector<int> extraKills_;
};

TEST_F(LocalConsoleTest, ConsoleDebug_PrintsAddressAndServesPageApisAndOriginRules) {
  std::string out = StartConsole();
  ASSERT_NE(out.find("Local console: http://127.0.0.1:" + std::to_string(port_) + "\n"),
            std::string::npos)
      << out;
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string name, method, path;
    std::vector<std::string> headers;
    std::string host;
    int status;
    std::string bodyHas, headHas;
  };
  const std::vector<Case> cases = {
      {"page", "GET", "/", {}, "", 200, "<html", ""},
      {"trace stats", "GET", "/api/traces/stats", {}, "", 200, "\"max_bytes\":268435456", ""},
      {"trace list", "GET", "/api/traces/list", {}, "", 200, "\"traces\"", ""},
      {"metric services", "GET", "/api/metrics/services", {}, "", 200, "", "application/json"},
      {"own origin", "GET", "/api/traces/stats", {"Origin: " + self}, "", 200, "",
       "Access-Control-Allow-Origin: " + self},
      {"foreign origin", "GET", "/api/traces/stats", {"Origin: http://evil.example"}, "", 403,
       "forbidden origin", ""},
      {"preflight", "OPTIONS", "/api/traces/stats", {"Origin: " + self}, "", 200, "",
       "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS"},
      {"rebinding host", "GET", "/api/traces/stats", {}, "evil.example:" + std::to_string(port_),
       403, "", ""},
      {"localhost host", "GET", "/api/traces/stats", {}, "localhost:" + std::to_string(port_), 200,
       "", ""},
  };
  for (const auto& c : cases) {
    HttpReply r = Http(port_, c.method, c.path, c.headers, c.host);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head << "\n" << r.body;
    EXPECT_NE(r.body.find(c.bodyHas), std::string::npos) << c.name << ": " << r.body;
    EXPECT_TRUE(r.HasHeader(c.headHas)) << c.name << ": " << r.head;
  }
}

TEST_F(LocalConsoleTest, ConsoleDebug_RegistersOverConsolePortAndPicksUpServiceFiles) {
  // A service file written before the start is found by the rescans and registered by name
  // and port, which the console records at "localhost".
  fs::create_directories(LocalDir());
  auto added = vexa::localfs::AddRunningService(LocalDir(), "inventory", "localhost", 9100);
  ASSERT_TRUE(added.ok()) << added.error().message();
  ASSERT_NE(StartConsole().find("Local console:"), std::string::npos);

  auto stub = reg::RuntimeRegistrationService::NewStub(Channel());
  struct Case {
    std::string name;
    int port;
    std::optional<std::string> host;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"cart", 9000, std::nullopt, "localhost:9000"},
      {"billing", 9001, std::string("127.0.0.1"), "127.0.0.1:9001"},
  };
  for (const auto& c : cases) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    reg::RegistrationRequest req;
    req.set_name(c.name);
    req.set_port(c.port);
    if (c.host) req.set_host(*c.host);
    google::protobuf::Empty resp;
    auto st = stub->Register(&ctx, req, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
  }
  std::vector<std::pair<std::string, std::string>> services;
  for (int i = 0; i < 200; ++i) {
    services = ListServices();
    bool found = false;
    for (const auto& s : services) found = found || s.first == "inventory";
    if (found) break;
    std::this_thread::sleep_for(50ms);
  }
  auto has = [&](const std::string& name, const std::string& url) {
    for (const auto& s : services) {
      if (s.first == name && s.second == url) return true;
    }
    return false;
  };
  for (const auto& c : cases) EXPECT_TRUE(has(c.name, c.want)) << c.name;
  EXPECT_TRUE(has("inventory", "localhost:9100"));
}

TEST_F(LocalConsoleTest, ConsoleDebug_OtlpSpansOverConsolePortComeBackThroughTraceList) {
  ASSERT_NE(StartConsole().find("Local console:"), std::string::npos);
  namespace t = vexa::console::testing;
  t::otcol::ExportTraceServiceRequest req;
  *req.mutable_resource_spans() =
      t::Traces("checkout", {{.trace = 7, .span = 1, .name = "GET /cart", .end = 1700000000000000000},
                             {.trace = 7, .span = 2, .parent = 1, .name = "db", .end = 1700000000000000000}})
          .resource_spans();
  auto stub = t::otcol::TraceService::NewStub(Channel());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  t::otcol::ExportTraceServiceResponse resp;
  auto st = stub->Export(&ctx, req, &resp);
  ASSERT_TRUE(st.ok()) << st.error_message();

  HttpReply r = Http(port_, "GET", "/api/traces/list");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.body;
  ASSERT_EQ(j["traces"].size(), 1u) << r.body;
  EXPECT_EQ(j["traces"][0]["traceId"], t::HexTraceID(7)) << r.body;
  EXPECT_EQ(j["traces"][0]["rootSpanName"], "GET /cart") << r.body;
  EXPECT_EQ(j["traces"][0]["spanCount"], 2) << r.body;
}

// The companion's trace reads on a running console: spans sent to its OTLP receiver come back
// as the trace list and as one trace with its summary, and the three trace ledger reads follow
// the "traces" feature of the settings document.
TEST_F(LocalConsoleTest, ConsoleDebug_CompanionTraceReadsServeStoredSpansAndRelayTheLedger) {
  ASSERT_NE(StartConsole().find("Local console:"), std::string::npos);
  HttpReply empty = Http(port_, "GET", "/api/companion/traces");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, "{\"traces\":[],\"total\":0}");

  namespace t = vexa::console::testing;
  t::otcol::ExportTraceServiceRequest req;
  *req.mutable_resource_spans() =
      t::Traces("checkout", {{.trace = 7, .span = 1, .name = "GET /cart", .end = 1700000000000000000,
                              .attrs = {{"enduser.id", "ann"}}},
                             {.trace = 7, .span = 2, .parent = 1, .name = "db", .end = 1700000000000000000}})
          .resource_spans();
  auto stub = t::otcol::TraceService::NewStub(Channel());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  t::otcol::ExportTraceServiceResponse resp;
  ASSERT_TRUE(stub->Export(&ctx, req, &resp).ok());

  HttpReply list = Http(port_, "GET", "/api/companion/traces?service=checkout&limit=5");
  ASSERT_EQ(list.status, 200) << list.body;
  auto j = nlohmann::json::parse(list.body, nullptr, false);
  ASSERT_EQ(j["traces"].size(), 1u) << list.body;
  EXPECT_EQ(j["traces"][0]["traceId"], t::HexTraceID(7));
  EXPECT_EQ(j["traces"][0]["caller"], "ann");
  EXPECT_EQ(j["traces"][0]["spanCount"], 2);
  EXPECT_EQ(j["total"], 1);

  HttpReply one = Http(port_, "GET", "/api/companion/traces/" + t::HexTraceID(7));
  ASSERT_EQ(one.status, 200) << one.body;
  auto trace = nlohmann::json::parse(one.body, nullptr, false);
  EXPECT_EQ(trace["summary"]["entry"], "GET /cart");
  EXPECT_EQ(trace["summary"]["endedAt"], "2023-11-14T22:13:20Z");
  ASSERT_EQ(trace["spans"].size(), 2u);
  EXPECT_EQ(trace["spans"][1]["parentSpanId"], "0000000000000001");
  EXPECT_EQ(Http(port_, "GET", "/api/companion/traces/" + std::string(129, 'a')).body,
            "{\"error\":\"no trace '" + std::string(129, 'a') + "'\"}\n");
  EXPECT_EQ(Http(port_, "GET", "/api/companion/traces/flows?limit=201").body,
            "{\"error\":\"limit must be a whole number from 1 to 200, not '201'\"}\n");

  // The trace ledger's reads: refused while the feature is off, then asked for its address.
  HttpReply off = Http(port_, "GET", "/api/companion/traces/evaluations");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.body, "{\"error\":\"feature-disabled\",\"feature\":\"traces\",\"needs\":\"a release of the Vexa "
                      "runtime's trace reads\"}\n");
  const std::string settings = home_ + "/.vexa/local/canvas/profiles.json";
  std::filesystem::create_directories(home_ + "/.vexa/local/canvas");
  std::ofstream(settings) << R"({"console":{"features":{"traces":true}}})";
  HttpReply unset = Http(port_, "GET", "/api/companion/traces/evaluations");
  EXPECT_EQ(unset.status, 503);
  EXPECT_EQ(unset.body, "{\"error\":\"Set the trace reads address for the traces feature.\"}\n");

  // A trace ledger: a server that answers every request with a fixed document.
  int ledgerPort = FreePort();
  std::string script = home_ + "/ledger.py";
  std::ofstream(script) << "import http.server\n"
                           "class H(http.server.BaseHTTPRequestHandler):\n"
                           "  def do_GET(self):\n"
                           "    code = 409 if 'groupBy' in self.path else 200\n"
                           "    body = b'{\"error\":\"busy\"}' if code == 409 else ('{\"path\":\"%s\"}' % self.path).encode()\n"
                           "    self.send_response(code)\n"
                           "    self.send_header('Content-Type', 'text/plain')\n"
                           "    self.send_header('Content-Length', str(len(body)))\n"
                           "    self.end_headers()\n"
                           "    self.wfile.write(body)\n"
                           "  def log_message(self, *a): pass\n"
                           "http.server.HTTPServer(('127.0.0.1', " + std::to_string(ledgerPort) + "), H).serve_forever()\n";
  pid_t ledger = testsupport::SpawnWithHome({"/usr/bin/python3", script}, home_, home_ + "/ledger.out", home_ + "/ledger.err", {});
  children_.push_back(ledger);
  std::ofstream(settings) << R"({"console":{"features":{"traces":{"enabled":true,"url":"http://127.0.0.1:)"
                          << ledgerPort << R"(/"}}}})";
  HttpReply relayed;
  for (int i = 0; i < 100; ++i) {
    relayed = Http(port_, "GET", "/api/companion/traces/evaluations?agent=a%20b&x=1");
    if (relayed.status == 200) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(relayed.status, 200) << relayed.body;
  EXPECT_EQ(relayed.body, "{\"path\":\"/evaluations?agent=a+b\"}");
  EXPECT_TRUE(relayed.HasHeader("Content-Type: application/json")) << relayed.head;
  HttpReply refused = Http(port_, "GET", "/api/companion/traces/evaluations?groupBy=agent");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "{\"error\":\"busy\"}\n");
}

// One request written exactly as given (framing headers and body included) on a fresh
// connection that does not ask to be closed; the reply is read until the console closes the
// connection or `wait` passes. The body goes out from a thread of its own, so that a console
// that answers before reading it all is still heard.
struct RawExchange {
  std::string reply;
  bool closed = false;  // the console ended the connection
  int Status() const { return reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0; }
  std::string Body() const {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }
};

RawExchange Exchange(int port, const std::string& request, std::chrono::milliseconds wait = 10s) {
  RawExchange out;
  int fd = testsupport::ConnectLoopback(port);
  if (fd < 0) return out;
  std::thread sender([fd, &request] {
    std::string_view rest = request;
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  });
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.reply.append(buf, static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return out;
}

// What the console does not serve it must not acknowledge: an OTLP/HTTP exporter posting to
// the port learns that nothing took its data, and requests whose framing or body the console
// cannot trust are refused with the reason.
TEST_F(LocalConsoleTest, ConsoleDebug_RefusesWhatItDoesNotServe) {
  ASSERT_NE(StartConsole().find("Local console:"), std::string::npos);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // `keep`: the request leaves the connection open, so that only the console can end it.
  auto post = [&](const std::string& path, const std::string& type, const std::string& body,
                  bool keep = false) {
    return "POST " + path + " HTTP/1.1\r\n" + host + (keep ? "" : "Connection: close\r\n") +
           "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };

  // The OTLP/HTTP paths of traces and metrics, protobuf and JSON, and another method on a
  // page path: 404 with the plain-text error, where the page used to answer 200.
  struct Case {
    std::string name, request;
  };
  const std::vector<Case> unowned = {
      {"traces, protobuf", post("/v1/traces", "application/x-protobuf", "x")},
      {"traces, JSON", post("/v1/traces", "application/json", "{\"resourceSpans\":[]}")},
      {"metrics, protobuf", post("/v1/metrics", "application/x-protobuf", "x")},
      {"put on a page path", "PUT /traces/abc HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
  };
  for (const auto& c : unowned) {
    RawExchange r = Exchange(port_, c.request);
    EXPECT_EQ(r.Status(), 404) << c.name << "\n" << r.reply;
    EXPECT_EQ(r.Body(), "404 page not found\n") << c.name;
    EXPECT_NE(r.reply.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << c.name;
  }
  // GET still finds the page at any path, so its own routes survive a reload.
  EXPECT_EQ(Http(port_, "GET", "/v1/traces").status, 200);

  // Both framings at once: refused, and the request hidden behind the body is never answered.
  RawExchange both = Exchange(port_,
                              "POST /api/traces/query HTTP/1.1\r\n" + host +
                                  "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                                  "GET /api/traces/stats HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(both.Status(), 400) << both.reply;
  EXPECT_TRUE(both.closed);
  EXPECT_EQ(both.reply.find("HTTP/1.1", 1), std::string::npos) << both.reply;

  // The trace query: a body over its 10 MiB limit answers 413; bytes after the JSON value 400.
  const std::string query = "{\"attributes\":{\"service.name\":\"checkout\"}}";
  RawExchange big = Exchange(port_, post("/api/traces/query", "application/json",
                                         query + std::string((10 << 20) + 1 - query.size(), ' '), true));
  EXPECT_EQ(big.Status(), 413) << big.reply.substr(0, 300);
  EXPECT_EQ(big.Body(), "Request body is larger than 10485760 bytes\n");
  EXPECT_TRUE(big.closed);
  RawExchange trailing = Exchange(port_, post("/api/traces/query", "application/json", query + " {}"));
  EXPECT_EQ(trailing.Status(), 400) << trailing.reply;
  EXPECT_EQ(trailing.Body(), "Invalid request body\n");
  RawExchange fine = Exchange(port_, post("/api/traces/query", "application/json", query + "\n"));
  EXPECT_EQ(fine.Status(), 200) << fine.reply;
  EXPECT_NE(fine.Body().find("\"count\":0"), std::string::npos) << fine.reply;
}

// Ports are 16 bits: a larger number must not be cut down to some other port, and 0 or a
// negative number is no port to serve on.
TEST_F(LocalConsoleTest, ConsoleAndStart_RefusePortsOutsideTheRangeAsRemoteAddDoes) {
  for (const std::string port : {"70000", "65536", "0", "-5"}) {
    const std::string text = "invalid port \"" + port + "\": must be a number between 1 and 65535";
    RunResult remote = Run({"local", "remote", "add", "--", "cart", "10.0.0.2", port});
    EXPECT_EQ(remote.status, 1) << port;
    EXPECT_NE(remote.err.find(text), std::string::npos) << port << "\n" << remote.err;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"local", "console", "--debug", "--port", port}, {"local", "start", "--port", port}}) {
      const std::string& command = args[1];
      RunResult r = Run(args);
      EXPECT_EQ(r.status, 1) << command << " " << port << "\n" << r.out << r.err;
      EXPECT_EQ(r.err, "Error: " + text + "\n") << command << " " << port;
      EXPECT_EQ(r.out.find("Local console"), std::string::npos) << command << " " << port << r.out;
    }
  }
  EXPECT_FALSE(fs::exists(LocalDir() + "/daemon.pid"));
}

// A minimal HTTP/2 server with prior knowledge that keeps every connection open and answers
// each request with 200 and "ok": correct by construction, it tells what a client cannot do
// with any server from what it cannot do with the console.
class ReferenceH2cServer {
 public:
  ReferenceH2cServer() {
    listen_ = testsupport::ListenLoopback(16, &port_);
    thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mu_);
        conns_.push_back(fd);
        workers_.emplace_back([fd] { Serve(fd); });
      }
    });
  }
  ~ReferenceH2cServer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
    std::lock_guard lock(mu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    for (auto& w : workers_) w.join();
    for (int fd : conns_) ::close(fd);
  }
  int port() const { return port_; }

 private:
  static bool ReadFull(int fd, std::string* out, size_t n) {
    out->resize(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, out->data() + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  static std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
    std::string f;
    f += static_cast<char>(payload.size() >> 16);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size());
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(stream >> shift);
    return f + payload;
  }
  static void Send(int fd, const std::string& bytes) {
    (void)!::write(fd, bytes.data(), bytes.size());
  }
  static void Serve(int fd) {
    constexpr uint8_t kData = 0, kHeaders = 1, kSettings = 4;
    constexpr uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;
    std::string buf;
    if (!ReadFull(fd, &buf, 24)) return;
    Send(fd, Frame(kSettings, 0, 0, ""));
    std::string head, payload;
    while (ReadFull(fd, &head, 9)) {
      size_t len = (uint8_t(head[0]) << 16) | (uint8_t(head[1]) << 8) | uint8_t(head[2]);
      uint8_t type = uint8_t(head[3]), flags = uint8_t(head[4]);
      uint32_t stream = ((uint8_t(head[5]) & 0x7f) << 24) | (uint8_t(head[6]) << 16) |
                        (uint8_t(head[7]) << 8) | uint8_t(head[8]);
      if (!ReadFull(fd, &payload, len)) return;
      if (type == kSettings && !(flags & kAck)) Send(fd, Frame(kSettings, kAck, 0, ""));
      // The request has ended: ":status: 200" (static table entry 8), then the body.
      if ((type == kHeaders || type == kData) && (flags & kEndStream)) {
        Send(fd, Frame(kHeaders, kEndHeaders, stream, "\x88") + Frame(kData, kEndStream, stream, "ok\n"));
      }
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
};

TEST_F(LocalConsoleTest, Console_RealCurlOverH2cIsAnsweredAndReusesConnectionsAsWithAnyServer) {
  if (::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  ASSERT_NE(StartConsole().find("Local console:"), std::string::npos);
  // An empty OTLP export: one uncompressed gRPC message of length zero.
  std::string body = home_ + "/export.bin";
  std::ofstream(body, std::ios::binary).write("\0\0\0\0\0", 5);
  const std::string path = "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
  struct CurlRun {
    int status = -1;
    std::string out;
  };
  // The real curl, as a user types it, with one "%{http_code}" line per request (or the
  // answer's header and trailer fields with `fields`).
  auto curl = [&](int port, int requests, bool fields = false) {
    std::vector<std::string> args = {"curl", "--http2-prior-knowledge", "-s", "-o", "/dev/null",
                                     "-X", "POST", "-H", "content-type: application/grpc",
                                     "-H", "te: trailers", "--data-binary", "@" + body};
    if (fields) {
      args.insert(args.end(), {"-D", "-"});
    } else {
      args.insert(args.end(), {"-w", "%{http_code}\n"});
    }
    for (int i = 0; i < requests; ++i) args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    std::string out = home_ + "/curl.out";
    pid_t pid = testsupport::SpawnToFiles(args, out, home_ + "/curl.err");
    int st = 0;
    ::waitpid(pid, &st, 0);
    return CurlRun{WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadFile(out)};
  };

  // The call reaches the console's gRPC server, which answers it.
  CurlRun one = curl(port_, 1, true);
  EXPECT_EQ(one.status, 0);
  EXPECT_TRUE(one.out.starts_with("HTTP/2 200")) << one.out;
  EXPECT_NE(one.out.find("grpc-status: 0"), std::string::npos) << one.out;

  // Two requests over one connection: whatever the installed curl manages with a correct server
  // it must manage with the console. (curl 7.88.1 fails the second request over any reused
  // prior-knowledge connection, "Error in the HTTP2 framing layer", exit status 16.)
  ReferenceH2cServer reference;
  CurlRun withReference = curl(reference.port(), 2);
  CurlRun withConsole = curl(port_, 2);
  EXPECT_EQ(withConsole.status, withReference.status) << withConsole.out;
  EXPECT_EQ(withConsole.out, withReference.out);
  if (withReference.status == 0) {
    EXPECT_EQ(withConsole.out, "200\n200\n");
  }
  // The console still serves new connections afterwards.
  EXPECT_EQ(curl(port_, 1).out, "200\n");
}

TEST_F(LocalConsoleTest, Console_RefusesBadOptionsAndBusyPort) {
  // Something already listens on the busy port.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(busy, 1);
  socklen_t len = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string busyPort = std::to_string(ntohs(a.sin_port));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string errHas;
  };
  const std::vector<Case> cases = {
      {"storage zero", {"--trace-storage-mb", "0"}, "--trace-storage-mb must be at least 1"},
      {"storage too large", {"--trace-storage-mb", "8796093022208"},
       "--trace-storage-mb must be at most 8796093022207"},
      {"storage negative", {"--trace-storage-mb", "-1"}, "invalid argument \"-1\""},
      {"bad origin", {"--allowed-origin", "https://ok.example", "--allowed-origin", "not an origin"},
       "\"not an origin\" is not an origin"},
      {"busy port", {"--port", busyPort}, "failed to start console server: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"local", "console", "--debug"};
    if (c.name != "busy port") args.insert(args.end(), {"--port", std::to_string(port_)});
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out.find("Local console:"), std::string::npos) << c.name;
  }
  ::close(busy);
}

TEST_F(LocalConsoleTest, StartStop_RunsDaemonInBackgroundAndRemovesItsFiles) {
  // A daemon.pid left behind naming a live process that is not a daemon (this test) must not
  // pass for a running console.
  fs::create_directories(LocalDir());
  std::ofstream(LocalDir() + "/daemon.pid") << ::getpid();

  RunResult start = Run({"local", "start", "--port", std::to_string(port_)});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  EXPECT_NE(start.out.find("Local console started in the background"), std::string::npos)
      << start.out;

  int pid = std::atoi(ReadFile(LocalDir() + "/daemon.pid").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_NE(pid, ::getpid());
  extraKills_.push_back(pid);
  auto state = nlohmann::json::parse(ReadFile(LocalDir() + "/daemon.json"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["pid"], pid);
  EXPECT_EQ(state["http_port"], port_);
  EXPECT_TRUE(state["grpc_internal"].is_string() &&
              state["grpc_internal"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_TRUE(state["service_log"].is_string() &&
              state["service_log"].get<std::string>().ends_with("/vexa-service-" +
                                                                std::to_string(pid) + ".log"));
  struct stat st {};
  ASSERT_EQ(::stat((LocalDir() + "/daemon.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(fs::exists(LocalDir() + "/daemon.log"));
  EXPECT_EQ(Http(port_, "GET", "/api/traces/stats").status, 200);
  EXPECT_TRUE(fs::exists(LocalDir() + "/traces/" + std::to_string(pid)));

  RunResult again = Run({"local", "start", "--port", std::to_string(port_)});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("already running (pid " + std::to_string(pid) + ")"), std::string::npos)
      << again.out;

  RunResult stop = Run({"local", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_NE(stop.out.find("Local console stopped (pid " + std::to_string(pid) + ")"),
            std::string::npos)
      << stop.out;
  EXPECT_FALSE(fs::exists(LocalDir() + "/daemon.pid"));
  EXPECT_FALSE(fs::exists(LocalDir() + "/daemon.json"));
  EXPECT_FALSE(fs::exists(LocalDir() + "/traces/" + std::to_string(pid)));
  EXPECT_EQ(::kill(pid, 0) == 0 && fs::exists("/proc/" + std::to_string(pid) + "/cmdline") &&
                ReadFile("/proc/" + std::to_string(pid) + "/stat").find(" Z ") == std::string::npos,
            false);

  RunResult stopAgain = Run({"local", "stop"});
  EXPECT_EQ(stopAgain.status, 0);
  EXPECT_NE(stopAgain.out.find("The local console is not running."), std::string::npos)
      << stopAgain.out;
}

// The terminal view, in a real terminal (tmux): it shows the address and the services that
// register, and q ends the console with status 0.
TEST_F(LocalConsoleTest, ConsoleView_ShowsRegisteredServicesAndQuitsOnQ) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string session = "vexa-lc-" + std::to_string(::getpid());
  const std::string done = home_ + "/view.status";
  const std::string cmd = "tmux new-session -d -s " + session + " -x 100 -y 30 'HOME=" + home_ +
                          " VEXA_CLI_DISABLE_VERSION_CHECK=true NO_COLOR=1 DOCKER_HOST=unix://" +
                          home_ + "/no-engine.sock " + VEXA_BINARY + " local console --port " +
                          std::to_string(port_) + "; echo $? > " + done + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto capture = [&] {
    std::string file = home_ + "/pane.txt";
    (void)std::system(("tmux capture-pane -p -t " + session + " > " + file + " 2>/dev/null").c_str());
    return ReadFile(file);
  };
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  EXPECT_TRUE(waitFor("Console: http://127.0.0.1:" + std::to_string(port_))) << capture();

  auto stub = reg::RuntimeRegistrationService::NewStub(Channel());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  reg::RegistrationRequest req;
  req.set_name("shopping-cart");
  req.set_port(9000);
  google::protobuf::Empty resp;
  EXPECT_TRUE(stub->Register(&ctx, req, &resp).ok());
  EXPECT_TRUE(waitFor("shopping-cart")) << capture();
  EXPECT_NE(capture().find("localhost:9000"), std::string::npos) << capture();

  (void)std::system(("tmux send-keys -t " + session + " q").c_str());
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    ended = ReadFile(done).find('\n') != std::string::npos;
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(ReadFile(done), "0\n");
  (void)std::system(("tmux kill-session -t " + session + " 2>/dev/null").c_str());
}


// Runtime containers do not register themselves: the terminal view registers the ones the
// container engine lists (a fake engine on a Unix socket here) under their name and published
// port, next to the services of the running-service files.
TEST_F(LocalConsoleTest, ConsoleView_RegistersRuntimeContainers) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  testsupport::FakeEngine engine("1.41");
  engine.SetList(200, R"([{"Id":"a1","Names":["/orders-runtime"],"Image":"registry.vexa.io/vexa-runtime:1.4.2",
    "State":"running","Ports":[{"PrivatePort":9000,"PublicPort":9123,"Type":"tcp"}]},
    {"Id":"b2","Names":["/postgres"],"Image":"postgres:16","State":"running",
    "Ports":[{"PrivatePort":5432,"PublicPort":5432,"Type":"tcp"}]}])");
  const std::string session = "vexa-lcc-" + std::to_string(::getpid());
  const std::string cmd = "tmux new-session -d -s " + session + " -x 100 -y 30 'HOME=" + home_ +
                          " VEXA_CLI_DISABLE_VERSION_CHECK=true NO_COLOR=1 DOCKER_HOST=unix://" +
                          engine.path() + " " + VEXA_BINARY + " local console --port " +
                          std::to_string(port_) + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto capture = [&] {
    std::string file = home_ + "/pane.txt";
    (void)std::system(("tmux capture-pane -p -t " + session + " > " + file + " 2>/dev/null").c_str());
    return ReadFile(file);
  };
  bool registered = false;
  for (int i = 0; i < 400 && !registered; ++i) {
    for (const auto& [name, url] : ListServices()) {
      registered = registered || (name == "orders-runtime" && url == "localhost:9123");
    }
    if (!registered) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(registered) << capture();
  for (const auto& [name, url] : ListServices()) EXPECT_NE(name, "postgres");  // not a runtime
  EXPECT_NE(capture().find("orders-runtime"), std::string::npos) << capture();
  (void)std::system(("tmux send-keys -t " + session + " q").c_str());
  for (int i = 0; i < 100 && capture().find("orders-runtime") != std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  (void)std::system(("tmux kill-session -t " + session + " 2>/dev/null").c_str());
}

// A service on loopback that answers every request with a short body and counts them.
class LoopbackService {
 public:
  LoopbackService() {
    fd_ = testsupport::ListenLoopback(16, &port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string req;
        char buf[4096];
        size_t end = std::string::npos;
        while ((end = req.find("\r\n\r\n")) == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        size_t want = 0;
        if (size_t cl = req.find("Content-Length: "); cl != std::string::npos) {
          want = std::strtoul(req.c_str() + cl + 16, nullptr, 10);
        }
        while (end != std::string::npos && req.size() < end + 4 + want) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        ++requests;
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::write(c, resp.data(), resp.size());
        ::close(c);
      }
    });
  }
  ~LoopbackService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::atomic<int> requests{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Headless Chromium driven through the program's own DevTools client: one page, JavaScript
// evaluated in it.
class HeadlessChromium {
 public:
  static std::string Find() { return vexa::cdp::FindBrowser(); }

  explicit HeadlessChromium(const std::string& program) {
    vexa::cdp::LaunchOptions options;
    options.program = program;
    auto launched = vexa::cdp::Browser::Launch(options);
    if (launched.ok()) browser_ = std::move(*launched);
  }

  // Opens `url` in a new page; false when the browser did not.
  bool Open(const std::string& url) {
    auto [ctx, cancel] = vexa::WithTimeout(vexa::Context::Background(), 30s);
    auto session = browser_->NewPage(ctx);
    if (!session.ok()) return false;
    session_ = *session;
    nlohmann::json params = {{"url", url}};
    bool ok = browser_->Call(ctx, "Page.navigate", params.dump(), session_).ok();
    cancel();
    return ok;
  }

  // The value of a JavaScript expression in the page; null when there is none.
  nlohmann::json Eval(const std::string& expression) {
    auto [ctx, cancel] = vexa::WithTimeout(vexa::Context::Background(), 30s);
    nlohmann::json params = {{"expression", expression}, {"returnByValue", true}};
    auto r = browser_->Call(ctx, "Runtime.evaluate", params.dump(), session_);
    cancel();
    if (!r.ok()) return nullptr;
    auto answer = nlohmann::json::parse(*r, nullptr, false);
    if (!answer.is_object() || !answer.contains("result")) return nullptr;
    return answer["result"].value("value", nlohmann::json());
  }

  bool ok() const { return browser_ != nullptr; }

 private:
  std::unique_ptr<vexa::cdp::Browser> browser_;
  std::string session_;
};

// The dashboard in a real browser: it renders the configured service, starts a timed run from
// its own form against a fake service, and shows the results that reach it as events, then the
// run's end.
TEST_F(LocalConsoleTest, ReliabilityPage_InHeadlessChromiumShowsALiveRun) {
  std::string chromium = HeadlessChromium::Find();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it for the tests)";
  }
  LoopbackService service;
  const std::string project = home_ + "/shop";
  fs::create_directories(project + "/.vexa");
  fs::create_directories(LocalDir());
  std::ofstream(project + "/.vexa/reliability.yml")
      << "service:\n  name: shop\noperations:\n  read:\n    method: GET\n    path: /items/{id}\n"
         "  write:\n    method: POST\n    path: /items\n    body:\n      template: '{\"id\":\"{id}\"}'\n";
  // The project is the one a live process (this test) registered.
  nlohmann::json registry = nlohmann::json::array(
      {{{"pid", ::getpid()}, {"directory", project}, {"log_file", ""}, {"started_at", ""}}});
  std::ofstream(LocalDir() + "/mcp-service-registry.json") << registry.dump(2);
  std::ofstream(LocalDir() + "/shop.conf")
      << "vexa.runtime {\n  http-port = " << service.port() << "\n  runtime-host = \"localhost\"\n}\n";
  std::string out = StartConsole();
  ASSERT_NE(out.find("Local console: http://"), std::string::npos) << out;

  HeadlessChromium browser(chromium);
  ASSERT_TRUE(browser.ok());
  ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(port_) + "/reliability/"));
  auto waitFor = [&](const std::string& expr) {
    for (int i = 0; i < 300; ++i) {
      if (browser.Eval(expr) == true) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  // Rendered, configured, and following the event stream.
  ASSERT_TRUE(waitFor("document.title === 'Reliability - shop' && "
                      "document.querySelector('[data-testid=stream-state]').textContent === 'events: live'"))
      << browser.Eval("document.body.innerText");
  EXPECT_EQ(browser.Eval("document.querySelector('[data-testid=service-name]').textContent"), "shop");
  EXPECT_EQ(browser.Eval("document.body.innerText.includes('local development only')"), true);

  // The form's defaults: run1, 10 seconds, every 200 ms, 70% reads.
  browser.Eval("document.querySelector('form.burst button[type=submit]').click()");
  ASSERT_TRUE(waitFor("document.querySelectorAll('tr.tx').length >= 5"))
      << browser.Eval("document.body.innerText");
  EXPECT_GE(service.requests.load(), 5);
  nlohmann::json rows = browser.Eval(
      "Array.from(document.querySelectorAll('tr.tx')).map(r => r.children[1].textContent + ' ' + "
      "r.children[3].textContent)");
  ASSERT_TRUE(rows.is_array());
  for (const auto& row : rows) {
    std::string text = row.get<std::string>();
    EXPECT_TRUE(text == "READ 200" || text == "WRITE 200") << text;
  }
  EXPECT_EQ(browser.Eval("document.querySelector('[data-testid=runs]').innerText.includes('run1')"), true);
  // The end of the run arrives as its own event.
  EXPECT_TRUE(waitFor("document.querySelector('[data-testid=runs] tbody').innerText.includes('done')"))
      << browser.Eval("document.body.innerText");
  EXPECT_EQ(browser.Eval("document.querySelector('[data-testid=errors]').textContent"), "0");
}

}  // namespace
