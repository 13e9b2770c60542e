// The gRPC-Web proxies against a fake gRPC backend on loopback and the console's own gRPC
// server: framing, the trailer frame, relayed statuses and the failure answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include "internal/console/console.h"
#include "internal/console/grpcweb.h"
#include "internal/console/server.h"
#include "internal/curlx/curlx.h"
#include "internal/debuglog/debuglog.h"
#include "internal/consolecore/grpc_server.h"
#include "internal/consolecore/registry.h"
#include "internal/consolecore/tests/console_grpc_suite.h"
#include "pelmo/backoffice/registry/registry.pb.h"
#include "test/support/net.h"

namespace vexa::console {
namespace {

namespace fs = std::filesystem;

std::string Frame(std::string_view msg) {
  std::string f(1, '\0');
  uint32_t n = static_cast<uint32_t>(msg.size());
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((n >> shift) & 0xff);
  return f + std::string(msg);
}

std::string BufferText(const grpc::ByteBuffer& bb) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!bb.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// What the fake backend saw of the last call.
struct SeenCall {
  std::string method;
  std::string request;
  std::multimap<std::string, std::string> metadata;
};

// A gRPC backend whose methods each show one way of ending a call:
//   Unary      echoes the request back as "echo:<request>" and succeeds;
//   Stream     sends two messages and succeeds;
//   FailEarly  fails before any message, so its status travels in the header block;
//   FailLate   sends one message, then fails, so its status travels in the trailers.
class FakeBackend : public grpc::CallbackGenericService {
 public:
  FakeBackend() {
    grpc::ServerBuilder b;
    int port = 0;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterCallbackGenericService(this);
    server_ = b.BuildAndStart();
    address_ = "127.0.0.1:" + std::to_string(port);
  }
  ~FakeBackend() override { server_->Shutdown(); }
  const std::string& address() const { return address_; }
  int port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }
  SeenCall last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(FakeBackend* b, grpc::GenericCallbackServerContext* ctx) : b_(b), ctx_(ctx) { StartRead(&req_); }
    void OnReadDone(bool ok) override {
      std::string request = ok ? BufferText(req_) : "";
      {
        std::lock_guard lock(b_->mu_);
        b_->last_.method = ctx_->method();
        b_->last_.request = request;
        b_->last_.metadata.clear();
        for (const auto& [k, v] : ctx_->client_metadata()) {
          b_->last_.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
        }
      }
      const std::string& m = ctx_->method();
      if (m == "/fake.Echo/Unary") {
        Send({"echo:" + request}, grpc::Status::OK);
      } else if (m == "/fake.Echo/Stream") {
        Send({"one", "two"}, grpc::Status::OK);
      } else if (m == "/fake.Echo/FailEarly") {
        Send({}, grpc::Status(grpc::StatusCode::NOT_FOUND, "nothing here"));
      } else if (m == "/fake.Echo/FailLate") {
        Send({"partial"}, grpc::Status(grpc::StatusCode::ABORTED, "late: \xc3\xbc 100%"));
      } else {
        Send({}, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
      }
    }
    void OnWriteDone(bool ok) override {
      if (!ok || pending_.empty()) {
        Finish(end_);
        return;
      }
      WriteNext();
    }
    void OnDone() override { delete this; }

   private:
    void Send(std::deque<std::string> msgs, grpc::Status end) {
      pending_ = std::move(msgs);
      end_ = std::move(end);
      if (pending_.empty()) {
        Finish(end_);
      } else {
        WriteNext();
      }
    }
    void WriteNext() {
      grpc::Slice s(pending_.front());
      pending_.pop_front();
      out_ = grpc::ByteBuffer(&s, 1);
      StartWrite(&out_);
    }
    FakeBackend* b_;
    grpc::GenericCallbackServerContext* ctx_;
    grpc::ByteBuffer req_, out_;
    std::deque<std::string> pending_;
    grpc::Status end_;
  };

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(this, ctx);
  }

  std::unique_ptr<grpc::Server> server_;
  std::string address_;
  std::mutex mu_;
  SeenCall last_;
};

class FailingBody : public httpx::Body {
 public:
  Result<size_t> Read(char*, size_t) override { return Error("connection reset by peer"); }
};

