// The fake container engine's accept loop.
#include "test/support/fake_engine.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace vexa::testsupport {

FakeEngine::FakeEngine(std::string api_version) : api_version_(std::move(api_version)) {
  char tmpl[] = "/tmp/fake-engine-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  path_ = dir_ + "/engine.sock";
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  thread_ = std::thread([this] { Serve(); });
}

FakeEngine::~FakeEngine() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  thread_.join();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> FakeEngine::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeEngine::SetList(int status, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  list_status_ = status;
  list_body_ = std::move(body);
}

void FakeEngine::SetAnswer(std::string part, int status, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(Answer{std::move(part), status, std::move(body)});
}

void FakeEngine::Serve() {
  if (fd_ < 0) return;
  for (;;) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    std::string line = req.substr(0, req.find("\r\n"));
    int status = 404;
    std::string body = "{\"message\":\"page not found\"}";
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(line);
      if (line.rfind("GET /_ping ", 0) == 0) {
        status = 200;
        body = "OK";
      } else if (line.find("/containers/json") != std::string::npos) {
        status = list_status_;
        body = list_body_;
      }
      for (const auto& a : answers_) {
        if (line.find(a.part) != std::string::npos) {
          status = a.status;
          body = a.body;
        }
      }
    }
    std::string resp = "HTTP/1.1 " + std::to_string(status) + " X\r\nApi-Version: " + api_version_ +
                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(c, resp.data(), resp.size());
    ::close(c);
  }
}

}  // namespace vexa::testsupport
