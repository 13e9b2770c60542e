// Tokens and their sources against a fake management API on loopback, with a throwaway HOME
// and cache folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "optimize-cli/internal/auth/auth.h"
#include "test/support/child.h"
#include "test/support/env.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"

namespace vexa::optimize::auth {
namespace {

using testsupport::ScopedEnv;

class ManagementAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vexa-auth-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    home_.emplace("HOME", root_ + "/home");
    cache_.emplace("XDG_CACHE_HOME", root_ + "/cache");
    ::mkdir((root_ + "/home").c_str(), 0700);
    api_.srv.Post("/pelmo.dev/v1/auth/tokens", [this](const httplib::Request& r, httplib::Response& w) {
      ++exchanges_;
      last_auth_ = r.get_header_value("Authorization");
      w.set_content(Sprintf(R"({"token":"access-%d","expireTime":"%s"})", exchanges_.load(),
                            FormatRFC3339Nano(now() + std::chrono::seconds(3600))),
                    "application/json");
    });
    api_.srv.Post("/oauth/token", [this](const httplib::Request& r, httplib::Response& w) {
      ++exchanges_;
      last_body_ = r.body;
      w.set_content(R"({"access_token":"from-id","expires_in":0})", "application/json");
    });
    api_.Start();
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

  void WriteConfig(const std::string& yaml) {
    ::mkdir((root_ + "/home/.vexa").c_str(), 0700);
    std::ofstream(root_ + "/home/.vexa/config.yaml") << yaml;
  }

  std::string root_;
  std::optional<ScopedEnv> home_, cache_;
  ScopedEnv access_{"VEXA_ACCESS_TOKEN", std::nullopt};
  ScopedEnv token_{"VEXA_TOKEN", std::nullopt};
  ScopedEnv oauth_{"VEXA_OAUTH_TOKEN", std::nullopt};
  ScopedEnv oauth_file_{"VEXA_OAUTH_TOKEN_FILE", std::nullopt};
  ScopedEnv audience_{"VEXA_OAUTH_TOKEN_AUDIENCE", std::nullopt};
  ScopedEnv aud_{"VEXA_OAUTH_TOKEN_AUD", std::nullopt};
  ScopedEnv pelmo_{"PELMO_TOKEN", std::nullopt};
  ScopedEnv context_{"VEXA_CONTEXT", std::nullopt};
  ScopedEnv api_url_{"VEXA_API_URL", std::nullopt};
  testsupport::LoopbackServer api_;
  std::atomic<int> exchanges_{0};
  std::string last_auth_, last_body_;
};

TEST(AuthToken, PlatformTokensNeverGoOverPlainHTTPToAnotherMachine) {
  Token platform{"abc", false, std::nullopt};
  Token dev{"dev", true, std::nullopt};
  for (const char* url : {"http://localhost:8080/v1/runs", "http://127.0.0.1:9/x",
                          "http://[::1]:9/x", "https://trainer.example/v1"}) {
    curlx::Request req;
    req.url = url;
    ASSERT_TRUE(platform.Apply(req).ok()) << url;
    EXPECT_EQ(req.header.Get("Authorization"), "Bearer abc");
  }
  for (const char* url : {"http://192.0.2.1:9/v1/runs", "http://LOCALHOST:9/x", "http://trainer.example/x"}) {
    curlx::Request req;
    req.url = url;
    auto r = platform.Apply(req);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_TRUE(Is(r.error(), ErrPlaintext));
    EXPECT_FALSE(req.header.Has("Authorization"));
    curlx::Request dreq;
    dreq.url = url;
    EXPECT_TRUE(dev.Apply(dreq).ok());
    EXPECT_EQ(dreq.header.Get("Authorization"), "Bearer dev");
  }
  curlx::Request req;
  req.url = "http://192.0.2.1:9/v1/runs";
  EXPECT_EQ(platform.Apply(req).error().message().rfind(
                "refusing to send a platform access token over plain http to 192.0.2.1:9", 0),
            0u);
  EXPECT_TRUE(Is(dev.ApplyPlatform(req).error(), ErrNoPlatformCredential));
  EXPECT_NE(dev.Hint(401), "");
  EXPECT_EQ(dev.Hint(404), "");
  EXPECT_EQ(platform.Hint(401), "");
}

TEST(AuthToken, SubjectOfAJWT) {
  // {"sub":"user-7"}
  EXPECT_EQ((Token{"vxa_h.eyJzdWIiOiJ1c2VyLTcifQ.sig", false, {}}).Subject(), "user-7");
  EXPECT_EQ((Token{"h.eyJzdWIiOiJ1c2VyLTcifQ", false, {}}).Subject(), "user-7");
  EXPECT_EQ((Token{"opaque", false, {}}).Subject(), "");
  const std::string dev = DevToken();
  EXPECT_EQ(std::count(dev.begin(), dev.end(), '.'), 1);
  EXPECT_EQ((Token{dev, true, {}}).Subject(), "dev/local");
}

TEST_F(ManagementAPI, WithoutACredentialEveryTargetGetsTheDevelopmentToken) {
  auto s = Source::Default();
  auto local = s->For("http://127.0.0.1:8000/v1");
  auto remote = s->For("https://trainer.example/v1");
  ASSERT_TRUE(local.ok() && remote.ok());
  EXPECT_TRUE(local->Dev);
  EXPECT_TRUE(remote->Dev);
  EXPECT_EQ(exchanges_, 0);
}

// The second process of ExchangedOnceBetweenTwoProcesses, in the environment the first one
// gives it: prints the token it gets.
TEST(AuthSecondProcess, DISABLED_PrintsItsToken) {
  auto t = Source::Default()->For("https://trainer.example/v1");
  ASSERT_TRUE(t.ok()) << t.error().message();
  std::printf("token=%s\n", t->Value.c_str());
}

TEST_F(ManagementAPI, ExchangedOnceBetweenTwoProcesses) {
  ScopedEnv token("VEXA_TOKEN", "refresh-1");
  ScopedEnv api("VEXA_API_URL", api_.Url("/"));
  auto t = Source::Default()->For("https://trainer.example/v1");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->Value, "access-1");
  EXPECT_EQ(last_auth_, "Bearer refresh-1");
  EXPECT_EQ(exchanges_, 1);

