// The `auth` and `auth tokens` commands against a fake control plane on loopback, with a
// throw-away configuration and the printer's output captured.
#include "internal/authcmd/auth_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "api/testing/fake_server.h"
#include "internal/client/client.h"
#include "internal/client/tests/fake_control_plane.h"
#include "internal/config/config.h"
#include "internal/printer/printer.h"
#include "pelmo/organizations/v1/organizations.grpc.pb.h"
#include "pelmo/projects/v1/projects.grpc.pb.h"

namespace vexa::authcmd {
namespace {

using client::testing::FakeAuth;
using client::testing::FakeUsers;
using client::testing::Recorder;

class FakeProjects : public pelmo::projects::v1::Projects::Service {
 public:
  grpc::Status ListProjects(grpc::ServerContext*, const pelmo::projects::v1::ListProjectsRequest*,
                            pelmo::projects::v1::ListProjectsResponse* out) override {
    for (const auto& [name, friendly] : projects) {
      auto* p = out->add_projects();
      p->set_name(name);
      p->set_friendly_name(friendly);
    }
    return grpc::Status::OK;
  }
  std::vector<std::pair<std::string, std::string>> projects;
};

class FakeOrganizations : public pelmo::organizations::v1::Organizations::Service {
 public:
  grpc::Status ListOrganizations(grpc::ServerContext*, const pelmo::organizations::v1::ListOrganizationsRequest*,
                                 pelmo::organizations::v1::ListOrganizationsResponse* out) override {
    for (const auto& [name, friendly] : orgs) {
      auto* o = out->add_organizations()->mutable_organization();
      o->set_name(name);
      o->set_friendly_name(friendly);
    }
    return grpc::Status::OK;
  }
  std::vector<std::pair<std::string, std::string>> orgs;
};

struct CmdRun {
  std::string out, err, error;
};

class AuthCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("authcmd-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto srv = api::testing::FakeServer::Start({&auth_, &users_, &projects_, &orgs_});
    ASSERT_TRUE(srv.ok());
    server_ = std::move(*srv);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<config::Config> Conf() {
    auto c = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    EXPECT_TRUE(c.ok());
    return *c;
  }

  CmdRun Exec(std::vector<std::string> args, std::string host = "") {
    CmdRun run;
    auto conf = Conf();
    printer::Streams s;
    s.out = [&run](std::string_view t) { run.out += t; };
    s.err = [&run](std::string_view t) { run.err += t; };
    auto print = printer::New("text", "", false, false, "auto", std::move(s));
    std::string token = conf->GetRefreshToken();
    client::ClientOptions o;
    o.host = host.empty() ? server_->address() : host;
    o.insecure = true;
    o.config = conf;
    o.version = "3.0.87";
    o.auth = token.empty() ? client::NewUnauthenticated(true) : client::NewRefreshTokenAuth(token);
    auto cl = client::Client::New(o);
    EXPECT_TRUE(cl.ok());
    std::shared_ptr<client::Client> c = *cl;
    Deps d;
    d.conf = [conf] { return conf.get(); };
    d.print = [&print] { return print.get(); };
    d.client = [c]() -> Result<std::shared_ptr<client::Client>> { return c; };
    d.confirm = [](std::string_view, std::string_view) { return true; };
    d.openBrowser = [this](std::string_view url) -> Result<void> {
      opened.emplace_back(url);
      return Ok();
    };
    cli::Command root({.use = "vexa", .silence_usage = true, .silence_errors = true});
    root.AddCommand(authCommand(std::move(d)));
    std::ostringstream direct;
    root.SetOut(direct);
    root.SetErr(direct);
    args.insert(args.begin(), "auth");
    root.SetArgs(args);
    auto outcome = root.ExecuteC();
    if (!outcome.result.ok()) run.error = outcome.result.error().message();
    run.out += direct.str();
    return run;
  }

  std::filesystem::path dir_;
  Recorder rec_;
  FakeAuth auth_{&rec_};
  FakeUsers users_{&rec_};
  FakeProjects projects_;
  FakeOrganizations orgs_;
  std::unique_ptr<api::testing::FakeServer> server_;
  std::vector<std::string> opened;
};

TEST_F(AuthCommandsTest, CurrentLogin_PrintsUserTable) {
  ASSERT_TRUE(Conf()->SaveRefreshToken("users/u-1", "r").ok());
  users_.user.set_name("users/u-1");
  users_.user.set_email("ada@example.com");
  users_.user.set_friendly_name("ada");
  users_.user.set_fullname("Ada L");
  users_.user.set_email_verified(true);
  auth_.current.add_groups("organizations/o-1/groups/dev%20team");
  auth_.current.add_groups("organizations/o-9/groups/x");
  orgs_.orgs = {{"organizations/o-1", "Acme"}};
  auto run = Exec({"current-login"});
  ASSERT_EQ(run.error, "");
  EXPECT_THAT(run.out, ::testing::HasSubstr("ID"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("u-1"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("ada@example.com"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("Acme:dev team, organizations/o-9/groups/x"));
}

TEST_F(AuthCommandsTest, Login_NoLaunchBrowser_StoresSignInAndChoosesDefaults) {
  pelmo::users::v1::CliLoginResult granted;
  granted.mutable_token()->mutable_token()->set_name("users/u-1/tokens/REFRESH/t-9");
  granted.mutable_token()->set_value("new-refresh");
  users_.verdict = granted;
  users_.regions = {"eu", "us"};
  orgs_.orgs = {{"organizations/o-1", "Acme"}};
  projects_.projects = {{"projects/p-1", "shop"}, {"projects/p-2", "b"}, {"projects/p-3", "c"}};
  auto run = Exec({"login", "--no-launch-browser"});
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.out, "https://console.example/cli-login/l-1\n");
  EXPECT_THAT(run.err, ::testing::HasSubstr("You are now logged in."));
  EXPECT_THAT(run.err, ::testing::HasSubstr("The following regions are available: [eu, us]"));
  EXPECT_THAT(run.err, ::testing::HasSubstr("The current organization is set to [Acme]."));
  EXPECT_THAT(run.err, ::testing::HasSubstr("You have 3 projects.\nThe current project is set to [shop]."));
  auto conf = Conf();
  EXPECT_EQ(conf->GetRefreshToken(), "new-refresh");
  EXPECT_EQ(conf->GetUserName(), "users/u-1");
  EXPECT_EQ(conf->GetOrganization(), "o-1");
  EXPECT_EQ(conf->GetProjectID(), "p-1");
  EXPECT_EQ(conf->GetGrpcConnectionParams().host, server_->address());
  EXPECT_TRUE(conf->GetGrpcConnectionParams().insecure);
  EXPECT_TRUE(opened.empty());
}

TEST_F(AuthCommandsTest, Login_DeniedOrExpired_StoresNothing) {
  pelmo::users::v1::CliLoginResult denied;
  denied.set_denied_reason("not you");
  struct Case {
    std::optional<pelmo::users::v1::CliLoginResult> verdict;
    int64_t expire;
    std::string want;
  } cases[] = {{denied, 4102444800, "login denied: not you"},
               {std::nullopt, 1, "rpc error: code = DeadlineExceeded"}};
  for (const auto& tc : cases) {
    users_.verdict = tc.verdict;
    users_.login_expire_seconds = tc.expire;
    auto run = Exec({"login"});
    EXPECT_THAT(run.error, ::testing::StartsWith(tc.want));
    EXPECT_EQ(Conf()->GetRefreshToken(), "");
    EXPECT_THAT(run.err, ::testing::HasSubstr("Opening browser window to authorize login:"));
  }
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(AuthCommandsTest, Logout_UnreachableHost_StillSignsOutLocally) {
  ASSERT_TRUE(Conf()->SaveRefreshToken("users/u-1", "r").ok());
  auto run = Exec({"logout"}, "127.0.0.1:1");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.out, "Logged out.\n");
  auto conf = Conf();
  EXPECT_EQ(conf->GetRefreshToken(), "");
  EXPECT_EQ(conf->CurrentContext(), "default");
}

TEST_F(AuthCommandsTest, Tokens_ValidationBeforeAnyCall) {
  ASSERT_TRUE(Conf()->SaveRefreshToken("users/u-1", "r").ok());
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"tokens", "create"}, "a description must be specified"},
      {{"tokens", "create", "--scopes", "projects,user", "--description", "x"},
       "invalid token scope `projects,user`. Valid token scopes are: all, container_registry, execution, "
       "organizations, projects, user"},
      {{"tokens", "create", "--type", "access", "--scopes", "nope"},
       "invalid token scope `nope`. Valid token scopes are: all, container_registry, execution, organizations, "
       "projects, user"},
      {{"tokens", "create", "--type", "Refresh", "--description", "x"}, "unsupported token type: Refresh"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Exec(tc.args).error, tc.want);
  EXPECT_TRUE(rec_.Calls().empty());
}

TEST_F(AuthCommandsTest, Tokens_RevokeListCreate) {
  ASSERT_TRUE(Conf()->SaveRefreshToken("users/u-1", "r").ok());
  auto revoked = Exec({"tokens", "revoke", "t-2"});
  EXPECT_EQ(revoked.error, "");
  EXPECT_EQ(revoked.out, "Token revoked\n");
  EXPECT_EQ(Exec({"tokens", "revoke", "t-7"}).error, "unable to find token: t-7");
  auto listed = Exec({"tokens", "list"});
  EXPECT_EQ(listed.error, "");
  EXPECT_THAT(listed.out, ::testing::HasSubstr("ID"));
  EXPECT_THAT(listed.out, ::testing::HasSubstr("t-1"));
  auto access = Exec({"tokens", "create", "--type", "access", "--scopes", "Projects", "--scopes", "container_registry"});
  EXPECT_EQ(access.error, "");
  EXPECT_THAT(access.out, ::testing::StartsWith("access-"));
}

TEST_F(AuthCommandsTest, UseToken_StoresThenShowsWhoSignedIn) {
  auto run = Exec({"use-token", "given"});
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(Conf()->GetRefreshToken(), "given");
  auto calls = rec_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].Get("authorization"), "bearer given");
}

TEST_F(AuthCommandsTest, PasswordReset_RequiresToken) {
  EXPECT_EQ(Exec({"password", "reset"}).error, "token is required");
}

}  // namespace
}  // namespace vexa::authcmd
