// The control-plane client against a fake control plane on loopback: headers, token sources,
// the cached access token and its single refresh, sign-in, the token operations, and the
// project and organisation operations with their requests, failure texts and paging.
#include "internal/client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <google/protobuf/field_mask.pb.h>

#include "api/conn.h"
#include "api/testing/fake_server.h"
#include "internal/client/tests/fake_control_plane.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::client {
namespace {

using testing::Canned;
using testing::FakeAuth;
using testing::FakeOrganizations;
using testing::FakeProjects;
using testing::FakeUsers;
using testing::Recorder;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("client_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    auto srv = api::testing::FakeServer::Start({&auth_, &users_, &projects_, &orgs_});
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
  FakeProjects projects_{&rec_};
  FakeOrganizations orgs_{&rec_};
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

// ---- project and organisation operations ----

namespace pv1 = pelmo::projects::v1;
namespace ov1 = pelmo::organizations::v1;

constexpr char kProject[] = "projects/p-1";
constexpr char kOrg[] = "organizations/o-1";
constexpr char kBoom[] = "rpc error: code = Internal desc = boom";

template <typename R>
std::string ErrorText(const R& r) {
  return r.ok() ? std::string() : r.error().message();
}

google::protobuf::FieldMask Mask(const std::string& path) {
  google::protobuf::FieldMask m;
  m.add_paths(path);
  return m;
}

// A signed-in client and listings that take two pages, with the item a search looks for on the
// second page, behind near misses ("xb-1", "b-10") on the first.
class ControlPlaneOpsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    cfg_ = LoadConfig();
    ASSERT_TRUE(cfg_->SaveRefreshToken("users/u-1", "r").ok());
    client_ = NewClient(cfg_, NewRefreshTokenAuth("r"));
    projects_.On<pv1::ListProjectsRequest, pv1::ListProjectsResponse>(
        "ListProjects", [](const auto& req, auto* out) {
          bool first = req.page_token().empty();
          out->add_projects()->set_name(first ? "projects/p-1" : "projects/p-2");
          if (first) out->set_next_page_token("p2");
        });
    projects_.On<pv1::ListRegionsRequest, pv1::ListRegionsResponse>(
        "ListRegions", [](const auto& req, auto* out) {
          bool first = req.page_token().empty();
          out->add_regions()->set_name(first ? "projects/p-1/regions/r-1" : "projects/p-1/regions/r-2");
          if (first) out->set_next_page_token("p2");
        });
    projects_.On<pv1::ListRoleBindingsRequest, pv1::ListRoleBindingsResponse>(
        "ListRoleBindings", [](const auto& req, auto* out) {
          if (req.page_token().empty()) {
            out->add_role_bindings()->set_name("projects/p-1/roles/admin/bindings/xb-1");
            out->add_role_bindings()->set_name("projects/p-1/roles/admin/bindings/b-10");
            out->set_next_page_token("p2");
          } else {
            out->add_role_bindings()->set_name("projects/p-1/roles/member/bindings/b-1");
          }
        });
    projects_.On<pv1::CreateHostnameRequest, pv1::ListHostnamesResponse>(
        "CreateHostname", [](const auto& req, auto* out) {
          *out->add_hostnames() = req.hostname();
          out->add_hostnames()->set_name("other.example");
        });
    orgs_.On<ov1::ListRoleBindingsRequest, ov1::ListRoleBindingsResponse>(
        "ListRoleBindings", [](const auto& req, auto* out) {
          if (req.page_token().empty()) {
            out->add_role_bindings()->set_name("organizations/o-1/rolebindings/xb-1");
            out->add_role_bindings()->set_name("organizations/o-1/roles/admin/bindings/b-10");
            out->set_next_page_token("p2");
          } else {
            out->add_role_bindings()->set_name("organizations/o-1/roles/member/bindings/b-1");
            out->add_role_bindings()->set_name("organizations/o-1/rolebindings/b-2");
          }
        });
    orgs_.On<ov1::ListCustomRolesRequest, ov1::ListCustomRolesResponse>(
        "ListCustomRoles", [](const auto& req, auto* out) {
          if (req.page_token().empty()) {
            out->add_roles()->set_name("organizations/o-1/roles/auditors");
            out->set_next_page_token("p2");
          } else {
            auto* role = out->add_roles();
            role->set_name("organizations/o-1/roles/auditor");
            role->set_description("reads");
          }
        });
  }

  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<Client> client_;
};

