// A one-connection TCP server on 127.0.0.1 that misbehaves on purpose, for tests of how a
// client reports broken exchanges: it resets the connection as soon as it accepts it, never
// reads from it, or reads the whole request and never answers. Header-only.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "test/support/net.h"

namespace vexa::testsupport {

class RawServer {
 public:
  enum class Mode {
    kReset,     // accept, then close with SO_LINGER 0 (the peer sees RST)
    kHold,      // accept and never read
    kSwallow,   // read everything, never answer
  };

  explicit RawServer(Mode mode) : mode_(mode) {
    listen_ = ListenLoopback(4, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Bytes read so far (kSwallow).
  size_t received() const { return received_; }

 private:
  void Serve() {
    int c = ::accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    if (mode_ == Mode::kReset) {
      struct linger l {1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(c);
      return;
    }
    conn_ = c;
    if (mode_ == Mode::kHold) return;
    char buf[65536];
    while (!stop_) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      received_ += static_cast<size_t>(n);
    }
  }

  Mode mode_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> conn_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<size_t> received_{0};
  std::thread thread_;
};

}  // namespace vexa::testsupport
