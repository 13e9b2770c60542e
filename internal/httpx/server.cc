// Binding the console port, accepting connections and telling HTTP/2 from HTTP/1.1 by the
// first bytes of each connection.
#include "internal/httpx/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "internal/base/format.h"

namespace vexa::httpx {

namespace {

PeerAddress SockaddrToPeer(const sockaddr_storage& ss) {
  PeerAddress p;
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    p.port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
    p.port = ntohs(a->sin6_port);
  }
  p.host = buf;
  return p;
}

Result<int> BindListen(const std::string& host, const std::string& port, const std::string& address) {
  auto listen_error = [&](int e) { return SysError(e, "listen tcp", address + ": bind"); };
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  std::string h = host;
  // "localhost" is bound as the IPv4 loopback address, which every local client reaches.
  if (h == "localhost") h = "127.0.0.1";
  if (h.empty()) {
    hints.ai_family = AF_INET6;
    h = "::";
  }
  addrinfo* res = nullptr;
  int gai = getaddrinfo(h.c_str(), port.c_str(), &hints, &res);
  if (gai != 0 && host.empty()) {
    hints.ai_family = AF_INET;
    h = "0.0.0.0";
    gai = getaddrinfo(h.c_str(), port.c_str(), &hints, &res);
  }
  if (gai != 0) return Errorf("listen tcp %s: %s", address, std::string(gai_strerror(gai)));
  int last_errno = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6 && host.empty()) {
      int zero = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
    last_errno = errno;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return listen_error(last_errno);
  return fd;
}

}  // namespace

std::string PeerAddress::String() const {
  if (host.find(':') != std::string::npos) return Sprintf("[%s]:%d", host, port);
  return Sprintf("%s:%d", host, port);
}

bool IsHttp2Preface(std::string_view first) {
  return first.size() >= kHttp2Preface.size() && first.substr(0, kHttp2Preface.size()) == kHttp2Preface;
}

Server::Server(int fd, Handler handler, GrpcConnHook grpc)
    : listen_fd_(fd), handler_(std::move(handler)), grpc_(std::move(grpc)) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    PeerAddress a = SockaddrToPeer(ss);
    address_ = a.String();
    port_ = a.port;
  }
}

Result<std::unique_ptr<Server>> Server::Listen(std::string_view address, Handler handler,
                                               GrpcConnHook grpc) {
  VEXA_TRY(auto hp, SplitHostPort(address));
  VEXA_TRY(int fd, BindListen(hp.first, hp.second, std::string(address)));
  return std::unique_ptr<Server>(new Server(fd, std::move(handler), std::move(grpc)));
}

std::unique_ptr<Server> Server::FromListener(int fd, Handler handler, GrpcConnHook grpc) {
  return std::unique_ptr<Server>(new Server(fd, std::move(handler), std::move(grpc)));
}

Server::~Server() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Result<void> Server::Serve() {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return Ok();
    }
    if (fd < 0) {
      int e = errno;
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors: wait a little for connections to end rather than giving up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      return SysError(e, "accept tcp", address_);
    }
    // A reply's head and body go out in separate writes; without this the body of every
    // reply after the first on a kept-alive connection waits for the client's delayed
    // acknowledgement.
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    PeerAddress peer = SockaddrToPeer(ss);
    {
      std::lock_guard<std::mutex> lock(mu_);
      conns_.insert(fd);
      ++live_threads_;
    }
    std::thread([this, fd, peer] { ServeConn(fd, peer); }).detach();
  }
}

void Server::ServeConn(int fd, PeerAddress peer) {
  char buf[24];
  ssize_t n;
  do {
    n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  bool h2 = false;
  if (n > 0 && std::string_view(buf, n) == kHttp2Preface.substr(0, n)) {
    if (n < static_cast<ssize_t>(sizeof buf)) {
      // Only part of the preface has arrived; it cannot be anything else, so wait for the rest.
      do {
        n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_WAITALL);
      } while (n < 0 && errno == EINTR);
    }
    h2 = n == static_cast<ssize_t>(sizeof buf) && IsHttp2Preface(std::string_view(buf, n));
  }
  bool handed = false;
  if (h2 && grpc_) {
    std::lock_guard<std::mutex> lock(mu_);
    conns_.erase(fd);
    handed = !stopping_;
  }
  if (handed) {
    grpc_(fd, peer);
  } else if (n > 0 && !h2) {
    ServeHttp1(fd, peer.String(), handler_, http1_);
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!handed) {
    conns_.erase(fd);
    ::close(fd);
  }
  if (--live_threads_ == 0) idle_.notify_all();
}

void Server::Start() {
  accept_thread_ = std::make_unique<std::thread>([this] { (void)Serve(); });
}

void Server::Stop() {
  if (stopping_.exchange(true)) {
    if (accept_thread_ && accept_thread_->joinable()) accept_thread_->join();
    return;
  }
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_ && accept_thread_->joinable()) accept_thread_->join();
  std::unique_lock<std::mutex> lock(mu_);
  for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(lock, [this] { return live_threads_ == 0; });
}

}  // namespace vexa::httpx
