// The container engine client against a fake engine on a Unix socket, runtime image names,
// and the HTTP client's proxy choice.
#include "internal/container/container.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/curlx/curlx.h"
#include "test/support/fake_engine.h"

namespace vexa::container {
namespace {

using testsupport::FakeEngine;

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvGuard() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(Engine, ListsContainersOverUnixSocket) {
  EnvGuard host("DOCKER_HOST"), version("DOCKER_API_VERSION");
  unsetenv("DOCKER_API_VERSION");
  FakeEngine engine("1.41");
  engine.SetList(200, R"([{"Id":"abc","Names":["/orders"],"Image":"registry.vexa.io/vexa-runtime:1.2.3",
    "Created":1700000000,"State":"running","Status":"Up 2 minutes",
    "Ports":[{"PrivatePort":9000,"PublicPort":9001,"Type":"tcp"},{"PrivatePort":8558,"Type":"tcp"}],
    "Labels":{"a":"b"}}])");
  setenv("DOCKER_HOST", ("unix://" + engine.path()).c_str(), 1);
  auto list = GetContainers();
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  const Summary& s = (*list)[0];
  EXPECT_EQ(s.Names, std::vector<std::string>{"/orders"});
  EXPECT_TRUE(IsRuntime(s.Image));
  EXPECT_EQ(GetContainerVersion(s.Image), "1.2.3");
  ASSERT_EQ(s.Ports.size(), 2u);
  EXPECT_EQ(s.Ports[0].PublicPort, 9001);
  EXPECT_EQ(s.Ports[1].PublicPort, 0);
  EXPECT_EQ(s.Labels.at("a"), "b");
  // The older engine's version is the one spoken.
  auto seen = engine.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "GET /_ping HTTP/1.1");
  EXPECT_EQ(seen[1], "GET /v1.41/containers/json HTTP/1.1");

  setenv("DOCKER_API_VERSION", "1.40", 1);
  ASSERT_TRUE(GetContainers().ok());
  EXPECT_EQ(engine.requests().back(), "GET /v1.40/containers/json HTTP/1.1");

  engine.SetList(500, R"({"message":"engine is sad"})");
  auto failed = GetContainers();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Error response from daemon: engine is sad");
}

TEST(Engine, UnreachableEngineIsAnError) {
  EnvGuard host("DOCKER_HOST");
  setenv("DOCKER_HOST", "unix:///nonexistent/engine.sock", 1);
  EXPECT_FALSE(GetContainers().ok());
  setenv("DOCKER_HOST", "ssh://somewhere", 1);
  EXPECT_FALSE(GetContainers().ok());
}

TEST(Engine, EndpointFromEnv) {
  EnvGuard host("DOCKER_HOST"), tls("DOCKER_TLS_VERIFY"), certs("DOCKER_CERT_PATH");
  unsetenv("DOCKER_HOST");
  unsetenv("DOCKER_TLS_VERIFY");
  EXPECT_EQ(EndpointFromEnv()->unix_socket, "/var/run/docker.sock");
  setenv("DOCKER_HOST", "tcp://10.0.0.2:2376", 1);
  EXPECT_EQ(EndpointFromEnv()->base_url, "http://10.0.0.2:2376");
  setenv("DOCKER_TLS_VERIFY", "1", 1);
  setenv("DOCKER_CERT_PATH", "/certs", 1);
  auto ep = EndpointFromEnv();
  EXPECT_EQ(ep->base_url, "https://10.0.0.2:2376");
  EXPECT_EQ(ep->cert_file, "/certs/cert.pem");
}

TEST(RuntimeImages, NamesAndTags) {
  const std::pair<std::string, bool> runtime[] = {
      {"registry.vexa.io/vexa-runtime:1.2", true},
      {"registry.vexa.io/vexa-runtime@sha256:abcd", true},
      {"gcr.io/vexa-public/pelmo-proxy:latest", true},
      {"europe-docker.pkg.dev/vexa-artifacts/mirror-public-registry/pelmo-runtime:3", true},
      {"postgres:16", false},
      {"vexa-runtime:1", false},
  };
  for (const auto& [image, want] : runtime) EXPECT_EQ(IsRuntime(image), want) << image;
  const std::pair<std::string, std::string> tags[] = {
      {"registry.vexa.io/vexa-runtime:1.2.3", "1.2.3"},
      {"postgres", "postgres"},
      {"localhost:5000/img", "5000/img"},
  };
  for (const auto& [image, want] : tags) EXPECT_EQ(GetContainerVersion(image), want) << image;
}

TEST(Curl, ProxyNeverForLoopback) {
  EnvGuard hp("HTTP_PROXY"), hps("HTTPS_PROXY"), np("NO_PROXY"), lhp("http_proxy");
  setenv("HTTP_PROXY", "http://proxy.example:3128", 1);
  setenv("HTTPS_PROXY", "http://secure-proxy.example:3128", 1);
  setenv("NO_PROXY", "internal.example, .corp.example", 1);
  const std::pair<std::string, std::string> cases[] = {
      {"http://localhost:9000/x", ""},
      {"http://127.0.0.1:9000/x", ""},
      {"http://[::1]:9000/x", ""},
      {"http://app.localhost/x", ""},
      {"http://remote.example/x", "http://proxy.example:3128"},
      {"https://remote.example/x", "http://secure-proxy.example:3128"},
      {"https://internal.example/x", ""},
      {"https://a.corp.example/x", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(curlx::ProxyFor(url), want) << url;
  unsetenv("HTTP_PROXY");
  setenv("http_proxy", "http://lower.example:1", 1);
  EXPECT_EQ(curlx::ProxyFor("http://remote.example"), "http://lower.example:1");
}

TEST(Curl, CancelledContextEndsTheCall) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  curlx::Request req;
  req.url = "http://127.0.0.1:1/";
  auto resp = curlx::Do(ctx, req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrCanceled));
}

}  // namespace
}  // namespace vexa::container
