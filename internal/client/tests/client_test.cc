// The control-plane client against a fake control plane on loopback: headers, token sources,
// the cached access token and its single refresh, sign-in and the token operations.
#include "internal/client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/testing/fake_server.h"
#include "internal/client/tests/fake_control_plane.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::client {
namespace {

using testing::FakeAuth;
using testing::FakeUsers;
using testing::Recorder;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("client_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    auto srv = api::testing::FakeServer::Start({&auth_, &users_});
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    server_ = std::move(*srv);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<config::Config> LoadConfig() {
    auto c = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    EXPECT_TRUE(c.ok()) << c.error().message();
    return *c;
  }

  std::shared_ptr<Client> NewClient(std::shared_ptr<config::Config> cfg, std::shared_ptr<const Auth> auth,
                                    bool debug = false) {
    ClientOptions o;
    o.host = server_->address();
    o.insecure = true;
    o.config = std::move(cfg);
    o.version = "3.0.87";
    o.debug = debug;
    o.commandArgs = "vexa auth current-login";
    o.actualCommandArgs = "vexa auth current-login --project Café";
    o.auth = std::move(auth);
    auto c = Client::New(o);
    EXPECT_TRUE(c.ok());
    return *c;
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  Recorder rec_;
  FakeAuth auth_{&rec_};
  FakeUsers users_{&rec_};
  std::unique_ptr<api::testing::FakeServer> server_;
};

TEST_F(ClientTest, RefreshToken_CallsCarryBearerCommandArgsAndUserAgent_SecondRunUsesCache) {
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg->SaveRefreshToken("users/u-1", "refresh-secret").ok());
  {
    auto c = NewClient(cfg, NewRefreshTokenAuth("refresh-secret"));
    auto cur = c->GetCurrentLogin();
    ASSERT_TRUE(cur.ok()) << cur.error().message();
  }
  auto calls = rec_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "CreateAccessToken");
  EXPECT_EQ(calls[0].Get("authorization"), "bearer refresh-secret");
  EXPECT_EQ(calls[1].method, "GetAuthenticatedUser");
  EXPECT_EQ(calls[1].Get("authorization"), "bearer access-1");
  EXPECT_EQ(calls[1].Get("cli-command-args"), "vexa auth current-login");
  // Bytes outside printable ASCII would make gRPC refuse the call; they travel escaped.
  EXPECT_EQ(calls[1].Get("cli-command-actual-args"), "vexa auth current-login --project Caf%C3%A9");
  EXPECT_THAT(calls[1].Get("user-agent"), ::testing::StartsWith("vexa/3.0.87 (linux; "));

  // A second process reads the token that the first one cached.
  auto c2 = NewClient(LoadConfig(), NewRefreshTokenAuth("refresh-secret"));
  ASSERT_TRUE(c2->GetCurrentLogin().ok());
  EXPECT_EQ(rec_.Count("CreateAccessToken"), 1);
}

TEST_F(ClientTest, CachedToken_FiveMinuteMargin) {
  struct Case {
    std::chrono::seconds ahead;
    bool refreshed;
  } cases[] = {{std::chrono::seconds(300), false}, {std::chrono::seconds(299), true}};
  auto realNow = config::Now;
  for (const auto& tc : cases) {
    auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(2000000000));
    config::Now = [fixed] { return fixed; };
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg->SaveRefreshToken("users/u-1", "r").ok());
    ASSERT_TRUE(cfg->SaveAccessToken("cached", fixed + tc.ahead).ok());
    auto c = NewClient(cfg, NewRefreshTokenAuth("r"));
    int before = rec_.Count("CreateAccessToken");
    auto tok = c->GetCachedAccessToken();
    ASSERT_TRUE(tok.ok()) << tok.error().message();
    EXPECT_EQ(tok->first != "cached", tc.refreshed) << tc.ahead.count();
    EXPECT_EQ(rec_.Count("CreateAccessToken") - before, tc.refreshed ? 1 : 0);
  }
  config::Now = realNow;
}

TEST_F(ClientTest, ConcurrentCallers_ShareOneRefresh) {
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg->SaveRefreshToken("users/u-1", "r").ok());
  auto c = NewClient(cfg, NewRefreshTokenAuth("r"));
  auth_.slow_ms = 200;
  std::vector<std::string> got(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      auto t = c->GetCachedAccessToken();
      got[i] = t.ok() ? t->first : t.error().message();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rec_.Count("CreateAccessToken"), 1);
  for (const auto& g : got) EXPECT_EQ(g, "access-1");
}

