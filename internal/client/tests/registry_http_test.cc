// The container registry's management requests against a fake registry over HTTPS on
// loopback, signed by a throw-away certificate authority: the cached registry token and its
// renewal, the credentials of each request kind, status errors, the 503 retry and the
// repository checks.
#include "internal/client/registry_http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "api/testing/fake_server.h"
#include "internal/base/timefmt.h"
#include "internal/client/client.h"
#include "internal/client/tests/fake_control_plane.h"
#include "internal/client/tests/fake_registry.h"
#include "internal/client/tests/test_ca.h"
#include "test/support/env.h"
#include "test/support/net.h"

namespace vexa::client {
namespace {

using testing::FakeRegistry;
using testing::RegistryCall;
using testing::RegistryReply;

// "Basic " and the base64 of "_:<token>", written out so that the test does not share the
// encoder it checks.
std::string BasicFor(const std::string& token) {
  static const std::map<std::string, std::string> kEncoded = {
      {"cached", "XzpjYWNoZWQ="},
      {"registry-1", "XzpyZWdpc3RyeS0x"},
      {"registry-2", "XzpyZWdpc3RyeS0y"},
      {"registry-3", "XzpyZWdpc3RyeS0z"},
  };
  auto it = kEncoded.find(token);
  return it == kEncoded.end() ? "unexpected token " + token : "Basic " + it->second;
}

class RegistryHTTPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("registry_http_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ca_ = testing::TestCA::Write(dir_);
    ASSERT_FALSE(ca_.caFile.empty());
    registry_ = std::make_unique<FakeRegistry>(ca_);
    auto srv = api::testing::FakeServer::Start({&auth_});
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    controlPlane_ = std::move(*srv);
    auto cfg = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    cfg_ = *cfg;
  }
  void TearDown() override {
    registry_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<HTTP> NewHTTP(std::shared_ptr<const Auth> auth) {
    ClientOptions o;
    o.host = controlPlane_->address();
    o.insecure = true;
    o.config = cfg_;
    o.version = "3.0.87";
    o.auth = std::move(auth);
    auto c = Client::New(o);
    EXPECT_TRUE(c.ok());
    auto h = std::make_unique<HTTP>(cfg_, *c);
    h->CAFile = ca_.caFile;
    h->SystemRolesToken = [] { return Result<std::string>(std::string("system-roles-secret")); };
    return h;
  }

  std::filesystem::path dir_;
  testing::TestCA ca_;
  std::unique_ptr<FakeRegistry> registry_;
  testing::Recorder rec_;
  testing::FakeAuth auth_{&rec_};
  std::unique_ptr<api::testing::FakeServer> controlPlane_;
  std::shared_ptr<config::Config> cfg_;
};

TEST_F(RegistryHTTPTest, CachedToken_UsedWhileFiveMinutesRemain_OtherwiseRenewedAndStored) {
  struct Case {
    const char* name;
    std::string cachedToken;
    std::optional<std::chrono::minutes> expiresIn;  // none: no expiry stored
    bool renewed;
  } cases[] = {
      {"none cached", "", std::nullopt, true},
      {"expires in 4 minutes", "cached", std::chrono::minutes(4), true},
      {"expires in 6 minutes", "cached", std::chrono::minutes(6), false},
      {"no expiry", "cached", std::nullopt, true},
  };
  registry_->Script("/v2/_catalog", {{200, "{}"}});
  auto http = NewHTTP(NewUnauthenticated(false));
  for (const auto& c : cases) {
    ASSERT_TRUE(cfg_->ClearContainerRegistryToken().ok());
    if (!c.cachedToken.empty()) {
      ASSERT_TRUE(cfg_->SetCache("container-registry-access-token", c.cachedToken).ok());
      if (c.expiresIn) {
        ASSERT_TRUE(cfg_->SetCache("container-registry-access-token-expiry",
                                   FormatRFC3339(config::Now() + *c.expiresIn))
                        .ok());
      }
    }
    int before = auth_.registry_issued;
    auto body = http->PlcrBasicAuthRequest("GET", registry_->url("/v2/_catalog"));
    ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().message();
    EXPECT_EQ(*body, "{}");

    std::string want = c.renewed ? "registry-" + std::to_string(before + 1) : c.cachedToken;
    EXPECT_EQ(auth_.registry_issued, before + (c.renewed ? 1 : 0)) << c.name;
    EXPECT_EQ(registry_->Calls().back().Get("Authorization"), BasicFor(want)) << c.name;
    // A renewed token is in the cache file for the next command.
    if (c.renewed) {
      auto reread = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
      ASSERT_TRUE(reread.ok());
      EXPECT_EQ((*reread)->GetContainerRegistryToken().token, want) << c.name;
    }
  }
}

TEST_F(RegistryHTTPTest, TokenUnavailable_FailsBeforeAnyRequest) {
  auth_.registry_status = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no registry for you");
  auto http = NewHTTP(NewUnauthenticated(false));
  auto r = http->PlcrBasicAuthRequest("DELETE", registry_->url("/management/repo"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(),
              ::testing::StartsWith("could not retrieve container registry token: "
                                    "could not retrieve container registry access token: "));
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("no registry for you"));
  EXPECT_TRUE(registry_->Calls().empty());
}

TEST_F(RegistryHTTPTest, AnswersOtherThan200_FailWithStatusLineAndBody) {
  struct Case {
    std::vector<RegistryReply> script;
    std::string want;  // "" for success
    size_t sends;
  } cases[] = {
      {{{404, "not found"}}, "HTTP Error: 404 Not Found - not found", 1},
      {{{201, "made"}}, "HTTP Error: 201 Created - made", 1},
      {{{204, ""}}, "HTTP Error: 204 No Content - ", 1},
      {{{599, "odd"}}, "HTTP Error: 599 - odd", 1},
      // A backend restarting behind the registry's balancer: retried, at most three sends.
      {{{503, "busy"}, {200, "fine"}}, "", 2},
      {{{503, "busy"}}, "HTTP Error: 503 Service Unavailable - busy", 3},
  };
  auto http = NewHTTP(NewUnauthenticated(false));
  for (const auto& c : cases) {
    registry_->Script("/v2/shop/tags/list", c.script);
    size_t before = registry_->Calls().size();
    auto r = http->BearerAuthRequest(registry_->url("/v2/shop/tags/list"), "pull-token");
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, "fine");
    } else {
      ASSERT_FALSE(r.ok()) << c.want;
      EXPECT_EQ(r.error().message(), c.want);
    }
    auto calls = registry_->Calls();
    ASSERT_EQ(calls.size() - before, c.sends) << c.want;
    EXPECT_EQ(calls.back().method, "GET");
    EXPECT_EQ(calls.back().Get("Authorization"), "Bearer pull-token");
  }
}

