// The fake control plane's services and its gRPC-Web front.
#include "test/e2e/control_plane_fake.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <thread>

#include "api/testing/fake_server.h"
#include "api/testing/grpcweb_bridge.h"

namespace vexa::e2e {
namespace fake_impl {

std::multimap<std::string, std::string> Metadata(grpc::ServerContext* ctx) {
  std::multimap<std::string, std::string> md;
  for (const auto& [k, v] : ctx->client_metadata()) {
    md.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  return md;
}

// A call answered from the control plane's canned answers, its request kept.
template <class Req, class Resp>
grpc::Status Canned(ControlPlane* cp, const std::string& service, const std::string& method, grpc::ServerContext* ctx,
                    const Req* req, Resp* out) {
  cp->Record(method, Metadata(ctx));
  std::lock_guard lk(cp->mu);
  std::string key = service + "/" + method;
  cp->sent_[key].push_back(req->SerializeAsString());
  if (auto f = cp->failures_.find(key); f != cp->failures_.end()) {
    return grpc::Status(grpc::StatusCode::INTERNAL, f->second);
  }
  if (auto a = cp->answers_.find(key); a != cp->answers_.end()) out->ParseFromString(a->second);
  return grpc::Status::OK;
}

#define VEXA_FAKE_CANNED(Service, ns, Method, Req, Resp)                                                  \
  grpc::Status Method(grpc::ServerContext* ctx, const ns::Req* req, Resp* out) override {                \
    return Canned(cp_, #Service, #Method, ctx, req, out);                                                 \
  }

class Auth : public pelmo::auth::v1::Auth::Service {
 public:
  explicit Auth(ControlPlane* cp) : cp_(cp) {}
  grpc::Status CreateAccessToken(grpc::ServerContext* ctx, const pelmo::auth::v1::CreateAccessTokenRequest*,
                                 pelmo::auth::v1::AccessToken* out) override {
    cp_->Record("CreateAccessToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    out->set_token("access-" + std::to_string(++cp_->accessTokensIssued));
    out->mutable_expire_time()->set_seconds(4102444800);
    return grpc::Status::OK;
  }
  grpc::Status CreateContainerRegistryToken(grpc::ServerContext* ctx,
                                            const pelmo::auth::v1::CreateContainerRegistryTokenRequest*,
                                            pelmo::auth::v1::ContainerRegistryToken* out) override {
    cp_->Record("CreateContainerRegistryToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    out->set_token("vxcr-" + std::to_string(++cp_->registryTokensIssued));
    out->mutable_expire_time()->set_seconds(4102444800);
    return grpc::Status::OK;
  }
  grpc::Status GetCurrentToken(grpc::ServerContext* ctx, const pelmo::auth::v1::GetCurrentTokenRequest*,
                               pelmo::auth::v1::CurrentToken* out) override {
    cp_->Record("GetCurrentToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    *out = cp_->currentToken;
    return grpc::Status::OK;
  }

 private:
  ControlPlane* cp_;
};

class Users : public pelmo::users::v1::Users::Service {
 public:
  explicit Users(ControlPlane* cp) : cp_(cp) {}
  grpc::Status GetAuthenticatedUser(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                    pelmo::users::v1::AuthenticatedUser* out) override {
    cp_->Record("GetAuthenticatedUser", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    *out->mutable_user() = cp_->user;
    return grpc::Status::OK;
  }
  grpc::Status ResetPassword(grpc::ServerContext* ctx, const pelmo::users::v1::ResetPasswordRequest* req,
                             pelmo::users::v1::UserTokenValue*) override {
    cp_->Record("ResetPassword", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->resetTokens.push_back(req->token());
    return grpc::Status::OK;
  }
  grpc::Status GetSystemInfo(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                             pelmo::users::v1::SystemInfo* out) override {
    cp_->Record("GetSystemInfo", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    out->set_ui_base_url(cp_->uiBaseUrl);
    return grpc::Status::OK;
  }
  grpc::Status Track(grpc::ServerContext* ctx, const google::protobuf::Empty*, google::protobuf::Empty*) override {
    cp_->Record("Track", Metadata(ctx));
    return grpc::Status::OK;
  }
  grpc::Status ListRegions(grpc::ServerContext* ctx, const pelmo::users::v1::ListRegionsRequest* req,
                           pelmo::users::v1::ListRegionsResponse* out) override {
    cp_->Record("ListRegions", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->regionListOrganizations.push_back(req->organization_name());
    for (const auto& r : cp_->regions) out->add_regions()->set_name(r);
    for (const auto& r : cp_->fullRegions) *out->add_regions() = r;
    return grpc::Status::OK;
  }
  grpc::Status ListTokens(grpc::ServerContext* ctx, const pelmo::users::v1::ListTokensRequest* req,
                          pelmo::users::v1::ListTokensResponse* out) override {
    cp_->Record("ListTokens", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    size_t start = req->page_token().empty() ? 0 : std::stoul(req->page_token());
    size_t end = std::min(start + 2, cp_->tokens.size());
    for (size_t i = start; i < end; ++i) *out->add_tokens() = cp_->tokens[i];
    if (end < cp_->tokens.size()) out->set_next_page_token(std::to_string(end));
    return grpc::Status::OK;
  }
  grpc::Status DeleteToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteTokenRequest* req,
                           google::protobuf::Empty*) override {
    cp_->Record("DeleteToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->deleted_.push_back(req->name());
    return grpc::Status::OK;
  }
  grpc::Status CreateToken(grpc::ServerContext* ctx, const pelmo::users::v1::CreateTokenRequest* req,
                           pelmo::users::v1::UserTokenValue* out) override {
    cp_->Record("CreateToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->created_.push_back(*req);
    out->mutable_token()->set_name("users/u-1/tokens/refresh/t-new");
    out->mutable_token()->set_description(req->description());
    out->set_value("0123456789abcdef0123456789abcdef0123456789abcdef");
    return grpc::Status::OK;
  }
  grpc::Status DeleteCurrentToken(grpc::ServerContext* ctx, const pelmo::users::v1::DeleteCurrentTokenRequest*,
                                  google::protobuf::Empty*) override {
    cp_->Record("DeleteCurrentToken", Metadata(ctx));
    return grpc::Status::OK;
  }
  grpc::Status CreateCliLogin(grpc::ServerContext* ctx, const pelmo::users::v1::CreateCliLoginRequest* req,
                              pelmo::users::v1::CliLogin* out) override {
    cp_->Record("CreateCliLogin", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    out->set_name("login/cli/l-1");
    out->set_hostname(req->hostname());
    out->set_ui_redirect_url("https://console.example/cli-login/l-1");
    out->mutable_expire_time()->set_seconds(cp_->loginExpireSeconds);
    return grpc::Status::OK;
  }
  grpc::Status WatchCliLoginResult(grpc::ServerContext* ctx, const pelmo::users::v1::WatchCliLoginResultRequest*,
                                   grpc::ServerWriter<pelmo::users::v1::CliLoginResult>* w) override {
    cp_->Record("WatchCliLoginResult", Metadata(ctx));
    std::optional<pelmo::users::v1::CliLoginResult> verdict;
    {
      std::lock_guard lk(cp_->mu);
      verdict = cp_->loginVerdict;
    }
    if (verdict) w->Write(*verdict);
    // Like the platform, the stream stays open after the verdict until the client leaves.
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status::OK;
  }

 private:
  ControlPlane* cp_;
};

class Organizations : public pelmo::organizations::v1::Organizations::Service {
 public:
  explicit Organizations(ControlPlane* cp) : cp_(cp) {}
  grpc::Status ListOrganizations(grpc::ServerContext* ctx, const pelmo::organizations::v1::ListOrganizationsRequest*,
                                 pelmo::organizations::v1::ListOrganizationsResponse* out) override {
    cp_->Record("ListOrganizations", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    if (cp_->failListOrganizations) return grpc::Status(grpc::StatusCode::INTERNAL, "organizations unavailable");
    for (const auto& o : cp_->organizations) *out->add_organizations() = o;
    return grpc::Status::OK;
  }
  grpc::Status ListCustomRoles(grpc::ServerContext* ctx, const pelmo::organizations::v1::ListCustomRolesRequest*,
                               pelmo::organizations::v1::ListCustomRolesResponse* out) override {
    cp_->Record("ListCustomRoles", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    for (const auto& r : cp_->customRoles) *out->add_roles() = r;
    return grpc::Status::OK;
  }
  grpc::Status UpdateCustomRole(grpc::ServerContext* ctx, const pelmo::organizations::v1::UpdateCustomRoleRequest* req,
                                pelmo::organizations::v1::CustomRole* out) override {
    cp_->Record("UpdateCustomRole", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->updatedCustomRoles.push_back(*req);
    *out = req->custom_role();
    return grpc::Status::OK;
  }

#define VEXA_ORG(Method, Req, Resp) VEXA_FAKE_CANNED(Organizations, pelmo::organizations::v1, Method, Req, Resp)
  VEXA_ORG(GetOrganization, GetOrganizationRequest, pelmo::organizations::v1::Organization)
  VEXA_ORG(ListRoleBindings, ListRoleBindingsRequest, pelmo::organizations::v1::ListRoleBindingsResponse)
  VEXA_ORG(CreateRoleBinding, CreateRoleBindingRequest, pelmo::organizations::v1::RoleBinding)
  VEXA_ORG(DeleteRoleBinding, DeleteRoleBindingRequest, google::protobuf::Empty)
  VEXA_ORG(CreateOrganizationInvitation, CreateOrganizationInvitationRequest, google::protobuf::Empty)
  VEXA_ORG(ListPendingInvitations, ListPendingInvitationsRequest, pelmo::organizations::v1::ListPendingInvitationsResponse)
  VEXA_ORG(CancelOrganizationInvitationByEmail, CancelOrganizationInvitationByEmailRequest, google::protobuf::Empty)
  VEXA_ORG(CreateCustomRole, CreateCustomRoleRequest, pelmo::organizations::v1::CustomRole)
  VEXA_ORG(DeleteCustomRole, DeleteCustomRoleRequest, google::protobuf::Empty)
  VEXA_ORG(ListAuthenticationDomains, ListAuthenticationDomainsRequest,
           pelmo::organizations::v1::ListAuthenticationDomainsResponse)
  VEXA_ORG(CreateAuthenticationDomain, CreateAuthenticationDomainRequest, pelmo::organizations::v1::AuthenticationDomain)
  VEXA_ORG(UpdateAuthenticationDomain, UpdateAuthenticationDomainRequest, pelmo::organizations::v1::AuthenticationDomain)
  VEXA_ORG(DeleteAuthenticationDomain, DeleteAuthenticationDomainRequest, google::protobuf::Empty)
  VEXA_ORG(GetAuthenticationDomainTestChallenge, GetAuthenticationDomainTestChallengeRequest,
           pelmo::organizations::v1::AuthenticationDomainTestChallenge)
  VEXA_ORG(ListWorkloadIdentityProviders, ListWorkloadIdentityProvidersRequest,
           pelmo::organizations::v1::ListWorkloadIdentityProvidersResponse)
  VEXA_ORG(CreateWorkloadIdentityProvider, CreateWorkloadIdentityProviderRequest,
           pelmo::organizations::v1::WorkloadIdentityProvider)
  VEXA_ORG(UpdateWorkloadIdentityProvider, UpdateWorkloadIdentityProviderRequest,
           pelmo::organizations::v1::WorkloadIdentityProvider)
  VEXA_ORG(DeleteWorkloadIdentityProvider, DeleteWorkloadIdentityProviderRequest, google::protobuf::Empty)
  VEXA_ORG(ListStores, ListStoresRequest, pelmo::organizations::v1::ListStoresResponse)
  VEXA_ORG(SetConfig, SetConfigRequest, google::protobuf::Empty)
  VEXA_ORG(RemoveConfig, RemoveConfigRequest, google::protobuf::Empty)
  VEXA_ORG(GetConfig, GetConfigRequest, pelmo::organizations::v1::GetConfigResponse)
  VEXA_ORG(ResolveConfig, ResolveConfigRequest, pelmo::organizations::v1::ResolveConfigResponse)
#undef VEXA_ORG

 private:
  ControlPlane* cp_;
};

class Projects : public pelmo::projects::v1::Projects::Service {
 public:
  explicit Projects(ControlPlane* cp) : cp_(cp) {}
  grpc::Status ListProjects(grpc::ServerContext* ctx, const pelmo::projects::v1::ListProjectsRequest* req,
                            pelmo::projects::v1::ListProjectsResponse* out) override {
    cp_->Record("ListProjects", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    if (cp_->projectsPageSize > 0) {
      size_t start = req->page_token().empty() ? 0 : std::stoul(req->page_token());
      size_t end = std::min(start + static_cast<size_t>(cp_->projectsPageSize), cp_->projects.size());
      for (size_t i = start; i < end; ++i) *out->add_projects() = cp_->projects[i];
      if (end < cp_->projects.size()) out->set_next_page_token(std::to_string(end));
      return grpc::Status::OK;
    }
    for (const auto& p : cp_->projects) *out->add_projects() = p;
    return grpc::Status::OK;
  }
  grpc::Status GetProject(grpc::ServerContext* ctx, const pelmo::projects::v1::GetProjectRequest* req,
                          pelmo::projects::v1::Project* out) override {
    cp_->Record("GetProject", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    for (const auto& p : cp_->projects) {
      if (p.name() == req->name()) {
        *out = p;
        return grpc::Status::OK;
      }
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such project");
  }
  grpc::Status CreateProject(grpc::ServerContext* ctx, const pelmo::projects::v1::CreateProjectRequest* req,
                             pelmo::projects::v1::Project* out) override {
    cp_->Record("CreateProject", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->createdProjects.push_back(*req);
    out->set_name("projects/7e57c0de-0000-4000-8000-00000000000" + std::to_string(cp_->createdProjects.size()));
    out->set_friendly_name(req->friendly_name());
    out->set_description(req->description());
    cp_->projects.push_back(*out);
    return grpc::Status::OK;
  }
  grpc::Status UpdateProject(grpc::ServerContext* ctx, const pelmo::projects::v1::UpdateProjectRequest* req,
                             pelmo::projects::v1::Project* out) override {
    cp_->Record("UpdateProject", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->updatedProjects.push_back(*req);
    *out = req->project();
    return grpc::Status::OK;
  }
  grpc::Status DeleteProject(grpc::ServerContext* ctx, const pelmo::projects::v1::DeleteProjectRequest* req,
                             google::protobuf::Empty*) override {
    cp_->Record("DeleteProject", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->deletedProjects.push_back(req->name());
    return grpc::Status::OK;
  }
  // The project's regions: a canned answer when a test set one, else `projectRegions`.
  grpc::Status ListRegions(grpc::ServerContext* ctx, const pelmo::projects::v1::ListRegionsRequest* req,
                           pelmo::projects::v1::ListRegionsResponse* out) override {
    {
      std::unique_lock lk(cp_->mu);
      if (cp_->answers_.count("Projects/ListRegions") == 0 && cp_->failures_.count("Projects/ListRegions") == 0) {
        lk.unlock();
        cp_->Record("ListProjectRegions", Metadata(ctx));
        lk.lock();
        for (const auto& r : cp_->projectRegions) *out->add_regions() = r;
        return grpc::Status::OK;
      }
    }
    return Canned(cp_, "Projects", "ListRegions", ctx, req, out);
  }
  grpc::Status ListAllowedInstanceTypes(grpc::ServerContext* ctx,
                                        const pelmo::projects::v1::ListAllowedInstanceTypesRequest*,
                                        pelmo::projects::v1::ListAllowedInstanceTypesResponse* out) override {
    cp_->Record("ListAllowedInstanceTypes", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    if (cp_->instanceTypesUnimplemented) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method");
    *out = cp_->instanceTypes;
    return grpc::Status::OK;
  }
  grpc::Status CreateToken(grpc::ServerContext* ctx, const pelmo::projects::v1::CreateTokenRequest* req,
                           pelmo::projects::v1::ServiceTokenValue* out) override {
    cp_->Record("CreateProjectToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->createdProjectTokens.push_back(*req);
    out->mutable_token()->set_name(req->parent() + "/tokens/t-1");
    out->mutable_token()->set_description(req->description());
    out->set_value("svc-secret-value-0123456789");
    return grpc::Status::OK;
  }
  grpc::Status ListHostnames(grpc::ServerContext* ctx, const pelmo::projects::v1::ListHostnamesRequest*,
                             pelmo::projects::v1::ListHostnamesResponse* out) override {
    cp_->Record("ListHostnames", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    for (const auto& h : cp_->hostnames) *out->add_hostnames() = h;
    return grpc::Status::OK;
  }
  grpc::Status CreateHostname(grpc::ServerContext* ctx, const pelmo::projects::v1::CreateHostnameRequest* req,
                              pelmo::projects::v1::ListHostnamesResponse* out) override {
    cp_->Record("CreateHostname", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->createdHostnames.push_back(req->hostname());
    pelmo::projects::v1::Hostname made = req->hostname();
    if (made.name().empty()) {
      made.set_name("gen-" + std::to_string(cp_->createdHostnames.size()));
      made.set_is_generated(true);
    }
    cp_->hostnames.push_back(made);
    *out->add_hostnames() = made;
    return grpc::Status::OK;
  }
  grpc::Status DeleteHostname(grpc::ServerContext* ctx, const pelmo::projects::v1::DeleteHostnameRequest* req,
                              google::protobuf::Empty*) override {
    cp_->Record("DeleteHostname", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->deletedHostnames.push_back(req->name());
    return grpc::Status::OK;
  }
  grpc::Status DeleteToken(grpc::ServerContext* ctx, const pelmo::projects::v1::DeleteTokenRequest* req,
                           google::protobuf::Empty*) override {
    cp_->Record("DeleteProjectToken", Metadata(ctx));
    std::lock_guard lk(cp_->mu);
    cp_->deletedProjectTokens.push_back(req->name());
    return grpc::Status::OK;
  }

#define VEXA_PRJ(Method, Req, Resp) VEXA_FAKE_CANNED(Projects, pelmo::projects::v1, Method, Req, Resp)
  VEXA_PRJ(ListRoles, ListRolesRequest, pelmo::projects::v1::ListRolesResponse)
  VEXA_PRJ(ListRoleBindings, ListRoleBindingsRequest, pelmo::projects::v1::ListRoleBindingsResponse)
  VEXA_PRJ(CreateRoleBinding, CreateRoleBindingRequest, pelmo::projects::v1::RoleBinding)
  VEXA_PRJ(DeleteRoleBinding, DeleteRoleBindingRequest, google::protobuf::Empty)
  VEXA_PRJ(CreateInvitation, CreateInvitationRequest, pelmo::projects::v1::CreateInvitationResponse)
  VEXA_PRJ(ListInvitations, ListInvitationsRequest, pelmo::projects::v1::ListInvitationsResponse)
  VEXA_PRJ(DeleteInvitation, DeleteInvitationRequest, google::protobuf::Empty)
  VEXA_PRJ(AcceptInvitation, AcceptInvitationRequest, google::protobuf::Empty)
#undef VEXA_PRJ

 private:
  ControlPlane* cp_;
};

#undef VEXA_FAKE_CANNED

}  // namespace fake_impl

struct ControlPlane::Impl {
  explicit Impl(ControlPlane* cp) : auth(cp), users(cp), orgs(cp), projects(cp) {}
  fake_impl::Auth auth;
  fake_impl::Users users;
  fake_impl::Organizations orgs;
  fake_impl::Projects projects;
  std::unique_ptr<api::testing::FakeServer> server;
  // The proxies in front of the real platform speak gRPC-Web to the program.
  std::unique_ptr<api::testing::GrpcWebBridge> web;
};

ControlPlane::ControlPlane() : impl_(std::make_unique<Impl>(this)) {
  auto started = api::testing::FakeServer::Start({&impl_->auth, &impl_->users, &impl_->orgs, &impl_->projects});
  if (!started.ok()) throw std::runtime_error(started.error().message());
  impl_->server = std::move(*started);
  auto web = api::testing::GrpcWebBridge::Start(impl_->server->address());
  if (!web.ok()) throw std::runtime_error(web.error().message());
  impl_->web = std::move(*web);
}

ControlPlane::~ControlPlane() = default;

std::string ControlPlane::address() const { return impl_->server->address(); }
std::string ControlPlane::webAddress() const { return impl_->web->address(); }

pelmo::projects::v1::Region& ControlPlane::AddShopProject(const std::string& projectId, const std::string& orgId,
                                                          const std::string& regionEndpoint) {
  pelmo::projects::v1::Project p;
  p.set_name("projects/" + projectId);
  p.set_friendly_name("shop");
  p.mutable_owner()->set_name("organizations/" + orgId);
  p.mutable_owner()->set_friendly_name("acme");
  projects.push_back(p);
  pelmo::projects::v1::Region r;
  r.set_name("projects/" + projectId + "/regions/eu");
  r.set_endpoint(regionEndpoint);
  r.set_primary(true);
  projectRegions.push_back(r);
  return projectRegions.back();
}

void ControlPlane::Record(const std::string& method, const std::multimap<std::string, std::string>& md) {
  std::lock_guard lk(mu);
  calls_.push_back(Call{method, md});
}

std::vector<Call> ControlPlane::Calls() const {
  std::lock_guard lk(mu);
  return calls_;
}

int ControlPlane::Count(const std::string& method) const {
  std::lock_guard lk(mu);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const Call& c) { return c.method == method; }));
}

std::vector<std::multimap<std::string, std::string>> ControlPlane::WebRequests() const {
  return impl_->web->Requests();
}

std::vector<std::string> ControlPlane::deletedTokens() const {
  std::lock_guard lk(mu);
  return deleted_;
}

std::vector<pelmo::users::v1::CreateTokenRequest> ControlPlane::createdTokens() const {
  std::lock_guard lk(mu);
  return created_;
}

}  // namespace vexa::e2e