TEST_F(ClientTest, WaiterWhoseContextEnds_GetsContextError_RefreshStillSaves) {
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg->SaveRefreshToken("users/u-1", "r").ok());
  auto c = NewClient(cfg, NewRefreshTokenAuth("r"));
  auth_.slow_ms = 300;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto t = c->GetCachedAccessTokenContext(ctx);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(Is(t.error(), kErrCanceled));
  ASSERT_TRUE(c->JoinRefreshes(std::chrono::seconds(10)));
  EXPECT_EQ(cfg->GetAccessToken().token, "access-1");
  ASSERT_TRUE(c->GetCachedAccessToken().ok());
  EXPECT_EQ(rec_.Count("CreateAccessToken"), 1);
}

TEST_F(ClientTest, Unauthenticated_RequiredFailsBeforeAnyCall_OptionalSendsNoToken) {
  auto c = NewClient(LoadConfig(), NewUnauthenticated(true));
  auto r = c->GetCurrentLogin();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "unauthenticated, login with vexa auth login");
  EXPECT_FALSE(c->GetCurrentToken().ok());
  // The usage report of `vexa --version` without credentials: refused at once, nothing sent.
  auto tracked = c->Track();
  ASSERT_FALSE(tracked.ok());
  EXPECT_EQ(tracked.error().message(), "unauthenticated, login with vexa auth login");
  EXPECT_TRUE(rec_.Calls().empty());
  EXPECT_TRUE(c->GetSystemInfo().ok());

  auto open = NewClient(LoadConfig(), NewUnauthenticated(false));
  ASSERT_TRUE(open->GetCurrentToken().ok());
  auto calls = rec_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "GetCurrentToken");
  EXPECT_EQ(calls[1].metadata.count("authorization"), 0u);
}

TEST_F(ClientTest, OAuthTokenFile_ReadAtEachExchange_BlankFileRefused) {
  auto path = (dir_ / "id-token").string();
  auto c = NewClient(LoadConfig(), NewOAuthAuth("", path, "aud"));
  std::ofstream(path) << " \n\t\n";
  auto r = c->GetAccessToken();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no content found in OAuth token file [" + path + "]");
  std::ofstream(path) << "  first\n";
  ASSERT_TRUE(c->GetAccessToken().ok());
  std::ofstream(path) << "second";
  ASSERT_TRUE(c->GetAccessToken().ok());
  EXPECT_THAT(auth_.subjects, ::testing::ElementsAre("first", "second"));
  std::filesystem::remove(path);
  r = c->GetAccessToken();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("error reading OAuth token from file [" + path + "]: "));
}

TEST_F(ClientTest, DeleteToken_SearchesEveryPage) {
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg->SaveRefreshToken("users/u-1", "r").ok());
  auto c = NewClient(cfg, NewRefreshTokenAuth("r"));
  ASSERT_TRUE(c->DeleteToken("t-2").ok());
  auto missing = c->DeleteToken("t-9");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "unable to find token: t-9");
  EXPECT_THAT(users_.deleted, ::testing::ElementsAre("users/u-1/tokens/refresh/t-2"));
}

TEST_F(ClientTest, DeleteCurrentToken_AlreadyInvalidIsDone_OtherRefusalsFail) {
  struct Case {
    grpc::Status status;
    std::string want;
  } cases[] = {
      {grpc::Status::OK, ""},
      {grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "gone"), ""},
      {grpc::Status(grpc::StatusCode::INTERNAL, "boom"),
       "unable to delete current token: rpc error: code = Internal desc = boom"},
  };
  auto c = NewClient(LoadConfig(), NewRefreshTokenAuth("r"));
  for (const auto& tc : cases) {
    users_.delete_current_status = tc.status;
    auto r = c->DeleteCurrentToken();
    EXPECT_EQ(r.ok() ? "" : r.error().message(), tc.want);
  }
  auto oauth = NewClient(LoadConfig(), NewOAuthAuth("id", "", "aud"));
  auto r = oauth->DeleteCurrentToken();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "can only delete refresh tokens");
  auto created = oauth->CreateToken({}, "ci");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message(), "can only create refresh tokens using refresh token auth");
}

