// The HTTP/1.1 server on bytes from a client: the input is sent over a connected socket pair
// and the connection served to its end, through a handler that reads each body and answers
// (streaming some replies). Whatever comes back must be HTTP/1.1 replies.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/check.h"
#include "internal/httpx/http1.h"

namespace vexa::fuzz {
namespace {

void Handle(httpx::ResponseWriter& w, httpx::Request& r) {
  std::string body;
  char buf[4096];
  for (;;) {
    auto n = r.body->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    body.append(buf, *n);
  }
  (void)r.QueryValue("q");
  w.header().Set("Content-Type", r.header.Get("Content-Type"));
  if (r.path == "/events") {
    w.header().Set("Content-Type", "text/event-stream");
    (void)w.Write("data: one\n\n");
    (void)w.Flush();
    (void)w.Write("data: " + std::to_string(body.size()) + "\n\n");
    return;
  }
  w.WriteHeader(r.method == "GET" || r.method == "HEAD" ? 200 : 201);
  (void)w.Write(r.method + " " + r.raw_path + " " + std::to_string(body.size()) + "\n");
}

}  // namespace
}  // namespace vexa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::string replies;
  // Sending and reading run apart: a server answering while the client still sends must
  // never find both sides waiting for the other.
  std::thread sender([&] {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR);
  });
  std::thread reader([&] {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      replies.append(buf, static_cast<size_t>(n));
    }
  });
  httpx::ServeHttp1(fds[1], "127.0.0.1:40000", fuzz::Handle);
  ::shutdown(fds[1], SHUT_RDWR);
  sender.join();
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  fuzz::Check(replies.empty() || std::string_view(replies).substr(0, 9) == "HTTP/1.1 ",
              "the server wrote something other than a reply", replies.substr(0, 200));
  return 0;
}
