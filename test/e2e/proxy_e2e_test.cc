// `services proxy` as a user runs it: the program listens on a loopback port and relays real
// curl requests and a real gRPC client (Python's) to a fake back-office proxy, which records
// what reached it. Plain requests arrive over HTTP/2 with prior knowledge (the control plane is
// reached without TLS here), gRPC calls over the gRPC layer's relay.
#if __has_include(<httplib.h>)

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#ifdef VEXA_TEST_NGHTTP2
#include <nghttp2/nghttp2.h>
#endif

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace proxy_e2e {

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";
const std::string kProxyHost = "orders." + kProjectId + ".svc.cluster.local";

// What the fake back-office proxy saw of one request or call; header names lower-case.
struct Seen {
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string Get(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
  bool Has(const std::string& k) const { return headers.count(k) > 0; }
};

class Recorder {
 public:
  void Add(Seen s) {
    std::lock_guard lk(mu_);
    seen_.push_back(std::move(s));
  }
  std::vector<Seen> All() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A program run in the background until the test ends.
struct Background {
  pid_t pid = -1;
  std::string out, err;
  ~Background() {
    if (pid > 0) testsupport::StopChild(pid);
  }
};

struct ChildResult {
  int status = -1;
  std::string out, err;
};

// Runs `argv` to its end, its output in files under `dir`; killed after a generous limit.
ChildResult RunToEnd(const std::vector<std::string>& argv, const std::string& dir) {
  std::string out = dir + "/child.out", err = dir + "/child.err";
  pid_t pid = testsupport::SpawnToFiles(argv, out, err);
  int st = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return {-1, testsupport::ReadFile(out), testsupport::ReadFile(err) + "\n(killed)"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, testsupport::ReadFile(out), testsupport::ReadFile(err)};
}

class ServiceProxy : public ::testing::Test {
 protected:
  void AddRegion(const std::string& backofficeProxy) {
    cp.AddShopProject(kProjectId, kOrgId, region.endpoint()).set_backoffice_proxy_hostname(backofficeProxy);
    region.PutReadyService("orders", kProjectId);
  }
  // Starts the proxy and waits until it listens; the port it listens on.
  int StartProxy(Background& bg, std::vector<std::string> extra = {}) {
    int port = testsupport::FreePort();
    std::vector<std::string> argv = {VEXA_BINARY, "--host", cp.address(), "--insecure", "services", "proxy",
                                     "orders", "-p", std::to_string(port), "--project", kProjectId};
    argv.insert(argv.end(), extra.begin(), extra.end());
    bg.out = home.path() + "/proxy.out";
    bg.err = home.path() + "/proxy.err";
    bg.pid = testsupport::SpawnWithHome(argv, home.path(), bg.out, bg.err, {{"VEXA_TOKEN", "refresh-abc"}});
    bool exited = false;
    if (!testsupport::WaitForOutput(bg.pid, bg.err, "Listening on ", &exited)) {
      if (exited) bg.pid = -1;
      ADD_FAILURE() << "the proxy did not start: " << testsupport::ReadFile(bg.err);
      return 0;
    }
    return port;
  }

  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(ServiceProxy, TokenIsNotSentInTheClearToAnotherHost) {
  AddRegion("backoffice.example.com:80");
  auto r = RunVexa(home,
                   {"--host", cp.address(), "--insecure", "services", "proxy", "orders", "--project", kProjectId},
                   {{"VEXA_TOKEN", "refresh-abc"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refusing to send the access token over a plain connection"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Listening on"), std::string::npos) << r.err;
}

TEST_F(ServiceProxy, PortInUse_FailsWithTheAddress) {
  AddRegion("127.0.0.1:1");
  int port = 0;
  int fd = testsupport::ListenLoopback(1, &port);
  auto r = RunVexa(home,
                   {"--host", cp.address(), "--insecure", "services", "proxy", "orders", "-p", std::to_string(port),
                    "--project", kProjectId},
                   {{"VEXA_TOKEN", "refresh-abc"}});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error listening on 127.0.0.1:" + std::to_string(port) + ": "), std::string::npos) << r.err;
}

#ifdef VEXA_TEST_NGHTTP2

// A back-office proxy for plain requests: HTTP/2 with prior knowledge, one thread per
// connection. Each request is recorded and answered 201 with the body "answer:<request body>",
// a header of its own and fields a proxy must not pass on.
class H2cFake {
 public:
  H2cFake() {
    listen_ = testsupport::ListenLoopback(16, &port_);
    accept_ = std::thread([this] {
      for (;;) {
        int c = ::accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lk(mu_);
        conns_.push_back(c);
        threads_.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~H2cFake() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    accept_.join();
    std::lock_guard lk(mu_);
    for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (int c : conns_) ::close(c);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  Recorder requests;

 private:
  struct Stream {
    Seen seen;
    std::string answer;
    size_t sent = 0;
  };
  struct Conn {
    int fd;
    H2cFake* fake;
    std::map<int32_t, Stream> streams;
  };

  static ssize_t Send(nghttp2_session*, const uint8_t* data, size_t len, int, void* user) {
    auto* c = static_cast<Conn*>(user);
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::send(c->fd, data + done, len - done, MSG_NOSIGNAL);
      if (n <= 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(len);
  }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* c = static_cast<Conn*>(user);
    std::string k(reinterpret_cast<const char*>(name), namelen), v(reinterpret_cast<const char*>(value), valuelen);
    auto& s = c->streams[frame->hd.stream_id];
    if (k == ":path") s.seen.path = v;
    s.seen.headers.emplace(k, v);
    return 0;
  }
  static int OnData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    static_cast<Conn*>(user)->streams[id].seen.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static ssize_t ReadAnswer(nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags,
                            nghttp2_data_source* src, void*) {
    auto* s = static_cast<Stream*>(src->ptr);
    size_t n = std::min(len, s->answer.size() - s->sent);
    std::memcpy(buf, s->answer.data() + s->sent, n);
    s->sent += n;
    if (s->sent == s->answer.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* c = static_cast<Conn*>(user);
    bool ends = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!ends) return 0;
    auto& s = c->streams[frame->hd.stream_id];
    c->fake->requests.Add(s.seen);
    s.answer = "answer:" + s.seen.body;
    auto nv = [](const char* k, const char* v) {
      return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(k)), reinterpret_cast<uint8_t*>(const_cast<char*>(v)),
                        std::strlen(k), std::strlen(v), NGHTTP2_NV_FLAG_NONE};
    };
    nghttp2_nv head[] = {nv(":status", "201"), nv("content-type", "text/plain"), nv("x-answer", "yes"),
                         nv("expect", "from-service"), nv("host", "from-service")};
    nghttp2_data_provider body{};
    body.source.ptr = &s;
    body.read_callback = ReadAnswer;
    nghttp2_submit_response(session, frame->hd.stream_id, head, sizeof head / sizeof head[0], &body);
    return 0;
  }

  void Serve(int fd) {
    Conn c{fd, this, {}};
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_send_callback(cb, Send);
    nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, OnFrame);
    nghttp2_session* session = nullptr;
    nghttp2_session_server_new(&session, cb, &c);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
    uint8_t buf[16384];
    while (nghttp2_session_send(session) == 0 &&
           (nghttp2_session_want_read(session) || nghttp2_session_want_write(session))) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || nghttp2_session_mem_recv(session, buf, static_cast<size_t>(n)) < 0) break;
    }
    nghttp2_session_del(session);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
};

// The field lines of a curl -i answer, lower-cased names ("x-answer: yes").
std::vector<std::string> HeaderLines(const std::string& reply) {
  std::vector<std::string> lines;
  size_t end = reply.find("\r\n\r\n");
  std::string head = reply.substr(0, end);
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    for (char& ch : line) {
      if (ch == ':') break;
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    lines.push_back(line);
    pos = next;
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST_F(ServiceProxy, CurlRequest_ReachesTheBackofficeProxyWithItsHeadersAndWithoutHopFields) {
  H2cFake backoffice;
  AddRegion(backoffice.address());
  Background bg;
  int port = StartProxy(bg);
  ASSERT_NE(port, 0);

  auto r = RunToEnd({"curl", "-sS", "-i", "--http1.1", "-X", "POST", "-H", "Host: evil.example", "-H",
                     "Expect: 100-continue", "-H", "UPGRADE: websocket", "-H", "X-Request-Id: r-1",
                     "--data-binary", "hello", "http://127.0.0.1:" + std::to_string(port) + "/orders/1?view=full"},
                    home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The proxy's own "100 Continue" comes first: it reads the body only to forward it.
  std::string reply = r.out;
  if (reply.rfind("HTTP/1.1 100", 0) == 0) reply = reply.substr(reply.find("\r\n\r\n") + 4);
  EXPECT_EQ(reply.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nanswer:hello"), std::string::npos) << reply;
  auto lines = HeaderLines(reply);
  EXPECT_TRUE(HasLine(lines, "x-answer: yes")) << reply;
  EXPECT_TRUE(HasLine(lines, "content-type: text/plain")) << reply;
  EXPECT_FALSE(HasLine(lines, "expect:")) << reply;
  EXPECT_FALSE(HasLine(lines, "host:")) << reply;

  auto seen = backoffice.requests.All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Get(":method"), "POST");
  EXPECT_EQ(seen[0].path, "/orders/1?view=full");
  EXPECT_EQ(seen[0].Get(":authority"), backoffice.address());
  EXPECT_EQ(seen[0].Get("pelmo-proxy-host"), kProxyHost);
  EXPECT_FALSE(seen[0].Get("pelmo-proxy-authorization").empty());
  EXPECT_EQ(seen[0].Get("pelmo-proxy-authorization").find(' '), std::string::npos) << "the token alone, no scheme";
  EXPECT_EQ(seen[0].Get("x-request-id"), "r-1");
  EXPECT_EQ(seen[0].body, "hello");
  for (const char* dropped : {"host", "expect", "upgrade"}) EXPECT_FALSE(seen[0].Has(dropped)) << dropped;

  std::string notes = testsupport::ReadFile(bg.err);
  EXPECT_NE(notes.find("Listening on 127.0.0.1:" + std::to_string(port)), std::string::npos) << notes;
  EXPECT_NE(notes.find("Proxying HTTP POST /orders/1?view=full"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("Warning"), std::string::npos) << notes;
}

TEST_F(ServiceProxy, UnreachableBackofficeProxy_Answers502WithTheError) {
  AddRegion("127.0.0.1:" + std::to_string(testsupport::FreePort()));
  Background bg;
  int port = StartProxy(bg);
  ASSERT_NE(port, 0);
  auto reply = testsupport::Http(port, "GET", "/health");
  EXPECT_EQ(reply.status, 502) << reply.head;
  EXPECT_EQ(reply.body.rfind("error making proxied request: ", 0), 0u) << reply.body;
  EXPECT_NE(testsupport::ReadFile(bg.err).find("Error while proxying request GET /health: error making proxied "
                                               "request: "),
            std::string::npos)
      << testsupport::ReadFile(bg.err);

  // gRPC needs HTTP/2 end to end; over HTTP/1.1 the caller is told so instead of getting a
  // reply without its status.
  auto grpc = testsupport::Http(port, "POST", "/test.Echo/Echo", {"Content-Type: application/grpc"});
  EXPECT_EQ(grpc.status, 502) << grpc.head;
  EXPECT_NE(grpc.body.find("gRPC calls are relayed over HTTP/2 only"), std::string::npos) << grpc.body;
}

#endif  // VEXA_TEST_NGHTTP2

TEST_F(ServiceProxy, BindAddressBeyondLoopback_Warns) {
  AddRegion("127.0.0.1:1");
  Background bg;
  int port = StartProxy(bg, {"--bind-address", "0.0.0.0"});
  ASSERT_NE(port, 0);
  std::string notes = testsupport::ReadFile(bg.err);
  EXPECT_NE(notes.find("Warning: the proxy listens on 0.0.0.0:" + std::to_string(port) +
                       ", beyond this machine; anyone who can reach it calls the service as you."),
            std::string::npos)
      << notes;
}

// A service behind the back-office proxy, answering raw bytes: "/test.Echo/Echo" sends back
// "echo:<message>" for every message once the caller has sent them all, with header and trailer
// metadata of its own; "/test.Echo/Missing" is unknown to it.
class EchoBackend : public grpc::CallbackGenericService {
 public:
  EchoBackend() {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterCallbackGenericService(this);
    server = b.BuildAndStart();
  }
  ~EchoBackend() override { server->Shutdown(std::chrono::system_clock::now()); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  int port = 0;
  Recorder calls;
  std::unique_ptr<grpc::Server> server;

 private:
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(EchoBackend* b, grpc::GenericCallbackServerContext* ctx) : ctx_(ctx) {
      seen_.path = ctx->method();
      for (const auto& [k, v] : ctx->client_metadata()) {
        seen_.headers.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
      }
      b->calls.Add(seen_);
      if (ctx->method() != "/test.Echo/Echo") {
        Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + ctx->method()));
        return;
      }
      ctx_->AddInitialMetadata("x-header", "h-1");
      ctx_->AddTrailingMetadata("x-trailer", "t-1");
      StartRead(&in_);
    }
    void OnReadDone(bool ok) override {
      if (ok) {
        std::vector<grpc::Slice> slices;
        (void)in_.Dump(&slices);
        std::string msg = "echo:";
        for (const auto& s : slices) msg.append(reinterpret_cast<const char*>(s.begin()), s.size());
        out_.push_back(msg);
        StartRead(&in_);
        return;
      }
      Next();
    }
    void OnWriteDone(bool) override { Next(); }
    void OnDone() override { delete this; }

   private:
    void Next() {
      if (out_.empty()) {
        Finish(grpc::Status::OK);
        return;
      }
      grpc::Slice s(out_.front());
      out_.pop_front();
      buf_ = grpc::ByteBuffer(&s, 1);
      StartWrite(&buf_);
    }
    grpc::GenericCallbackServerContext* ctx_;
    Seen seen_;
    grpc::ByteBuffer in_, buf_;
    std::deque<std::string> out_;
  };
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(this, ctx);
  }
};

// The first Python with the gRPC package; "" when there is none.
std::string PythonWithGrpc(const std::string& dir) {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    if (RunToEnd({py, "-c", "import grpc"}, dir).status == 0) return py;
  }
  return "";
}

// The proxy started in front of the echo service.
class ServiceProxyGrpc : public ServiceProxy {
 protected:
  void SetUp() override {
    python = PythonWithGrpc(home.path());
    if (python.empty()) GTEST_SKIP() << "no python3 with the grpc package (python3-grpcio)";
    AddRegion(backend.address());
    port = StartProxy(bg);
    ASSERT_NE(port, 0);
  }
  nlohmann::json Call(int port, const std::string& method, std::vector<std::string> messages) {
    std::vector<std::string> argv = {python, std::string(VEXA_SOURCE_DIR) + "/test/e2e/proxy_grpc_client.py",
                                     "127.0.0.1:" + std::to_string(port), method};
    argv.insert(argv.end(), messages.begin(), messages.end());
    auto r = RunToEnd(argv, home.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }
  static std::string Value(const nlohmann::json& md, const std::string& key) {
    for (const auto& kv : md) {
      if (kv[0] == key) return kv[1];
    }
    return "<none>";
  }
  std::string python;
  EchoBackend backend;
  Background bg;
  int port = 0;
};

TEST_F(ServiceProxyGrpc, StreamingCall_RelaysMessagesMetadataAndTrailers) {

  auto out = Call(port, "/test.Echo/Echo", {"one", "two"});
  EXPECT_EQ(out["code"], "OK") << out.dump() << "\n" << testsupport::ReadFile(bg.err);
  EXPECT_EQ(out["messages"], nlohmann::json::array({"echo:one", "echo:two"})) << out.dump();
  EXPECT_EQ(Value(out["headers"], "x-header"), "h-1") << out.dump();
  EXPECT_EQ(Value(out["trailers"], "x-trailer"), "t-1") << out.dump();

  auto calls = backend.calls.All();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/test.Echo/Echo");
  EXPECT_EQ(calls[0].Get("pelmo-proxy-host"), kProxyHost);
  EXPECT_FALSE(calls[0].Get("pelmo-proxy-authorization").empty());
  EXPECT_EQ(calls[0].Get("x-request-id"), "r-1");
  EXPECT_EQ(calls[0].headers.count("pelmo-proxy-host"), 1u);
  for (const auto& [k, v] : calls[0].headers) {
    EXPECT_NE(k.rfind("grpc-", 0), 0u) << k << " was passed on: " << v;
  }
  EXPECT_NE(testsupport::ReadFile(bg.err).find("Proxying gRPC POST /test.Echo/Echo"), std::string::npos)
      << testsupport::ReadFile(bg.err);
}

TEST_F(ServiceProxyGrpc, ServiceStatusAndUnreachableProxy_EndInTheCallsStatus) {
  auto missing = Call(port, "/test.Echo/Missing", {"x"});
  EXPECT_EQ(missing["code"], "UNIMPLEMENTED") << missing.dump();
  EXPECT_EQ(missing["details"], "unknown method /test.Echo/Missing") << missing.dump();

  // The proxy stopped: the service's side goes, the program's relay stays.
  backend.server->Shutdown(std::chrono::system_clock::now());
  backend.server->Wait();
  auto gone = Call(port, "/test.Echo/Echo", {"x"});
  EXPECT_EQ(gone["code"], "UNAVAILABLE") << gone.dump();
}

}  // namespace proxy_e2e
}  // namespace vexa::e2e

#endif  // __has_include(<httplib.h>)
