// A fake control plane for the client's tests: canned answers from the generated services on
// loopback, with a record of every call's method and metadata.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelmo/admin/v1alpha/admin.grpc.pb.h"
#include "pelmo/auth/v1/auth.grpc.pb.h"
#include "pelmo/billing/v1alpha/billing.grpc.pb.h"
#include "pelmo/consolegrafanasync/v1alpha/grafana_sync.grpc.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management.grpc.pb.h"
#include "pelmo/organizations/v1/organizations.grpc.pb.h"
#include "pelmo/projects/v1/projects.grpc.pb.h"
#include "pelmo/users/v1/users.grpc.pb.h"

namespace vexa::client::testing {

struct RecordedCall {
  std::string method;
  std::multimap<std::string, std::string> metadata;
  std::string Get(const std::string& key) const {
    auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
  }
};

class Recorder {
 public:
  void Record(const std::string& method, grpc::ServerContext* ctx) {
    RecordedCall c;
    c.method = method;
    for (const auto& [k, v] : ctx->client_metadata()) {
      c.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(c));
  }
  std::vector<RecordedCall> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  int Count(const std::string& method) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& c : calls_) n += c.method == method;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedCall> calls_;
};

class FakeAuth : public pelmo::auth::v1::Auth::Service {
 public:
  explicit FakeAuth(Recorder* r) : rec_(r) {}
  grpc::Status CreateAccessToken(grpc::ServerContext* ctx, const pelmo::auth::v1::CreateAccessTokenRequest*,
                                 pelmo::auth::v1::AccessToken* out) override {
    rec_->Record("CreateAccessToken", ctx);
    if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    out->set_token("access-" + std::to_string(++issued));
    out->mutable_expire_time()->set_seconds(expire_seconds);
    out->mutable_expire_time()->set_nanos(999);
    return grpc::Status::OK;
  }
  grpc::Status GetCurrentToken(grpc::ServerContext* ctx, const pelmo::auth::v1::GetCurrentTokenRequest*,
                               pelmo::auth::v1::CurrentToken* out) override {
    rec_->Record("GetCurrentToken", ctx);
    *out = current;
    return grpc::Status::OK;
  }
  grpc::Status CreateOAuthToken(grpc::ServerContext* ctx, const pelmo::auth::v1::CreateOAuthTokenRequest* req,
                                pelmo::auth::v1::CreateOAuthTokenResponse* out) override {
    rec_->Record("CreateOAuthToken", ctx);
    std::lock_guard lk(mu);
    subjects.push_back(req->subject_token());
    out->set_access_token("oauth-access");
    out->set_expires_in(3600);
    return grpc::Status::OK;
  }
  grpc::Status CreateContainerRegistryToken(grpc::ServerContext* ctx,
                                            const pelmo::auth::v1::CreateContainerRegistryTokenRequest*,
                                            pelmo::auth::v1::ContainerRegistryToken* out) override {
    rec_->Record("CreateContainerRegistryToken", ctx);
    if (!registry_status.ok()) return registry_status;
    out->set_token("registry-" + std::to_string(++registry_issued));
    out->mutable_expire_time()->set_seconds(expire_seconds);
    return grpc::Status::OK;
  }
  pelmo::auth::v1::CurrentToken current = [] {
    pelmo::auth::v1::CurrentToken t;
    t.set_name("users/u-1");
    t.set_token_name("users/u-1/tokens/refresh/t-1");
    return t;
  }();
  std::atomic<int> issued{0};
  std::atomic<int> slow_ms{0};
  std::atomic<int> registry_issued{0};
  grpc::Status registry_status = grpc::Status::OK;
  int64_t expire_seconds = 4102444800;  // 2100-01-01
  std::mutex mu;
  std::vector<std::string> subjects;

 private:
  Recorder* rec_;
};