TEST_F(ClientTest, Login_Verdicts) {
  struct Case {
    const char* name;
    std::optional<pelmo::users::v1::CliLoginResult> verdict;
    int64_t expire;
    std::string want;  // "ok:<user>" or the error text prefix
  };
  pelmo::users::v1::CliLoginResult denied;
  denied.set_denied_reason("not you");
  pelmo::users::v1::CliLoginResult granted;
  granted.mutable_token()->mutable_token()->set_name("users/u-1/tokens/REFRESH/t-9");
  granted.mutable_token()->set_value("new-refresh");
  pelmo::users::v1::CliLoginResult empty;
  pelmo::users::v1::CliLoginResult bad_name;
  bad_name.mutable_token()->mutable_token()->set_name("users");
  int64_t soon = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count() + 1;
  Case cases[] = {
      {"granted", granted, 4102444800, "ok:users/u-1"},
      {"denied", denied, 4102444800, "login denied: not you"},
      {"no result", empty, 4102444800, "no reply to login"},
      {"malformed name", bad_name, 4102444800, "unable to determine the user"},
      {"expired", std::nullopt, soon, "rpc error: code = DeadlineExceeded"},
  };
  auto c = NewClient(LoadConfig(), NewUnauthenticated(true));
  for (const auto& tc : cases) {
    users_.verdict = tc.verdict;
    users_.login_expire_seconds = tc.expire;
    auto r = c->Login([](const pelmo::users::v1::CliLogin&) -> Result<void> { return Ok(); });
    if (r.ok()) {
      EXPECT_EQ("ok:" + r->first, tc.want) << tc.name;
      EXPECT_EQ(r->second, "new-refresh");
    } else {
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(tc.want)) << tc.name;
      EXPECT_EQ(Is(r.error(), kErrLoginDenied), std::string(tc.name) == "denied") << tc.name;
    }
  }
  int watches = rec_.Count("WatchCliLoginResult");
  auto failed = c->Login([](const pelmo::users::v1::CliLogin&) -> Result<void> { return Error("no browser"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "external login failed: no browser");
  EXPECT_EQ(rec_.Count("WatchCliLoginResult"), watches);
}

TEST_F(ClientTest, ReloadSession_OnlyForSessionsFromTheConfiguration) {
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg->SaveRefreshToken("users/u-1", "stored").ok());
  auto env = NewClient(cfg, NewRefreshTokenAuth("from-env"));
  EXPECT_FALSE(env->SessionFromConfig());
  auto r = env->ReloadSession();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrSessionNotFromConfig));

  auto same = NewClient(cfg, NewRefreshTokenAuth("stored"));
  EXPECT_TRUE(same->SessionFromConfig());
  ASSERT_TRUE(same->ReloadSession().ok());
  EXPECT_EQ(rec_.Count("CreateAccessToken"), 1);

  // Nobody signed in: the reload finds no token and leaves the client unauthenticated.
  ASSERT_TRUE(cfg->DeleteCurrentContext().ok());
  auto none = NewClient(cfg, NewUnauthenticated(true));
  EXPECT_TRUE(none->SessionFromConfig());
  r = none->ReloadSession();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrAuthTokenMissing));
  EXPECT_TRUE(none->IsAuthRequired());
}

TEST(ClientPaging, LoadAllPages_FollowsTokensAndStopsAtFirstError) {
  int calls = 0;
  std::function<Result<std::pair<std::vector<int>, std::string>>(const std::string&)> one =
      [&](const std::string&) -> Result<std::pair<std::vector<int>, std::string>> {
    ++calls;
    return std::make_pair(std::vector<int>{1}, std::string());
  };
  auto r = Client::loadAllPages(one);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(calls, 1);
  std::function<Result<std::pair<std::vector<int>, std::string>>(const std::string&)> failing =
      [](const std::string& tok) -> Result<std::pair<std::vector<int>, std::string>> {
    if (tok == "b") return Error("page b failed");
    return std::make_pair(std::vector<int>{1, 2}, std::string(tok.empty() ? "a" : "b"));
  };
  auto f = Client::loadAllPages(failing);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "page b failed");
}

TEST(ClientHeaders, SecretArgumentsMasked) {
  struct Case {
    std::string path;
    std::vector<std::string> args, want;
  } cases[] = {
      {"auth use-token", {"tok"}, {"***"}},
      {"auth verify-email", {"code"}, {"***"}},
      {"config set", {"refresh-token", "tok"}, {"refresh-token", "***"}},
      {"config set", {"project", "p1"}, {"project", "p1"}},
      {"roles invitations accept", {"invitations/i"}, {"***"}},
      {"projects list", {"a"}, {"a"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(MaskSecretArguments(tc.path, tc.args), tc.want) << tc.path;
}

}  // namespace
}  // namespace vexa::client
