// The request context over a real connection: a client that hangs up ends it while the
// handler still runs; the handler's return ends it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>
#include <string>

#include "internal/httpx/server.h"

namespace vexa::httpx {
namespace {

using namespace std::chrono_literals;

int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

void Send(int fd, std::string_view s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

TEST(RequestContext, EndsWhenTheClientHangsUp) {
  std::promise<std::chrono::steady_clock::duration> ended;
  std::promise<void> waiting;
  auto server = Server::Listen("127.0.0.1:0", [&](ResponseWriter& w, Request& r) {
    w.header().Set("Content-Type", "text/plain");
    (void)w.Write("started\n");
    (void)w.Flush();
    Context ctx = r.context();
    waiting.set_value();
    auto t0 = std::chrono::steady_clock::now();
    // Nothing more to send: only the context tells that the client left.
    bool done = ctx.Sleep(30s);
    ended.set_value(done ? std::chrono::steady_clock::now() - t0 : 30s);
  });
  ASSERT_TRUE(server.ok()) << server.error().message();
  (*server)->Start();
  int fd = Dial((*server)->Port());
  Send(fd, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  waiting.get_future().wait();
  auto hung_up = std::chrono::steady_clock::now();
  ::close(fd);
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_LT(f.get(), 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - hung_up, 2s);
  (*server)->Stop();
}

TEST(RequestContext, LiveWhileTheClientWaitsAndEndsWithTheHandler) {
  std::mutex mu;
  std::vector<Context> kept;
  std::atomic<int> live_in_handler{0};
  auto server = Server::Listen("127.0.0.1:0", [&](ResponseWriter& w, Request& r) {
    Context ctx = r.context();
    if (!ctx.Sleep(100ms)) ++live_in_handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      kept.push_back(ctx);
    }
    (void)w.Write("ok");
  });
  ASSERT_TRUE(server.ok());
  (*server)->Start();
  int fd = Dial((*server)->Port());
  // The next request pipelined behind the first is no hang-up.
  Send(fd, "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got;
  char buf[4096];
  auto both = [&] {
    size_t first = got.find("\r\n\r\nok");
    return first != std::string::npos && got.find("\r\n\r\nok", first + 1) != std::string::npos;
  };
  while (!both()) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(live_in_handler.load(), 2);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(kept.size(), 2u);
  for (const Context& c : kept) EXPECT_TRUE(c.Done());
  (*server)->Stop();
}

TEST(RequestContext, WithoutAConnectionNeverEnds) {
  Request r;
  EXPECT_FALSE(r.context().Done());
}

}  // namespace
}  // namespace vexa::httpx
