// The operator operations against a fake control plane on loopback: the request each sends and
// the text it fails with, which criterion goes out when several are given, the resyncs' progress
// on standard output, handed-out streams, billing plans, the system-roles token and the
// dashboard service over its own TLS connection.
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/text_format.h>

#include "api/conn.h"
#include "api/testing/fake_server.h"
#include "internal/base/uuid.h"
#include "internal/client/client.h"
#include "internal/client/registry_http.h"
#include "internal/client/tests/fake_control_plane.h"
#include "internal/client/tests/fake_registry.h"
#include "internal/client/tests/test_ca.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/consolegrafanasync/v1alpha/grafana_sync.pb.h"

namespace vexa::client::admin_tests {
namespace {

namespace av1 = pelmo::admin::v1alpha;
namespace bv1 = pelmo::billing::v1alpha;
namespace gs = pelmo::consolegrafanasync::v1alpha;
using testing::FakeAdmin;
using testing::FakeAuth;
using testing::FakeBilling;
using testing::FakeGrafanaSync;
using testing::Recorder;

constexpr char kBoom[] = "rpc error: code = Internal desc = boom";

template <typename R>
std::string ErrorText(const R& r) {
  return r.ok() ? std::string() : r.error().message();
}

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("admin_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    auto srv = api::testing::FakeServer::Start({&auth_, &admin_, &billing_});
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    server_ = std::move(*srv);
    cfg_ = LoadConfig();
    ASSERT_TRUE(cfg_->SaveRefreshToken("users/u-1", "r").ok());
    client_ = NewClient(NewRefreshTokenAuth("r"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<config::Config> LoadConfig() {
    auto c = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    EXPECT_TRUE(c.ok()) << c.error().message();
    return *c;
  }
  std::shared_ptr<Client> NewClient(std::shared_ptr<const Auth> auth, bool debug = false) {
    ClientOptions o;
    o.host = server_->address();
    o.insecure = true;
    o.config = cfg_;
    o.version = "3.0.87";
    o.debug = debug;
    o.auth = std::move(auth);
    auto c = Client::New(o);
    EXPECT_TRUE(c.ok());
    return *c;
  }
  void FailAll() {
    admin_.Fail("*", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
    billing_.Fail("*", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  }
  void AnswerAll() {
    admin_.Fail("*", std::nullopt);
    billing_.Fail("*", std::nullopt);
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  Recorder rec_;
  FakeAuth auth_{&rec_};
  FakeAdmin admin_{&rec_};
  FakeBilling billing_{&rec_};
  std::unique_ptr<api::testing::FakeServer> server_;
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<Client> client_;
};

google::protobuf::FieldMask Mask(const std::string& path) {
  google::protobuf::FieldMask m;
  m.add_paths(path);
  return m;
}

// Each operation once against an answering service (the request it sends, in short text form)
// and once against one that fails every call (the text operators see; "" where the call's own
// error comes back unchanged).
TEST_F(AdminTest, EachOperation_SendsItsRequest_AndFailsWithItsFixedText) {
  struct Case {
    std::string method;
    std::function<std::string(Client&)> call;
    std::string request;
    std::string error;  // without the cause; "" for the cause alone
  };
  av1::Hostname host;
  host.set_name("shop.example");
  host.set_global(true);
  av1::ConfigScope scope;
  scope.set_region("r-1");
  av1::ConfigValues values;
  values.set_deletion_enabled(false);
  av1::Organization org;
  org.set_name("organizations/o-1");
  av1::BillingContactV2 contact;
  contact.set_name("Ada");
  av1::SecuritySettings security;
  security.set_enforce_mfa(true);
  av1::AuthenticationMethod method;
  method.mutable_totp()->set_id("phone");
  const std::string O = "organizations/o-1";
  const std::string P = "projects/p-1";
  const std::string U = "users/u-2";

  Case cases[] = {
      // Organisations.
      {"UpdateOrganization", [&](Client& c) { return ErrorText(c.AdminUpdateOrganization(org, Mask("x"))); },
       R"(organization { name: "organizations/o-1" } update_mask { paths: "x" })",
       "unable to update organization organizations/o-1: "},
      {"UpdateOrganization",
       [&](Client& c) {
         return ErrorText(c.AdminUpdateOrganizationV2(O, "Acme", contact, "C-1", security, Mask("friendly_name")));
       },
       R"(update_mask { paths: "friendly_name" } organization_updates { name: "organizations/o-1" )"
       R"(friendly_name: "Acme" contract_number: "C-1" security_settings { enforce_mfa: true } )"
       R"(billing_contact { name: "Ada" } })",
       "unable to update organization organizations/o-1: "},
      {"UpdateOrganizationBillingStatus",
       [&](Client& c) { return ErrorText(c.AdminUpdateOrganizationBillingStatus(O, av1::SUSPENDED)); },
       R"(name: "organizations/o-1" newStatus: SUSPENDED)",
       "unable to update organization (organizations/o-1) billing status due to: "},
      {"UpdateOrganizationBillingType",
       [&](Client& c) { return ErrorText(c.AdminUpdateOrganizationBillingType(O, av1::CHARGE, true)); },
       R"(name: "organizations/o-1" newIdType: CHARGE force_update: true)",
       "unable to update organization (organizations/o-1) billing type due to: "},
      {"GetOrganization", [&](Client& c) { return ErrorText(c.AdminGetOrganization(O)); },
       R"(name: "organizations/o-1")", "unable to get organization organizations/o-1: "},
      {"ListOrganizations", [&](Client& c) { return ErrorText(c.AdminListOrganizations("t", 7, "Ac*")); },
       R"(page_size: 7 page_token: "t" friendly_name_wildcard: "Ac*")", "unable to list organizations: "},
      {"SetOrganizationConfig",
       [&](Client& c) { return ErrorText(c.AdminSetOrganizationConfig(O, scope, values, "why")); },
       R"(parent: "organizations/o-1" scope { region: "r-1" } values { deletion_enabled: false } )"
       R"(description: "why")",
       "unable to set organization config: "},
      {"RemoveOrganizationConfig",
       [&](Client& c) { return ErrorText(c.AdminRemoveOrganizationConfig(O, scope, "why")); },
       R"(parent: "organizations/o-1" scope { region: "r-1" } description: "why")",
       "unable to remove organization config: "},
      {"ForceApplyOrganizationConfig",
       [&](Client& c) { return ErrorText(c.AdminForceApplyOrganizationConfig(O, scope, "why")); },
       R"(parent: "organizations/o-1" scope { region: "r-1" } description: "why")",
       "unable to force-apply organization config: "},
      {"GetOrganizationConfig", [&](Client& c) { return ErrorText(c.AdminGetOrganizationConfig(O)); },
       R"(parent: "organizations/o-1")", "unable to get organization config: "},
      {"GetEffectiveConfig", [&](Client& c) { return ErrorText(c.AdminGetEffectiveConfig(O, "r", "p", "s")); },
       R"(parent: "organizations/o-1" region: "r" project: "p" service: "s")",
       "unable to get effective config: "},
      {"GetOrganizationRegions", [&](Client& c) { return ErrorText(c.AdminGetOrganizationRegions(O)); },
       R"(name: "organizations/o-1")", "unable to get organization regions organizations/o-1: "},
      {"AssignRegionToOrganization",
       [&](Client& c) { return ErrorText(c.AdminAssignRegionToOrganization(O, "r-1")); },
       R"(name: "organizations/o-1" region: "r-1")", "unable to assign region to organization organizations/o-1: "},
      {"RemoveRegionFromOrganization",
       [&](Client& c) { return ErrorText(c.AdminRemoveRegionFromOrganization(O, "r-1")); },
       R"(name: "organizations/o-1" region: "r-1")",
       "unable to remove region from organization organizations/o-1: "},
      // Regions, projects and host names.
      {"ListRegions", [&](Client& c) { return ErrorText(c.AdminListRegions()); }, "", "unable to get regions: "},
      {"ListRegions", [&](Client& c) { return ErrorText(c.AdminListRegionsPaged("t")); }, R"(page_token: "t")",
       "unable to get regions: "},
      {"ListProjectsForUser", [&](Client& c) { return ErrorText(c.AdminListProjectsForUser("t", U)); },
       R"(page_size: 30 page_token: "t" user_name: "users/u-2" include_soft_deleted: true )"
       R"(include_system_deleted: true)",
       "unable to get projects: "},
      {"GetProject", [&](Client& c) { return ErrorText(c.AdminGetProject(P)); }, R"(name: "projects/p-1")",
       "unable to get project: "},
      {"ListProjectRegions", [&](Client& c) { return ErrorText(c.AdminListProjectRegions(P, "t")); },
       R"(parent: "projects/p-1" page_token: "t")", "unable to list project regions: "},
      {"CreateProjectAndInviteUsers",
       [&](Client& c) { return ErrorText(c.AdminCreateProject("Shop", "d", {"a@x", "b@x"})); },
       R"(friendly_name: "Shop" description: "d" invite_emails: "a@x" invite_emails: "b@x")",
       "unable to create project: "},
      {"DeleteProject", [&](Client& c) { return ErrorText(c.AdminDeleteProject(P)); }, R"(id: "projects/p-1")",
       "unable to delete project: "},
      {"RestoreProject", [&](Client& c) { return ErrorText(c.AdminRestoreProject(P)); }, R"(name: "projects/p-1")",
       ""},
      {"ChangeProjectOwner", [&](Client& c) { return ErrorText(c.AdminChangeProjectOwner(P, "o-1", "o-2")); },
       R"(name: "projects/p-1" current_owner: "o-1" new_owner: "o-2")", ""},
      {"AddRegionToProject", [&](Client& c) { return ErrorText(c.AdminAddRegionToProject(P, "r-2")); },
       R"(parent: "projects/p-1" region_name: "r-2")", ""},
      {"ListHostnames", [&](Client& c) { return ErrorText(c.AdminListHostnames(P, "t")); },
       R"(parent: "projects/p-1" page_token: "t")", ""},
      {"AddHostname", [&](Client& c) { return ErrorText(c.AdminAddHostname(P, host)); },
       R"(parent: "projects/p-1" hostname { name: "shop.example" global: true })", ""},
      {"UpdateHostname", [&](Client& c) { return ErrorText(c.AdminUpdateHostname(P, host, Mask("global"))); },
       R"(name: "projects/p-1/hostnames/shop.example" hostname { name: "shop.example" global: true } )"
       R"(update_mask { paths: "global" })",
       ""},
      {"DeleteHostname", [&](Client& c) { return ErrorText(c.AdminRemoveHostname("projects/p-1/hostnames/h")); },
       R"(name: "projects/p-1/hostnames/h")", ""},
      // Users, system roles and role bindings.
      {"ListUsers", [&](Client& c) { return ErrorText(c.AdminListAllUsers("t")); },
       R"(page_size: 100 page_token: "t")", "unable to list users: "},
      {"GetUser", [&](Client& c) { return ErrorText(c.AdminGetUser(U)); }, R"(name: "users/u-2")",
       "unable to get user: "},
      {"DeleteUser", [&](Client& c) { return ErrorText(c.AdminDeleteUser(U)); }, R"(name: "users/u-2")",
       "unable to delete user: "},
      {"UpgradeUser", [&](Client& c) { return ErrorText(c.AdminUpgradeUser(U)); }, R"(name: "users/u-2")",
       "unable to upgrade user: "},
      {"VerifyUserEmail", [&](Client& c) { return ErrorText(c.AdminVerifyUserEmail(U)); },
       R"(user_id: "users/u-2")", ""},
      {"CompleteOnboarding", [&](Client& c) { return ErrorText(c.AdminCompleteOnboarding(U)); },
       R"(user_id: "users/u-2")", ""},
      {"ListUserAuthenticationMethods", [&](Client& c) { return ErrorText(c.AdminListUserAuthenticationMethods(U)); },
       R"(parent: "users/u-2")", ""},
      {"DeleteUserAuthenticationMethod",
       [&](Client& c) { return ErrorText(c.AdminDeleteUserAuthenticationMethod(U, method, "ticket 7")); },
       R"(parent: "users/u-2" method { totp { id: "phone" } } verification_description: "ticket 7")", ""},
      {"MigrateUserOutOfOrganizationDomain",
       [&](Client& c) { return ErrorText(c.AdminMigrateUserOutOfOrganizationDomain(U)); },
       R"(parent: "users/u-2")", ""},
      {"ListCachedExternalAuthDetails",
       [&](Client& c) { return ErrorText(c.AdminListCachedExternalAuthDetailsForUser(U)); },
       R"(user_name: "users/u-2")", ""},
      {"ListSystemRoleBindings", [&](Client& c) { return ErrorText(c.AdminListSystemRoleBindings("admin", "t", 3)); },
       R"(parent: "systemroles/admin" page_size: 3 page_token: "t")", "unable to list system roles: "},
      {"CreateSystemRoleBinding",
       [&](Client& c) { return ErrorText(c.AdminGrantSystemRole(U, "ada@x", "support")); },
       R"(parent: "systemroles/support" role_binding { user_name: "users/u-2" email: "ada@x" })",
       "unable to grant system role: "},
      {"DeleteSystemRoleBinding", [&](Client& c) { return ErrorText(c.AdminRevokeSystemRoleBinding("admin", "b-1")); },
       R"(name: "systemroles/admin/bindings/b-1")", "unable to revoke system role: "},
      {"GetSystemConfig", [&](Client& c) { return ErrorText(c.AdminGetSystemConfig()); }, "", ""},
      {"ListProjectRoleBindings", [&](Client& c) { return ErrorText(c.AdminListProjectRoleBindings(P, "t")); },
       R"(parent: "projects/p-1" page_token: "t")", ""},
      {"CreateProjectRoleBinding",
       [&](Client& c) { return ErrorText(c.AdminCreateProjectRoleBinding("projects/p-1/roles/admin", "users/u-2")); },
       R"(parent: "projects/p-1/roles/admin" role_binding { principal: "users/u-2" })", ""},
      {"DeleteProjectRoleBinding", [&](Client& c) { return ErrorText(c.AdminDeleteProjectRoleBinding("n")); },
       R"(name: "n")", ""},
      {"ListOrganizationRoleBindings", [&](Client& c) { return ErrorText(c.AdminListOrganizationRoleBindings(O, "t")); },
       R"(parent: "organizations/o-1" page_token: "t")", ""},
      {"CreateOrganizationRoleBinding",
       [&](Client& c) { return ErrorText(c.AdminCreateOrganizationRoleBinding(O, "admin", "users/u-2")); },
       R"(parent: "organizations/o-1" role_binding { principal: "users/u-2" role_name: "admin" })", ""},
      {"DeleteOrganizationRoleBinding", [&](Client& c) { return ErrorText(c.AdminDeleteOrganizationRoleBinding("n")); },
       R"(name: "n")", ""},
      {"ListOrganizationCustomRoles",
       [&](Client& c) { return ErrorText(c.AdminListOrganizationCustomRoles(O, "t", 4)); },
       R"(parent: "organizations/o-1" page_size: 4 page_token: "t")", ""},
      {"GetOrganizationRoleNames", [&](Client& c) { return ErrorText(c.AdminGetOrganizationRoleNames()); }, "", ""},
      // Authentication domains, projections and secrets.
      {"FindAuthenticationDomains",
       [&](Client& c) { return ErrorText(c.AdminFindOrgAuthDomainByEmailDomain("example.com")); },
       R"(email_domain: "example.com")", ""},
      {"ListAuthenticationDomains", [&](Client& c) { return ErrorText(c.AdminListOrgAuthDomains(O)); },
       R"(parent: "organizations/o-1")", ""},
      {"VerifyAuthenticationDomain", [&](Client& c) { return ErrorText(c.AdminVerifyOrgAuthDomain("d")); },
       R"(name: "d")", ""},
      {"DeleteAuthenticationDomain", [&](Client& c) { return ErrorText(c.AdminRemoveOrgAuthDomain("d")); },
       R"(name: "d")", ""},
      {"ListProjections", [&](Client& c) { return ErrorText(c.AdminListProjections("t")); }, R"(page_token: "t")",
       "unable to list projections: "},
      {"GetProjection", [&](Client& c) { return ErrorText(c.AdminGetProjection("billing")); },
       R"(name: "projections/billing")", "unable to get projection: "},
      {"SetProjectionOffset", [&](Client& c) { return ErrorText(c.AdminSetProjectionOffset("billing", 42)); },
       R"(name: "projections/billing" offset: 42)", "unable to reset projection: "},
      {"PauseProjection", [&](Client& c) { return ErrorText(c.AdminPauseProjection("billing")); },
       R"(name: "projections/billing")", "unable to pause projection: "},
      {"ResumeProjection", [&](Client& c) { return ErrorText(c.AdminResumeProjection("billing")); },
       R"(name: "projections/billing")", "unable to resume projection: "},
      {"ListDataEncryptionKeys", [&](Client& c) { return ErrorText(c.AdminListDataEncryptionKeys("t")); },
       R"(page_token: "t")", ""},
      // Billing plans.
      {"ListBillingPlans", [&](Client& c) { return ErrorText(c.AdminListBillingPlans("b-1")); },
       R"(billing_id: "b-1")", "unable to retrive the available billing plans: "},
      {"UpdateBillingPlan", [&](Client& c) { return ErrorText(c.AdminUpdateBillingPlan("b-1", "pro")); },
       R"(billing_id: "b-1" plan_id: "pro")", "unable to set the new billing plan: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " / " + tc.request);
    admin_.Clear();
    EXPECT_EQ(tc.call(*client_), "");
    auto sent = admin_.Requests(tc.method);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), tc.request);

    FailAll();
    EXPECT_EQ(tc.call(*client_), tc.error + kBoom);
    AnswerAll();
  }
  for (const auto& call : rec_.Calls()) {
    if (call.method == "CreateAccessToken") continue;
    EXPECT_EQ(call.Get("authorization"), "bearer access-1") << call.method;
  }
}

TEST_F(AdminTest, UserBillingPlans_SendTheirRequests_AndFailWithTheirTexts) {
  billing_.On<bv1::ListBillingPlansRequest, bv1::ListBillingPlansResponse>(
      "ListUpgradeBillingPlans", [](const auto&, auto* out) { out->add_plans()->set_plan_id("pro"); });
  auto plans = client_->ListBillingPlans("b-1");
  ASSERT_TRUE(plans.ok()) << plans.error().message();
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ((*plans)[0].plan_id(), "pro");
  ASSERT_TRUE(client_->GetCurrentBillingPlan("b-1").ok());
  ASSERT_TRUE(client_->UpdateBillingPlan("b-1", "pro").ok());
  EXPECT_EQ(billing_.Requests("SetNewBillingPlan").back(), R"(billing_id: "b-1" plan_id: "pro")");

  FailAll();
  EXPECT_EQ(ErrorText(client_->GetCurrentBillingPlan("b-1")),
            std::string("unable to retrive the current billing plan: ") + kBoom);
  EXPECT_EQ(ErrorText(client_->ListBillingPlans("b-1")),
            std::string("unable to retrive the available billing plans: ") + kBoom);
  EXPECT_EQ(ErrorText(client_->UpdateBillingPlan("b-1", "pro")),
            std::string("unable to set the new billing plan: ") + kBoom);
}

TEST_F(AdminTest, BillingPlanListings_WriteTheirDebugLineOnlyWhenDebuggingAndAnswered) {
  billing_.On<bv1::ListBillingPlansRequest, bv1::ListBillingPlansResponse>(
      "ListUpgradeBillingPlans", [](const auto&, auto* out) { out->add_plans()->set_plan_id("pro"); });
  admin_.On<av1::ListBillingPlansRequest, av1::ListBillingPlansResponse>(
      "ListBillingPlans", [](const auto&, auto* out) { out->add_plans()->set_plan_name("Team"); });
  auto debugging = NewClient(NewRefreshTokenAuth("r"), /*debug=*/true);

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(debugging->ListBillingPlans("b-1").ok());
  ASSERT_TRUE(debugging->AdminListBillingPlans("b-1").ok());
  ASSERT_TRUE(client_->ListBillingPlans("b-1").ok());
  FailAll();
  EXPECT_FALSE(debugging->ListBillingPlans("b-1").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "DEBUG: ListBillingPlans response: plans { plan_id: \"pro\" }\n"
            "DEBUG: AdminListBillingPlans response: plans { plan_name: \"Team\" }\n");
}

// When several criteria are given only the first in the operation's order goes out.
TEST_F(AdminTest, Listings_SendOnlyTheCriterionThatComesFirst) {
  struct Case {
    std::string method;
    std::function<std::string(Client&)> call;
    std::string request;
  } cases[] = {
      {"ListProjects", [](Client& c) { return ErrorText(c.AdminListProjects("", 5, true, "Shop", "o-1", "h")); },
       R"(page_size: 5 owner: "o-1")"},
      {"ListProjects", [](Client& c) { return ErrorText(c.AdminListProjects("", 0, true, "Shop", "", "h")); },
       R"(friendly_name: "Shop")"},
      {"ListProjects", [](Client& c) { return ErrorText(c.AdminListProjects("", 0, true, "", "", "h")); },
       "deleted: true"},
      {"ListProjects", [](Client& c) { return ErrorText(c.AdminListProjects("", 0, false, "", "", "h")); },
       R"(hostname: "h")"},
      {"ListProjects", [](Client& c) { return ErrorText(c.AdminListProjects("t", 0, false, "", "", "")); },
       R"(page_token: "t")"},
      {"ListUsers", [](Client& c) { return ErrorText(c.AdminListUsers("a%", "projects/p-9", "F", "N", "o", "", 0)); },
       R"(email_like: "a%")"},
      {"ListUsers", [](Client& c) { return ErrorText(c.AdminListUsers("", "projects/p-9", "F", "N", "o", "", 2)); },
       R"(page_size: 2 project_id: "p-9")"},
      {"ListUsers", [](Client& c) { return ErrorText(c.AdminListUsers("", "p-9", "", "", "", "", 0)); },
       R"(project_id: "<invalid projectName: p-9>")"},
      {"ListUsers", [](Client& c) { return ErrorText(c.AdminListUsers("", "", "F", "N", "o", "", 0)); },
       R"(friendly_name: "F")"},
      {"ListUsers", [](Client& c) { return ErrorText(c.AdminListUsers("", "", "", "N", "o", "", 0)); },
       R"(full_name_like: "N")"},
      {"ListUsers", [](Client& c) { return ErrorText(c.AdminListUsers("", "", "", "", "o", "", 0)); },
       R"(owning_organization: "o")"},
      {"ListUsers", [](Client& c) { return ErrorText(c.AdminListUsers("", "", "", "", "", "t", 0)); },
       R"(page_token: "t")"},
      {"ListSecrets", [](Client& c) { return ErrorText(c.AdminListSecrets("s", "p", "x", "")); }, R"(name: "s")"},
      {"ListSecrets", [](Client& c) { return ErrorText(c.AdminListSecrets("", "p", "x", "")); }, R"(parent: "p")"},
      {"ListSecrets", [](Client& c) { return ErrorText(c.AdminListSecrets("", "", "x", "t")); },
       R"(name_prefix: "x" page_token: "t")"},
  };
  for (const auto& tc : cases) {
    admin_.Clear();
    EXPECT_EQ(tc.call(*client_), "");
    auto sent = admin_.Requests(tc.method);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], tc.request);
  }
}

TEST_F(AdminTest, CreateOrganization_SendsAFreshTimeBasedBillingId_TrialUnlessNoCharge) {
  admin_.On<av1::CreateOrganizationRequest, av1::CreateOrganizationResponse>(
      "CreateOrganization", [](const auto&, auto* out) { out->set_name("organizations/o-9"); });
  av1::BillingContactV2 contact;
  contact.set_email("ada@example.com");
  auto trial = client_->AdminCreateOrganization("Acme", "users/u-2", contact, "C-1", true, false);
  ASSERT_TRUE(trial.ok()) << trial.error().message();
  EXPECT_EQ(*trial, "organizations/o-9");
  ASSERT_TRUE(client_->AdminCreateOrganization("Acme", "users/u-2", contact, "C-1", false, true).ok());

  auto sent = admin_.Requests("CreateOrganization");
  ASSERT_EQ(sent.size(), 2u);
  av1::CreateOrganizationRequest first, second;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(sent[0], &first));
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(sent[1], &second));
  EXPECT_EQ(first.friendly_name(), "Acme");
  EXPECT_EQ(first.superuser_name(), "users/u-2");
  EXPECT_EQ(first.contract_number(), "C-1");
  EXPECT_TRUE(first.security_settings().enforce_mfa());
  EXPECT_EQ(first.org_billing_account().billing_contact().email(), "ada@example.com");
  EXPECT_EQ(first.org_billing_account().billing_identifier().type(), av1::TRIAL);
  EXPECT_EQ(second.org_billing_account().billing_identifier().type(), av1::NO_CHARGE);
  const std::string& id = first.org_billing_account().billing_identifier().payload();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '1') << id;
  EXPECT_EQ(ParseUUID(id).value(), id);
  EXPECT_NE(id, second.org_billing_account().billing_identifier().payload());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EXPECT_FALSE(first.has_billing_account());
#pragma GCC diagnostic pop

