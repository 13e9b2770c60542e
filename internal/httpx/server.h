// A listening HTTP server, as the console port and the program's loopback helpers use it: one
// TCP listener whose connections are told apart by their first bytes. A connection that opens
// with the HTTP/2 client preface (gRPC clients with prior knowledge) is handed whole to a gRPC
// server when one is given; every other connection is served as HTTP/1.1. Each connection runs on its own thread and keeps its real peer address, which
// the loopback checks of the console and of gRPC calls depend on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/result.h"
#include "internal/httpx/http1.h"

namespace vexa::httpx {

// The far end of an accepted connection.
struct PeerAddress {
  std::string host;  // "127.0.0.1", "::1" (IPv4-mapped addresses as plain IPv4)
  int port = 0;
  // "host:port", IPv6 hosts in brackets.
  std::string String() const;
};

// Takes a connection that speaks HTTP/2 with prior knowledge. The callee owns `fd` from then
// on (the preface is still unread in it).
using GrpcConnHook = std::function<void(int fd, const PeerAddress& peer)>;

// The first 24 bytes every HTTP/2 client sends.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

class Server {
 public:
  // Binds "host:port" (an empty host: every interface; "localhost": 127.0.0.1). A port in use
  // fails here, at once.
  static Result<std::unique_ptr<Server>> Listen(std::string_view address, Handler handler,
                                                GrpcConnHook grpc = nullptr);
  // Serves on a socket that is already bound and listening; the server owns it.
  static std::unique_ptr<Server> FromListener(int fd, Handler handler, GrpcConnHook grpc = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound address, "127.0.0.1:9889".
  std::string Address() const { return address_; }
  int Port() const { return port_; }

  // Accepts until Stop; the error is the accept failure that ended it, none after Stop.
  Result<void> Serve();
  // Serves on a thread of its own.
  void Start();
  // Stops accepting, ends open connections and waits for their threads. Safe to call twice.
  void Stop();

  void set_http1_options(const Http1Options& o) { http1_ = o; }

 private:
  Server(int fd, Handler handler, GrpcConnHook grpc);
  void ServeConn(int fd, PeerAddress peer);

  int listen_fd_;
  std::string address_;
  int port_ = 0;
  Handler handler_;
  GrpcConnHook grpc_;
  Http1Options http1_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable idle_;
  std::set<int> conns_;  // sockets of connections being served as HTTP/1.1
  int live_threads_ = 0;
  std::unique_ptr<std::thread> accept_thread_;
};

// True when the peeked bytes are the HTTP/2 preface; false as soon as they differ.
bool IsHttp2Preface(std::string_view first_bytes);

}  // namespace vexa::httpx