// A relay client that answers every call with a fixed result.
class FixedRelay : public RelayClient {
 public:
  explicit FixedRelay(Result<RelayResponse> r) : r_(std::move(r)) {}
  Result<RelayResponse> Post(const std::string&, const httpx::Header&, const std::string&) override {
    return r_;
  }

 private:
  Result<RelayResponse> r_;
};

httpx::Request GrpcWebRequest(std::string path, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  httpx::Request r;
  r.method = "POST";
  r.path = r.raw_path = std::move(path);
  r.header.Set("Content-Type", "application/grpc-web+proto");
  for (auto& [k, v] : headers) r.header.Add(k, v);
  r.body = std::make_shared<httpx::StringBody>(std::move(body));
  return r;
}

constexpr char kRegistryMethod[] = "/pelmo.revididaredoriv.registry.RegistryService/GetServices";

class GrpcWebTest : public ::testing::Test {
 protected:
  void SetUp() override { registry_.Register("echo", "127.0.0.1", backend_.port()); }

  httpx::Recorder Call(httpx::Request r, std::shared_ptr<RelayClient> client = NewRelayClient()) {
    httpx::Recorder w;
    NewGrpcWebHandlerFor(std::move(client), "127.0.0.1:1", registry_)(w, r);
    return w;
  }

  FakeBackend backend_;
  ServiceRegistry registry_;
};

TEST(GrpcWebFraming, TrailerFrame_SuccessIs20BytesAndMessageIsCopiedAsReceived) {
  const std::string ok(
      "\x80\x00\x00\x00\x0f"
      "grpc-status:0\r\n",
      20);
  EXPECT_EQ(TrailerFrame(0, ""), ok);
  EXPECT_EQ(TrailerFrame(5, "a%20b"),
            std::string("\x80\x00\x00\x00\x23", 5) + "grpc-status:5\r\ngrpc-message:a%20b\r\n");
  // A trailer text of 256 bytes or more needs every length byte, not just the last.
  std::string big(300, 'x');
  std::string f = TrailerFrame(2, big);
  ASSERT_EQ(f.size(), 5 + 15 + 13 + 300 + 2);
  EXPECT_EQ(f.substr(1, 4), std::string("\x00\x00\x01\x4a", 4));
}