  // A name that does not fit the organisation template comes back as the placeholder.
  admin_.On<av1::CreateOrganizationRequest, av1::CreateOrganizationResponse>(
      "CreateOrganization", [](const auto&, auto* out) { out->set_name("o-9"); });
  EXPECT_EQ(client_->AdminCreateOrganization("Acme", "u", contact, "", false, false).value(),
            "<invalid organizationName: o-9>");
}

TEST_F(AdminTest, UsersOrganizations_GathersEveryPage_AndDropsThemOnAFailure) {
  bool failThird = false;
  admin_.On<av1::ListUsersOrganizationsRequest, av1::ListUsersOrganizationsResponse>(
      "ListUsersOrganizations", [&](const auto& req, auto* out) {
        const std::string& t = req.page_token();
        out->add_organizations()->set_name("organizations/" + (t.empty() ? std::string("a") : t));
        if (t.empty()) out->set_next_page_token("b");
        if (t == "b") {
          out->set_next_page_token("c");
          if (failThird) admin_.Fail("ListUsersOrganizations", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
        }
      });
  auto all = client_->AdminListUsersOrganizations("users/u-2");
  ASSERT_TRUE(all.ok()) << all.error().message();
  std::vector<std::string> names;
  for (const auto& o : *all) names.push_back(o.name());
  EXPECT_EQ(names, (std::vector<std::string>{"organizations/a", "organizations/b", "organizations/c"}));
  EXPECT_EQ(admin_.Requests("ListUsersOrganizations").front(), R"(parent: "users/u-2")");

  failThird = true;
  EXPECT_EQ(ErrorText(client_->AdminListUsersOrganizations("users/u-2")), kBoom);
}

TEST_F(AdminTest, FindAuthDomain_FirstOfTheAnswer_NoneWhenEmpty) {
  EXPECT_FALSE(client_->AdminFindOrgAuthDomainByEmailDomain("example.com").value().has_value());
  admin_.On<av1::FindAuthenticationDomainsRequest, av1::ListAuthenticationDomainsResponse>(
      "FindAuthenticationDomains", [](const auto&, auto* out) {
        out->add_domains()->set_name("organizations/o-1/domains/d-1");
        out->add_domains()->set_name("organizations/o-2/domains/d-2");
      });
  auto found = client_->AdminFindOrgAuthDomainByEmailDomain("example.com");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->name(), "organizations/o-1/domains/d-1");
}

TEST_F(AdminTest, SystemRolesToken_WholeSecondsCachedAndRenewedNearItsEnd) {
  int made = 0;
  int64_t expiry = 4102444800;  // 2100-01-01
  admin_.On<av1::CreateSystemRolesTokenRequest, av1::CreateSystemRolesTokenResponse>(
      "CreateSystemRolesToken", [&](const auto&, auto* out) {
        out->set_token("sr-" + std::to_string(++made));
        out->mutable_expire_time()->set_seconds(expiry);
        out->mutable_expire_time()->set_nanos(900000000);
      });
  auto created = client_->AdminCreateSystemRolesToken();
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->second, Time(std::chrono::seconds(expiry)));