TEST_F(RegistryHTTPTest, ProxyOfTheEnvironment_IsNotUsed) {
  // A proxy that takes connections and never answers: a request sent through it would fail.
  int port = 0;
  int proxy = testsupport::ListenLoopback(8, &port);
  ASSERT_GE(proxy, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  testsupport::ScopedEnv https("https_proxy", address), https_upper("HTTPS_PROXY", address),
      all("ALL_PROXY", address), all_lower("all_proxy", address), none("NO_PROXY", std::nullopt),
      none_lower("no_proxy", std::nullopt);
  registry_->Script("/v2/_catalog", {{200, "{}"}});
  auto http = NewHTTP(NewUnauthenticated(false));
  // The registry named in a form no loopback rule spots (127.1 is 127.0.0.1), as a registry
  // elsewhere would be named.
  const std::string port_text = registry_->host().substr(registry_->host().rfind(':') + 1);
  const std::string url = "https://127.1:" + port_text + "/v2/_catalog";
  auto r = http->BearerAuthRequest(url, "pull-token");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "{}");
  ::fcntl(proxy, F_SETFL, ::fcntl(proxy, F_GETFL) | O_NONBLOCK);
  EXPECT_LT(::accept(proxy, nullptr, nullptr), 0) << "the request went to the proxy";
  ::close(proxy);
}

TEST_F(RegistryHTTPTest, ServerSignedByAnotherAuthority_RefusedBeforeAnyRequestIsRead) {
  std::filesystem::create_directories(dir_ / "other");
  testing::TestCA other = testing::TestCA::Write(dir_ / "other");
  ASSERT_FALSE(other.caFile.empty());
  auto http = NewHTTP(NewUnauthenticated(false));
  http->CAFile = other.caFile;
  auto r = http->BearerAuthRequest(registry_->url("/v2/shop/tags/list"), "pull-token");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("SSL certificate problem"));
  EXPECT_TRUE(registry_->Calls().empty());
}

