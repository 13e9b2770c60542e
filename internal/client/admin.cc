// The operator operations of the control-plane client: one call each of the administration
// service, with the failure texts operators see, plus the few that combine calls (a user's
// organisations over every page, the container-registry emptiness checks, the cached
// system-roles token).
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>

#include "internal/base/format.h"
#include "internal/base/uuid.h"
#include "internal/client/client.h"
#include "internal/client/registry_http.h"
#include "internal/names/names.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/admin/v1alpha/admin_client.h"

namespace vexa::client {

using AdminClient = pelmo::admin::v1alpha::AdminClient;
namespace av1 = pelmo::admin::v1alpha;

namespace admin_impl {
template <typename T, typename R>
Page<T> PageOf(const R& items, const std::string& next) {
  return Page<T>({items.begin(), items.end()}, next);
}
}  // namespace admin_impl

// Organisations, their configuration and regions.

Result<std::string> Client::AdminCreateOrganization(const std::string& friendlyName,
                                                    const std::string& superuserName,
                                                    const av1::BillingContactV2& billingContact,
                                                    const std::string& contractNumber, bool enforceMFA,
                                                    bool noCharge) {
  VEXA_TRY(auto cc, authedContext());
  auto id = NewUUIDv1();
  if (!id.ok()) return Errorf("unable to create uuid: %v", id.error());
  av1::CreateOrganizationRequest req;
  req.set_friendly_name(friendlyName);
  req.set_superuser_name(superuserName);
  req.set_contract_number(contractNumber);
  req.mutable_security_settings()->set_enforce_mfa(enforceMFA);
  auto* account = req.mutable_org_billing_account();
  account->mutable_billing_identifier()->set_payload(*id);
  account->mutable_billing_identifier()->set_type(noCharge ? av1::NO_CHARGE : av1::TRIAL);
  *account->mutable_billing_contact() = billingContact;
  auto r = AdminClient(conn_).CreateOrganization(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create organization: %v", r.error());
  return names::Organization(r->name()).String();
}

Result<void> Client::AdminUpdateOrganization(const av1::Organization& organization,
                                             const google::protobuf::FieldMask& mask) {
  VEXA_TRY(auto cc, authedContext());
  av1::UpdateOrganizationRequest req;
  // The operators' older form still sends the whole organisation in its deprecated field.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  *req.mutable_organization() = organization;
#pragma GCC diagnostic pop
  *req.mutable_update_mask() = mask;
  auto r = AdminClient(conn_).UpdateOrganization(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to update organization %s: %v", organization.name(), r.error());
  return Ok();
}

Result<void> Client::AdminUpdateOrganizationV2(const std::string& organizationName, const std::string& friendlyName,
                                               const av1::BillingContactV2& billingContact,
                                               const std::string& contractNumber,
                                               const av1::SecuritySettings& securitySettings,
                                               const google::protobuf::FieldMask& mask) {
  VEXA_TRY(auto cc, authedContext());
  av1::UpdateOrganizationRequest req;
  auto* u = req.mutable_organization_updates();
  u->set_name(organizationName);
  u->set_friendly_name(friendlyName);
  u->set_contract_number(contractNumber);
  *u->mutable_security_settings() = securitySettings;
  *u->mutable_billing_contact() = billingContact;
  *req.mutable_update_mask() = mask;
  auto r = AdminClient(conn_).UpdateOrganization(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to update organization %s: %v", organizationName, r.error());
  return Ok();
}

Result<void> Client::AdminUpdateOrganizationBillingStatus(const std::string& organizationName,
                                                          av1::BillingAccountStatus status) {
  VEXA_TRY(auto cc, authedContext());
  av1::UpdateOrganizationBillingStatusRequest req;
  req.set_name(organizationName);
  req.set_newstatus(status);
  auto r = AdminClient(conn_).UpdateOrganizationBillingStatus(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf("unable to update organization (%s) billing status due to: %v", organizationName, r.error());
  }
  return Ok();
}

Result<void> Client::AdminUpdateOrganizationBillingType(const std::string& organizationName,
                                                        av1::BillingIdentifierType type, bool force) {
  VEXA_TRY(auto cc, authedContext());
  av1::UpdateOrganizationBillingTypeRequest req;
  req.set_name(organizationName);
  req.set_newidtype(type);
  req.set_force_update(force);
  auto r = AdminClient(conn_).UpdateOrganizationBillingType(cc->ctx, req, cc->opts);
  if (!r.ok()) {
    return Errorf("unable to update organization (%s) billing type due to: %v", organizationName, r.error());
  }
  return Ok();
}

Result<av1::Organization> Client::AdminGetOrganization(const std::string& organizationName) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetOrganizationRequest req;
  req.set_name(organizationName);
  auto r = AdminClient(conn_).GetOrganization(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get organization %s: %v", organizationName, r.error());
  return std::move(*r);
}

Result<Page<av1::OrganizationSummary>> Client::AdminListOrganizations(const std::string& pageToken,
                                                                      int32_t pageSize,
                                                                      const std::string& friendlyNameWildcard) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListOrganizationsRequest req;
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  req.set_friendly_name_wildcard(friendlyNameWildcard);
  auto r = AdminClient(conn_).ListOrganizations(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list organizations: %v", r.error());
  return admin_impl::PageOf<av1::OrganizationSummary>(r->organizations(), r->next_page_token());
}

Result<void> Client::AdminSetOrganizationConfig(const std::string& parent, const av1::ConfigScope& scope,
                                                const av1::ConfigValues& values, const std::string& description) {
  VEXA_TRY(auto cc, authedContext());
  av1::SetOrganizationConfigRequest req;
  req.set_parent(parent);
  *req.mutable_scope() = scope;
  *req.mutable_values() = values;
  req.set_description(description);
  auto r = AdminClient(conn_).SetOrganizationConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to set organization config: %w", r.error());
  return Ok();
}

Result<void> Client::AdminRemoveOrganizationConfig(const std::string& parent, const av1::ConfigScope& scope,
                                                   const std::string& description) {
  VEXA_TRY(auto cc, authedContext());
  av1::RemoveOrganizationConfigRequest req;
  req.set_parent(parent);
  *req.mutable_scope() = scope;
  req.set_description(description);
  auto r = AdminClient(conn_).RemoveOrganizationConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to remove organization config: %w", r.error());
  return Ok();
}

Result<void> Client::AdminForceApplyOrganizationConfig(const std::string& parent, const av1::ConfigScope& scope,
                                                       const std::string& description) {
  VEXA_TRY(auto cc, authedContext());
  av1::ForceApplyOrganizationConfigRequest req;
  req.set_parent(parent);
  *req.mutable_scope() = scope;
  req.set_description(description);
  auto r = AdminClient(conn_).ForceApplyOrganizationConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to force-apply organization config: %w", r.error());
  return Ok();
}

Result<std::vector<av1::ScopedConfig>> Client::AdminGetOrganizationConfig(const std::string& parent) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetOrganizationConfigRequest req;
  req.set_parent(parent);
  auto r = AdminClient(conn_).GetOrganizationConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get organization config: %w", r.error());
  return std::vector<av1::ScopedConfig>(r->config().begin(), r->config().end());
}

Result<av1::ConfigValues> Client::AdminGetEffectiveConfig(const std::string& parent, const std::string& region,
                                                          const std::string& project, const std::string& service) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetEffectiveConfigRequest req;
  req.set_parent(parent);
  req.set_region(region);
  req.set_project(project);
  req.set_service(service);
  auto r = AdminClient(conn_).GetEffectiveConfig(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get effective config: %w", r.error());
  return r->effective_values();
}

Result<std::vector<av1::Region>> Client::AdminGetOrganizationRegions(const std::string& organizationName) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetOrganizationRegionsRequest req;
  req.set_name(organizationName);
  auto r = AdminClient(conn_).GetOrganizationRegions(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get organization regions %s: %v", organizationName, r.error());
  return std::vector<av1::Region>(r->regions().begin(), r->regions().end());
}

Result<void> Client::AdminAssignRegionToOrganization(const std::string& organizationName,
                                                     const std::string& region) {
  VEXA_TRY(auto cc, authedContext());
  av1::AssignRegionToOrganizationRequest req;
  req.set_name(organizationName);
  req.set_region(region);
  auto r = AdminClient(conn_).AssignRegionToOrganization(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to assign region to organization %s: %v", organizationName, r.error());
  return Ok();
}

Result<void> Client::AdminRemoveRegionFromOrganization(const std::string& organizationName,
                                                       const std::string& region) {
  VEXA_TRY(auto cc, authedContext());
  av1::RemoveRegionFromOrganizationRequest req;
  req.set_name(organizationName);
  req.set_region(region);
  auto r = AdminClient(conn_).RemoveRegionFromOrganization(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to remove region from organization %s: %v", organizationName, r.error());
  return Ok();
}

Result<Page<av1::Organization>> Client::AdminPagedListUsersOrganizations(const std::string& userName,
                                                                         const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListUsersOrganizationsRequest req;
  req.set_parent(userName);
  req.set_page_token(pageToken);
  VEXA_TRY(auto r, AdminClient(conn_).ListUsersOrganizations(cc->ctx, req, cc->opts));
  return admin_impl::PageOf<av1::Organization>(r.organizations(), r.next_page_token());
}

Result<std::vector<av1::Organization>> Client::AdminListUsersOrganizations(const std::string& userName) {
  return loadAllPages<av1::Organization>(
      [&](const std::string& token) { return AdminPagedListUsersOrganizations(userName, token); });
}

// Regions, projects and host names.

Result<std::vector<av1::Region>> Client::AdminListRegions() {
  VEXA_TRY(auto page, AdminListRegionsPaged(""));
  return std::move(page.first);
}

Result<Page<av1::Region>> Client::AdminListRegionsPaged(const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListRegionsRequest req;
  req.set_page_token(pageToken);
  auto r = AdminClient(conn_).ListRegions(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get regions: %v", r.error());
  return admin_impl::PageOf<av1::Region>(r->regions(), r->next_page_token());
}

Result<Page<av1::Project>> Client::AdminListProjects(const std::string& pageToken, int32_t pageSize, bool deleted,
                                                     const std::string& friendlyName, const std::string& owner,
                                                     const std::string& hostname) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListProjectsRequest req;
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  if (!owner.empty()) {
    req.set_owner(owner);
  } else if (!friendlyName.empty()) {
    req.set_friendly_name(friendlyName);
  } else if (deleted) {
    req.set_deleted(true);
  } else if (!hostname.empty()) {
    req.set_hostname(hostname);
  }
  auto r = AdminClient(conn_).ListProjects(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get projects: %v", r.error());
  return admin_impl::PageOf<av1::Project>(r->projects(), r->next_page_token());
}

Result<Page<av1::Project>> Client::AdminListProjectsForUser(const std::string& pageToken,
                                                            const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListProjectsForUserRequest req;
  req.set_page_token(pageToken);
  req.set_user_name(userName);
  req.set_page_size(30);
  req.set_include_soft_deleted(true);
  req.set_include_hard_deleted(false);
  req.set_include_system_deleted(true);
  auto r = AdminClient(conn_).ListProjectsForUser(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get projects: %v", r.error());
  return admin_impl::PageOf<av1::Project>(r->projects(), r->next_page_token());
}

Result<av1::Project> Client::AdminGetProject(const std::string& projectName) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetProjectRequest req;
  req.set_name(projectName);
  auto r = AdminClient(conn_).GetProject(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get project: %v", r.error());
  return std::move(*r);
}

Result<Page<av1::Region>> Client::AdminListProjectRegions(const std::string& projectName,
                                                          const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListProjectRegionsRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  auto r = AdminClient(conn_).ListProjectRegions(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list project regions: %v", r.error());
  return admin_impl::PageOf<av1::Region>(r->regions(), r->next_page_token());
}

Result<void> Client::AdminCreateProject(const std::string& friendlyName, const std::string& description,
                                        const std::vector<std::string>& inviteEmails) {
  VEXA_TRY(auto cc, authedContext());
  av1::CreateProjectAndInviteUsersRequest req;
  req.set_friendly_name(friendlyName);
  req.set_description(description);
  for (const auto& e : inviteEmails) req.add_invite_emails(e);
  auto r = AdminClient(conn_).CreateProjectAndInviteUsers(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to create project: %v", r.error());
  return Ok();
}

Result<void> Client::AdminDeleteProject(const std::string& projectName) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteProjectRequest req;
  req.set_id(projectName);
  auto r = AdminClient(conn_).DeleteProject(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete project: %s", r.error().message());
  return Ok();
}

Result<void> Client::AdminRestoreProject(const std::string& projectName) {
  VEXA_TRY(auto cc, authedContext());
  av1::RestoreProjectRequest req;
  req.set_name(projectName);
  VEXA_CHECK(AdminClient(conn_).RestoreProject(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminChangeProjectOwner(const std::string& projectName, const std::string& currentOwner,
                                             const std::string& newOwner) {
  VEXA_TRY(auto cc, authedContext());
  av1::ChangeProjectOwnerRequest req;
  req.set_name(projectName);
  req.set_current_owner(currentOwner);
  req.set_new_owner(newOwner);
  VEXA_CHECK(AdminClient(conn_).ChangeProjectOwner(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminAddRegionToProject(const std::string& projectName, const std::string& regionName) {
  VEXA_TRY(auto cc, authedContext());
  av1::AddRegionToProjectRequest req;
  req.set_parent(projectName);
  req.set_region_name(regionName);
  VEXA_CHECK(AdminClient(conn_).AddRegionToProject(cc->ctx, req, cc->opts));
  return Ok();
}

Result<Page<av1::Hostname>> Client::AdminListHostnames(const std::string& projectName,
                                                       const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListHostnamesRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  VEXA_TRY(auto r, AdminClient(conn_).ListHostnames(cc->ctx, req, cc->opts));
  return admin_impl::PageOf<av1::Hostname>(r.hostnames(), r.next_page_token());
}

Result<void> Client::AdminAddHostname(const std::string& projectName, const av1::Hostname& hostname) {
  VEXA_TRY(auto cc, authedContext());
  av1::AddHostnameRequest req;
  req.set_parent(projectName);
  *req.mutable_hostname() = hostname;
  VEXA_CHECK(AdminClient(conn_).AddHostname(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminUpdateHostname(const std::string& projectName, const av1::Hostname& hostname,
                                         const google::protobuf::FieldMask& mask) {
  VEXA_TRY(auto cc, authedContext());
  av1::UpdateHostnameRequest req;
  req.set_name(names::Project(projectName).HostName(hostname.name()).String());
  *req.mutable_hostname() = hostname;
  *req.mutable_update_mask() = mask;
  VEXA_CHECK(AdminClient(conn_).UpdateHostname(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminRemoveHostname(const std::string& hostnameName) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteHostnameRequest req;
  req.set_name(hostnameName);
  VEXA_CHECK(AdminClient(conn_).DeleteHostname(cc->ctx, req, cc->opts));
  return Ok();
}

// Users, system roles and role bindings.

Result<Page<av1::User>> Client::AdminListUsers(const std::string& emailLike, const std::string& projectName,
                                               const std::string& friendlyName, const std::string& fullNameLike,
                                               const std::string& owningOrganization, const std::string& pageToken,
                                               int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListUsersRequest req;
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  if (!emailLike.empty()) {
    req.set_email_like(emailLike);
  } else if (!projectName.empty()) {
    // A name that does not fit the project template goes out as the placeholder that says so.
    req.set_project_id(names::Project(projectName).ID());
  } else if (!friendlyName.empty()) {
    req.set_friendly_name(friendlyName);
  } else if (!fullNameLike.empty()) {
    req.set_full_name_like(fullNameLike);
  } else if (!owningOrganization.empty()) {
    req.set_owning_organization(owningOrganization);
  }
  auto r = AdminClient(conn_).ListUsers(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list users: %v", r.error());
  return admin_impl::PageOf<av1::User>(r->users(), r->next_page_token());
}

Result<Page<av1::User>> Client::AdminListAllUsers(const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListUsersRequest req;
  req.set_page_token(pageToken);
  req.set_page_size(100);
  auto r = AdminClient(conn_).ListUsers(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list users: %v", r.error());
  return admin_impl::PageOf<av1::User>(r->users(), r->next_page_token());
}

Result<av1::User> Client::AdminGetUser(const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetUserRequest req;
  req.set_name(userName);
  auto r = AdminClient(conn_).GetUser(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get user: %w", r.error());
  return std::move(*r);
}

Result<void> Client::AdminDeleteUser(const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteUserRequest req;
  req.set_name(userName);
  auto r = AdminClient(conn_).DeleteUser(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to delete user: %v", r.error());
  return Ok();
}

Result<void> Client::AdminUpgradeUser(const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::UpgradeUserRequest req;
  req.set_name(userName);
  auto r = AdminClient(conn_).UpgradeUser(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to upgrade user: %v", r.error());
  return Ok();
}

Result<void> Client::AdminVerifyUserEmail(const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::VerifyUserEmailRequest req;
  req.set_user_id(userName);
  VEXA_CHECK(AdminClient(conn_).VerifyUserEmail(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminCompleteOnboarding(const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::CompleteOnboardingRequest req;
  req.set_user_id(userName);
  VEXA_CHECK(AdminClient(conn_).CompleteOnboarding(cc->ctx, req, cc->opts));
  return Ok();
}

Result<av1::ListAuthenticationMethodsResponse> Client::AdminListUserAuthenticationMethods(
    const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListUserAuthenticationMethodsRequest req;
  req.set_parent(userName);
  return AdminClient(conn_).ListUserAuthenticationMethods(cc->ctx, req, cc->opts);
}

Result<void> Client::AdminDeleteUserAuthenticationMethod(const std::string& userName,
                                                         const av1::AuthenticationMethod& method,
                                                         const std::string& verificationDescription) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteUserAuthenticationMethodRequest req;
  req.set_parent(userName);
  *req.mutable_method() = method;
  req.set_verification_description(verificationDescription);
  VEXA_CHECK(AdminClient(conn_).DeleteUserAuthenticationMethod(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminMigrateUserOutOfOrganizationDomain(const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::MigrateUserOutOfOrganizationDomainRequest req;
  req.set_parent(userName);
  VEXA_CHECK(AdminClient(conn_).MigrateUserOutOfOrganizationDomain(cc->ctx, req, cc->opts));
  return Ok();
}

Result<std::vector<av1::CachedExternalAuthDetails>> Client::AdminListCachedExternalAuthDetailsForUser(
    const std::string& userName) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListCachedExternalAuthDetailsRequest req;
  req.set_user_name(userName);
  VEXA_TRY(auto r, AdminClient(conn_).ListCachedExternalAuthDetails(cc->ctx, req, cc->opts));
  return std::vector<av1::CachedExternalAuthDetails>(r.items().begin(), r.items().end());
}

Result<Page<av1::SystemRoleBinding>> Client::AdminListSystemRoleBindings(const std::string& role,
                                                                         const std::string& pageToken,
                                                                         int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListSystemRoleBindingsRequest req;
  req.set_parent(Sprintf("systemroles/%s", role));
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = AdminClient(conn_).ListSystemRoleBindings(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list system roles: %v", r.error());
  return admin_impl::PageOf<av1::SystemRoleBinding>(r->role_bindings(), r->next_page_token());
}

Result<void> Client::AdminGrantSystemRole(const std::string& userName, const std::string& email,
                                          const std::string& role) {
  VEXA_TRY(auto cc, authedContext());
  av1::CreateSystemRoleBindingRequest req;
  req.set_parent("systemroles/" + role);
  req.mutable_role_binding()->set_user_name(userName);
  req.mutable_role_binding()->set_email(email);
  auto r = AdminClient(conn_).CreateSystemRoleBinding(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to grant system role: %v", r.error());
  return Ok();
}

Result<void> Client::AdminRevokeSystemRoleBinding(const std::string& role, const std::string& bindingId) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteSystemRoleBindingRequest req;
  req.set_name(Sprintf("systemroles/%s/bindings/%s", role, bindingId));
  auto r = AdminClient(conn_).DeleteSystemRoleBinding(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to revoke system role: %v", r.error());
  return Ok();
}

Result<std::pair<std::string, Time>> Client::AdminCreateSystemRolesToken() {
  VEXA_TRY(auto cc, authedContext());
  av1::CreateSystemRolesTokenRequest req;
  VEXA_TRY(auto r, AdminClient(conn_).CreateSystemRolesToken(cc->ctx, req, cc->opts));
  // Whole seconds: the nanoseconds are dropped. A token without an expiry reads as long expired,
  // so its next use renews it.
  return std::make_pair(r.token(), Time(std::chrono::seconds(r.expire_time().seconds())));
}

Result<std::string> Client::AdminGetCachedSystemRolesToken() {
  config::TokenValue cached = config_->GetSystemRolesToken();
  if (!cached.token.empty() && !(config::Now() + std::chrono::minutes(5) > cached.expiry)) return cached.token;
  VEXA_TRY(auto created, AdminCreateSystemRolesToken());
  VEXA_CHECK(config_->SaveSystemRolesToken(created.first, created.second));
  return created.first;
}

Result<av1::SystemConfig> Client::AdminGetSystemConfig() {
  VEXA_TRY(auto cc, authedContext());
  return AdminClient(conn_).GetSystemConfig(cc->ctx, google::protobuf::Empty(), cc->opts);
}

Result<Page<av1::ProjectRoleBinding>> Client::AdminListProjectRoleBindings(const std::string& projectName,
                                                                           const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListProjectRoleBindingsRequest req;
  req.set_parent(projectName);
  req.set_page_token(pageToken);
  VEXA_TRY(auto r, AdminClient(conn_).ListProjectRoleBindings(cc->ctx, req, cc->opts));
  return admin_impl::PageOf<av1::ProjectRoleBinding>(r.role_bindings(), r.next_page_token());
}

Result<void> Client::AdminCreateProjectRoleBinding(const std::string& parent, const std::string& principal) {
  VEXA_TRY(auto cc, authedContext());
  av1::CreateProjectRoleBindingRequest req;
  req.set_parent(parent);
  req.mutable_role_binding()->set_principal(principal);
  VEXA_CHECK(AdminClient(conn_).CreateProjectRoleBinding(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminDeleteProjectRoleBinding(const std::string& bindingName) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteProjectRoleBindingRequest req;
  req.set_name(bindingName);
  VEXA_CHECK(AdminClient(conn_).DeleteProjectRoleBinding(cc->ctx, req, cc->opts));
  return Ok();
}

Result<Page<av1::OrganizationRoleBinding>> Client::AdminListOrganizationRoleBindings(
    const std::string& organizationName, const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListOrganizationRoleBindingsRequest req;
  req.set_parent(organizationName);
  req.set_page_token(pageToken);
  VEXA_TRY(auto r, AdminClient(conn_).ListOrganizationRoleBindings(cc->ctx, req, cc->opts));
  return admin_impl::PageOf<av1::OrganizationRoleBinding>(r.role_bindings(), r.next_page_token());
}

Result<void> Client::AdminCreateOrganizationRoleBinding(const std::string& parent, const std::string& roleName,
                                                        const std::string& principal) {
  VEXA_TRY(auto cc, authedContext());
  av1::CreateOrganizationRoleBindingRequest req;
  req.set_parent(parent);
  req.mutable_role_binding()->set_role_name(roleName);
  req.mutable_role_binding()->set_principal(principal);
  VEXA_CHECK(AdminClient(conn_).CreateOrganizationRoleBinding(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminDeleteOrganizationRoleBinding(const std::string& bindingName) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteOrganizationRoleBindingRequest req;
  req.set_name(bindingName);
  VEXA_CHECK(AdminClient(conn_).DeleteOrganizationRoleBinding(cc->ctx, req, cc->opts));
  return Ok();
}

Result<Page<av1::OrganizationCustomRole>> Client::AdminListOrganizationCustomRoles(
    const std::string& organizationName, const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListOrganizationCustomRolesRequest req;
  req.set_parent(organizationName);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  VEXA_TRY(auto r, AdminClient(conn_).ListOrganizationCustomRoles(cc->ctx, req, cc->opts));
  return admin_impl::PageOf<av1::OrganizationCustomRole>(r.custom_roles(), r.next_page_token());
}

Result<std::vector<std::string>> Client::AdminGetOrganizationRoleNames() {
  VEXA_TRY(auto cc, authedContext());
  VEXA_TRY(auto r, AdminClient(conn_).GetOrganizationRoleNames(cc->ctx, av1::GetOrganizationRoleNamesRequest(),
                                                               cc->opts));
  return std::vector<std::string>(r.role_name().begin(), r.role_name().end());
}

// Authentication domains, projections and secrets.

Result<std::optional<av1::AuthenticationDomain>> Client::AdminFindOrgAuthDomainByEmailDomain(
    const std::string& emailDomain) {
  VEXA_TRY(auto cc, authedContext());
  av1::FindAuthenticationDomainsRequest req;
  req.set_email_domain(emailDomain);
  VEXA_TRY(auto r, AdminClient(conn_).FindAuthenticationDomains(cc->ctx, req, cc->opts));
  if (r.domains().empty()) return std::optional<av1::AuthenticationDomain>();
  return std::optional<av1::AuthenticationDomain>(r.domains(0));
}

Result<std::vector<av1::AuthenticationDomain>> Client::AdminListOrgAuthDomains(const std::string& organizationName) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListAuthenticationDomainsRequest req;
  req.set_parent(organizationName);
  VEXA_TRY(auto r, AdminClient(conn_).ListAuthenticationDomains(cc->ctx, req, cc->opts));
  return std::vector<av1::AuthenticationDomain>(r.domains().begin(), r.domains().end());
}

Result<void> Client::AdminVerifyOrgAuthDomain(const std::string& domainName) {
  VEXA_TRY(auto cc, authedContext());
  av1::VerifyAuthenticationDomainRequest req;
  req.set_name(domainName);
  VEXA_CHECK(AdminClient(conn_).VerifyAuthenticationDomain(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminRemoveOrgAuthDomain(const std::string& domainName) {
  VEXA_TRY(auto cc, authedContext());
  av1::DeleteAuthenticationDomainRequest req;
  req.set_name(domainName);
  VEXA_CHECK(AdminClient(conn_).DeleteAuthenticationDomain(cc->ctx, req, cc->opts));
  return Ok();
}

Result<Page<av1::Projection>> Client::AdminListProjections(const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListProjectionsRequest req;
  req.set_page_token(pageToken);
  auto r = AdminClient(conn_).ListProjections(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list projections: %v", r.error());
  return admin_impl::PageOf<av1::Projection>(r->projections(), r->next_page_token());
}

Result<av1::Projection> Client::AdminGetProjection(const std::string& projectionId) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetProjectionRequest req;
  req.set_name("projections/" + projectionId);
  auto r = AdminClient(conn_).GetProjection(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get projection: %v", r.error());
  return std::move(*r);
}

Result<void> Client::AdminSetProjectionOffset(const std::string& projectionId, int64_t offset) {
  VEXA_TRY(auto cc, authedContext());
  av1::SetProjectionOffsetRequest req;
  req.set_name("projections/" + projectionId);
  req.set_offset(offset);
  auto r = AdminClient(conn_).SetProjectionOffset(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to reset projection: %v", r.error());
  return Ok();
}

Result<void> Client::AdminPauseProjection(const std::string& projectionId) {
  VEXA_TRY(auto cc, authedContext());
  av1::PauseProjectionRequest req;
  req.set_name("projections/" + projectionId);
  auto r = AdminClient(conn_).PauseProjection(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to pause projection: %v", r.error());
  return Ok();
}

Result<void> Client::AdminResumeProjection(const std::string& projectionId) {
  VEXA_TRY(auto cc, authedContext());
  av1::ResumeProjectionRequest req;
  req.set_name("projections/" + projectionId);
  auto r = AdminClient(conn_).ResumeProjection(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to resume projection: %v", r.error());
  return Ok();
}

Result<Page<av1::Secret>> Client::AdminListSecrets(const std::string& name, const std::string& parent,
                                                   const std::string& namePrefix, const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListSecretsRequest req;
  req.set_page_token(pageToken);
  if (!name.empty()) {
    req.set_name(name);
  } else if (!parent.empty()) {
    req.set_parent(parent);
  } else if (!namePrefix.empty()) {
    req.set_name_prefix(namePrefix);
  }
  VEXA_TRY(auto r, AdminClient(conn_).ListSecrets(cc->ctx, req, cc->opts));
  return admin_impl::PageOf<av1::Secret>(r.secrets(), r.next_page_token());
}

Result<Page<av1::DataEncryptionKey>> Client::AdminListDataEncryptionKeys(const std::string& pageToken) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListDataEncryptionKeysRequest req;
  req.set_page_token(pageToken);
  VEXA_TRY(auto r, AdminClient(conn_).ListDataEncryptionKeys(cc->ctx, req, cc->opts));
  return admin_impl::PageOf<av1::DataEncryptionKey>(r.keys(), r.next_page_token());
}

// The container-registry emptiness checks.

namespace admin_impl {
// A region whose only use is private has no shared registry, and a region without a registry
// has nothing to hold a repository: neither is asked.
Result<void> PlcrIsEmptyInRegion(const av1::Region& region, const std::string& owner, HTTP& http) {
  if (region.region_uses_size() == 1 && region.region_uses(0) == av1::Region::PRIVATE) return Ok();
  if (region.container_registry().empty()) return Ok();
  VEXA_TRY(auto found, http.AdminPlcrRepoExists(region.container_registry(), owner));
  if (found.exists) return Errorf("detected plcr repo in %s", found.fullName);
  return Ok();
}
}  // namespace admin_impl

Result<void> Client::AdminPlcrIsEmptyForOrg(const std::string& organizationName, const std::string& owner,
                                            HTTP& http) {
  VEXA_TRY(auto regions, AdminGetOrganizationRegions(organizationName));
  for (const auto& region : regions) VEXA_CHECK(admin_impl::PlcrIsEmptyInRegion(region, owner, http));
  return Ok();
}

Result<void> Client::AdminPlcrIsEmptyInRegions(const std::string& owner, HTTP& http) {
  VEXA_TRY(auto regions, AdminListRegions());
  for (const auto& region : regions) VEXA_CHECK(admin_impl::PlcrIsEmptyInRegion(region, owner, http));
  return Ok();
}

Result<void> Client::AdminPlcrIsEmptyInRegion(const std::string& owner, const std::string& regionName, HTTP& http) {
  VEXA_TRY(auto regions, AdminListRegions());
  bool seen = false;
  for (const auto& region : regions) {
    if (region.name() != regionName) continue;
    seen = true;
    VEXA_CHECK(admin_impl::PlcrIsEmptyInRegion(region, owner, http));
  }
  if (!seen) return Error("region not found");
  return Ok();
}

}  // namespace vexa::client