  EXPECT_EQ(client_->AdminGetCachedSystemRolesToken().value(), "sr-2");
  EXPECT_EQ(client_->AdminGetCachedSystemRolesToken().value(), "sr-2");
  EXPECT_EQ(LoadConfig()->GetSystemRolesToken().token, "sr-2");
  // Less than five minutes left: a new one.
  ASSERT_TRUE(cfg_->SaveSystemRolesToken("old", config::Now() + std::chrono::minutes(4)).ok());
  EXPECT_EQ(client_->AdminGetCachedSystemRolesToken().value(), "sr-3");
  // A token that came without an expiry is renewed at its next use.
  expiry = 0;
  ASSERT_TRUE(cfg_->SaveSystemRolesToken("", Time{}).ok());
  EXPECT_EQ(client_->AdminGetCachedSystemRolesToken().value(), "sr-4");
  EXPECT_EQ(client_->AdminGetCachedSystemRolesToken().value(), "sr-5");
}

TEST_F(AdminTest, WithoutToken_OperationsFailBeforeAnyCall) {
  const std::string noLogin = "unauthenticated, login with vexa auth login";
  auto c = NewClient(NewUnauthenticated(true));
  EXPECT_EQ(ErrorText(c->AdminGetOrganization("organizations/o-1")), noLogin);
  EXPECT_EQ(ErrorText(c->AdminAddHostname("projects/p-1", av1::Hostname())), noLogin);
  EXPECT_EQ(ErrorText(c->AdminCreateOrganization("A", "u", av1::BillingContactV2(), "", false, false)), noLogin);
  EXPECT_EQ(ErrorText(c->ResyncAllProjects({}, 0)), noLogin);
  EXPECT_EQ(ErrorText(c->GetEntityAuditLog("projects/p-1", 0, 10)), noLogin);
  EXPECT_EQ(ErrorText(c->AdminGrafanaGrantAdmin()), noLogin);
  EXPECT_TRUE(rec_.Calls().empty());
}