class FakeUsers : public pelmo::users::v1::Users::Service {
 public:
  explicit FakeUsers(Recorder* r) : rec_(r) {}
  grpc::Status GetSystemInfo(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                             pelmo::users::v1::SystemInfo* out) override {
    rec_->Record("GetSystemInfo", ctx);
    out->set_ui_base_url("https://console.example");
    return grpc::Status::OK;
  }
  grpc::Status GetAuthenticatedUser(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                    pelmo::users::v1::AuthenticatedUser* out) override {
    rec_->Record("GetAuthenticatedUser", ctx);
    *out->mutable_user() = user;
    return grpc::Status::OK;
  }
  grpc::Status ListRegions(grpc::ServerContext* ctx, const pelmo::users::v1::ListRegionsRequest*,
                           pelmo::users::v1::ListRegionsResponse* out) override {
    rec_->Record("ListRegions", ctx);
    for (const auto& r : regions) out->add_regions()->set_name(r);
    return grpc::Status::OK;
  }
  pelmo::users::v1::User user;
  std::vector<std::string> regions;
  grpc::Status ListTokens(grpc::ServerContext* ctx, const pelmo::users::v1::ListTokensRequest* req,
                          pelmo::users::v1::ListTokensResponse* out) override {
    rec_->Record("ListTokens", ctx);
    // Two pages: t-1 on the first, t-2 on the second.
    if (req->page_token().empty()) {
      out->add_tokens()->set_name("users/u-1/tokens/refresh/t-1");
      out->set_next_page_token("p2");
    } else {
      out->add_tokens()->set_name("users/u-1/tokens/refresh/t-2");
    }
    return grpc::Status::OK;
  }
  grpc::Status DeleteToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteTokenRequest* req,
                           google::protobuf::Empty*) override {
    rec_->Record("DeleteToken", ctx);
    std::lock_guard lk(mu);
    deleted.push_back(req->name());
    return grpc::Status::OK;
  }
  grpc::Status DeleteCurrentToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteCurrentTokenRequest*,
                                  google::protobuf::Empty*) override {
    rec_->Record("DeleteCurrentToken", ctx);
    return delete_current_status;
  }
  grpc::Status CreateCliLogin(grpc::ServerContext* ctx, const pelmo::users::v1::CreateCliLoginRequest* req,
                              pelmo::users::v1::CliLogin* out) override {
    rec_->Record("CreateCliLogin", ctx);
    out->set_name("login/cli/l-1");
    out->set_hostname(req->hostname());
    out->set_ui_redirect_url("https://console.example/cli-login/l-1");
    out->mutable_expire_time()->set_seconds(login_expire_seconds);
    return grpc::Status::OK;
  }
  grpc::Status WatchCliLoginResult(grpc::ServerContext* ctx, const pelmo::users::v1::WatchCliLoginResultRequest*,
                                   grpc::ServerWriter<pelmo::users::v1::CliLoginResult>* w) override {
    rec_->Record("WatchCliLoginResult", ctx);
    if (verdict) w->Write(*verdict);
    // Like the real service, the stream stays open after the verdict until the client leaves.
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status::OK;
  }
  grpc::Status delete_current_status = grpc::Status::OK;
  std::optional<pelmo::users::v1::CliLoginResult> verdict;
  int64_t login_expire_seconds = 4102444800;
  std::mutex mu;
  std::vector<std::string> deleted;

 private:
  Recorder* rec_;
};

// Answers for services with many calls: each call's request is kept in short text form, an
// answer set for the method fills the response (an empty one otherwise), and a status set with
// Fail fails the call instead.
class Canned {
 public:
  explicit Canned(Recorder* r) : rec_(r) {}

  template <typename Req, typename Resp>
  void On(const std::string& method, std::function<void(const Req&, Resp*)> answer) {
    std::lock_guard lk(mu_);
    answers_[method] = [answer](const google::protobuf::Message& req, google::protobuf::Message* out) {
      answer(static_cast<const Req&>(req), static_cast<Resp*>(out));
    };
  }
  // Fails every call of `method` ("*": of every method) with `status`; no status clears it.
  void Fail(const std::string& method, std::optional<grpc::Status> status) {
    std::lock_guard lk(mu_);
    if (status) {
      fail_[method] = *status;
    } else {
      fail_.erase(method);
    }
  }
  // The requests of `method` since the last Clear, oldest first.
  std::vector<std::string> Requests(const std::string& method) const {
    std::lock_guard lk(mu_);
    auto it = requests_.find(method);
    return it == requests_.end() ? std::vector<std::string>() : it->second;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    requests_.clear();
  }

