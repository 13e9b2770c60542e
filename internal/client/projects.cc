// The project operations of the control-plane client: projects, their regions (with the region
// cache), host names, service tokens, roles, role bindings and invitations. One call each, with
// the failure texts users see.
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>

#include "api/conn.h"
#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/names/names.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/projects/v1/projects_client.h"

namespace vexa::client {

using ProjectsClient = pelmo::projects::v1::ProjectsClient;
namespace pv1 = pelmo::projects::v1;

Result<pv1::Project> Client::NewProject(const std::string& friendlyName, const std::string& description,
                                        const std::string& regionId, const std::string& store,
                                        const std::string& organizationName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::CreateProjectRequest req;
  req.set_organization_name(organizationName);
  req.set_friendly_name(friendlyName);
  req.set_description(description);
  req.set_region_id(regionId);
  req.set_store(store);
  auto r = ProjectsClient(conn_).CreateProject(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create project: %v", r.error());
  return std::move(*r);
}

Result<pv1::Project> Client::GetProject(const std::string& projectName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::GetProjectRequest req;
  req.set_name(projectName);
  auto r = ProjectsClient(conn_).GetProject(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get project: %v", r.error());
  return std::move(*r);
}

Result<void> Client::UpdateFriendlyName(const std::string& projectName, const std::string& friendlyName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::UpdateProjectRequest req;
  req.mutable_project()->set_name(projectName);
  req.mutable_project()->set_friendly_name(friendlyName);
  req.mutable_update_mask()->add_paths("friendly_name");
  auto r = ProjectsClient(conn_).UpdateProject(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to rename project: %v", r.error());
  return Ok();
}

Result<pv1::Project> Client::Update(const std::string& projectName, const std::string& friendlyName,
                                    const std::string& description, const google::protobuf::FieldMask& mask) {
  VEXA_TRY(auto cc, authedContext());
  pv1::UpdateProjectRequest req;
  req.mutable_project()->set_name(projectName);
  req.mutable_project()->set_friendly_name(friendlyName);
  req.mutable_project()->set_description(description);
  *req.mutable_update_mask() = mask;
  auto r = ProjectsClient(conn_).UpdateProject(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to update project: %v", r.error());
  return std::move(*r);
}

Result<void> Client::DeleteProject(const std::string& projectName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::DeleteProjectRequest req;
  req.set_name(projectName);
  auto r = ProjectsClient(conn_).DeleteProject(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete project: %v", r.error());
  return Ok();
}

Result<Page<pv1::Region>> Client::GetRegions(const std::string& projectName, const std::string& pageToken,
                                             int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  pv1::ListRegionsRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = ProjectsClient(conn_).ListRegions(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list regions for %s: %v", projectName, r.error());
  return Page<pv1::Region>({r->regions().begin(), r->regions().end()}, r->next_page_token());
}

Result<std::vector<pv1::Region>> Client::GetCachedRegions(const std::string& projectName) {
  if (auto cached = config_->GetRegionCache(projectName)) return std::move(*cached);
  VEXA_TRY(auto regions, loadAllPages<pv1::Region>(
                             [&](const std::string& token) { return GetRegions(projectName, token, 0); }));
  VEXA_CHECK(config_->SetRegionCache(projectName, regions));
  return regions;
}

Result<void> Client::SetProjectPrimaryRegion(const std::string& regionName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::SetPrimaryRegionRequest req;
  req.set_name(regionName);
  auto r = ProjectsClient(conn_).SetPrimaryRegion(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to set primary region for project: %v", r.error());
  return Ok();
}

Result<void> Client::AddProjectRegion(const std::string& projectName, const std::string& regionId) {
  VEXA_TRY(auto cc, authedContext());
  pv1::AddRegionRequest req;
  req.set_parent(projectName);
  req.set_region_id(regionId);
  auto r = ProjectsClient(conn_).AddRegion(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to add region to project: %v", r.error());
  return Ok();
}

Result<void> Client::RemoveProjectRegion(const std::string& regionName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::DeleteRegionRequest req;
  req.set_name(regionName);
  auto r = ProjectsClient(conn_).DeleteRegion(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to remove region from project: %v", r.error());
  return Ok();
}

// The call's status stays readable through the wrap: callers tell an older control plane that
// lacks the call apart from other failures.
Result<pv1::ListAllowedInstanceTypesResponse> Client::ListAllowedInstanceTypes(const std::string& projectName,
                                                                               const std::string& region,
                                                                               const std::string& service) {
  VEXA_TRY(auto cc, authedContext());
  pv1::ListAllowedInstanceTypesRequest req;
  req.set_parent(projectName);
  req.set_region(region);
  req.set_service(service);
  auto r = ProjectsClient(conn_).ListAllowedInstanceTypes(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list allowed instance types: %w", r.error());
  return std::move(*r);
}

Result<pv1::Hostname> Client::CreateHostname(const std::string& projectName, const pv1::Hostname& hostname) {
  VEXA_TRY(auto cc, authedContext());
  pv1::CreateHostnameRequest req;
  req.set_parent(projectName);
  *req.mutable_hostname() = hostname;
  auto r = ProjectsClient(conn_).CreateHostname(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create hostname: %v", r.error());
  if (r->hostnames().empty()) return Error("No hostname generated");
  return r->hostnames(0);
}

Result<void> Client::DeleteHostname(const std::string& hostnameName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::DeleteHostnameRequest req;
  req.set_name(hostnameName);
  auto r = ProjectsClient(conn_).DeleteHostname(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to remove hostname: %v", r.error());
  return Ok();
}

Result<pv1::ListHostnamesResponse> Client::ListHostnames(const std::string& projectName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::ListHostnamesRequest req;
  req.set_parent(projectName);
  auto r = ProjectsClient(conn_).ListHostnames(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get hostnames for project: %v", r.error());
  return std::move(*r);
}

Result<void> Client::UpdateHostname(const std::string& projectName, const pv1::Hostname& hostname,
                                    const google::protobuf::FieldMask& mask) {
  VEXA_TRY(auto cc, authedContext());
  pv1::UpdateHostnameRequest req;
  req.set_name(names::Project(projectName).HostName(hostname.name()).String());
  *req.mutable_hostname() = hostname;
  *req.mutable_update_mask() = mask;
  auto r = ProjectsClient(conn_).UpdateHostname(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to update hostname for project: %v", r.error());
  return Ok();
}

Result<Page<pv1::ServiceToken>> Client::ListProjectTokens(const std::string& projectName,
                                                          const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  pv1::ListTokensRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = ProjectsClient(conn_).ListTokens(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get tokens for project: %v", r.error());
  return Page<pv1::ServiceToken>({r->tokens().begin(), r->tokens().end()}, r->next_page_token());
}

Result<pv1::ServiceTokenValue> Client::CreateProjectToken(
    const std::string& projectName, const std::vector<pelmo::auth::v1::TokenScope>& scopes,
    const std::string& description) {
  VEXA_TRY(auto cc, authedContext());
  pv1::CreateTokenRequest req;
  req.set_parent(projectName);
  req.set_description(description);
  for (auto s : scopes) req.add_scopes(s);
  auto r = ProjectsClient(conn_).CreateToken(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create token for project: %v", r.error());
  return std::move(*r);
}

Result<void> Client::DeleteProjectToken(const std::string& tokenName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::DeleteTokenRequest req;
  req.set_name(tokenName);
  auto r = ProjectsClient(conn_).DeleteToken(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete token for project: %v", r.error());
  return Ok();
}

Result<Page<pv1::Role>> Client::ListRoles(const std::string& projectName, const std::string& pageToken,
                                          int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  pv1::ListRolesRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = ProjectsClient(conn_).ListRoles(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list roles: %w", r.error());
  return Page<pv1::Role>({r->roles().begin(), r->roles().end()}, r->next_page_token());
}

Result<Page<pv1::RoleBinding>> Client::ListRoleBindings(const std::string& projectName,
                                                        const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  pv1::ListRoleBindingsRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = ProjectsClient(conn_).ListRoleBindings(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list rolebindings: %w", r.error());
  return Page<pv1::RoleBinding>({r->role_bindings().begin(), r->role_bindings().end()}, r->next_page_token());
}

Result<void> Client::AddRoleBinding(const std::string& projectRoleName, const std::string& principal) {
  VEXA_TRY(auto cc, authedContext());
  pv1::CreateRoleBindingRequest req;
  req.set_parent(projectRoleName);
  req.mutable_role_binding()->set_principal(principal);
  auto r = ProjectsClient(conn_).CreateRoleBinding(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create rolebinding: %v", r.error());
  return Ok();
}

// The id is compared whole, so that "b-1" never deletes "xb-1" or "b-10"; a binding on a later
// page counts as much as one on the first.
Result<void> Client::DeleteRoleBinding(const std::string& projectName, const std::string& bindingId) {
  auto found = findInPages<pv1::RoleBinding>(
      [&](const std::string& token) { return ListRoleBindings(projectName, token, 0); },
      [&](const pv1::RoleBinding& b) { return names::ProjectRoleBinding(b.name()).ID() == bindingId; });
  if (!found.ok()) return Errorf("unable to delete role binding: %w", found.error());
  if (!*found) return Error("no matching RoleBinding found");
  VEXA_TRY(auto cc, authedContext());
  pv1::DeleteRoleBindingRequest req;
  req.set_name((*found)->name());
  auto r = ProjectsClient(conn_).DeleteRoleBinding(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete rolebinding: %v", r.error());
  return Ok();
}

Result<void> Client::CreateInvitation(const std::string& projectName, const std::string& email,
                                      const std::string& roleId) {
  VEXA_TRY(auto cc, authedContext());
  pv1::CreateInvitationRequest req;
  req.set_parent(projectName);
  req.mutable_invitation()->set_email(email);
  req.mutable_invitation()->set_role_id(roleId);
  auto r = ProjectsClient(conn_).CreateInvitation(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create invitation: %v", r.error());
  return Ok();
}

Result<Page<pv1::Invitation>> Client::ListInvitations(const std::string& projectName,
                                                      const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  pv1::ListInvitationsRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = ProjectsClient(conn_).ListInvitations(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list invitations: %v", r.error());
  return Page<pv1::Invitation>({r->invitations().begin(), r->invitations().end()}, r->next_page_token());
}

Result<void> Client::DeleteInvitation(const std::string& invitationName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::DeleteInvitationRequest req;
  req.set_name(invitationName);
  auto r = ProjectsClient(conn_).DeleteInvitation(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete invitation %v", r.error());
  return Ok();
}

Result<void> Client::AcceptInvitation(const std::string& invitationName) {
  VEXA_TRY(auto cc, authedContext());
  pv1::AcceptInvitationRequest req;
  req.set_name(invitationName);
  auto r = ProjectsClient(conn_).AcceptInvitation(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to accept invitation %v", r.error());
  return Ok();
}

}  // namespace vexa::client
