// A fake container engine on a Unix socket: answers the engine's ping and container list from
// fixed values and records the request lines it saw. Point DOCKER_HOST at unix://<path()>.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::testsupport {

class FakeEngine {
 public:
  explicit FakeEngine(std::string api_version);
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::string> requests();
  // The answer to the container list; set before the engine is asked.
  void SetList(int status, std::string body);
  // The answer to every request whose request line contains `part` ("DELETE /v1.43/images/").
  void SetAnswer(std::string part, int status, std::string body);

 private:
  void Serve();

  std::string api_version_, dir_, path_;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::string list_body_ = "[]";
  int list_status_ = 200;
  struct Answer {
    std::string part;
    int status;
    std::string body;
  };
  std::vector<Answer> answers_;
};

}  // namespace vexa::testsupport
