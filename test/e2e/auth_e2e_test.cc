// `vexa auth ...` and `vexa auth tokens ...` as a user runs them, against a fake control plane
// on loopback reached over native gRPC and over gRPC-Web.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"
#include "test/support/net.h"

namespace vexa::e2e {
namespace {

const char* const kRefresh = "refresh-abc";
const char* const kUserAgentPrefix = "vexa/3.0.87 (linux; ";

void FillAccount(ControlPlane& cp) {
  cp.user.set_name("users/u-1");
  cp.user.set_friendly_name("jdoe");
  cp.user.set_fullname("Jane Doe");
  cp.user.set_email("jane@example.com");
  cp.user.set_email_verified(true);
  cp.currentToken.set_name("users/u-1");
  cp.currentToken.set_token_name("users/u-1/tokens/refresh/t-1");
  cp.regions = {"gcp-us-east1", "aws-eu-west1"};
  pelmo::organizations::v1::OrganizationAndRoles org;
  org.mutable_organization()->set_name("organizations/o-1");
  org.mutable_organization()->set_friendly_name("Acme");
  cp.organizations = {org};
  for (const char* id : {"p-1", "p-2", "p-3"}) {
    pelmo::projects::v1::Project p;
    p.set_name(std::string("projects/") + id);
    p.set_friendly_name(std::string("proj-") + id);
    cp.projects.push_back(p);
  }
  for (const char* id : {"t-1", "t-2", "t-3"}) {
    pelmo::users::v1::UserToken t;
    t.set_name(std::string("users/u-1/tokens/refresh/") + id);
    t.set_description(std::string("token ") + id);
    cp.tokens.push_back(t);
  }
}

// A loopback port on which nothing listens.
std::string ClosedAddress() { return "127.0.0.1:" + std::to_string(testsupport::FreePort()); }

const std::string kCurrentLoginTable =
    "ID    USERNAME   NAME       EMAIL              VERIFIED   TOKEN CREATED   GROUPS   \n"
    "u-1   jdoe       Jane Doe   jane@example.com   true                                \n";

// ---- current-login over both transports ----

class CurrentLogin : public ::testing::TestWithParam<bool> {
 protected:
  // HTTP/1.1 drops the blanks around a header value, so over gRPC-Web the command line as
  // called arrives trimmed; over native gRPC it arrives whole.
  std::string ActualArgs(const std::string& sent) const {
    if (!GetParam()) return sent;
    size_t b = sent.find_first_not_of(' ');
    size_t e = sent.find_last_not_of(' ');
    return b == std::string::npos ? "" : sent.substr(b, e - b + 1);
  }
  std::vector<std::string> Args(const ControlPlane& cp, std::vector<std::string> rest) const {
    std::vector<std::string> args = {"--host", GetParam() ? cp.webAddress() : cp.address(), "--insecure"};
    if (GetParam()) args.push_back("--use-grpc-web");
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
};

TEST_P(CurrentLogin, PrintsTheTable_SendsHeaders_ReusesTheCachedAccessToken) {
  ControlPlane cp;
  FillAccount(cp);
  Home home;
  ProcessRun first = RunVexa(home, Args(cp, {"auth", "current-login"}), {{"VEXA_TOKEN", kRefresh}});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, kCurrentLoginTable);
  EXPECT_EQ(first.err, "");

  ASSERT_EQ(cp.Count("CreateAccessToken"), 1);
  for (const Call& c : cp.Calls()) {
    SCOPED_TRACE(c.method);
    // The platform token proves who asks for tokens; everything else carries the access token.
    bool byRefresh = c.method == "CreateAccessToken" || c.method == "GetCurrentToken";
    EXPECT_EQ(c.Get("authorization"), byRefresh ? "bearer refresh-abc" : "bearer access-1");
    EXPECT_EQ(c.Get("cli-command-args"), "vexa auth current-login");
    EXPECT_EQ(c.Get("cli-command-actual-args"), ActualArgs("  current-login "));
    if (!GetParam()) {
      EXPECT_EQ(c.Get("user-agent").rfind(kUserAgentPrefix, 0), 0u) << c.Get("user-agent");
    }
  }
  EXPECT_EQ(cp.Count("GetAuthenticatedUser"), 1);
  if (GetParam()) {
    auto web = cp.WebRequests();
    ASSERT_FALSE(web.empty());
    for (const auto& headers : web) {
      auto ua = headers.find("user-agent");
      ASSERT_NE(ua, headers.end());
      EXPECT_EQ(ua->second.rfind(kUserAgentPrefix, 0), 0u) << ua->second;
    }
  }