// Every operation once against an answering control plane (the request it sends, field by
// field) and once against one that fails every call (the text users see).
TEST_F(ControlPlaneOpsTest, EachOperation_SendsItsRequest_AndFailsWithItsFixedText) {
  struct Case {
    Canned* fake;
    std::string method;
    std::function<std::string(Client&)> call;
    std::string request;  // the last request of `method`, in short text form
    std::string error;
  };
  pv1::Hostname newHost;
  newHost.set_name("shop.example");
  newHost.set_global(true);
  pv1::Hostname certHost;
  certHost.set_name("shop.example");
  certHost.set_skip_provision_cert(true);
  ov1::AuthenticationDomain newDomain;
  newDomain.set_email_domain("example.com");
  ov1::AuthenticationDomain domain;
  domain.set_name("organizations/o-1/domains/d-1");
  domain.set_email_domain("example.org");
  ov1::WorkloadIdentityProvider newProvider;
  newProvider.mutable_oauth()->set_issuer("https://issuer.example");
  ov1::WorkloadIdentityProvider provider;
  provider.set_name("organizations/o-1/identityproviders/gh");
  provider.mutable_oauth()->set_subject_claim("sub");
  ov1::CustomRole role;
  role.set_description("reads");
  ov1::ConfigScope regionScope;
  regionScope.set_region("r-1");
  ov1::ConfigScope projectScope;
  projectScope.set_project("p-1");
  ov1::OrganizationConfigValues values;
  values.mutable_data_management()->set_write_protection_enabled(true);
  const std::string E = kBoom;

  Case cases[] = {
      // Projects.
      {&projects_, "CreateProject",
       [](Client& c) { return ErrorText(c.NewProject("Shop", "desc", "r-1", "store-1", kOrg)); },
       R"(organization_name: "organizations/o-1" friendly_name: "Shop" description: "desc" )"
       R"(region_id: "r-1" store: "store-1")",
       "unable to create project: " + E},
      {&projects_, "GetProject", [](Client& c) { return ErrorText(c.GetProject(kProject)); },
       R"(name: "projects/p-1")", "unable to get project: " + E},
      {&projects_, "UpdateProject",
       [](Client& c) { return ErrorText(c.UpdateFriendlyName(kProject, "New")); },
       R"(project { name: "projects/p-1" friendly_name: "New" } update_mask { paths: "friendly_name" })",
       "unable to rename project: " + E},
      {&projects_, "UpdateProject",
       [](Client& c) { return ErrorText(c.Update(kProject, "F", "D", Mask("description"))); },
       R"(project { name: "projects/p-1" friendly_name: "F" description: "D" } )"
       R"(update_mask { paths: "description" })",
       "unable to update project: " + E},
      {&projects_, "DeleteProject", [](Client& c) { return ErrorText(c.DeleteProject(kProject)); },
       R"(name: "projects/p-1")", "unable to delete project: " + E},
      {&projects_, "ListProjects", [](Client& c) { return ErrorText(c.ListProjects(true, kOrg, "t", 5)); },
       R"(page_size: 5 page_token: "t" include_deleted: true include_system_deleted: true )"
       R"(organization_filter: "organizations/o-1")",
       "unable to get projects: " + E},
      {&projects_, "ListProjects", [](Client& c) { return ErrorText(c.ListAllProjects()); },
       R"(page_token: "p2" include_deleted: true include_system_deleted: true)",
       "unable to list projects: " + E},
      {&projects_, "ListRegions", [](Client& c) { return ErrorText(c.GetRegions(kProject, "t", 5)); },
       R"(parent: "projects/p-1" page_size: 5 page_token: "t")",
       "unable to list regions for projects/p-1: " + E},
      {&projects_, "ListRegions",
       [](Client& c) {
         EXPECT_TRUE(c.config()->ClearRegionCache().ok());
         return ErrorText(c.GetCachedRegions(kProject));
       },
       R"(parent: "projects/p-1" page_token: "p2")", "unable to list regions for projects/p-1: " + E},
      {&projects_, "SetPrimaryRegion",
       [](Client& c) { return ErrorText(c.SetProjectPrimaryRegion("projects/p-1/regions/r-1")); },
       R"(name: "projects/p-1/regions/r-1")", "unable to set primary region for project: " + E},
      {&projects_, "AddRegion", [](Client& c) { return ErrorText(c.AddProjectRegion(kProject, "r-2")); },
       R"(parent: "projects/p-1" region_id: "r-2")", "unable to add region to project: " + E},
      {&projects_, "DeleteRegion",
       [](Client& c) { return ErrorText(c.RemoveProjectRegion("projects/p-1/regions/r-1")); },
       R"(name: "projects/p-1/regions/r-1")", "unable to remove region from project: " + E},
      {&projects_, "ListAllowedInstanceTypes",
       [](Client& c) { return ErrorText(c.ListAllowedInstanceTypes(kProject, "r-1", "svc")); },
       R"(parent: "projects/p-1" region: "r-1" service: "svc")",
       "unable to list allowed instance types: " + E},
      {&projects_, "CreateHostname",
       [&](Client& c) { return ErrorText(c.CreateHostname(kProject, newHost)); },
       R"(parent: "projects/p-1" hostname { name: "shop.example" global: true })",
       "unable to create hostname: " + E},
      {&projects_, "DeleteHostname",
       [](Client& c) { return ErrorText(c.DeleteHostname("projects/p-1/hostnames/shop.example")); },
       R"(name: "projects/p-1/hostnames/shop.example")", "unable to remove hostname: " + E},
      {&projects_, "ListHostnames", [](Client& c) { return ErrorText(c.ListHostnames(kProject)); },
       R"(parent: "projects/p-1")", "unable to get hostnames for project: " + E},
      {&projects_, "UpdateHostname",
       [&](Client& c) {
         return ErrorText(c.UpdateHostname(kProject, certHost, Mask("skip_provision_cert")));
       },
       R"(name: "projects/p-1/hostnames/shop.example" hostname { name: "shop.example" )"
       R"(skip_provision_cert: true } update_mask { paths: "skip_provision_cert" })",
       "unable to update hostname for project: " + E},
      {&projects_, "ListTokens", [](Client& c) { return ErrorText(c.ListProjectTokens(kProject, "t", 5)); },
       R"(parent: "projects/p-1" page_size: 5 page_token: "t")", "unable to get tokens for project: " + E},
      {&projects_, "CreateToken",
       [](Client& c) {
         return ErrorText(
             c.CreateProjectToken(kProject, {pelmo::auth::v1::PROJECTS, pelmo::auth::v1::EXECUTION}, "ci"));
       },
       R"(parent: "projects/p-1" description: "ci" scopes: PROJECTS scopes: EXECUTION)",
       "unable to create token for project: " + E},
      {&projects_, "DeleteToken",
       [](Client& c) { return ErrorText(c.DeleteProjectToken("projects/p-1/tokens/t-1")); },
       R"(name: "projects/p-1/tokens/t-1")", "unable to delete token for project: " + E},
      {&projects_, "ListRoles", [](Client& c) { return ErrorText(c.ListRoles(kProject, "t", 5)); },
       R"(parent: "projects/p-1" page_size: 5 page_token: "t")", "unable to list roles: " + E},
      {&projects_, "ListRoleBindings",
       [](Client& c) { return ErrorText(c.ListRoleBindings(kProject, "t", 5)); },
       R"(parent: "projects/p-1" page_size: 5 page_token: "t")", "unable to list rolebindings: " + E},
      {&projects_, "CreateRoleBinding",
       [](Client& c) { return ErrorText(c.AddRoleBinding("projects/p-1/roles/admin", "users/u-2")); },
       R"(parent: "projects/p-1/roles/admin" role_binding { principal: "users/u-2" })",
       "unable to create rolebinding: " + E},
      {&projects_, "DeleteRoleBinding",
       [](Client& c) { return ErrorText(c.DeleteRoleBinding(kProject, "b-1")); },
       R"(name: "projects/p-1/roles/member/bindings/b-1")",
       "unable to delete role binding: unable to list rolebindings: " + E},
      {&projects_, "CreateInvitation",
       [](Client& c) { return ErrorText(c.CreateInvitation(kProject, "a@example.com", "admin")); },
       R"(parent: "projects/p-1" invitation { role_id: "admin" email: "a@example.com" })",
       "unable to create invitation: " + E},
      {&projects_, "ListInvitations",
       [](Client& c) { return ErrorText(c.ListInvitations(kProject, "t", 5)); },
       R"(parent: "projects/p-1" page_size: 5 page_token: "t")", "unable to list invitations: " + E},
      {&projects_, "DeleteInvitation",
       [](Client& c) { return ErrorText(c.DeleteInvitation("projects/p-1/invitations/i-1")); },
       R"(name: "projects/p-1/invitations/i-1")", "unable to delete invitation " + E},
      {&projects_, "AcceptInvitation",
       [](Client& c) { return ErrorText(c.AcceptInvitation("projects/p-1/invitations/i-1")); },
       R"(name: "projects/p-1/invitations/i-1")", "unable to accept invitation " + E},
      // Organisations.
      {&orgs_, "ListOrganizations", [](Client& c) { return ErrorText(c.ListOrganizations()); }, "",
       "unable to list organizations: " + E},
      {&orgs_, "GetOrganization", [](Client& c) { return ErrorText(c.GetOrganization(kOrg)); },
       R"(name: "organizations/o-1")", "unable to retrieve information on organization o-1: " + E},
      {&orgs_, "ListRoleBindings",
       [](Client& c) { return ErrorText(c.ListOrganizationRoleBindings(kOrg, "t", 5)); },
       R"(parent: "organizations/o-1" page_size: 5 page_token: "t")",
       "unable to list users in the organization organizations/o-1: " + E},
      {&orgs_, "CreateRoleBinding",
       [](Client& c) {
         return ErrorText(
             c.CreateOrganizationRoleBinding(kOrg, "organizations/o-1/roles/admin", "users/u-2"));
       },
       R"(parent: "organizations/o-1" role_binding { principal: "users/u-2" )"
       R"(role_name: "organizations/o-1/roles/admin" })",
       "unable to create role binding: " + E},
      {&orgs_, "DeleteRoleBinding",
       [](Client& c) { return ErrorText(c.DeleteOrganizationRoleBinding(kOrg, "b-1")); },
       R"(name: "organizations/o-1/roles/member/bindings/b-1")",
       "unable to list users in the organization organizations/o-1: " + E},
      {&orgs_, "CreateOrganizationInvitation",
       [](Client& c) { return ErrorText(c.CreateOrganizationInvitation(kOrg, "a@example.com", "member")); },
       R"(parent: "organizations/o-1" email: "a@example.com" role: "member")",
       "unable to create invitation: " + E},
      {&orgs_, "ListPendingInvitations",
       [](Client& c) { return ErrorText(c.ListPendingInvitations(kOrg, "t", 5)); },
       R"(parent: "organizations/o-1" page_size: 5 page_token: "t")",
       "unable to list pending organization invitations organizations/o-1: " + E},
      {&orgs_, "CancelOrganizationInvitationByEmail",
       [](Client& c) { return ErrorText(c.CancelPendingInvitationByEmail(kOrg, "a@example.com")); },
       R"(parent: "organizations/o-1" email: "a@example.com")",
       "Unable to cancel pending organization invitation for email a@example.com. Invitation may have "
       "expired "
       "or been accepted already: " +
           E},
      {&orgs_, "ListAuthenticationDomains",
       [](Client& c) { return ErrorText(c.ListOrganizationAuthDomains(kOrg, "t", 5)); },
       R"(parent: "organizations/o-1" page_size: 5 page_token: "t")",
       "unable to list organization authentication domains: " + E},
      {&orgs_, "CreateAuthenticationDomain",
       [&](Client& c) { return ErrorText(c.AddOrganizationAuthDomain(kOrg, newDomain)); },
       R"(parent: "organizations/o-1" authentication_domain { email_domain: "example.com" })",
       "unable to create organization authentication domain: " + E},
      {&orgs_, "UpdateAuthenticationDomain",
       [&](Client& c) { return ErrorText(c.UpdateOrganizationAuthDomain(domain, Mask("email_domain"))); },
       R"(name: "organizations/o-1/domains/d-1" )"
       R"(authentication_domain { name: "organizations/o-1/domains/d-1" email_domain: "example.org" } )"
       R"(update_mask { paths: "email_domain" })",
       "unable to update organization authentication domain: " + E},
      {&orgs_, "DeleteAuthenticationDomain",
       [](Client& c) { return ErrorText(c.RemoveOrganizationAuthDomain("organizations/o-1/domains/d-1")); },
       R"(name: "organizations/o-1/domains/d-1")",
       "unable to delete organization authentication domain: " + E},
      {&orgs_, "GetAuthenticationDomainTestChallenge",
       [](Client& c) {
         return ErrorText(c.GetOrganizationAuthDomainTestChallenge("organizations/o-1/domains/d-1"));
       },
       R"(name: "organizations/o-1/domains/d-1")",
       "unable to get organization authentication domain test challenge: " + E},
      {&orgs_, "ListWorkloadIdentityProviders",
       [](Client& c) { return ErrorText(c.ListOrganizationIdentityProviders(kOrg, "t", 5)); },
       R"(parent: "organizations/o-1" page_size: 5 page_token: "t")",
       "unable to list organization workload identity providers: " + E},
      {&orgs_, "CreateWorkloadIdentityProvider",
       [&](Client& c) { return ErrorText(c.AddOrganizationIdentityProvider(kOrg, "gh", newProvider)); },
       R"(parent: "organizations/o-1" )"
       R"(workload_identity_provider { oauth { issuer: "https://issuer.example" } } id: "gh")",
       "unable to create organization workload identity provider: " + E},
      {&orgs_, "UpdateWorkloadIdentityProvider",
       [&](Client& c) { return ErrorText(c.UpdateOrganizationIdentityProvider(provider)); },
       R"(name: "organizations/o-1/identityproviders/gh" )"
       R"(workload_identity_provider { name: "organizations/o-1/identityproviders/gh" )"
       R"(oauth { subject_claim: "sub" } })",
       "unable to update organization workload identity provider: " + E},
      {&orgs_, "DeleteWorkloadIdentityProvider",
       [](Client& c) {
         return ErrorText(c.RemoveOrganizationIdentityProvider("organizations/o-1/identityproviders/gh"));
       },
       R"(name: "organizations/o-1/identityproviders/gh")",
       "unable to delete organization workload identity provider: " + E},
      {&orgs_, "ListCustomRoles",
       [](Client& c) { return ErrorText(c.ListOrganizationCustomRoles(kOrg, "t", 5)); },
       R"(parent: "organizations/o-1" page_size: 5 page_token: "t")",
       "unable to list custom roles in the organization o-1: " + E},
      {&orgs_, "ListCustomRoles",
       [](Client& c) { return ErrorText(c.GetOrganizationCustomRole(kOrg, "auditor")); },
       R"(parent: "organizations/o-1" page_token: "p2")",
       "unable to list custom roles in the organization o-1: " + E},
      {&orgs_, "CreateCustomRole",
       [&](Client& c) { return ErrorText(c.CreateOrganizationCustomRole(kOrg, "auditor", role)); },
       R"(parent: "organizations/o-1" id: "auditor" custom_role { description: "reads" })",
       "unable to create custom role auditor: " + E},
      {&orgs_, "UpdateCustomRole",
       [&](Client& c) { return ErrorText(c.UpdateOrganizationCustomRole(kOrg, "auditor", role)); },
       R"(name: "organizations/o-1/roles/auditor" custom_role { name: "organizations/o-1/roles/auditor" )"
       R"(description: "reads" })",
       "unable to update custom role auditor: " + E},
      {&orgs_, "DeleteCustomRole",
       [](Client& c) { return ErrorText(c.DeleteOrganizationCustomRole(kOrg, "auditor", true)); },
       R"(name: "organizations/o-1/roles/auditor" cascade_role_bindings: true)",
       "unable to delete custom role auditor: " + E},
      {&orgs_, "SetConfig",
       [&](Client& c) { return ErrorText(c.SetOrganizationConfig(kOrg, regionScope, values)); },
       R"(parent: "organizations/o-1" scope { region: "r-1" } )"
       R"(values { data_management { write_protection_enabled: true } })",
       "unable to set organization config: " + E},
      {&orgs_, "RemoveConfig",
       [&](Client& c) { return ErrorText(c.RemoveOrganizationConfig(kOrg, projectScope)); },
       R"(parent: "organizations/o-1" scope { project: "p-1" })",
       "unable to remove organization config: " + E},
      {&orgs_, "GetConfig", [](Client& c) { return ErrorText(c.GetOrganizationConfig(kOrg)); },
       R"(parent: "organizations/o-1")", "unable to get organization config: " + E},
      {&orgs_, "ResolveConfig",
       [](Client& c) { return ErrorText(c.ResolveOrganizationConfig(kOrg, "r-1", "p-1", "svc")); },
       R"(parent: "organizations/o-1" region: "r-1" project: "p-1" service: "svc")",
       "unable to resolve organization config: " + E},
      {&orgs_, "ListStores",
       [](Client& c) {
         return ErrorText(c.ListOrganizationStores(kOrg, {"r-1", "r-2"}));
       },
       R"(parent: "organizations/o-1" regions: "r-1" regions: "r-2")",
       "unable to list stores for organization o-1: " + E},
      {&orgs_, "ListAcceleratorPools",
       [](Client& c) { return ErrorText(c.ListAcceleratorPools(kOrg, {"r-1"})); },
       R"(parent: "organizations/o-1" regions: "r-1")",
       "unable to list accelerator pools for organization o-1: " + E},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " / " + tc.error);
    projects_.Clear();
    orgs_.Clear();
    EXPECT_EQ(tc.call(*client_), "");
    auto sent = tc.fake->Requests(tc.method);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), tc.request);

    projects_.Fail("*", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
    orgs_.Fail("*", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
    EXPECT_EQ(tc.call(*client_), tc.error);
    projects_.Fail("*", std::nullopt);
    orgs_.Fail("*", std::nullopt);
  }
  // Every call carried the session's bearer token.
  for (const auto& call : rec_.Calls()) {
    if (call.method == "CreateAccessToken") continue;
    EXPECT_EQ(call.Get("authorization"), "bearer access-1") << call.method;
  }
}

