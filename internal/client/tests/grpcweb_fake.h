// A small HTTP/1.1 gRPC-Web server for tests: each method path answers with a scripted reply,
// and every request's headers and body are recorded.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::client::testing {

// One frame: flag byte, big-endian length, payload.
inline std::string Frame(unsigned char flag, const std::string& payload, int64_t declared = -1) {
  uint32_t n = declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(payload.size());
  std::string out(1, static_cast<char>(flag));
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  return out + payload;
}
inline std::string DataFrame(const std::string& msg) { return Frame(0, msg); }
inline std::string TrailerFrame(const std::string& lines) { return Frame(0x80, lines); }
inline std::string OkTrailer() { return TrailerFrame("grpc-status: 0\r\n"); }

struct WebReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/grpc-web+proto"}};
  std::string body;
};

struct WebRequest {
  std::string path;
  httplib::Headers headers;
  std::string body;
  std::string Get(const std::string& key) const {
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
  }
};

class GrpcWebFake {
 public:
  using Handler = std::function<WebReply(const WebRequest&)>;

  GrpcWebFake() {
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      WebRequest r{req.path, req.headers, req.body};
      Handler h;
      RawHandler raw;
      {
        std::lock_guard lk(mu_);
        requests_.push_back(r);
        if (auto it = handlers_.find(req.path); it != handlers_.end()) h = it->second;
        if (auto it = raw_.find(req.path); it != raw_.end()) raw = it->second;
      }
      if (raw) {
        raw(req, res);
        return;
      }
      WebReply reply = h ? h(r) : WebReply{404, {}, ""};
      res.status = reply.status;
      std::string ct = "application/octet-stream";
      for (const auto& [k, v] : reply.headers) {
        if (k == "Content-Type") {
          ct = v;
        } else {
          res.set_header(k.c_str(), v);
        }
      }
      res.set_content(reply.body, ct.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GrpcWebFake() {
    server_.stop();
    thread_.join();
  }

  using RawHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // For answers that are streamed in pieces.
  void OnRaw(const std::string& path, RawHandler h) {
    std::lock_guard lk(mu_);
    raw_[path] = std::move(h);
  }
  void On(const std::string& path, Handler h) {
    std::lock_guard lk(mu_);
    handlers_[path] = std::move(h);
  }
  std::vector<WebRequest> Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  httplib::Server& server() { return server_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, RawHandler> raw_;
  std::vector<WebRequest> requests_;
};

}  // namespace vexa::client::testing
