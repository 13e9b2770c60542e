// The organisation operations of the control-plane client: the organisation itself, its members
// and invitations, authentication domains, workload identity providers, custom roles, scoped
// configuration, stores and accelerator pools. One call each, with the failure texts users see.
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>

#include "api/conn.h"
#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/names/names.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/organizations/v1/organizations_client.h"

namespace vexa::client {

using OrganizationsClient = pelmo::organizations::v1::OrganizationsClient;
namespace ov1 = pelmo::organizations::v1;

Result<ov1::Organization> Client::GetOrganization(const std::string& organizationName) {
  VEXA_TRY(auto cc, authedContext());
  ov1::GetOrganizationRequest req;
  req.set_name(organizationName);
  auto r = OrganizationsClient(conn_).GetOrganization(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf("unable to retrieve information on organization %s: %v",
                  names::Organization(organizationName).ID(), r.error());
  }
  return std::move(*r);
}

Result<Page<ov1::RoleBinding>> Client::ListOrganizationRoleBindings(const std::string& organizationName,
                                                                    const std::string& pageToken,
                                                                    int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ListRoleBindingsRequest req;
  req.set_parent(organizationName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = OrganizationsClient(conn_).ListRoleBindings(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list users in the organization %s: %v", organizationName, r.error());
  return Page<ov1::RoleBinding>({r->role_bindings().begin(), r->role_bindings().end()}, r->next_page_token());
}

Result<ov1::RoleBinding> Client::CreateOrganizationRoleBinding(const std::string& organizationName,
                                                               const std::string& roleName,
                                                               const std::string& principal) {
  VEXA_TRY(auto cc, authedContext());
  ov1::CreateRoleBindingRequest req;
  req.set_parent(organizationName);
  req.mutable_role_binding()->set_role_name(roleName);
  req.mutable_role_binding()->set_principal(principal);
  auto r = OrganizationsClient(conn_).CreateRoleBinding(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create role binding: %w", r.error());
  return std::move(*r);
}

// A binding name comes in two forms ("…/rolebindings/B" and "…/roles/R/bindings/B"); the id is
// the last part of either, compared whole so that "b-1" never deletes "xb-1".
Result<void> Client::DeleteOrganizationRoleBinding(const std::string& organizationName,
                                                   const std::string& bindingId) {
  VEXA_TRY(auto found, findInPages<ov1::RoleBinding>(
                           [&](const std::string& token) {
                             return ListOrganizationRoleBindings(organizationName, token, 0);
                           },
                           [&](const ov1::RoleBinding& b) {
                             return names::OrganizationRoleBinding(b.name()).ID() == bindingId;
                           }));
  if (!found) return Errorf("role binding not found: %s", bindingId);
  VEXA_TRY(auto cc, authedContext());
  ov1::DeleteRoleBindingRequest req;
  req.set_name(found->name());
  auto r = OrganizationsClient(conn_).DeleteRoleBinding(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete role binding: %w", r.error());
  return Ok();
}

Result<void> Client::CreateOrganizationInvitation(const std::string& organizationName,
                                                  const std::string& email, const std::string& role) {
  VEXA_TRY(auto cc, authedContext());
  ov1::CreateOrganizationInvitationRequest req;
  req.set_parent(organizationName);
  req.set_email(email);
  req.set_role(role);
  auto r = OrganizationsClient(conn_).CreateOrganizationInvitation(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create invitation: %v", r.error());
  return Ok();
}

Result<Page<ov1::Invitation>> Client::ListPendingInvitations(const std::string& organizationName,
                                                             const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ListPendingInvitationsRequest req;
  req.set_parent(organizationName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = OrganizationsClient(conn_).ListPendingInvitations(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf("unable to list pending organization invitations %s: %v", organizationName, r.error());
  }
  return Page<ov1::Invitation>({r->pending_invitations().begin(), r->pending_invitations().end()},
                               r->next_page_token());
}

Result<void> Client::CancelPendingInvitationByEmail(const std::string& organizationName,
                                                    const std::string& email) {
  VEXA_TRY(auto cc, authedContext());
  ov1::CancelOrganizationInvitationByEmailRequest req;
  req.set_parent(organizationName);
  req.set_email(email);
  auto r = OrganizationsClient(conn_).CancelOrganizationInvitationByEmail(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf(
        "Unable to cancel pending organization invitation for email %s. Invitation may have expired or "
        "been accepted already: %v",
        email, r.error());
  }
  return Ok();
}

Result<Page<ov1::AuthenticationDomain>> Client::ListOrganizationAuthDomains(
    const std::string& organizationName, const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ListAuthenticationDomainsRequest req;
  req.set_parent(organizationName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = OrganizationsClient(conn_).ListAuthenticationDomains(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list organization authentication domains: %w", r.error());
  return Page<ov1::AuthenticationDomain>({r->domains().begin(), r->domains().end()}, r->next_page_token());
}

Result<ov1::AuthenticationDomain> Client::AddOrganizationAuthDomain(const std::string& organizationName,
                                                                    const ov1::AuthenticationDomain& domain) {
  VEXA_TRY(auto cc, authedContext());
  ov1::CreateAuthenticationDomainRequest req;
  req.set_parent(organizationName);
  *req.mutable_authentication_domain() = domain;
  auto r = OrganizationsClient(conn_).CreateAuthenticationDomain(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create organization authentication domain: %w", r.error());
  return std::move(*r);
}

Result<ov1::AuthenticationDomain> Client::UpdateOrganizationAuthDomain(
    const ov1::AuthenticationDomain& domain, const google::protobuf::FieldMask& mask) {
  VEXA_TRY(auto cc, authedContext());
  ov1::UpdateAuthenticationDomainRequest req;
  req.set_name(domain.name());
  *req.mutable_authentication_domain() = domain;
  *req.mutable_update_mask() = mask;
  auto r = OrganizationsClient(conn_).UpdateAuthenticationDomain(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to update organization authentication domain: %w", r.error());
  return std::move(*r);
}

Result<void> Client::RemoveOrganizationAuthDomain(const std::string& domainName) {
  VEXA_TRY(auto cc, authedContext());
  ov1::DeleteAuthenticationDomainRequest req;
  req.set_name(domainName);
  auto r = OrganizationsClient(conn_).DeleteAuthenticationDomain(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete organization authentication domain: %w", r.error());
  return Ok();
}

Result<ov1::AuthenticationDomainTestChallenge> Client::GetOrganizationAuthDomainTestChallenge(
    const std::string& domainName) {
  VEXA_TRY(auto cc, authedContext());
  ov1::GetAuthenticationDomainTestChallengeRequest req;
  req.set_name(domainName);
  auto r = OrganizationsClient(conn_).GetAuthenticationDomainTestChallenge(cc->ctx, req, cc->opts);
  if (!r.ok())
    return Errorf("unable to get organization authentication domain test challenge: %w", r.error());
  return std::move(*r);
}

Result<Page<ov1::WorkloadIdentityProvider>> Client::ListOrganizationIdentityProviders(
    const std::string& organizationName, const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ListWorkloadIdentityProvidersRequest req;
  req.set_parent(organizationName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = OrganizationsClient(conn_).ListWorkloadIdentityProviders(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list organization workload identity providers: %w", r.error());
  return Page<ov1::WorkloadIdentityProvider>({r->providers().begin(), r->providers().end()},
                                             r->next_page_token());
}

Result<ov1::WorkloadIdentityProvider> Client::AddOrganizationIdentityProvider(
    const std::string& organizationName, const std::string& providerId,
    const ov1::WorkloadIdentityProvider& provider) {
  VEXA_TRY(auto cc, authedContext());
  ov1::CreateWorkloadIdentityProviderRequest req;
  req.set_parent(organizationName);
  req.set_id(providerId);
  *req.mutable_workload_identity_provider() = provider;
  auto r = OrganizationsClient(conn_).CreateWorkloadIdentityProvider(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create organization workload identity provider: %w", r.error());
  return std::move(*r);
}

Result<ov1::WorkloadIdentityProvider> Client::UpdateOrganizationIdentityProvider(
    const ov1::WorkloadIdentityProvider& provider) {
  VEXA_TRY(auto cc, authedContext());
  ov1::UpdateWorkloadIdentityProviderRequest req;
  req.set_name(provider.name());
  *req.mutable_workload_identity_provider() = provider;
  auto r = OrganizationsClient(conn_).UpdateWorkloadIdentityProvider(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to update organization workload identity provider: %w", r.error());
  return std::move(*r);
}

Result<void> Client::RemoveOrganizationIdentityProvider(const std::string& providerName) {
  VEXA_TRY(auto cc, authedContext());
  ov1::DeleteWorkloadIdentityProviderRequest req;
  req.set_name(providerName);
  auto r = OrganizationsClient(conn_).DeleteWorkloadIdentityProvider(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete organization workload identity provider: %w", r.error());
  return Ok();
}

Result<Page<ov1::CustomRole>> Client::ListOrganizationCustomRoles(const std::string& organizationName,
                                                                  const std::string& pageToken,
                                                                  int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ListCustomRolesRequest req;
  req.set_parent(organizationName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = OrganizationsClient(conn_).ListCustomRoles(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf("unable to list custom roles in the organization %s: %w",
                  names::Organization(organizationName).ID(), r.error());
  }
  return Page<ov1::CustomRole>({r->roles().begin(), r->roles().end()}, r->next_page_token());
}

Result<ov1::CustomRole> Client::GetOrganizationCustomRole(const std::string& organizationName,
                                                          const std::string& roleId) {
  auto org = names::Organization(organizationName);
  std::string roleName = org.Role(roleId).String();
  VEXA_TRY(auto found, findInPages<ov1::CustomRole>(
                           [&](const std::string& token) {
                             return ListOrganizationCustomRoles(organizationName, token, 0);
                           },
                           [&](const ov1::CustomRole& role) { return role.name() == roleName; }));
  if (!found) return Errorf("custom role %s not found in the organization %s", roleId, org.ID());
  return std::move(*found);
}

Result<ov1::CustomRole> Client::CreateOrganizationCustomRole(const std::string& organizationName,
                                                             const std::string& roleId,
                                                             const ov1::CustomRole& role) {
  VEXA_TRY(auto cc, authedContext());
  ov1::CreateCustomRoleRequest req;
  req.set_parent(organizationName);
  req.set_id(roleId);
  *req.mutable_custom_role() = role;
  auto r = OrganizationsClient(conn_).CreateCustomRole(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create custom role %s: %w", roleId, r.error());
  return std::move(*r);
}

Result<ov1::CustomRole> Client::UpdateOrganizationCustomRole(const std::string& organizationName,
                                                             const std::string& roleId,
                                                             const ov1::CustomRole& role) {
  VEXA_TRY(auto cc, authedContext());
  std::string roleName = names::Organization(organizationName).Role(roleId).String();
  ov1::UpdateCustomRoleRequest req;
  req.set_name(roleName);
  *req.mutable_custom_role() = role;
  req.mutable_custom_role()->set_name(roleName);
  auto r = OrganizationsClient(conn_).UpdateCustomRole(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to update custom role %s: %w", roleId, r.error());
  return std::move(*r);
}

Result<void> Client::DeleteOrganizationCustomRole(const std::string& organizationName,
                                                  const std::string& roleId, bool cascadeRoleBindings) {
  VEXA_TRY(auto cc, authedContext());
  ov1::DeleteCustomRoleRequest req;
  req.set_name(names::Organization(organizationName).Role(roleId).String());
  req.set_cascade_role_bindings(cascadeRoleBindings);
  auto r = OrganizationsClient(conn_).DeleteCustomRole(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete custom role %s: %w", roleId, r.error());
  return Ok();
}

Result<void> Client::SetOrganizationConfig(const std::string& organizationName, const ov1::ConfigScope& scope,
                                           const ov1::OrganizationConfigValues& values) {
  VEXA_TRY(auto cc, authedContext());
  ov1::SetConfigRequest req;
  req.set_parent(organizationName);
  *req.mutable_scope() = scope;
  *req.mutable_values() = values;
  auto r = OrganizationsClient(conn_).SetConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to set organization config: %w", r.error());
  return Ok();
}

Result<void> Client::RemoveOrganizationConfig(const std::string& organizationName,
                                              const ov1::ConfigScope& scope) {
  VEXA_TRY(auto cc, authedContext());
  ov1::RemoveConfigRequest req;
  req.set_parent(organizationName);
  *req.mutable_scope() = scope;
  auto r = OrganizationsClient(conn_).RemoveConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to remove organization config: %w", r.error());
  return Ok();
}

Result<std::vector<ov1::ScopedOrganizationConfig>> Client::GetOrganizationConfig(
    const std::string& organizationName) {
  VEXA_TRY(auto cc, authedContext());
  ov1::GetConfigRequest req;
  req.set_parent(organizationName);
  auto r = OrganizationsClient(conn_).GetConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get organization config: %w", r.error());
  return std::vector<ov1::ScopedOrganizationConfig>(r->config().begin(), r->config().end());
}

Result<ov1::OrganizationConfigValues> Client::ResolveOrganizationConfig(const std::string& organizationName,
                                                                        const std::string& region,
                                                                        const std::string& project,
                                                                        const std::string& service) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ResolveConfigRequest req;
  req.set_parent(organizationName);
  req.set_region(region);
  req.set_project(project);
  req.set_service(service);
  auto r = OrganizationsClient(conn_).ResolveConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to resolve organization config: %w", r.error());
  return r->effective_values();
}

Result<std::vector<ov1::Store>> Client::ListOrganizationStores(const std::string& organizationName,
                                                               const std::vector<std::string>& regions) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ListStoresRequest req;
  req.set_parent(organizationName);
  for (const auto& region : regions) req.add_regions(region);
  auto r = OrganizationsClient(conn_).ListStores(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf("unable to list stores for organization %s: %v", names::Organization(organizationName).ID(),
                  r.error());
  }
  return std::vector<ov1::Store>(r->stores().begin(), r->stores().end());
}

Result<std::vector<ov1::AcceleratorPool>> Client::ListAcceleratorPools(
    const std::string& organizationName, const std::vector<std::string>& regions) {
  VEXA_TRY(auto cc, authedContext());
  ov1::ListAcceleratorPoolsRequest req;
  req.set_parent(organizationName);
  for (const auto& region : regions) req.add_regions(region);
  auto r = OrganizationsClient(conn_).ListAcceleratorPools(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf("unable to list accelerator pools for organization %s: %v",
                  names::Organization(organizationName).ID(), r.error());
  }
  return std::vector<ov1::AcceleratorPool>(r->accelerator_pools().begin(), r->accelerator_pools().end());
}

}  // namespace vexa::client