  struct stat st {};
  ASSERT_EQ(::stat(CachePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ + "/cache/vexa-optimize").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another process with the same credential reads the cache file and asks nothing.
  const std::string out = root_ + "/child.out";
  const pid_t pid = testsupport::SpawnToFiles(
      {"/proc/self/exe", "--gtest_filter=AuthSecondProcess.DISABLED_PrintsItsToken",
       "--gtest_also_run_disabled_tests"},
      out, root_ + "/child.err");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadFile(root_ + "/child.err");
  EXPECT_NE(testsupport::ReadFile(out).find("token=access-1\n"), std::string::npos)
      << testsupport::ReadFile(out);
  EXPECT_EQ(exchanges_, 1);
}

TEST_F(ManagementAPI, AnEntryCloseToItsExpiryIsExchangedAgain) {
  ScopedEnv token("VEXA_TOKEN", "refresh-2");
  ScopedEnv api("VEXA_API_URL", api_.Url(""));
  ASSERT_TRUE(Source::Default()->For("https://t.example/").ok());
  const auto saved = now;
  const auto at = now();
  now = [at] { return at + std::chrono::seconds(3200); };  // 400 s left: still used
  EXPECT_EQ(Source::Default()->For("https://t.example/")->Value, "access-1");
  now = [at] { return at + std::chrono::seconds(3400); };  // 200 s left: exchanged again
  EXPECT_EQ(Source::Default()->For("https://t.example/")->Value, "access-2");
  now = saved;
  EXPECT_EQ(exchanges_, 2);
}

TEST_F(ManagementAPI, ARefreshTokenIsNotSentInTheClear) {
  ScopedEnv token("VEXA_TOKEN", "refresh-3");
  ScopedEnv api("VEXA_API_URL", "http://192.0.2.1");
  auto t = Source::Default()->For("https://trainer.example/v1");
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(Is(t.error(), ErrPlaintext));
  EXPECT_EQ(t.error().message().rfind(
                "refusing to send a platform access token over plain http to 192.0.2.1", 0),
            0u);
  EXPECT_EQ(exchanges_, 0);
}

TEST_F(ManagementAPI, ExchangeFailures) {
  api_.srv.Post("/moved/pelmo.dev/v1/auth/tokens", [](const httplib::Request&, httplib::Response& w) {
    w.status = 302;
    w.set_header("Location", "http://elsewhere.example/");
  });
  api_.srv.Post("/denied/pelmo.dev/v1/auth/tokens", [](const httplib::Request&, httplib::Response& w) {
    w.status = 401;
    w.set_content(" denied \n", "text/plain");
  });
  auto moved = Exchange(2, "r", "", api_.Url("/moved"));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(),
            "exchanging a token at " + api_.Url("/moved/pelmo.dev/v1/auth/tokens") +
                ": the service at " + api_.Url("/moved/pelmo.dev/v1/auth/tokens") +
                " answered with a redirect (302 Found); vexa-optimize follows no redirect, so "
                "check the service address");
  auto denied = Exchange(2, "r", "", api_.Url("/denied"));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message(), "exchanging a token at " +
                                          api_.Url("/denied/pelmo.dev/v1/auth/tokens") +
                                          ": 401 Unauthorized: denied");
  EXPECT_EQ(Exchange(5, "r", "", api_.Url("")).error().message(),
            "credential of kind 5 cannot be exchanged");
  // An address's password never reaches the message.
  const std::string closed = "http://user:secret@127.0.0.1:" + std::to_string(testsupport::FreePort());
  auto refused = Exchange(2, "r", "", closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("user:xxxxx@127.0.0.1"), std::string::npos)
      << refused.error().message();
}