// The searching operations too stop before any call when there is no token to send.
TEST_F(ControlPlaneOpsTest, WithoutToken_OperationsFailBeforeAnyCall) {
  const std::string noLogin = "unauthenticated, login with vexa auth login";
  auto c = NewClient(LoadConfig(), NewUnauthenticated(true));
  EXPECT_EQ(ErrorText(c->GetProject(kProject)), noLogin);
  EXPECT_EQ(ErrorText(c->DeleteRoleBinding(kProject, "b-1")), "unable to delete role binding: " + noLogin);
  EXPECT_EQ(ErrorText(c->GetOrganizationCustomRole(kOrg, "auditor")), noLogin);
  EXPECT_EQ(ErrorText(c->GetCachedRegions(kProject)), noLogin);
  EXPECT_TRUE(rec_.Calls().empty());
}

// Errors wrapped with their cause keep the call's status, so callers can tell, for example, a
// control plane that lacks the call from other failures.
TEST_F(ControlPlaneOpsTest, WrappedFailures_KeepTheCallStatus) {
  projects_.Fail("*", grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no"));
  orgs_.Fail("*", grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no"));
  auto types = client_->ListAllowedInstanceTypes(kProject, "r-1", "");
  ASSERT_FALSE(types.ok());
  EXPECT_EQ(api::CodeOf(types.error()), api::Code::kUnimplemented);
  auto roles = client_->ListOrganizationCustomRoles(kOrg, "", 0);
  ASSERT_FALSE(roles.ok());
  EXPECT_EQ(api::CodeOf(roles.error()), api::Code::kUnimplemented);
}

TEST_F(ControlPlaneOpsTest, Listings_ReadEveryPageInOrder) {
  auto all = client_->ListAllProjects();
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].name(), "projects/p-1");
  EXPECT_EQ((*all)[1].name(), "projects/p-2");

  auto regions = client_->GetCachedRegions(kProject);
  ASSERT_TRUE(regions.ok()) << regions.error().message();
  ASSERT_EQ(regions->size(), 2u);
  EXPECT_EQ((*regions)[0].name(), "projects/p-1/regions/r-1");
  EXPECT_EQ((*regions)[1].name(), "projects/p-1/regions/r-2");
  EXPECT_EQ(projects_.Requests("ListRegions").size(), 2u);
}