// ---- resyncs and handed-out streams ----

av1::ResyncProgress Progress(int total, int completed, const std::string& failed = "", const std::string& reason = "") {
  av1::ResyncProgress p;
  p.set_total(total);
  p.set_completed(completed);
  if (!failed.empty()) {
    p.mutable_fail_message()->set_project_id(failed);
    p.mutable_fail_message()->set_reason(reason);
  }
  return p;
}

TEST_F(AdminTest, ResyncAllProjects_WritesProgressFailuresAndTheFailedList) {
  struct Case {
    std::vector<av1::ResyncProgress> stream;
    std::string out;
  } cases[] = {
      {{Progress(3, 1), Progress(3, 2, "p2", "boom"), Progress(3, 3)},
       "\rProgress: Completed 1, Failed: 0, Total 3"
       "\nFailed to process project p2 - boom\n"
       "\rProgress: Completed 2, Failed: 1, Total 3"
       "\rProgress: Completed 3, Failed: 1, Total 3"
       "\nDone\n"
       "\nFailed projects: p2\n"},
      {{Progress(2, 1, "p1", "x"), Progress(2, 2, "p2", "y")},
       "\nFailed to process project p1 - x\n"
       "\rProgress: Completed 1, Failed: 1, Total 2"
       "\nFailed to process project p2 - y\n"
       "\rProgress: Completed 2, Failed: 2, Total 2"
       "\nDone\n"
       "\nFailed projects: p1,p2\n"},
      {{Progress(1, 1)}, "\rProgress: Completed 1, Failed: 0, Total 1\nDone\n"},
      {{}, "\nDone\n"},
  };
  for (const auto& tc : cases) {
    admin_.resync = tc.stream;
    ::testing::internal::CaptureStdout();
    auto r = client_->ResyncAllProjects({}, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), tc.out);
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  EXPECT_EQ(admin_.Requests("ResyncAllProjects").back(), "skip: 0");
  ASSERT_TRUE(client_->ResyncAllProjects({"p1", "p2"}, 5).ok());
  EXPECT_EQ(admin_.Requests("ResyncAllProjects").back(), R"(project_ids { ids: "p1" ids: "p2" })");
}

