// The console port over a real loopback socket: HTTP/1.1 framing, keep-alive, streaming,
// bodies, hostile request lines, and HTTP/2 connections handed to the gRPC hook.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "internal/console/server.h"

namespace vexa::console {
namespace {

// A plain TCP client: what it writes goes out as given, and replies are read raw.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawClient() { ::close(fd_); }
  void Send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Reads until `marker` has arrived (or the connection ends).
  std::string ReadUntil(std::string_view marker) {
    while (buf_.find(marker) == std::string::npos) {
      if (!More()) break;
    }
    size_t at = buf_.find(marker);
    size_t end = at == std::string::npos ? buf_.size() : at + marker.size();
    std::string out = buf_.substr(0, end);
    buf_.erase(0, end);
    return out;
  }
  // One whole reply: header and a body framed by Content-Length or chunks.
  std::string ReadReply(bool head_request = false) {
    std::string head = ReadUntil("\r\n\r\n");
    std::string body;
    size_t cl = head.find("Content-Length: ");
    if (head_request) {
      // A reply to HEAD announces the length but carries no body.
    } else if (cl != std::string::npos) {
      size_t n = std::stoul(head.substr(cl + 16));
      while (buf_.size() < n && More()) {
      }
      body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
      body = ReadUntil("0\r\n\r\n");
    }
    return head + body;
  }
  std::string ReadAll() {
    while (More()) {
    }
    std::string out = std::move(buf_);
    buf_.clear();
    return out;
  }
  int fd() const { return fd_; }