TEST_F(ManagementAPI, IdentityTokensNeedAnAudienceAndSendFiveSortedMembers) {
  ScopedEnv id("VEXA_OAUTH_TOKEN", "id-token");
  ScopedEnv api("VEXA_API_URL", api_.Url("/"));
  auto t = Source::Default()->For("https://t.example/");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "VEXA_OAUTH_TOKEN requires VEXA_OAUTH_TOKEN_AUDIENCE to also be set");
  ScopedEnv aud("VEXA_OAUTH_TOKEN_AUD", "the-aud");
  t = Source::Default()->For("https://t.example/");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->Value, "from-id");
  EXPECT_FALSE(t->Expires.has_value());
  EXPECT_EQ(last_body_,
            R"({"audience":"the-aud","grant_type":"urn:ietf:params:oauth:grant-type:token-exchange",)"
            R"("requested_token_type":"urn:ietf:params:oauth:token-type:access_token",)"
            R"("subject_token":"id-token","subject_token_type":"urn:ietf:params:oauth:token-type:id_token"})");
  // Without expiry it stays in memory only.
  EXPECT_FALSE(std::ifstream(CachePath()).good());
}

TEST_F(ManagementAPI, TheHostLogin) {
  WriteConfig(
      "current-context: plain\n"
      "contexts:\n"
      "- name: plain\n"
      "  values: {project: p1}\n"
      "- name: dev\n"
      "  values: {refresh-token: r-dev, api-server-host: 'localhost:9000', api-server-insecure: true, project: p2}\n"
      "- name: prod\n"
      "  values: {refresh-token: r-prod, api-server-host: 'api.example:443'}\n");
  auto current = ReadLogin("");
  ASSERT_TRUE(current.ok());
  EXPECT_FALSE(current->has_value());
  EXPECT_EQ(ReadLogin("plain").error().message(),
            "the vexa CLI context \"plain\" in " + root_ + "/home/.vexa/config.yaml holds no login");
  EXPECT_EQ(ReadLogin("nope").error().message(),
            "no vexa CLI context named \"nope\" in " + root_ +
                "/home/.vexa/config.yaml; its contexts are: plain, dev, prod");
  auto dev = ReadLogin("dev");
  ASSERT_TRUE(dev.ok() && dev->has_value());
  EXPECT_EQ((*dev)->api_url, "http://localhost:9000");
  EXPECT_EQ((*dev)->project, "p2");
  EXPECT_TRUE((*dev)->insecure);
  EXPECT_EQ((*ReadLogin("prod"))->api_url, "https://api.example");
  EXPECT_EQ(*PlatformAPIURL("prod"), "https://api.example");
  EXPECT_EQ(*PlatformAPIURL(""), "https://api.vexa.io");  // the current context holds no login
  EXPECT_FALSE(PlatformAPIURL("plain").ok());
  EXPECT_EQ(**Project("dev"), "p2");
  EXPECT_FALSE(Project("").value().has_value());
  {
    ScopedEnv project("VEXA_PROJECT", "env-project");
    EXPECT_EQ(**Project("dev"), "env-project");
  }
  // The login serves remote targets (its address replaced by VEXA_API_URL, so nothing leaves
  // the machine); a loopback target never reads the file.
  ScopedEnv api("VEXA_API_URL", api_.Url(""));
  auto s = Source::Default("prod");
  auto remote = s->For("https://t.example/");
  ASSERT_TRUE(remote.ok()) << remote.error().message();
  EXPECT_EQ(last_auth_, "Bearer r-prod");
  EXPECT_TRUE(s->For("http://127.0.0.1:1/")->Dev);
}

TEST(AuthSource, HeldOutcomesAndRenewal) {
  int calls = 0;
  auto failing = Source::FromFunc([&]() -> Result<std::string> {
    ++calls;
    return Error("no token");
  });
  EXPECT_FALSE(failing->For("https://a/").ok());
  EXPECT_FALSE(failing->For("http://127.0.0.1/").ok());
  EXPECT_EQ(calls, 1);

  auto minutes = std::chrono::minutes(4);
  calls = 0;
  auto expiring = Source::FromExpiringFunc(
      [&]() -> Result<std::pair<std::string, std::optional<TimePoint>>> {
        ++calls;
        return std::make_pair(std::string("t"), std::optional<TimePoint>(now() + minutes));
      });
  (void)expiring->For("https://a/");
  (void)expiring->For("https://a/");
  EXPECT_EQ(calls, 2);  // four minutes is always stale
  minutes = std::chrono::minutes(10);
  (void)expiring->For("https://a/");
  (void)expiring->For("https://a/");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(expiring->InContext("other"), expiring);
}

}  // namespace
}  // namespace vexa::optimize::auth