TEST_F(AdminTest, Resync_BrokenStream_ReturnsItsErrorWithoutDoneReport) {
  admin_.resync = {Progress(3, 1)};
  admin_.streamEnd = grpc::Status(grpc::StatusCode::INTERNAL, "boom");
  ::testing::internal::CaptureStdout();
  auto r = client_->ResyncAllProjects({}, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\rProgress: Completed 1, Failed: 0, Total 3");
  EXPECT_EQ(ErrorText(r), kBoom);
}

TEST_F(AdminTest, ResyncOrganizationRoleBindings_WritesItsLongerProgress) {
  av1::ResyncOrganizationRoleBindingsProgress first;
  first.set_total(10);
  first.set_completed(4);
  first.set_added(1);
  first.set_updated(2);
  av1::ResyncOrganizationRoleBindingsProgress second = first;
  second.set_completed(5);
  second.mutable_fail_message()->set_organization_id("o-7");
  second.mutable_fail_message()->set_reason("gone");
  admin_.resyncOrgs = {first, second};
  ::testing::internal::CaptureStdout();
  auto r = client_->ResyncOrganizationRoleBindings(true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\rProgress: Completed 4, Failed: 0, Total 10, Added 1, Updated 2, Removed 0"
            "\nFailed to process organization o-7 - gone\n"
            "\rProgress: Completed 5, Failed: 1, Total 10, Added 1, Updated 2, Removed 0"
            "\nDone\n"
            "\nFailed organizations: o-7\n");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(admin_.Requests("ResyncOrganizationRoleBindings").back(), "delete_extraneous: true");
}

TEST_F(AdminTest, HandedStreams_ReadToTheEnd_AndEndTheirCallWhenReleased) {
  av1::EntityAuditLogEvent e;
  e.set_entity_id("projects/p-1");
  admin_.audit = {e, e};
  auto stream = client_->GetEntityAuditLog("projects/p-1", 3, 9);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EXPECT_TRUE(stream->Recv().ok());
  EXPECT_TRUE(stream->Recv().ok());
  auto end = stream->Recv();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), api::kErrEndOfStream));
  stream->Release();
  EXPECT_EQ(admin_.Requests("GetEntityAuditLog").back(),
            R"(entity_id: "projects/p-1" from_sequence_nr: 3 to_sequence_nr: 9)");

  // Given up before its end: destroying the stream ends the call.
  auto typed = client_->GetEntityTypeAuditLog("Project", 7, {"Created", "Deleted"});
  ASSERT_TRUE(typed.ok());
  EXPECT_TRUE(typed->Recv().ok());
  EXPECT_EQ(admin_.Requests("GetEntityTypeAuditLog").back(),
            R"(entity_type: "Project" event_types: "Created" event_types: "Deleted" from_offset: 7)");

  admin_.secretJob.resize(1);
  auto job = client_->AdminRotateKeyEncryptionKeys();
  ASSERT_TRUE(job.ok());
  EXPECT_TRUE(job->Recv().ok());
  EXPECT_TRUE(Is(job->Recv().error(), api::kErrEndOfStream));
  ASSERT_TRUE(client_->AdminMigrateLegacySecrets().ok());

}

