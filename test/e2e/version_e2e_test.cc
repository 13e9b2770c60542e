// `vexa version`, `vexa --version` and the release check as a user meets them. The release
// document is fetched over HTTPS, so a loopback proxy that refuses every tunnel stands in for
// the network: it counts the checks without anything leaving the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"
#include "test/support/net.h"

namespace vexa::e2e {
namespace {

class RefusingProxy {
 public:
  RefusingProxy() {
    fd_ = testsupport::ListenLoopback(16, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RefusingProxy() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The first line of every request, such as "CONNECT docs.vexa.io:443 HTTP/1.1".
  std::vector<std::string> Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lk(mu_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      const char reply[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)write(c, reply, sizeof reply - 1);
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

TEST(ReleaseCheck, DailyForCommands_AlwaysForVersion_OffWhenDisabled) {
  RefusingProxy proxy;
  Home home;
  std::map<std::string, std::string> on = {{"VEXA_CLI_DISABLE_VERSION_CHECK", ""}, {"HTTPS_PROXY", proxy.url()}};
  std::map<std::string, std::string> off = {{"VEXA_CLI_DISABLE_VERSION_CHECK", "true"}, {"HTTPS_PROXY", proxy.url()}};

  struct Step {
    std::vector<std::string> args;
    const std::map<std::string, std::string>* env;
    size_t checksAfter;
  };
  for (const Step& s : std::vector<Step>{
           {{"version"}, &off, 0},
           {{"--version"}, &off, 0},
           {{"completion", "bash"}, &on, 0},
           {{"config", "list"}, &on, 1},
           // The next check of an ordinary command is a day away.
           {{"config", "list"}, &on, 1},
           {{"--version"}, &on, 1},
           // `version` always asks.
           {{"version"}, &on, 2},
           {{"version"}, &on, 3},
       }) {
    SCOPED_TRACE(s.args[0]);
    ProcessRun r = RunVexa(home, s.args, *s.env);
    // A failed check is reported, never fatal.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(proxy.Requests().size(), s.checksAfter);
    if (s.args[0] == "version" || s.args[0] == "--version") {
      EXPECT_EQ(r.out, "3.0.87\n");
    }
  }
  for (const std::string& line : proxy.Requests()) EXPECT_EQ(line, "CONNECT docs.vexa.io:443 HTTP/1.1");
}

TEST(Version, ReportsOneUseWithTheSignedInToken) {
  ControlPlane cp;
  Home home;
  for (const char* form : {"version", "--version"}) {
    SCOPED_TRACE(form);
    ProcessRun r = RunVexa(home, {"--host", cp.address(), "--insecure", form}, {{"VEXA_TOKEN", "refresh-abc"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3.0.87\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(cp.Count("Track"), 2);
  // Without a sign-in there is nobody to report, and nothing is sent.
  Home fresh;
  ControlPlane quiet;
  EXPECT_EQ(RunVexa(fresh, {"--host", quiet.address(), "--insecure", "version"}).out, "3.0.87\n");
  EXPECT_TRUE(quiet.Calls().empty());
}

}  // namespace
}  // namespace vexa::e2e
