// The account and token operations that the sign-in and token commands call: one control-plane
// call each, with the failure texts users see.
#include <google/protobuf/empty.pb.h>

#include "api/conn.h"
#include "internal/base/format.h"
#include "internal/client/client.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/organizations/v1/organizations_client.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/projects/v1/projects_client.h"
#include "pelmo/users/v1/users.pb.h"
#include "pelmo/users/v1/users_client.h"

namespace vexa::client {

namespace account_impl {

// The id part of "users/{u}/tokens/{type}/{id}"; empty for a name of another shape.
std::string TokenID(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 5 || parts[0] != "users" || parts[2] != "tokens") return {};
  return parts[4];
}

}  // namespace account_impl

Result<pelmo::users::v1::AuthenticatedUser> Client::GetCurrentLogin() {
  VEXA_TRY(auto cc, authedContext());
  auto r = pelmo::users::v1::UsersClient(conn_).GetAuthenticatedUser(cc->ctx, google::protobuf::Empty(),
                                                                      cc->opts);
  if (!r.ok()) return Errorf("unable to get user: %v", r.error());
  return std::move(*r);
}

Result<std::pair<std::vector<pelmo::users::v1::UserToken>, std::string>> Client::ListTokens(
    const std::string& pageToken, int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  pelmo::users::v1::ListTokensRequest req;
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = pelmo::users::v1::UsersClient(conn_).ListTokens(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list tokens: %v", r.error());
  std::vector<pelmo::users::v1::UserToken> tokens(r->tokens().begin(), r->tokens().end());
  return std::make_pair(std::move(tokens), r->next_page_token());
}

// Every page is searched: a token past the first page exists just as much.
Result<void> Client::DeleteToken(const std::string& tokenId) {
  std::function<Result<std::pair<std::vector<pelmo::users::v1::UserToken>, std::string>>(const std::string&)>
      fetch = [this](const std::string& page) { return ListTokens(page, 0); };
  VEXA_TRY(auto tokens, loadAllPages(fetch));
  for (const auto& t : tokens) {
    if (account_impl::TokenID(t.name()) != tokenId) continue;
    VEXA_TRY(auto cc, authedContext());
    pelmo::users::v1::DeleteTokenRequest req;
    req.set_name(t.name());
    auto r = pelmo::users::v1::UsersClient(conn_).DeleteToken(cc->ctx, req, cc->opts);
    if (!r.ok()) return Errorf("unable to delete token: %v", r.error());
    return Ok();
  }
  return Errorf("unable to find token: %s", tokenId);
}

Result<void> Client::ResendEmailVerification(const std::string& email) {
  VEXA_TRY(auto cc, authedContext());
  pelmo::users::v1::ResendEmailVerificationRequest req;
  req.set_email(email);
  auto r = pelmo::users::v1::UsersClient(conn_).ResendEmailVerification(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to resend email verification: %v", r.error());
  return Ok();
}

Result<void> Client::VerifyEmail(const std::string& token) {
  VEXA_TRY(auto cc, authedContext());
  pelmo::users::v1::VerifyEmailRequest req;
  req.set_email_verification_token(token);
  auto r = pelmo::users::v1::UsersClient(conn_).VerifyEmail(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to verify email: %v", r.error());
  return Ok();
}

Result<void> Client::RequestPasswordReset(const std::string& email) {
  auto cc = newContext();
  pelmo::users::v1::CreatePasswordResetRequest req;
  req.set_email(email);
  auto r = pelmo::users::v1::UsersClient(conn_).CreatePasswordReset(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to request password reset: %v", r.error());
  return Ok();
}

Result<void> Client::ResetPassword(const std::string& token, const std::string& password) {
  auto cc = newContext();
  pelmo::users::v1::ResetPasswordRequest req;
  req.set_token(token);
  req.set_password(password);
  auto r = pelmo::users::v1::UsersClient(conn_).ResetPassword(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to reset password: %v", r.error());
  return Ok();
}

Result<void> Client::ChangePassword(const std::string& oldPassword, const std::string& newPassword) {
  VEXA_TRY(auto cc, authedContext());
  pelmo::users::v1::ChangePasswordRequest req;
  req.set_old_password(oldPassword);
  req.set_new_password(newPassword);
  auto r = pelmo::users::v1::UsersClient(conn_).ChangePassword(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to change password: %v", r.error());
  return Ok();
}

Result<std::vector<pelmo::users::v1::Region>> Client::ListRegions(const std::string& organizationName) {
  VEXA_TRY(auto cc, authedContext());
  pelmo::users::v1::ListRegionsRequest req;
  if (!organizationName.empty()) req.set_organization_name(organizationName);
  auto r = pelmo::users::v1::UsersClient(conn_).ListRegions(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to list regions: %w", r.error());
  return std::vector<pelmo::users::v1::Region>(r->regions().begin(), r->regions().end());
}

Result<std::pair<std::vector<pelmo::projects::v1::Project>, std::string>> Client::ListProjects(
    bool includeDeleted, const std::string& organizationFilter, const std::string& pageToken,
    int32_t pageSize) {
  VEXA_TRY(auto cc, authedContext());
  pelmo::projects::v1::ListProjectsRequest req;
  req.set_include_deleted(includeDeleted);
  req.set_include_system_deleted(includeDeleted);
  req.set_organization_filter(organizationFilter);
  req.set_page_token(pageToken);
  req.set_page_size(pageSize);
  auto r = pelmo::projects::v1::ProjectsClient(conn_).ListProjects(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to get projects: %v", r.error());
  std::vector<pelmo::projects::v1::Project> items(r->projects().begin(), r->projects().end());
  return std::make_pair(std::move(items), r->next_page_token());
}

Result<std::vector<pelmo::projects::v1::Project>> Client::ListAllProjects() {
  std::function<Result<std::pair<std::vector<pelmo::projects::v1::Project>, std::string>>(const std::string&)>
      fetch = [this](const std::string& page)
      -> Result<std::pair<std::vector<pelmo::projects::v1::Project>, std::string>> {
    VEXA_TRY(auto cc, authedContext());
    pelmo::projects::v1::ListProjectsRequest req;
    req.set_include_deleted(true);
    req.set_include_system_deleted(true);
    req.set_page_token(page);
    auto r = pelmo::projects::v1::ProjectsClient(conn_).ListProjects(cc->ctx, req, cc->opts);
    if (!r.ok()) return Errorf("unable to list projects: %v", r.error());
    std::vector<pelmo::projects::v1::Project> items(r->projects().begin(), r->projects().end());
    return std::make_pair(std::move(items), r->next_page_token());
  };
  return loadAllPages(fetch);
}

Result<std::vector<pelmo::organizations::v1::OrganizationAndRoles>> Client::ListOrganizations() {
  VEXA_TRY(auto cc, authedContext());
  auto r = pelmo::organizations::v1::OrganizationsClient(conn_).ListOrganizations(
      cc->ctx, pelmo::organizations::v1::ListOrganizationsRequest(), cc->opts);
  if (!r.ok()) return Errorf("unable to list organizations: %v", r.error());
  return std::vector<pelmo::organizations::v1::OrganizationAndRoles>(r->organizations().begin(),
                                                                     r->organizations().end());
}

}  // namespace vexa::client