// ---- container registries ----

TEST_F(AdminTest, RegistryChecks_SkipPrivateAndRegistrylessRegions_AndFindRepositories) {
  auto ca = testing::TestCA::Write(dir_);
  ASSERT_FALSE(ca.caFile.empty());
  testing::FakeRegistry registry(ca);
  // The first owner asked about has no repository, the second has one.
  registry.Script("/management/admin-repo-exists", {{200, R"({"exist": false})"}, {200, R"({"exist": true})"}});
  HTTP http(cfg_, client_);
  http.CAFile = ca.caFile;
  admin_.On<av1::CreateSystemRolesTokenRequest, av1::CreateSystemRolesTokenResponse>(
      "CreateSystemRolesToken", [](const auto&, auto* out) {
        out->set_token("sr-1");
        out->mutable_expire_time()->set_seconds(4102444800);
      });

  auto region = [&](const std::string& name, std::vector<av1::Region::RegionType> uses, bool withRegistry) {
    av1::Region r;
    r.set_name(name);
    for (auto u : uses) r.add_region_uses(u);
    if (withRegistry) r.set_container_registry(registry.host());
    return r;
  };
  std::vector<av1::Region> regions = {
      region("private", {av1::Region::PRIVATE}, true),
      region("bare", {av1::Region::MULTI_TENANT}, false),
      region("shared", {av1::Region::PRIVATE, av1::Region::MULTI_TENANT}, true),
  };
  admin_.On<av1::ListRegionsRequest, av1::ListRegionsResponse>("ListRegions", [&](const auto&, auto* out) {
    for (const auto& r : regions) *out->add_regions() = r;
  });
  admin_.On<av1::GetOrganizationRegionsRequest, av1::GetOrganizationRegionsResponse>(
      "GetOrganizationRegions", [&](const auto&, auto* out) { *out->add_regions() = regions[0]; });

  EXPECT_EQ(ErrorText(client_->AdminPlcrIsEmptyForOrg("organizations/o-1", "acme", http)), "");
  EXPECT_TRUE(registry.Calls().empty());
  EXPECT_EQ(ErrorText(client_->AdminPlcrIsEmptyInRegion("acme", "bare", http)), "");
  EXPECT_TRUE(registry.Calls().empty());
  EXPECT_EQ(ErrorText(client_->AdminPlcrIsEmptyInRegion("acme", "nowhere", http)), "region not found");
  EXPECT_EQ(ErrorText(client_->AdminPlcrIsEmptyInRegions("other", http)), "");
  EXPECT_EQ(registry.Calls().size(), 1u);
  EXPECT_EQ(ErrorText(client_->AdminPlcrIsEmptyInRegions("acme", http)),
            "detected plcr repo in " + registry.host() + "/acme");
  // The registry's second credential is the client's cached system-roles token.
  auto calls = registry.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].target, "/management/admin-repo-exists?path=acme");
  for (const auto& call : calls) EXPECT_EQ(call.Get("pelmo-system-roles-token"), "sr-1");
  EXPECT_EQ(admin_.Requests("CreateSystemRolesToken").size(), 1u);
  FailAll();
  EXPECT_EQ(ErrorText(client_->AdminPlcrIsEmptyInRegions("acme", http)), std::string("unable to get regions: ") + kBoom);
}