 private:
  bool More() {
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

std::string ReadBody(httpx::Request& r) {
  std::string out;
  char buf[1000];
  for (;;) {
    auto n = r.body->Read(buf, sizeof buf);
    if (!n.ok()) return "ERR:" + n.error().message();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

class ServerTest : public ::testing::Test {
 protected:
  void StartWith(Handler h, GrpcConnHook grpc = nullptr) {
    auto s = Server::Listen("127.0.0.1:0", std::move(h), std::move(grpc));
    ASSERT_TRUE(s.ok()) << s.error().message();
    server = std::move(*s);
    server->Start();
  }
  void TearDown() override {
    if (server) server->Stop();
  }
  std::unique_ptr<Server> server;
};

// Echoes what it was asked, so that one handler serves every framing case.
void Echo(httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.path == "/stream") {
    w.header().Set("Content-Type", "text/event-stream");
    (void)w.Write("data: one\n\n");
    (void)w.Flush();
    (void)w.Write("data: two\n\n");
    (void)w.Flush();
    return;
  }
  if (r.path == "/skip") {
    (void)w.Write("skipped");
    return;
  }
  std::string body = ReadBody(r);
  (void)w.Write(r.method + " " + r.raw_path + "?" + r.raw_query + " host=" + r.host +
                " peer=" + r.remote_addr.substr(0, 10) + " body=" + body);
}

TEST_F(ServerTest, KeepAlive_FramesBodiesOfEveryKindOnOneConnection) {
  StartWith(Echo);
  RawClient c(server->Port());
  c.Send("GET /a%20b?x=1 HTTP/1.1\r\nHost: localhost:1\r\n\r\n"
         "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
         "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n"
         // A body the handler never reads is read away before the next request.
         "POST /skip HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nxxxx"
         "HEAD /p HTTP/1.1\r\nHost: h\r\n\r\n"
         "GET /last HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const char* want[] = {
      "GET /a%20b?x=1 host=localhost:1 peer=127.0.0.1: body=",
      "POST /p? host=h peer=127.0.0.1: body=hello",
      "POST /c? host=h peer=127.0.0.1: body=abcde",
      "skipped",
      "",
      "GET /last? host=h peer=127.0.0.1: body=",
  };
  int i = 0;
  for (const char* body : want) {
    std::string reply = c.ReadReply(i++ == 4);
    SCOPED_TRACE(reply);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), body);
  }
  // The last request asked to close: the server ends the connection.
  EXPECT_EQ(c.ReadAll(), "");
}

TEST_F(ServerTest, Flush_SendsEachEventAsItsOwnChunk) {
  std::promise<void> first_seen;
  std::shared_future<void> go = first_seen.get_future().share();
  StartWith([go](httpx::ResponseWriter& w, httpx::Request&) {
    w.header().Set("Content-Type", "text/event-stream");
    (void)w.Write("data: {\"type\":\"connected\"}\n\n");
    (void)w.Flush();
    go.wait();  // the client must have the first event before the second exists
    (void)w.Write("data: two\n\n");
  });
  RawClient c(server->Port());
  c.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string head = c.ReadUntil("\r\n\r\n");
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
  EXPECT_EQ(c.ReadUntil("\n\n\r\n"), "1c\r\ndata: {\"type\":\"connected\"}\n\n\r\n");
  first_seen.set_value();
  EXPECT_EQ(c.ReadUntil("0\r\n\r\n"), "b\r\ndata: two\n\n\r\n0\r\n\r\n");
}

TEST_F(ServerTest, MalformedRequests_AreRefusedWithoutReachingTheHandler) {
  std::atomic<int> calls{0};
  StartWith([&calls](httpx::ResponseWriter& w, httpx::Request&) {
    ++calls;
    (void)w.Write("handled");
  });
  struct Case {
    std::string request;
    std::string status_line;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},  // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/3.0\r\nHost: a\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"GET / FTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET nopath HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      // Both framings, in either order and whatever the encoding: refused as a conflict.
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: a\r\ntransfer-encoding: chunked\r\ncontent-length: 0\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET /" + std::string(2 << 20, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(2 << 20, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {std::string("\x00\x01\x02\xff\r\n\r\n", 8), "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    RawClient client(server->Port());
    client.Send(c.request);
    ::shutdown(client.fd(), SHUT_WR);
    std::string reply = client.ReadAll();
    EXPECT_EQ(reply.substr(0, c.status_line.size()), c.status_line);
  }
  EXPECT_EQ(calls.load(), 0);
  // The server still answers after all of that.
  RawClient ok(server->Port());
  ok.Send("GET / HTTP/1.0\r\n\r\n");
  std::string reply = ok.ReadAll();
  EXPECT_NE(reply.find("handled"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
}

TEST_F(ServerTest, BothFramings_RefusedAndNothingBehindThemIsServed) {
  // A front proxy that framed the body by the other header would forward the second request
  // as part of the first; the server must neither answer it nor keep the connection.
  std::atomic<int> calls{0};
  StartWith([&calls](httpx::ResponseWriter& w, httpx::Request&) {
    ++calls;
    (void)w.Write("handled");
  });
  RawClient c(server->Port());
  timeval tv{10, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  c.Send("POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 44\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n");
  std::string reply = c.ReadAll();  // returns once the server has closed the connection
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(ServerTest, BrokenChunkedBody_FailsTheReadAndClosesTheConnection) {
  std::promise<std::string> seen;
  StartWith([&seen](httpx::ResponseWriter& w, httpx::Request& r) {
    seen.set_value(ReadBody(r));
    w.WriteHeader(400);
  });
  RawClient c(server->Port());
  c.Send("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
  EXPECT_EQ(seen.get_future().get().rfind("ERR:", 0), 0u);
  std::string reply = c.ReadAll();
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request", 0), 0u);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
}

TEST_F(ServerTest, LargeBody_IsStreamedToTheHandlerInPieces) {
  // A body far beyond any buffer reaches the handler whole; the handler decides its own limit.
  std::promise<size_t> got;
  StartWith([&got](httpx::ResponseWriter& w, httpx::Request& r) {
    got.set_value(ReadBody(r).size());
    (void)w.Write("ok");
  });
  RawClient c(server->Port());
  const size_t n = 8 << 20;
  std::thread sender([&c, n] {
    c.Send("PUT /big HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(n) +
           "\r\nExpect: 100-continue\r\n\r\n");
    c.Send(std::string(n, 'z'));
  });
  EXPECT_EQ(got.get_future().get(), n);
  sender.join();
  std::string reply = c.ReadUntil("ok");
  EXPECT_NE(reply.find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos);
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST_F(ServerTest, Http2Preface_GoesToTheGrpcHookWithThePeerAndUnreadBytes) {
  std::promise<std::pair<std::string, std::string>> handed;
  StartWith(Echo, [&handed](int fd, const PeerAddress& peer) {
    // The preface is still in the socket for the gRPC server to read.
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    handed.set_value({std::string(buf, n > 0 ? n : 0), peer.String()});
    ::close(fd);
  });
  RawClient c(server->Port());
  // The preface arrives in two pieces; the front waits for the whole of it.
  c.Send(kHttp2Preface.substr(0, 5));
  std::this_thread::yield();
  c.Send(std::string(kHttp2Preface.substr(5)) + "FRAMES");
  auto [bytes, peer] = handed.get_future().get();
  EXPECT_EQ(bytes.substr(0, kHttp2Preface.size()), kHttp2Preface);
  EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(peer, "127.0.0.1:" + std::to_string(server->Port()));

  // Something that only begins like the preface is HTTP/1.1.
  RawClient h1(server->Port());
  h1.Send("PRI / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(h1.ReadAll().find("PRI /? host=x"), std::string::npos);
}

TEST(ServerListen, PortInUse_FailsAtOnce) {
  auto first = Server::Listen("127.0.0.1:0", Echo);
  ASSERT_TRUE(first.ok());
  std::string addr = (*first)->Address();
  auto second = Server::Listen(addr, Echo);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "listen tcp " + addr + ": bind: address already in use");
  auto bad = Server::Listen("no-port", Echo);
  EXPECT_FALSE(bad.ok());
}

TEST(ServerListen, Stop_EndsIdleConnectionsAndReturns) {
  auto s = Server::Listen("localhost:0", Echo);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->Address().rfind("127.0.0.1:", 0), 0u);
  (*s)->Start();
  RawClient idle((*s)->Port());       // never sends anything
  RawClient open_keep((*s)->Port());  // one request, then waits on keep-alive
  open_keep.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  open_keep.ReadReply();
  (*s)->Stop();
  EXPECT_EQ(idle.ReadAll(), "");
  EXPECT_EQ(open_keep.ReadAll(), "");
}

}  // namespace
}  // namespace vexa::console