 protected:
  grpc::Status Serve(const char* method, grpc::ServerContext* ctx, const google::protobuf::Message* req,
                     google::protobuf::Message* out) {
    rec_->Record(method, ctx);
    std::function<void(const google::protobuf::Message&, google::protobuf::Message*)> answer;
    {
      std::lock_guard lk(mu_);
      requests_[method].push_back(req->ShortDebugString());
      for (const char* key : {method, "*"}) {
        if (auto it = fail_.find(key); it != fail_.end()) return it->second;
      }
      if (auto it = answers_.find(method); it != answers_.end()) answer = it->second;
    }
    if (answer) answer(*req, out);
    return grpc::Status::OK;
  }

 private:
  Recorder* rec_;
  mutable std::mutex mu_;
  std::map<std::string, std::function<void(const google::protobuf::Message&, google::protobuf::Message*)>>
      answers_;
  std::map<std::string, std::vector<std::string>> requests_;
  std::map<std::string, grpc::Status> fail_;
};

// One unary method of a fake service, answered by Canned::Serve.
#define VEXA_FAKE_UNARY(ns, Method, Req, Resp)                                            \
  grpc::Status Method(grpc::ServerContext* ctx, const ns::Req* req, Resp* out) override { \
    return Serve(#Method, ctx, req, out);                                                 \
  }

class FakeProjects : public pelmo::projects::v1::Projects::Service, public Canned {
 public:
  using Canned::Canned;
  using Empty = google::protobuf::Empty;
#define P pelmo::projects::v1
  VEXA_FAKE_UNARY(P, CreateProject, CreateProjectRequest, P::Project)
  VEXA_FAKE_UNARY(P, DeleteProject, DeleteProjectRequest, Empty)
  VEXA_FAKE_UNARY(P, GetProject, GetProjectRequest, P::Project)
  VEXA_FAKE_UNARY(P, ListProjects, ListProjectsRequest, P::ListProjectsResponse)
  VEXA_FAKE_UNARY(P, UpdateProject, UpdateProjectRequest, P::Project)
  VEXA_FAKE_UNARY(P, ListRegions, ListRegionsRequest, P::ListRegionsResponse)
  VEXA_FAKE_UNARY(P, AddRegion, AddRegionRequest, Empty)
  VEXA_FAKE_UNARY(P, SetPrimaryRegion, SetPrimaryRegionRequest, Empty)
  VEXA_FAKE_UNARY(P, DeleteRegion, DeleteRegionRequest, Empty)
  VEXA_FAKE_UNARY(P, ListAllowedInstanceTypes, ListAllowedInstanceTypesRequest,
                  P::ListAllowedInstanceTypesResponse)
  VEXA_FAKE_UNARY(P, CreateHostname, CreateHostnameRequest, P::ListHostnamesResponse)
  VEXA_FAKE_UNARY(P, DeleteHostname, DeleteHostnameRequest, Empty)
  VEXA_FAKE_UNARY(P, ListHostnames, ListHostnamesRequest, P::ListHostnamesResponse)
  VEXA_FAKE_UNARY(P, UpdateHostname, UpdateHostnameRequest, Empty)
  VEXA_FAKE_UNARY(P, CreateToken, CreateTokenRequest, P::ServiceTokenValue)
  VEXA_FAKE_UNARY(P, ListTokens, ListTokensRequest, P::ListTokensResponse)
  VEXA_FAKE_UNARY(P, DeleteToken, DeleteTokenRequest, Empty)
  VEXA_FAKE_UNARY(P, ListRoles, ListRolesRequest, P::ListRolesResponse)
  VEXA_FAKE_UNARY(P, ListRoleBindings, ListRoleBindingsRequest, P::ListRoleBindingsResponse)
  VEXA_FAKE_UNARY(P, CreateRoleBinding, CreateRoleBindingRequest, P::RoleBinding)
  VEXA_FAKE_UNARY(P, DeleteRoleBinding, DeleteRoleBindingRequest, Empty)
  VEXA_FAKE_UNARY(P, CreateInvitation, CreateInvitationRequest, P::CreateInvitationResponse)
  VEXA_FAKE_UNARY(P, ListInvitations, ListInvitationsRequest, P::ListInvitationsResponse)
  VEXA_FAKE_UNARY(P, DeleteInvitation, DeleteInvitationRequest, Empty)
  VEXA_FAKE_UNARY(P, AcceptInvitation, AcceptInvitationRequest, Empty)
#undef P
};

class FakeOrganizations : public pelmo::organizations::v1::Organizations::Service, public Canned {
 public:
  using Canned::Canned;
  using Empty = google::protobuf::Empty;
#define O pelmo::organizations::v1
  VEXA_FAKE_UNARY(O, ListOrganizations, ListOrganizationsRequest, O::ListOrganizationsResponse)
  VEXA_FAKE_UNARY(O, GetOrganization, GetOrganizationRequest, O::Organization)
  VEXA_FAKE_UNARY(O, ListRoleBindings, ListRoleBindingsRequest, O::ListRoleBindingsResponse)
  VEXA_FAKE_UNARY(O, CreateRoleBinding, CreateRoleBindingRequest, O::RoleBinding)
  VEXA_FAKE_UNARY(O, DeleteRoleBinding, DeleteRoleBindingRequest, Empty)
  VEXA_FAKE_UNARY(O, CreateOrganizationInvitation, CreateOrganizationInvitationRequest, Empty)
  VEXA_FAKE_UNARY(O, ListPendingInvitations, ListPendingInvitationsRequest, O::ListPendingInvitationsResponse)
  VEXA_FAKE_UNARY(O, CancelOrganizationInvitationByEmail, CancelOrganizationInvitationByEmailRequest, Empty)
  VEXA_FAKE_UNARY(O, ListAuthenticationDomains, ListAuthenticationDomainsRequest,
                  O::ListAuthenticationDomainsResponse)
  VEXA_FAKE_UNARY(O, CreateAuthenticationDomain, CreateAuthenticationDomainRequest, O::AuthenticationDomain)
  VEXA_FAKE_UNARY(O, UpdateAuthenticationDomain, UpdateAuthenticationDomainRequest, O::AuthenticationDomain)
  VEXA_FAKE_UNARY(O, DeleteAuthenticationDomain, DeleteAuthenticationDomainRequest, Empty)
  VEXA_FAKE_UNARY(O, GetAuthenticationDomainTestChallenge, GetAuthenticationDomainTestChallengeRequest,
                  O::AuthenticationDomainTestChallenge)
  VEXA_FAKE_UNARY(O, ListWorkloadIdentityProviders, ListWorkloadIdentityProvidersRequest,
                  O::ListWorkloadIdentityProvidersResponse)
  VEXA_FAKE_UNARY(O, CreateWorkloadIdentityProvider, CreateWorkloadIdentityProviderRequest,
                  O::WorkloadIdentityProvider)
  VEXA_FAKE_UNARY(O, UpdateWorkloadIdentityProvider, UpdateWorkloadIdentityProviderRequest,
                  O::WorkloadIdentityProvider)
  VEXA_FAKE_UNARY(O, DeleteWorkloadIdentityProvider, DeleteWorkloadIdentityProviderRequest, Empty)
  VEXA_FAKE_UNARY(O, ListCustomRoles, ListCustomRolesRequest, O::ListCustomRolesResponse)
  VEXA_FAKE_UNARY(O, CreateCustomRole, CreateCustomRoleRequest, O::CustomRole)
  VEXA_FAKE_UNARY(O, UpdateCustomRole, UpdateCustomRoleRequest, O::CustomRole)
  VEXA_FAKE_UNARY(O, DeleteCustomRole, DeleteCustomRoleRequest, Empty)
  VEXA_FAKE_UNARY(O, SetConfig, SetConfigRequest, Empty)
  VEXA_FAKE_UNARY(O, RemoveConfig, RemoveConfigRequest, Empty)
  VEXA_FAKE_UNARY(O, GetConfig, GetConfigRequest, O::GetConfigResponse)
  VEXA_FAKE_UNARY(O, ResolveConfig, ResolveConfigRequest, O::ResolveConfigResponse)
  VEXA_FAKE_UNARY(O, ListStores, ListStoresRequest, O::ListStoresResponse)
  VEXA_FAKE_UNARY(O, ListAcceleratorPools, ListAcceleratorPoolsRequest, O::ListAcceleratorPoolsResponse)
#undef O
};

// The data-management service a region runs; tests point a region's API host at it.
class FakeDataManagement : public pelmo::datamanagement::v1alpha::DataManagement::Service, public Canned {
 public:
  using Canned::Canned;
#define D pelmo::datamanagement::v1alpha
  VEXA_FAKE_UNARY(D, GetTask, GetTaskRequest, D::Task)
  VEXA_FAKE_UNARY(D, ListTasks, ListTasksRequest, D::ListTasksResponse)
#undef D
};

// The administration service: every unary call answered by Canned, and the streams from the
// scripted messages below, each stream ended with its status.
class FakeAdmin : public pelmo::admin::v1alpha::Admin::Service, public Canned {
 public:
  using Canned::Canned;
  using Empty = google::protobuf::Empty;
#define A pelmo::admin::v1alpha
  VEXA_FAKE_UNARY(A, CreateOrganization, CreateOrganizationRequest, A::CreateOrganizationResponse)
  VEXA_FAKE_UNARY(A, UpdateOrganization, UpdateOrganizationRequest, A::Organization)
  VEXA_FAKE_UNARY(A, UpdateOrganizationBillingType, UpdateOrganizationBillingTypeRequest, Empty)
  VEXA_FAKE_UNARY(A, UpdateOrganizationBillingStatus, UpdateOrganizationBillingStatusRequest, Empty)
  VEXA_FAKE_UNARY(A, ListBillingPlans, ListBillingPlansRequest, A::ListBillingPlansResponse)
  VEXA_FAKE_UNARY(A, UpdateBillingPlan, SetNewBillingPlanRequest, Empty)
  VEXA_FAKE_UNARY(A, ListOrganizations, ListOrganizationsRequest, A::ListOrganizationsResponse)
  VEXA_FAKE_UNARY(A, ListProjects, ListProjectsRequest, A::ListProjectsResponse)
  VEXA_FAKE_UNARY(A, ListProjectsForUser, ListProjectsForUserRequest, A::ListProjectsResponse)
  VEXA_FAKE_UNARY(A, GetProject, GetProjectRequest, A::Project)
  VEXA_FAKE_UNARY(A, GetOrganization, GetOrganizationRequest, A::Organization)
  VEXA_FAKE_UNARY(A, SetOrganizationConfig, SetOrganizationConfigRequest, Empty)
  VEXA_FAKE_UNARY(A, RemoveOrganizationConfig, RemoveOrganizationConfigRequest, Empty)
  VEXA_FAKE_UNARY(A, ForceApplyOrganizationConfig, ForceApplyOrganizationConfigRequest, Empty)
  VEXA_FAKE_UNARY(A, GetOrganizationConfig, GetOrganizationConfigRequest, A::GetOrganizationConfigResponse)
  VEXA_FAKE_UNARY(A, GetEffectiveConfig, GetEffectiveConfigRequest, A::GetEffectiveConfigResponse)
  VEXA_FAKE_UNARY(A, GetOrganizationRoleNames, GetOrganizationRoleNamesRequest, A::GetOrganizationRoleNamesResponse)
  VEXA_FAKE_UNARY(A, GetOrganizationRegions, GetOrganizationRegionsRequest, A::GetOrganizationRegionsResponse)
  VEXA_FAKE_UNARY(A, AssignRegionToOrganization, AssignRegionToOrganizationRequest, Empty)
  VEXA_FAKE_UNARY(A, RemoveRegionFromOrganization, RemoveRegionFromOrganizationRequest, Empty)
  VEXA_FAKE_UNARY(A, GetProjectRegion, GetProjectRegionRequest, A::Region)
  VEXA_FAKE_UNARY(A, ListProjectRegions, ListProjectRegionsRequest, A::ListRegionsResponse)
  VEXA_FAKE_UNARY(A, ListRegions, ListRegionsRequest, A::ListRegionsResponse)
  VEXA_FAKE_UNARY(A, ListUsers, ListUsersRequest, A::ListUsersResponse)
  VEXA_FAKE_UNARY(A, GetUser, GetUserRequest, A::User)
  VEXA_FAKE_UNARY(google::protobuf, IsSuperuser, Empty, Empty)
  VEXA_FAKE_UNARY(google::protobuf, IsAdmin, Empty, Empty)
  VEXA_FAKE_UNARY(A, DeleteUser, DeleteUserRequest, Empty)
  VEXA_FAKE_UNARY(A, UpgradeUser, UpgradeUserRequest, Empty)
  VEXA_FAKE_UNARY(A, ListSystemRoleBindings, ListSystemRoleBindingsRequest, A::ListSystemRoleBindingsResponse)
  VEXA_FAKE_UNARY(A, CreateSystemRoleBinding, CreateSystemRoleBindingRequest, A::SystemRoleBinding)
  VEXA_FAKE_UNARY(A, DeleteSystemRoleBinding, DeleteSystemRoleBindingRequest, Empty)
  VEXA_FAKE_UNARY(A, CreateSystemRolesToken, CreateSystemRolesTokenRequest, A::CreateSystemRolesTokenResponse)
  VEXA_FAKE_UNARY(A, ListProjections, ListProjectionsRequest, A::ListProjectionsResponse)
  VEXA_FAKE_UNARY(A, GetProjection, GetProjectionRequest, A::Projection)
  VEXA_FAKE_UNARY(A, SetProjectionOffset, SetProjectionOffsetRequest, Empty)
  VEXA_FAKE_UNARY(A, PauseProjection, PauseProjectionRequest, Empty)
  VEXA_FAKE_UNARY(A, ResumeProjection, ResumeProjectionRequest, Empty)
  VEXA_FAKE_UNARY(A, CreateProjectAndInviteUsers, CreateProjectAndInviteUsersRequest, A::Project)
  VEXA_FAKE_UNARY(A, DeleteProject, DeleteProjectRequest, Empty)
  VEXA_FAKE_UNARY(A, RestoreProject, RestoreProjectRequest, Empty)
  VEXA_FAKE_UNARY(A, DeleteTrialProjects, DeleteTrialProjectsRequest, Empty)
  VEXA_FAKE_UNARY(A, VerifyUserEmail, VerifyUserEmailRequest, Empty)
  VEXA_FAKE_UNARY(A, CompleteOnboarding, CompleteOnboardingRequest, Empty)
  VEXA_FAKE_UNARY(A, ListProjectRoleBindings, ListProjectRoleBindingsRequest, A::ListProjectRoleBindingsResponse)
  VEXA_FAKE_UNARY(A, CreateProjectRoleBinding, CreateProjectRoleBindingRequest, A::ProjectRoleBinding)
  VEXA_FAKE_UNARY(A, DeleteProjectRoleBinding, DeleteProjectRoleBindingRequest, Empty)
  VEXA_FAKE_UNARY(A, ListOrganizationRoleBindings, ListOrganizationRoleBindingsRequest, A::ListOrganizationRoleBindingsResponse)
  VEXA_FAKE_UNARY(A, CreateOrganizationRoleBinding, CreateOrganizationRoleBindingRequest, A::OrganizationRoleBinding)
  VEXA_FAKE_UNARY(A, DeleteOrganizationRoleBinding, DeleteOrganizationRoleBindingRequest, Empty)
  VEXA_FAKE_UNARY(A, ListOrganizationCustomRoles, ListOrganizationCustomRolesRequest, A::ListOrganizationCustomRolesResponse)
  VEXA_FAKE_UNARY(A, ListUserAuthenticationMethods, ListUserAuthenticationMethodsRequest, A::ListAuthenticationMethodsResponse)
  VEXA_FAKE_UNARY(A, DeleteUserAuthenticationMethod, DeleteUserAuthenticationMethodRequest, Empty)
  VEXA_FAKE_UNARY(A, MigrateUserOutOfOrganizationDomain, MigrateUserOutOfOrganizationDomainRequest, Empty)
  VEXA_FAKE_UNARY(A, ListUsersOrganizations, ListUsersOrganizationsRequest, A::ListUsersOrganizationsResponse)
  VEXA_FAKE_UNARY(google::protobuf, GetSystemConfig, Empty, A::SystemConfig)
  VEXA_FAKE_UNARY(A, ListAuthenticationDomains, ListAuthenticationDomainsRequest, A::ListAuthenticationDomainsResponse)
  VEXA_FAKE_UNARY(A, UpdateAuthenticationDomain, UpdateAuthenticationDomainRequest, A::AuthenticationDomain)
  VEXA_FAKE_UNARY(A, DeleteAuthenticationDomain, DeleteAuthenticationDomainRequest, Empty)
  VEXA_FAKE_UNARY(A, VerifyAuthenticationDomain, VerifyAuthenticationDomainRequest, Empty)
  VEXA_FAKE_UNARY(A, FindAuthenticationDomains, FindAuthenticationDomainsRequest, A::ListAuthenticationDomainsResponse)
  VEXA_FAKE_UNARY(A, AddRegionToProject, AddRegionToProjectRequest, Empty)
  VEXA_FAKE_UNARY(A, DeleteRegionFromProject, DeleteRegionFromProjectRequest, Empty)
  VEXA_FAKE_UNARY(A, ChangeProjectOwner, ChangeProjectOwnerRequest, Empty)
  VEXA_FAKE_UNARY(A, ListSecrets, ListSecretsRequest, A::ListSecretsResponse)
  VEXA_FAKE_UNARY(A, ListDataEncryptionKeys, ListDataEncryptionKeysRequest, A::ListDataEncryptionKeysResponse)
  VEXA_FAKE_UNARY(A, ListCachedExternalAuthDetails, ListCachedExternalAuthDetailsRequest, A::ListCachedExternalAuthDetailsResponse)
  VEXA_FAKE_UNARY(A, AddHostname, AddHostnameRequest, Empty)
  VEXA_FAKE_UNARY(A, DeleteHostname, DeleteHostnameRequest, Empty)
  VEXA_FAKE_UNARY(A, UpdateHostname, UpdateHostnameRequest, Empty)
  VEXA_FAKE_UNARY(A, ListHostnames, ListHostnamesRequest, A::ListHostnamesResponse)

  grpc::Status ResyncAllProjects(grpc::ServerContext* ctx, const A::ResyncAllProjectsRequest* req,
                                 grpc::ServerWriter<A::ResyncProgress>* w) override {
    return Stream("ResyncAllProjects", ctx, req, resync, w);
  }
  grpc::Status ResyncOrganizationRoleBindings(grpc::ServerContext* ctx,
                                              const A::ResyncOrganizationRoleBindingsRequest* req,
                                              grpc::ServerWriter<A::ResyncOrganizationRoleBindingsProgress>* w) override {
    return Stream("ResyncOrganizationRoleBindings", ctx, req, resyncOrgs, w);
  }
  grpc::Status GetEntityAuditLog(grpc::ServerContext* ctx, const A::GetEntityAuditLogRequest* req,
                                 grpc::ServerWriter<A::EntityAuditLogEvent>* w) override {
    return Stream("GetEntityAuditLog", ctx, req, audit, w);
  }
  grpc::Status GetEntityTypeAuditLog(grpc::ServerContext* ctx, const A::GetEntityTypeAuditLogRequest* req,
                                     grpc::ServerWriter<A::EntityAuditLogEvent>* w) override {
    return Stream("GetEntityTypeAuditLog", ctx, req, audit, w);
  }
  grpc::Status RotateKeyEncryptionKeys(grpc::ServerContext* ctx, const Empty* req,
                                       grpc::ServerWriter<A::SecretJobProgress>* w) override {
    return Stream("RotateKeyEncryptionKeys", ctx, req, secretJob, w);
  }
  grpc::Status MigrateLegacySecrets(grpc::ServerContext* ctx, const Empty* req,
                                    grpc::ServerWriter<A::SecretJobProgress>* w) override {
    return Stream("MigrateLegacySecrets", ctx, req, secretJob, w);
  }

  std::vector<A::ResyncProgress> resync;
  std::vector<A::ResyncOrganizationRoleBindingsProgress> resyncOrgs;
  std::vector<A::EntityAuditLogEvent> audit;
  std::vector<A::SecretJobProgress> secretJob;
  // How every stream ends after its messages.
  grpc::Status streamEnd = grpc::Status::OK;

 private:
  template <typename T>
  grpc::Status Stream(const char* method, grpc::ServerContext* ctx, const google::protobuf::Message* req,
                      const std::vector<T>& msgs, grpc::ServerWriter<T>* w) {
    Empty ignored;
    grpc::Status st = Serve(method, ctx, req, &ignored);
    if (!st.ok()) return st;
    for (const auto& m : msgs) w->Write(m);
    return streamEnd;
  }
#undef A
};

class FakeBilling : public pelmo::billing::v1alpha::Billing::Service, public Canned {
 public:
  using Canned::Canned;
  using Empty = google::protobuf::Empty;
#define B pelmo::billing::v1alpha
  VEXA_FAKE_UNARY(B, ListUpgradeBillingPlans, ListBillingPlansRequest, B::ListBillingPlansResponse)
  VEXA_FAKE_UNARY(B, GetCurrentBillingPlan, GetCurrentBillingPlanRequest, B::GetCurrentBillingPlanResponse)
  VEXA_FAKE_UNARY(B, SetNewBillingPlan, SetNewBillingPlanRequest, Empty)
#undef B
};

// The dashboard synchronisation service; its two streams send `progress`.
class FakeGrafanaSync : public pelmo::consolegrafanasync::v1alpha::GrafanaSync::Service, public Canned {
 public:
  using Canned::Canned;
  using Empty = google::protobuf::Empty;
#define G pelmo::consolegrafanasync::v1alpha
  VEXA_FAKE_UNARY(G, ListAllKnownProjects, ListAllKnownProjectsRequest, G::ListAllKnownProjectsResponse)
  VEXA_FAKE_UNARY(G, DeleteProject, DeleteProjectRequest, Empty)
  VEXA_FAKE_UNARY(G, GrantAdmin, GrantAdminRequest, Empty)
  VEXA_FAKE_UNARY(G, EnsureProjectRole, EnsureProjectRoleRequest, G::GrafanaProject)
  VEXA_FAKE_UNARY(G, GetGrafanaProject, GetGrafanaProjectRequest, G::GrafanaProject)
  grpc::Status SyncProjects(grpc::ServerContext* ctx, const G::SyncProjectsRequest* req,
                            grpc::ServerWriter<G::SyncProjectsProgress>* w) override {
    return Stream("SyncProjects", ctx, req, w);
  }
  grpc::Status SyncAllKnownProjects(grpc::ServerContext* ctx, const G::SyncAllKnownProjectsRequest* req,
                                    grpc::ServerWriter<G::SyncProjectsProgress>* w) override {
    return Stream("SyncAllKnownProjects", ctx, req, w);
  }
  std::vector<G::SyncProjectsProgress> progress;

 private:
  grpc::Status Stream(const char* method, grpc::ServerContext* ctx, const google::protobuf::Message* req,
                      grpc::ServerWriter<G::SyncProjectsProgress>* w) {
    Empty ignored;
    grpc::Status st = Serve(method, ctx, req, &ignored);
    if (!st.ok()) return st;
    for (const auto& m : progress) w->Write(m);
    return grpc::Status::OK;
  }
#undef G
};

#undef VEXA_FAKE_UNARY

}  // namespace vexa::client::testing