  // The access token was cached in the cache file: a second run asks for none.
  ProcessRun second = RunVexa(home, Args(cp, {"auth", "current-login"}), {{"VEXA_TOKEN", kRefresh}});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, kCurrentLoginTable);
  EXPECT_EQ(cp.Count("CreateAccessToken"), 1);
  EXPECT_EQ(cp.Count("GetAuthenticatedUser"), 2);
  EXPECT_EQ(cp.Calls().back().Get("authorization"), "bearer access-1");
}

TEST_P(CurrentLogin, ShowsGroupsOfKnownOrganisationsByName) {
  ControlPlane cp;
  FillAccount(cp);
  cp.currentToken.add_groups("organizations/o-1/groups/admins");
  cp.currentToken.add_groups("organizations/o-9/groups/ops");
  Home home;
  ProcessRun r = RunVexa(home, Args(cp, {"auth", "current-login", "-o", "go-template={{.Groups}}"}),
                         {{"VEXA_TOKEN", kRefresh}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[Acme:admins organizations/o-9/groups/ops]");
}

TEST_P(CurrentLogin, UseToken_StoresTheTokenAndKeepsItOutOfTheHeaders) {
  ControlPlane cp;
  FillAccount(cp);
  Home home;
  ProcessRun r = RunVexa(home, Args(cp, {"auth", "use-token", "s3cret-token"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCurrentLoginTable);
  for (const Call& c : cp.Calls()) {
    EXPECT_EQ(c.Get("cli-command-actual-args"), ActualArgs("  use-token ***")) << c.method;
  }
  EXPECT_EQ(RunVexa(home, {"config", "get", "refresh-token"}).out, "s3cret-token\n");
  // The connection it was made over is stored with it.
  EXPECT_EQ(RunVexa(home, {"config", "get", "api-server-use-grpc-web"}).out, GetParam() ? "true\n" : "");
}

TEST_P(CurrentLogin, Debug_ShowsNoPartOfTheTokens) {
  ControlPlane cp;
  FillAccount(cp);
  Home home;
  ProcessRun r =
      RunVexa(home, Args(cp, {"--debug", "auth", "current-login"}), {{"VEXA_TOKEN", kRefresh}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCurrentLoginTable);
  for (const std::string token : {"refresh-abc", "access-1"}) {
    EXPECT_EQ(r.err.find(token.substr(0, 3)), std::string::npos) << r.err;
  }
}

TEST_P(CurrentLogin, PasswordReset_TheSecretTokenFlagNeverLeavesInHeadersOrDebugLines) {
  const std::string secret = "reset-s3cret";
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"--token", secret}, std::vector<std::string>{"--token=" + secret}}) {
    ControlPlane cp;
    Home home;
    std::vector<std::string> line = {"--debug", "auth", "password", "reset"};
    line.insert(line.end(), form.begin(), form.end());
    ProcessRun r = RunVexa(home, Args(cp, line), {}, "new-pw\nnew-pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(cp.Count("ResetPassword"), 1);
    {
      std::lock_guard lk(cp.mu);
      EXPECT_EQ(cp.resetTokens, std::vector<std::string>{secret});  // the service still gets it
    }
    for (const Call& c : cp.Calls()) {
      EXPECT_EQ(c.Get("cli-command-actual-args"), ActualArgs("   reset ")) << c.method;
      for (const auto& [k, v] : c.metadata) EXPECT_EQ(v.find(secret), std::string::npos) << k;
    }
    for (const auto& headers : cp.WebRequests()) {
      for (const auto& [k, v] : headers) EXPECT_EQ(v.find(secret), std::string::npos) << k;
    }
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, CurrentLogin, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "GrpcWeb" : "NativeGrpc"; });

// ---- browser sign-in ----

TEST(AuthLogin, NoLaunchBrowser_PrintsTheAddress_StoresTheSignIn) {
  ControlPlane cp;
  FillAccount(cp);
  pelmo::users::v1::CliLoginResult verdict;
  verdict.set_name("login/cli/l-1");
  verdict.mutable_token()->mutable_token()->set_name("users/u-1/tokens/REFRESH/t-9");
  verdict.mutable_token()->set_value("new-refresh");
  cp.loginVerdict = verdict;
  Home home;
  ASSERT_EQ(RunVexa(home, {"config", "set", "leftover", "x"}).status, 0);

  ProcessRun r = RunVexa(home, {"--host", cp.address(), "--insecure", "auth", "login", "--no-launch-browser"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://console.example/cli-login/l-1\n");
  EXPECT_EQ(r.err,
            "You are now logged in.\n\n"
            "The following regions are available: [gcp-us-east1, aws-eu-west1]\n\n"
            "The current organization is set to [Acme].\n\n"
            "You have 3 projects.\nThe current project is set to [proj-p-1].\n\n\n");
  // Sign-in and watch go out without a token: nobody is signed in yet.
  for (const Call& c : cp.Calls()) {
    if (c.method == "CreateCliLogin" || c.method == "WatchCliLoginResult") {
      EXPECT_EQ(c.Get("authorization"), "") << c.method;
    }
  }

  // The context holds the sign-in and the connection, and nothing from before.
  ProcessRun list = RunVexa(home, {"config", "list", "-o", "json-compact"});
  EXPECT_EQ(list.out, "{\"api-server-host\":\"" + cp.address() +
                          "\",\"api-server-insecure\":\"true\",\"organization\":\"o-1\",\"project\":\"p-1\","
                          "\"refresh-token\":\"********\",\"user-name\":\"users/u-1\"}\n");
  EXPECT_EQ(RunVexa(home, {"config", "get", "refresh-token"}).out, "new-refresh\n");

  // Later commands reach the stored host with the stored token.
  ProcessRun who = RunVexa(home, {"auth", "current-login"});
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.out, kCurrentLoginTable);
  EXPECT_EQ(cp.Calls().back().Get("authorization").rfind("bearer access-", 0), 0u);
}

TEST(AuthLogin, DeniedOrExpired_FailsAndStoresNothing) {
  struct Case {
    const char* name;
    bool deny;
    int64_t expire;
    std::string err;  // expected start of standard error
  };
  for (const Case& c : std::vector<Case>{
           {"denied", true, 4102444800, "Error: login denied: not today\n"},
           {"expired", false, 1, "Error: rpc error: code = DeadlineExceeded"},
       }) {
    SCOPED_TRACE(c.name);
    ControlPlane cp;
    FillAccount(cp);
    cp.loginExpireSeconds = c.expire;
    if (c.deny) {
      pelmo::users::v1::CliLoginResult verdict;
      verdict.set_denied_reason("not today");
      cp.loginVerdict = verdict;
    }
    Home home;
    ASSERT_EQ(RunVexa(home, {"config", "set", "leftover", "x"}).status, 0);
    ProcessRun r = RunVexa(home, {"--host", cp.address(), "--insecure", "auth", "login", "--no-launch-browser"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "https://console.example/cli-login/l-1\n");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(RunVexa(home, {"config", "list", "-o", "json-compact"}).out, "{}\n");
    EXPECT_EQ(cp.Count("ListRegions"), 0);
  }
}

// ---- sign-out ----

TEST(AuthLogout, UnreachableHost_SignsOutLocally) {
  Home home;
  ASSERT_EQ(RunVexa(home, {"config", "set", "refresh-token", "r-1"}).status, 0);
  ASSERT_EQ(RunVexa(home, {"config", "use-context", "other"}).status, 0);
  ASSERT_EQ(RunVexa(home, {"config", "set", "refresh-token", "r-2"}).status, 0);
  ProcessRun r = RunVexa(home, {"--host", ClosedAddress(), "--insecure", "auth", "logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_EQ(RunVexa(home, {"config", "current-context"}).out, "default\n");
  // The context signed out of is empty; the other one is untouched.
  EXPECT_EQ(RunVexa(home, {"config", "list", "--context", "other", "-o", "json-compact"}).out, "{}\n");
  EXPECT_EQ(RunVexa(home, {"config", "get", "refresh-token"}).out, "r-1\n");
}

TEST(AuthLogout, ReachableHost_RevokesTheToken) {
  ControlPlane cp;
  FillAccount(cp);
  Home home;
  ASSERT_EQ(RunVexa(home, {"config", "set", "refresh-token", "r-1"}).status, 0);
  ProcessRun r = RunVexa(home, {"--host", cp.address(), "--insecure", "-o", "json", "--quiet", "auth", "logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_EQ(cp.Count("DeleteCurrentToken"), 1);
  EXPECT_EQ(RunVexa(home, {"config", "get", "refresh-token"}).err, "unset\n");
}

// ---- tokens ----

class AuthTokens : public ::testing::Test {
 protected:
  void SetUp() override { FillAccount(cp); }
  ProcessRun Vexa(std::vector<std::string> rest) {
    std::vector<std::string> args = {"--host", cp.address(), "--insecure"};
    args.insert(args.end(), rest.begin(), rest.end());
    return RunVexa(home, args, {{"VEXA_TOKEN", kRefresh}});
  }
  ControlPlane cp;
  Home home;
};

TEST_F(AuthTokens, List_FollowsEveryPage) {
  ProcessRun r = Vexa({"auth", "tokens", "list", "-o", "go-template={{range .Items}}{{.Name}};{{end}}"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "users/u-1/tokens/refresh/t-1;users/u-1/tokens/refresh/t-2;users/u-1/tokens/refresh/t-3;");
  ProcessRun text = Vexa({"auth", "tokens", "list"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* id : {"t-1", "t-2", "t-3"}) EXPECT_NE(text.out.find(std::string("token ") + id), std::string::npos);
}

TEST_F(AuthTokens, Revoke_FindsTokensOnLaterPages_RefusesUnknownIds) {
  ProcessRun r = Vexa({"auth", "tokens", "revoke", "t-3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Token revoked\n");
  EXPECT_EQ(cp.deletedTokens(), std::vector<std::string>{"users/u-1/tokens/refresh/t-3"});

  ProcessRun missing = Vexa({"auth", "tokens", "revoke", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: unable to find token: nope\n");
  EXPECT_EQ(cp.deletedTokens().size(), 1u);
}

TEST_F(AuthTokens, Create_SendsScopesAndDescription) {
  ProcessRun r = Vexa({"auth", "tokens", "create", "--description", "CI", "--scopes", "Projects", "--scopes",
                       "container_registry"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Token created: 0123456789abcdef0123456789abcdef0123456789abcdef\n");
  auto created = cp.createdTokens();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].description(), "CI");
  ASSERT_EQ(created[0].scopes_size(), 2);
  EXPECT_EQ(created[0].scopes(0), pelmo::auth::v1::PROJECTS);
  EXPECT_EQ(created[0].scopes(1), pelmo::auth::v1::CONTAINER_REGISTRY);

  ProcessRun access = Vexa({"auth", "tokens", "create", "--type", "access"});
  ASSERT_EQ(access.status, 0) << access.err;
  EXPECT_EQ(access.out.rfind("access-", 0), 0u) << access.out;
}

TEST_F(AuthTokens, Create_InvalidOptions_FailBeforeAnyCall) {
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "Error: a description must be specified\n"},
           {{"--scopes", "projects,user", "--description", "x"},
            "Error: invalid token scope `projects,user`. Valid token scopes are: all, container_registry, execution, "
            "organizations, projects, user\n"},
           // The scope check comes first, also for access tokens.
           {{"--type", "access", "--scopes", "nope"},
            "Error: invalid token scope `nope`. Valid token scopes are: all, container_registry, execution, "
            "organizations, projects, user\n"},
           {{"--type", "Refresh", "--description", "x"}, "Error: unsupported token type: Refresh\n"},
       }) {
    std::vector<std::string> args = {"auth", "tokens", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessRun r = Vexa(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(cp.Calls().empty());
}

}  // namespace
}  // namespace vexa::e2e