TEST(GrpcWebFraming, ServedLocally_OnlyTheRegistryServiceWithAMethod) {
  struct Case {
    const char* path;
    bool local;
  } cases[] = {
      {kRegistryMethod, true},
      {"pelmo.revididaredoriv.registry.RegistryService/GetServices", true},
      {"/pelmo.revididaredoriv.registry.RegistryService", false},
      {"/pelmo.revididaredoriv.registry.RuntimeRegistrationService/Register", false},
      {"/fake.Echo/Unary", false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(servedLocally(c.path), c.local) << c.path;
}

TEST(GrpcWebFraming, StatusFromHeaders_CodeIsAWholeIntegerElseZero) {
  struct Case {
    const char* status;  // null: no header
    int code;
  } cases[] = {{nullptr, 0}, {"5", 5},  {"+3", 3}, {"-1", -1},
               {"abc", 0},   {"3 ", 0}, {"", 0},   {"99999999999", 0}};
  for (const auto& c : cases) {
    httpx::Header h;
    if (c.status) h.Set("Grpc-Status", c.status);
    h.Set("grpc-message", "m%20n");
    GrpcStatusMessage st = NewGrpcStatusMessageFromHeaders(h);
    EXPECT_EQ(st.code, c.code) << (c.status ? c.status : "(none)");
    EXPECT_EQ(st.message, "m%20n");
  }

  RelayResponse resp;
  resp.header.Set("grpc-status", "5");
  resp.header.Set("grpc-message", "from header");
  resp.trailer.Set("grpc-status", "");
  resp.trailer.Set("grpc-message", "ignored");
  EXPECT_EQ(RelayedStatus(resp).code, 5) << "an empty trailer status leaves the header's";
  EXPECT_EQ(RelayedStatus(resp).message, "from header");
  resp.trailer.Set("grpc-status", "0");
  EXPECT_EQ(RelayedStatus(resp).code, 0);
  EXPECT_EQ(RelayedStatus(resp).message, "ignored");
}

TEST_F(GrpcWebTest, ExternalProxy_RelaysUnaryCallToNamedService) {
  auto w = Call(GrpcWebRequest("/fake.Echo/Unary", Frame("hi"),
                               {{"pelmo-proxy-host", "echo.svc.local"},
                                {"pelmo-proxy-host", "nobody"},
                                {"authorization", "Bearer secret"},
                                {"x-user-agent", "grpc-web-javascript/0.1"}}));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent_header().Get("Content-Type"), "application/grpc-web+proto");
  EXPECT_EQ(w.sent_header().Get("Access-Control-Expose-Headers"), "grpc-status, grpc-message");
  EXPECT_FALSE(w.sent_header().Has("grpc-status"));
  EXPECT_EQ(w.body(), Frame("echo:hi") + std::string("\x80\x00\x00\x00\x0f"
                                                     "grpc-status:0\r\n",
                                                     20));

  SeenCall seen = backend_.last();
  EXPECT_EQ(seen.method, "/fake.Echo/Unary");
  EXPECT_EQ(seen.request, "hi");
  // The browser's own fields stay with the browser.
  for (const char* name : {"authorization", "x-user-agent", "pelmo-proxy-host"}) {
    EXPECT_EQ(seen.metadata.count(name), 0u) << name;
  }
}

TEST_F(GrpcWebTest, ExternalProxy_RelaysBackendStatusFromHeadersOrTrailers) {
  struct Case {
    const char* method;
    std::string frames;
    int code;
    std::string message;
  } cases[] = {
      {"/fake.Echo/Stream", Frame("one") + Frame("two"), 0, ""},
      // No message: the backend answers with its status in the header block alone.
      {"/fake.Echo/FailEarly", "", 5, "nothing here"},
      // After a message the status comes in the trailers, its message still percent-encoded.
      {"/fake.Echo/FailLate", Frame("partial"), 10, "late: %C3%BC 100%25"},
      {"/fake.Other/Method", "", 12, "unknown method"},
  };
  for (const auto& c : cases) {
    auto w = Call(GrpcWebRequest(c.method, Frame("x"), {{"pelmo-proxy-host", "echo"}}));
    EXPECT_EQ(w.status(), 200) << c.method;
    EXPECT_EQ(w.sent_header().Get("Content-Type"), "application/grpc-web+proto") << c.method;
    EXPECT_EQ(w.body(), c.frames + TrailerFrame(c.code, c.message)) << c.method;
  }
}

TEST_F(GrpcWebTest, ExternalProxy_FailuresAnswer500WithTextLineAndTrailerFrame) {
  registry_.Register("gone", "127.0.0.1", testsupport::FreePort());
  registry_.Register("odd", "evil.example/x?", 80);
  std::string gone_url = "http://" + *registry_.Get("gone") + "/fake.Echo/Unary";

  auto broken = std::make_shared<FixedRelay>(Error("stream reset").WithId(kErrRelayReadBody));

  struct Case {
    std::string name;
    httpx::Request req;
    std::shared_ptr<RelayClient> client;
    std::string text;  // the text line, or its beginning when `prefix`
    bool prefix;
    int trailer_code;
    std::string trailer_msg;  // the trailer message, or its beginning when `prefix`
  } cases[] = {
      {"missing header", GrpcWebRequest("/fake.Echo/Unary", Frame("x")), nullptr,
       "Failed to proxy request: rpc error: code = InvalidArgument desc = missing pelmo-proxy-host", false,
       14,
       "Failed to resolve backend target: rpc error: code = InvalidArgument desc = missing pelmo-proxy-host"},
      {"unknown service",
       GrpcWebRequest("/fake.Echo/Unary", Frame("x"), {{"pelmo-proxy-host", "nobody.svc"}}), nullptr,
       "Failed to proxy request: rpc error: code = NotFound desc = no service registered for nobody", false,
       14,
       "Failed to resolve backend target: rpc error: code = NotFound desc = no service registered for "
       "nobody"},
      {"address that is not host:port",
       GrpcWebRequest("/fake.Echo/Unary", Frame("x"), {{"pelmo-proxy-host", "odd"}}), nullptr,
       "Failed to proxy request: rpc error: code = Internal desc = failed to connect to backend "
       "evil.example/x?:80: ",
       true, 14, "Failed to resolve backend target: rpc error: code = Internal desc = failed to connect"},
      {"unreachable backend", GrpcWebRequest("/fake.Echo/Unary", Frame("x"), {{"pelmo-proxy-host", "gone"}}),
       nullptr, "Internal error: Post \"" + gone_url + "\": ", true, 14,
       "Failed to forward request: Post \"" + gone_url + "\": "},
      {"unreadable request body", GrpcWebRequest("/fake.Echo/Unary", "", {{"pelmo-proxy-host", "echo"}}),
       nullptr, "Internal error", false, 13, "Failed to read request body"},
      {"answer broken off", GrpcWebRequest("/fake.Echo/Unary", Frame("x"), {{"pelmo-proxy-host", "echo"}}),
       broken, "Internal error", false, 13, "Failed to read response body"},
  };
  cases[4].req.body = std::make_shared<FailingBody>();

  // The debug lines are on here, so that every failure path also formats its lines.
  std::FILE* log = std::tmpfile();
  debuglog::SetOutput(log);
  debuglog::SetDebugLogsEnabled(true);
  for (auto& c : cases) {
    auto w = Call(std::move(c.req), c.client ? c.client : NewRelayClient());
    EXPECT_EQ(w.status(), 500) << c.name;
    EXPECT_EQ(w.sent_header().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_FALSE(w.sent_header().Has("Access-Control-Expose-Headers")) << c.name;
    const std::string& body = w.body();
    size_t nl = body.find('\n');
    ASSERT_NE(nl, std::string::npos) << c.name;
    std::string line = body.substr(0, nl);
    std::string frame = body.substr(nl + 1);
    if (c.prefix) {
      EXPECT_EQ(line.rfind(c.text, 0), 0u) << c.name << ": " << line;
    } else {
      EXPECT_EQ(line, c.text) << c.name;
    }
    // The frame after the text line is one whole trailer frame.
    ASSERT_GE(frame.size(), 5u) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x80) << c.name;
    uint32_t n = (uint32_t(uint8_t(frame[1])) << 24) | (uint32_t(uint8_t(frame[2])) << 16) |
                 (uint32_t(uint8_t(frame[3])) << 8) | uint32_t(uint8_t(frame[4]));
    EXPECT_EQ(n, frame.size() - 5) << c.name;
    std::string want = "grpc-status:" + std::to_string(c.trailer_code) + "\r\ngrpc-message:" + c.trailer_msg;
    if (c.prefix) {
      EXPECT_EQ(frame.substr(5).rfind(want, 0), 0u) << c.name << ": " << frame.substr(5);
    } else {
      EXPECT_EQ(frame.substr(5), want + "\r\n") << c.name;
    }
  }
  debuglog::SetDebugLogsEnabled(false);
  debuglog::SetOutput(stderr);
  std::string lines(8192, '\0');
  std::rewind(log);
  lines.resize(std::fread(lines.data(), 1, lines.size(), log));
  std::fclose(log);
  EXPECT_NE(
      lines.find(
          "External proxy: no service registered for \"nobody\" (registered services: map[echo:127.0.0.1:"),
      std::string::npos)
      << lines;
  EXPECT_NE(lines.find("External proxy: method=/fake.Echo/Unary pelmo-proxy-host=[nobody.svc]"),
            std::string::npos)
      << lines;
}

TEST_F(GrpcWebTest, ConsolePort_GrpcWebOverHttp1ReachesBackendAndFailuresKeepTheirFrame) {
  ConsoleHTTPConfig cfg;
  cfg.grpc_web = NewGrpcWebHandlerFor(NewRelayClient(), "127.0.0.1:1", registry_);
  auto server = Server::Listen("127.0.0.1:0", ConsoleHandler(std::make_shared<Router>(), cfg));
  ASSERT_TRUE(server.ok()) << server.error().message();
  (*server)->Start();

  struct Case {
    const char* name;
    const char* proxy_host;  // null: no header
    int status;
    std::string body;
  } cases[] = {
      {"relayed", "echo", 200, Frame("echo:over the port") + TrailerFrame(0, "")},
      {"missing header", nullptr, 500,
       "Failed to proxy request: rpc error: code = InvalidArgument desc = missing pelmo-proxy-host\n" +
           TrailerFrame(14,
                        "Failed to resolve backend target: rpc error: code = InvalidArgument desc = "
                        "missing pelmo-proxy-host")},
  };
  for (const auto& c : cases) {
    curlx::Request req;
    req.method = "POST";
    req.url = "http://" + (*server)->Address() + "/fake.Echo/Unary";
    req.header.Set("Content-Type", "application/grpc-web+proto");
    req.header.Set("Origin", "http://localhost:3000");
    if (c.proxy_host) req.header.Set("pelmo-proxy-host", c.proxy_host);
    req.body = Frame("over the port");
    auto resp = curlx::Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().message();
    EXPECT_EQ(resp->status, c.status) << c.name;
    EXPECT_EQ(resp->body, c.body) << c.name;
    EXPECT_EQ(resp->header.Get("Access-Control-Allow-Origin"), "http://localhost:3000") << c.name;
  }
  (*server)->Stop();
}

// The console's own gRPC server behind the internal proxy.
class GrpcWebInternalTest : public testing::ConsoleGrpcSuite<GrpcWebInternalTest> {
 public:
  static constexpr char kFolderPrefix[] = "console-grpcweb-";
};

TEST_F(GrpcWebInternalTest, RegistryCall_AnsweredByConsoleWhateverTheProxyHostSays) {
  GrpcTargets().Register("grpcweb-test-svc", "", 9411);
  // The page's "pelmo-proxy-host" names a service that is not registered: it plays no part.
  httpx::Request r = GrpcWebRequest(kRegistryMethod, Frame(""), {{"pelmo-proxy-host", "nobody"}});
  httpx::Recorder w;
  NewGrpcWebHandler(NewRelayClient(), (*server_)->Address())(w, r);

  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.sent_header().Get("Content-Type"), "application/grpc-web+proto");
  const std::string& body = w.body();
  const std::string ok(
      "\x80\x00\x00\x00\x0f"
      "grpc-status:0\r\n",
      20);
  ASSERT_GT(body.size(), 5 + ok.size());
  ASSERT_EQ(body.substr(body.size() - ok.size()), ok);
  EXPECT_EQ(body[0], '\0');
  uint32_t n = (uint32_t(uint8_t(body[1])) << 24) | (uint32_t(uint8_t(body[2])) << 16) |
               (uint32_t(uint8_t(body[3])) << 8) | uint32_t(uint8_t(body[4]));
  ASSERT_EQ(5 + n + ok.size(), body.size());
  pelmo::revididaredoriv::registry::GetServicesResponse resp;
  ASSERT_TRUE(resp.ParseFromString(body.substr(5, n)));
  bool found = false;
  for (const auto& s : resp.services()) {
    if (s.name() == "grpcweb-test-svc") {
      found = true;
      EXPECT_EQ(s.url(), "localhost:9411");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(GrpcWebInternalTest, RegistryCall_FailuresAnswer500WithoutTrailerFrame) {
  const std::string addr = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  struct Case {
    std::string name;
    std::string address;
    bool failing_body;
    std::string text;  // the whole body, or its beginning for the unreachable server
  } cases[] = {
      {"unreachable", addr, false, "Internal error: Post \"http://" + addr + kRegistryMethod + "\": "},
      {"unreadable request body", (*server_)->Address(), true, "Internal error\n"},
  };
  for (const auto& c : cases) {
    httpx::Request r = GrpcWebRequest(kRegistryMethod, Frame(""));
    if (c.failing_body) r.body = std::make_shared<FailingBody>();
    httpx::Recorder w;
    NewGrpcWebHandler(NewRelayClient(), c.address)(w, r);
    EXPECT_EQ(w.status(), 500) << c.name;
    EXPECT_EQ(w.sent_header().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(w.body().rfind(c.text, 0), 0u) << c.name << ": " << w.body();
    EXPECT_EQ(w.body().find('\x80'), std::string::npos) << c.name;
    EXPECT_EQ(w.body().back(), '\n') << c.name;
  }
}

}  // namespace
}  // namespace vexa::console