TEST_F(RegistryHTTPTest, RepoExists_AsksForTheEscapedPath_AnswersTheFullName) {
  registry_->Script("/management/repo-exists", {{200, R"({"exist":true})"}, {200, R"({"exist":false})"}});
  ASSERT_TRUE(cfg_->SaveContainerRegistryToken("cached", config::Now() + std::chrono::hours(1)).ok());
  auto http = NewHTTP(NewUnauthenticated(false));

  auto yes = http->PlcrRepoExists(registry_->host(), "acme", "shop");
  ASSERT_TRUE(yes.ok()) << yes.error().message();
  EXPECT_TRUE(yes->exists);
  EXPECT_EQ(yes->fullName, registry_->host() + "/acme/shop");
  auto calls = registry_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/management/repo-exists?path=acme%2Fshop");
  EXPECT_EQ(calls[0].Get("Authorization"), BasicFor("cached"));

  auto no = http->PlcrRepoExists(registry_->host(), "acme", "");
  ASSERT_TRUE(no.ok()) << no.error().message();
  EXPECT_FALSE(no->exists);
  EXPECT_EQ(no->fullName, "");
  EXPECT_EQ(registry_->Calls().back().target, "/management/repo-exists?path=acme");
}

TEST_F(RegistryHTTPTest, RepoExists_BadNamesRefusedBeforeAnyRequest) {
  struct Case {
    const char* owner;
    const char* project;
    bool admin;
    const char* want;
  } cases[] = {
      {"", "shop", false, "please provide owner"},
      {"acme/x", "shop", false, "invalid owner: acme/x"},
      {"acme", "shop/x", false, "invalid project: shop/x"},
      {"", "", true, "please provide owner"},
      {"acme/x", "", true, "invalid owner: acme/x"},
  };
  auto http = NewHTTP(NewUnauthenticated(false));
  for (const auto& c : cases) {
    auto r = c.admin ? http->AdminPlcrRepoExists(registry_->host(), c.owner)
                     : http->PlcrRepoExists(registry_->host(), c.owner, c.project);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_TRUE(registry_->Calls().empty());
  EXPECT_EQ(auth_.registry_issued, 0);
}

TEST_F(RegistryHTTPTest, RepoExists_AnswerThatIsNotTheCheck_Fails) {
  ASSERT_TRUE(cfg_->SaveContainerRegistryToken("cached", config::Now() + std::chrono::hours(1)).ok());
  auto http = NewHTTP(NewUnauthenticated(false));
  for (const char* body : {"not json", "[true]", R"({"exist":"yes"})"}) {
    registry_->Script("/management/repo-exists", {{200, body}});
    EXPECT_FALSE(http->PlcrRepoExists(registry_->host(), "acme", "").ok()) << body;
  }
  EXPECT_FALSE(ParseRepoExistsResp("{}")->Exist);
  EXPECT_TRUE(ParseRepoExistsResp(R"({"exist":true,"other":1})")->Exist);
}

TEST_F(RegistryHTTPTest, AdminRepoExists_SystemRolesHeader_BearerOnlyWhenSignInIsRequired) {
  registry_->Script("/management/admin-repo-exists", {{200, R"({"exist":true})"}});
  ASSERT_TRUE(cfg_->SaveRefreshToken("users/u-1", "refresh-secret").ok());
  for (bool signedIn : {false, true}) {
    auto http = NewHTTP(signedIn ? NewRefreshTokenAuth("refresh-secret") : NewUnauthenticated(false));
    auto r = http->AdminPlcrRepoExists(registry_->host(), "acme");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->fullName, registry_->host() + "/acme");
    auto call = registry_->Calls().back();
    EXPECT_EQ(call.target, "/management/admin-repo-exists?path=acme");
    EXPECT_EQ(call.Get("pelmo-system-roles-token"), "system-roles-secret");
    EXPECT_EQ(call.Get("Authorization"), signedIn ? "Bearer access-1" : "") << signedIn;
  }
  // Without a source of the system-roles token nothing is sent.
  auto http = NewHTTP(NewUnauthenticated(false));
  http->SystemRolesToken = nullptr;
  size_t before = registry_->Calls().size();
  auto r = http->AdminPlcrRepoExists(registry_->host(), "acme");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrNoSystemRolesToken));
  EXPECT_EQ(registry_->Calls().size(), before);
}

}  // namespace
}  // namespace vexa::client
