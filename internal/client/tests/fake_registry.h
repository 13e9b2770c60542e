// A container registry's management face over HTTPS on loopback, for the client's tests:
// scripted replies per path, taken in order (the last one repeats), and a record of every
// request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/client/tests/test_ca.h"

namespace vexa::client::testing {

struct RegistryCall {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string Get(const std::string& key) const {
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct RegistryReply {
  int status = 200;
  std::string body;
};

class FakeRegistry {
 public:
  explicit FakeRegistry(const TestCA& ca) : server_(ca.certFile.c_str(), ca.keyFile.c_str()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      RegistryReply reply{404, "no route"};
      {
        std::lock_guard lk(mu_);
        calls_.push_back(RegistryCall{req.method, req.target, req.headers});
        auto& script = replies_[req.path];
        if (!script.empty()) {
          reply = script.front();
          if (script.size() > 1) script.erase(script.begin());
        }
      }
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    };
    server_.Get(R"(/.*)", handle);
    server_.Delete(R"(/.*)", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeRegistry() {
    server_.stop();
    thread_.join();
  }

  void Script(const std::string& path, std::vector<RegistryReply> replies) {
    std::lock_guard lk(mu_);
    replies_[path] = std::move(replies);
  }
  std::vector<RegistryCall> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<RegistryReply>> replies_;
  std::vector<RegistryCall> calls_;
};

}  // namespace vexa::client::testing
