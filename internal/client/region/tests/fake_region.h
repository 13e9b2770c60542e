// A fake region resource API for the tests: an HTTPS server on loopback with a certificate of
// a throw-away authority, answering through a handler the test sets, and recording every
// request.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/client/region/k8s_client.h"
#include "internal/client/tests/test_ca.h"

namespace vexa::client::region::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Params params;
  httplib::Headers headers;
  std::string body;
  std::string Header(const std::string& key) const {
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
  }
  size_t HeaderCount(const std::string& key) const { return headers.count(key); }
  std::string Param(const std::string& key) const {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  }
  bool HasParam(const std::string& key) const { return params.count(key) != 0; }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class FakeRegion {
 public:
  explicit FakeRegion(const client::testing::TestCA& ca) : server_(ca.certFile.c_str(), ca.keyFile.c_str()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lk(mu_);
        seen_.push_back(SeenRequest{req.method, req.path, req.params, req.headers, req.body});
        h = handler_;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
      }
    };
    server_.Get(R"(/.*)", handle);
    server_.Post(R"(/.*)", handle);
    server_.Put(R"(/.*)", handle);
    server_.Patch(R"(/.*)", handle);
    server_.Delete(R"(/.*)", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeRegion() { Stop(); }

  // Ends held-open answers (they watch `stopping()`) and the server.
  void Stop() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool stopping() const { return stopping_; }

  void Handle(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

// A Status answer as the region sends it.
inline std::string StatusBody(int code, const std::string& reason, const std::string& message) {
  return "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"status\":\"Failure\",\"message\":\"" + message +
         "\",\"reason\":\"" + reason + "\",\"code\":" + std::to_string(code) + "}";
}

// A throw-away folder with a certificate authority in it.
class TestDir {
 public:
  explicit TestDir(const std::string& name) {
    static int n = 0;
    dir_ = std::filesystem::temp_directory_path() /
           (name + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::filesystem::create_directories(dir_);
    ca_ = client::testing::TestCA::Write(dir_);
  }
  ~TestDir() { std::filesystem::remove_all(dir_); }
  const client::testing::TestCA& ca() const { return ca_; }
  std::string CAPem() const {
    std::ifstream in(ca_.caFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
  client::testing::TestCA ca_;
};

inline ConfiguredK8sClient::Options OptionsFor(const FakeRegion& region, const std::string& caPem) {
  ConfiguredK8sClient::Options o;
  o.project_name = "projects/abc";
  o.region_name = "regions/test";
  o.settings.endpoint = region.endpoint();
  o.settings.certificate_authority = caPem;
  o.settings.user_agent = "vexa/1.0 (linux; amd64)";
  o.settings.bearer_token = "secret-token";
  o.settings.command_args = "vexa services list";
  o.settings.actual_command_args = "vexa services list --project abc";
  o.settings.timeout = std::chrono::seconds(30);
  o.timeout = std::chrono::seconds(10);
  return o;
}

}  // namespace vexa::client::region::testing
