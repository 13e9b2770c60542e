// What the workspace tests share: throwaway folders for HOME, a project and the machine-wide
// settings (ProgramData), removed after each test, and a fake document site on loopback.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/system_config.h"

namespace vexa::sdd::workspace_test {

// The whole file; "" when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One test's folders. HOME and ProgramData point into them while the test runs.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/workspace-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home = root_ + "/home";
    project = root_ + "/project";
    program_data = root_ + "/programdata";
    for (const auto& dir : {home, project, program_data}) std::filesystem::create_directories(dir);
    Keep("HOME");
    Keep("ProgramData");
    setenv("HOME", home.c_str(), 1);
    setenv("ProgramData", program_data.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.has_value()) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The machine-wide settings as the program reads them from ProgramData's config.yml.
  config::SystemConfig Settings(const std::string& yaml) {
    std::filesystem::create_directories(program_data + "/vexa");
    std::ofstream(program_data + "/vexa/config.yml") << yaml;
    std::ostringstream warnings;
    config::SystemConfig c = config::LoadSystemConfig(config::SystemConfigPath(), warnings);
    EXPECT_EQ(warnings.str(), "");
    return c;
  }

  // Files below the project folder.
  std::string Path(const std::string& rel) const { return project + "/" + rel; }
  void Put(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << content;
  }
  std::string Get(const std::string& rel) const { return ReadText(Path(rel)); }
  bool Exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::symlink_status(Path(rel), ec).type() != std::filesystem::file_type::not_found;
  }

  std::string home, project, program_data;

 private:
  void Keep(const std::string& name) {
    const char* v = getenv(name.c_str());
    saved_[name] = v == nullptr ? std::nullopt : std::optional<std::string>(v);
  }
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A document site on 127.0.0.1 at a port the system picks. Documents are set by path (the
// query does not matter); "/r/N" redirects N more times and then to "/doc"; anything else is
// 404. Every HEAD request is recorded with its path and query.
class DocSite {
 public:
  struct Doc {
    std::string body;
    std::string etag;
    std::string last_modified;
  };

  DocSite() {
    std::signal(SIGPIPE, SIG_IGN);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    srv_.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n == 0 ? "/doc" : "/r/" + std::to_string(n - 1), 302);
    });
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      if (req.method == "HEAD") heads_.push_back(req.target);
      auto it = docs_.find(req.path);
      if (it == docs_.end()) {
        res.status = 404;
        res.set_content("no such document", "text/plain");
        return;
      }
      if (!it->second.etag.empty()) res.set_header("ETag", it->second.etag);
      if (!it->second.last_modified.empty()) res.set_header("Last-Modified", it->second.last_modified);
      res.set_content(it->second.body, "application/octet-stream");
    });
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DocSite() {
    srv_.stop();
    thread_.join();
  }

  void Set(const std::string& path, Doc doc) {
    std::lock_guard<std::mutex> lock(mu_);
    docs_[path] = std::move(doc);
  }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Doc> docs_;
  std::vector<std::string> heads_;
};

}  // namespace vexa::sdd::workspace_test
