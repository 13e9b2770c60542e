// A baseline repository served on loopback under /repo/, from files the test sets and may
// change while the server runs.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "test/support/loopback_server.h"

namespace vexa::companion::policies::testing {

class FakeRepository {
 public:
  FakeRepository() {
    server.srv.Get(R"(/repo/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = files_.find(req.matches[1].str());
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/yaml");
    });
  }
  void Start() { server.Start(); }
  void Serve(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> hold(mu_);
    files_[path] = text;
  }
  std::string File(const std::string& path) {
    std::lock_guard<std::mutex> hold(mu_);
    return files_[path];
  }
  std::string Url(const std::string& path) const { return server.Url(path); }

  testsupport::LoopbackServer server;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> files_;
};

}  // namespace vexa::companion::policies::testing
