// What the governance tests share: throwaway HOME, VEXA_LOCAL_DIR, ProgramData and project
// folders per test, and a company policy server on 127.0.0.1 that serves files by path, answers
// set statuses and redirects, and records the Authorization field of every request.
#pragma once

#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/governance/refresh.h"

namespace vexa::governance::governance_test {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every file below `dir` (links not followed) with its content, by relative path.
inline std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || it->is_directory(ec)) continue;
    out[std::filesystem::relative(it->path(), dir).string()] = ReadText(it->path().string());
  }
  return out;
}

inline ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class PolicyServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // a redirect's target when set
  };
  struct Seen {
    std::string path;
    std::string authorization;
  };

  PolicyServer() {
    std::signal(SIGPIPE, SIG_IGN);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back({req.path, req.get_header_value("Authorization")});
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      if (!it->second.body.empty()) res.set_content(it->second.body, "application/octet-stream");
      res.set_header("ETag", "\"v1\"");
    });
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PolicyServer() {
    srv_.stop();
    thread_.join();
  }

  void Serve(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = Answer{200, std::move(body), ""};
  }
  void Set(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = std::move(a);
  }
  void Redirect(const std::string& path, const std::string& to) { Set(path, Answer{302, "", to}); }
  void Drop(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.erase(path);
  }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  int port() const { return port_; }
  std::string Url(const std::string& path, const std::string& user = "") const {
    return "http://" + user + "127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Seen> seen_;
};

// One test's folders; HOME, VEXA_LOCAL_DIR and ProgramData point into them while it runs. No
// idea's run is open and the record is written by the real writer unless a test says otherwise.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/governance-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = std::filesystem::canonical(tmpl).string();
    home = root + "/home";
    local = root + "/local";
    project = root + "/project";
    program_data = root + "/programdata";
    for (const auto& dir : {home, project, program_data}) std::filesystem::create_directories(dir);
    for (const char* name : {"HOME", "VEXA_LOCAL_DIR", "ProgramData"}) Keep(name);
    setenv("HOME", home.c_str(), 1);
    setenv("VEXA_LOCAL_DIR", local.c_str(), 1);
    setenv("ProgramData", program_data.c_str(), 1);
    SetOpenRuns([](const std::string&) -> Result<std::vector<record::store::ActiveRun>> {
      return std::vector<record::store::ActiveRun>{};
    });
    SetRecordWriter(nullptr);
  }
  void TearDown() override {
    SetRecordWriter(nullptr);
    SetOpenRuns(nullptr);
    for (const auto& [name, value] : saved_) {
      if (value.has_value()) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::string Gov(const std::string& rel = "") const {
    return project + "/.vexa/governance" + (rel.empty() ? "" : "/" + rel);
  }

  std::string root, home, local, project, program_data;

 private:
  void Keep(const std::string& name) {
    const char* v = getenv(name.c_str());
    saved_[name] = v == nullptr ? std::nullopt : std::optional<std::string>(v);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vexa::governance::governance_test