// ---- the dashboard service ----

// The dashboard service over TLS with a certificate of the test's own authority, which the
// client trusts through SSL_CERT_FILE for the length of the test.
class DashboardTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    ca_ = testing::TestCA::Write(dir_);
    ASSERT_FALSE(ca_.caFile.empty());
    auto read = [](const std::string& path) {
      std::ifstream in(path);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    };
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({read(ca_.keyFile), read(ca_.certFile)});
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port_);
    b.RegisterService(&grafana_);
    dashboard_ = b.BuildAndStart();
    ASSERT_NE(dashboard_, nullptr);
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old != nullptr) oldCertFile_ = old;
    setenv("SSL_CERT_FILE", ca_.caFile.c_str(), 1);

    admin_.On<google::protobuf::Empty, av1::SystemConfig>(
        "GetSystemConfig", [](const auto&, auto* out) { out->set_grafana_metrics_hostname("localhost"); });
    admin_.On<av1::CreateSystemRolesTokenRequest, av1::CreateSystemRolesTokenResponse>(
        "CreateSystemRolesToken", [](const auto&, auto* out) {
          out->set_token("sr-1");
          out->mutable_expire_time()->set_seconds(4102444800);
        });
    client_->GrafanaAddress = [this](const std::string& host) {
      addresses_.push_back(host);
      return host + ":" + std::to_string(port_);
    };
  }
  void TearDown() override {
    if (oldCertFile_.empty()) {
      unsetenv("SSL_CERT_FILE");
    } else {
      setenv("SSL_CERT_FILE", oldCertFile_.c_str(), 1);
    }
    dashboard_->Shutdown();
    AdminTest::TearDown();
  }

  testing::TestCA ca_;
  FakeGrafanaSync grafana_{&rec_};
  std::unique_ptr<grpc::Server> dashboard_;
  int port_ = 0;
  std::string oldCertFile_;
  std::vector<std::string> addresses_;
};