TEST_F(ControlPlaneOpsTest, CachedRegions_SecondReadComesFromTheCache) {
  ASSERT_TRUE(client_->GetCachedRegions(kProject).ok());
  projects_.Fail("ListRegions", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  auto again = client_->GetCachedRegions(kProject);
  ASSERT_TRUE(again.ok()) << again.error().message();
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[1].name(), "projects/p-1/regions/r-2");
  EXPECT_EQ(projects_.Requests("ListRegions").size(), 2u);
  // Another process reading the cache file sees the same list.
  auto cached = LoadConfig()->GetRegionCache(kProject);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->size(), 2u);
}

TEST_F(ControlPlaneOpsTest, CreateHostname_GivesTheFirstHostname_NoneIsAnError) {
  pv1::Hostname h;
  h.set_name("shop.example");
  auto created = client_->CreateHostname(kProject, h);
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(created->name(), "shop.example");

  projects_.On<pv1::CreateHostnameRequest, pv1::ListHostnamesResponse>("CreateHostname",
                                                                       [](const auto&, auto*) {});
  EXPECT_EQ(ErrorText(client_->CreateHostname(kProject, h)), "No hostname generated");
}

// Ids are compared whole: "b-1" is neither "xb-1" nor "b-10" from the first page.
TEST_F(ControlPlaneOpsTest, DeleteRoleBinding_MatchesTheWholeIdOnAnyPage) {
  EXPECT_EQ(ErrorText(client_->DeleteRoleBinding(kProject, "b-9")), "no matching RoleBinding found");
  EXPECT_TRUE(projects_.Requests("DeleteRoleBinding").empty());
  EXPECT_EQ(ErrorText(client_->DeleteRoleBinding(kProject, "b-1")), "");
  EXPECT_THAT(projects_.Requests("DeleteRoleBinding"),
              ::testing::ElementsAre(R"(name: "projects/p-1/roles/member/bindings/b-1")"));

  projects_.Fail("DeleteRoleBinding", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  EXPECT_EQ(ErrorText(client_->DeleteRoleBinding(kProject, "b-10")),
            std::string("unable to delete rolebinding: ") + kBoom);
}

TEST_F(ControlPlaneOpsTest, DeleteOrganizationRoleBinding_MatchesTheWholeIdInEitherNameForm) {
  struct Case {
    std::string id, deleted, error;
  } cases[] = {
      {"b-1", "organizations/o-1/roles/member/bindings/b-1", ""},
      {"b-2", "organizations/o-1/rolebindings/b-2", ""},
      {"xb-1", "organizations/o-1/rolebindings/xb-1", ""},
      {"b-9", "", "role binding not found: b-9"},
  };
  for (const auto& tc : cases) {
    orgs_.Clear();
    EXPECT_EQ(ErrorText(client_->DeleteOrganizationRoleBinding(kOrg, tc.id)), tc.error) << tc.id;
    auto sent = orgs_.Requests("DeleteRoleBinding");
    if (tc.deleted.empty()) {
      EXPECT_TRUE(sent.empty()) << tc.id;
    } else {
      EXPECT_THAT(sent, ::testing::ElementsAre("name: \"" + tc.deleted + "\"")) << tc.id;
    }
  }
  orgs_.Fail("DeleteRoleBinding", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  EXPECT_EQ(ErrorText(client_->DeleteOrganizationRoleBinding(kOrg, "b-2")),
            std::string("unable to delete role binding: ") + kBoom);
}

TEST_F(ControlPlaneOpsTest, GetOrganizationCustomRole_FindsTheExactNameOnAnyPage) {
  auto role = client_->GetOrganizationCustomRole(kOrg, "auditor");
  ASSERT_TRUE(role.ok()) << role.error().message();
  EXPECT_EQ(role->name(), "organizations/o-1/roles/auditor");
  EXPECT_EQ(role->description(), "reads");
  EXPECT_EQ(ErrorText(client_->GetOrganizationCustomRole(kOrg, "audit")),
            "custom role audit not found in the organization o-1");
}

}  // namespace
}  // namespace vexa::client
