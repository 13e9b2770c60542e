// A cpp-httplib server on 127.0.0.1 at a port the system picks, for tests of outgoing HTTP.
// Routes are added to `srv` before Start(). Header-only: only tests that link cpp-httplib
// include it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace vexa::testsupport {

class LoopbackServer {
 public:
  LoopbackServer() {
    // A client that stops reading part-way makes the server write into a closed socket.
    std::signal(SIGPIPE, SIG_IGN);
    port_ = srv.bind_to_any_port("127.0.0.1");
  }
  ~LoopbackServer() {
    srv.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Returns once the server accepts: a stop() before that would be lost and leave the
  // listening thread waiting forever.
  void Start() {
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server srv;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vexa::testsupport