TEST_F(DashboardTest, HostComesFromTheSystemConfigOnce_ThenFromTheCache) {
  grafana_.On<gs::ListAllKnownProjectsRequest, gs::ListAllKnownProjectsResponse>(
      "ListAllKnownProjects", [](const auto&, auto* out) {
        out->add_project_names("projects/p-1");
        out->add_project_names("p-2");
      });
  auto known = client_->AdminGrafanaListKnownProjects();
  ASSERT_TRUE(known.ok()) << known.error().message();
  EXPECT_EQ(*known, (std::vector<std::string>{"projects/p-1", "<invalid projectName: p-2>"}));
  EXPECT_EQ(LoadConfig()->GetGrafanaHostname(), "localhost");
  ASSERT_TRUE(client_->AdminGrafanaGrantAdmin().ok());
  EXPECT_EQ(admin_.Requests("GetSystemConfig").size(), 1u);
  EXPECT_EQ(admin_.Requests("CreateSystemRolesToken").size(), 1u);
  EXPECT_EQ(addresses_, (std::vector<std::string>{"localhost", "localhost"}));
  EXPECT_EQ(grafana_.Requests("GrantAdmin").back(), R"(auth_token: "sr-1")");
  // The user's own token travels beside the system-roles token.
  for (const auto& call : rec_.Calls()) {
    if (call.method == "GrantAdmin") {
      EXPECT_EQ(call.Get("authorization"), "bearer access-1");
    }
  }
}

TEST_F(DashboardTest, Operations_SendTokenAndNames_StreamsHandEveryMessageOn) {
  ASSERT_TRUE(client_->AdminGrafanaDeleteProject("projects/p-1").ok());
  EXPECT_EQ(grafana_.Requests("DeleteProject").back(), R"(auth_token: "sr-1" project_name: "projects/p-1")");
  ASSERT_TRUE(client_->AdminGrafanaGetProject("projects/p-1").ok());
  EXPECT_EQ(grafana_.Requests("GetGrafanaProject").back(), R"(auth_token: "sr-1" project_name: "projects/p-1")");
  ASSERT_TRUE(client_->AdminGrafanaEnsureProjectAdmin("projects/p-1").ok());
  EXPECT_EQ(grafana_.Requests("EnsureProjectRole").back(),
            R"(auth_token: "sr-1" project_name: "projects/p-1" role: GRAFANA_ORGANIZATION_ROLE_ADMIN)");

  std::vector<std::string> seen;
  auto record = [&](const gs::SyncProjectsProgress& p) { seen.push_back(p.last_project_name()); };
  ASSERT_TRUE(client_->AdminGrafanaSyncProjects({"projects/b", "projects/a"}, record).ok());
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(grafana_.Requests("SyncProjects").back(),
            R"(auth_token: "sr-1" project_names: "projects/b" project_names: "projects/a")");
  for (const char* name : {"projects/a", "projects/b", "projects/c"}) {
    grafana_.progress.emplace_back().set_last_project_name(name);
  }
  grafana_.progress[1].set_error_message("ignored by the client");
  ASSERT_TRUE(client_->AdminGrafanaSyncAllKnownProjects(record).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"projects/a", "projects/b", "projects/c"}));

  grafana_.Fail("*", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  EXPECT_EQ(ErrorText(client_->AdminGrafanaGrantAdmin()), kBoom);
  EXPECT_EQ(ErrorText(client_->AdminGrafanaSyncAllKnownProjects(record)), kBoom);
}

}  // namespace
}  // namespace vexa::client::admin_tests
