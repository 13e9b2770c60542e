// The control-plane client: one object through which every request to the platform goes. It
// holds the connection, the per-call time limit, the configuration through which tokens are
// cached, and the token source that says how the caller proves who it is.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/conn.h"
#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/base/singleflight.h"
#include "internal/client/grpchelper/dial.h"
#include "internal/config/config.h"

namespace pelmo::auth::v1 {
class CurrentToken;
class ContainerRegistryToken;
enum TokenScope : int;
}  // namespace pelmo::auth::v1
namespace pelmo::users::v1 {
class AuthenticatedUser;
class CliLogin;
class SystemInfo;
class UserToken;
class UserTokenValue;
class Region;
}  // namespace pelmo::users::v1
namespace pelmo::projects::v1 {
class Project;
class Region;
class Hostname;
class ListHostnamesResponse;
class ServiceToken;
class ServiceTokenValue;
class ListAllowedInstanceTypesResponse;
class Role;
class RoleBinding;
class Invitation;
}  // namespace pelmo::projects::v1
namespace pelmo::organizations::v1 {
class OrganizationAndRoles;
class Organization;
class RoleBinding;
class Invitation;
class AuthenticationDomain;
class AuthenticationDomainTestChallenge;
class WorkloadIdentityProvider;
class CustomRole;
class ConfigScope;
class OrganizationConfigValues;
class ScopedOrganizationConfig;
class Store;
class AcceleratorPool;
}  // namespace pelmo::organizations::v1
namespace pelmo::datamanagement::v1alpha {
class DataManagementClient;
class DataManagementAdminClient;
}  // namespace pelmo::datamanagement::v1alpha
namespace pelmo::admin::v1alpha {
class AuthenticationDomain;
class AuthenticationMethod;
class BillingContactV2;
class BillingPlan;
class CachedExternalAuthDetails;
class ConfigScope;
class ConfigValues;
class DataEncryptionKey;
class EntityAuditLogEvent;
class Hostname;
class ListAuthenticationMethodsResponse;
class Organization;
class OrganizationCustomRole;
class OrganizationRoleBinding;
class OrganizationSummary;
class Project;
class ProjectRoleBinding;
class Projection;
class Region;
class ScopedConfig;
class Secret;
class SecretJobProgress;
class SecuritySettings;
class SystemConfig;
class SystemRoleBinding;
class User;
enum BillingAccountStatus : int;
enum BillingIdentifierType : int;
}  // namespace pelmo::admin::v1alpha
namespace pelmo::billing::v1alpha {
class BillingPlan;
class GetCurrentBillingPlanResponse;
}  // namespace pelmo::billing::v1alpha
namespace pelmo::consolegrafanasync::v1alpha {
class GrafanaProject;
class SyncProjectsProgress;
}  // namespace pelmo::consolegrafanasync::v1alpha
namespace google::protobuf {
class FieldMask;
}  // namespace google::protobuf

namespace vexa::client {

inline constexpr ErrorId kErrAuthTokenMissing{
    "the Vexa CLI lacks authentication (use 'vexa auth login' to connect)"};
inline constexpr ErrorId kErrLoginDenied{"login denied"};
inline constexpr ErrorId kErrSessionNotFromConfig{"this session does not come from the vexa CLI config"};

using Time = config::Time;

class HTTP;

// One page of a listing and the token of the next page (empty after the last page).
template <typename T>
using Page = std::pair<std::vector<T>, std::string>;

class Client;

// How the caller proves who it is. Sources never change once made; the client swaps them.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual Result<std::pair<pelmo::auth::v1::ContainerRegistryToken, Time>>
  createContainerRegistryToken(Client& c) const = 0;
  virtual Result<std::pair<std::string, Time>> getAccessToken(Client& c) const = 0;
  virtual Result<pelmo::auth::v1::CurrentToken> getCurrentToken(Client& c) const = 0;
  virtual bool isRequired() const = 0;
  // False for a source that has no token to exchange: asking it fails at once, so there is no
  // refresh to share between callers.
  virtual bool exchangesTokens() const { return true; }
  // True when this source is the one the configuration's stored refresh token (possibly
  // empty) makes, so that reloading the configuration cannot change who the caller is.
  virtual bool matchesConfig(const std::string& storedRefreshToken) const = 0;
};

// A long-lived platform token (what sign-in stores, or VEXA_TOKEN).
std::shared_ptr<const Auth> NewRefreshTokenAuth(std::string refreshToken);
// An identity token of an outside provider, exchanged for access tokens. Exactly one of the
// token and the file is set; the file is read again at each exchange, so rotation works.
std::shared_ptr<const Auth> NewOAuthAuth(std::string oauthToken, std::string oauthTokenFile,
                                         std::string audience);
// No credentials: with `required` every operation that needs a token fails with the sign-in
// hint; without it calls go out with no token.
std::shared_ptr<const Auth> NewUnauthenticated(bool required);

// The two command-line headers every call carries.
class CommandArgsSupport : public grpchelper::PerRPCCredentials {
 public:
  CommandArgsSupport(std::string commandArgs, std::string actualCommandArgs)
      : commandArgs_(std::move(commandArgs)), actualCommandArgs_(std::move(actualCommandArgs)) {}
  Result<std::vector<std::pair<std::string, std::string>>> GetRequestMetadata(
      const Context& ctx, std::string_view uri) const override;
  const std::string& commandArgs() const { return commandArgs_; }
  const std::string& actualCommandArgs() const { return actualCommandArgs_; }

 private:
  std::string commandArgs_;
  std::string actualCommandArgs_;
};

// Per-call credentials for connections to a region's API host: the cached access token as
// "Bearer" token on every call, fetched with a context that never ends.
class AccessTokenCredentials : public grpchelper::PerRPCCredentials {
 public:
  explicit AccessTokenCredentials(std::shared_ptr<Client> managementClient)
      : managementClient_(std::move(managementClient)) {}
  Result<std::vector<std::pair<std::string, std::string>>> GetRequestMetadata(
      const Context& ctx, std::string_view uri) const override;

 private:
  std::shared_ptr<Client> managementClient_;
};

// The positional arguments of a command as they may travel in the command-line header: the
// values of commands whose arguments are secrets (a token, a verification code, an invitation)
// become "***", so that they never reach a server log. `commandPath` is the path below the
// program name ("auth use-token").
std::vector<std::string> MaskSecretArguments(std::string_view commandPath,
                                             std::vector<std::string> positional);
// Adds a command whose positional arguments from `firstSecret` on are secrets.
void RegisterSecretCommand(std::string commandPath, size_t firstSecret);

// The user agent: "<program>/<version> (<os>; <arch>)" for the system the program was built for.
std::string UserAgent(std::string_view program, std::string_view version);

// The address a region's API host is dialled at: the host followed by ":443" when it names no
// port, otherwise unchanged.
std::string RegionAPIAddress(std::string_view apiHost);

struct ClientOptions {
  std::string host;
  bool insecure = false;
  bool useGrpcWeb = false;
  std::chrono::milliseconds timeout{10000};
  std::shared_ptr<config::Config> config;
  std::string programName = "vexa";
  bool debug = false;
  std::string version;
  std::string commandArgs;
  std::string actualCommandArgs;
  std::shared_ptr<const Auth> auth;
};

template <typename T>
class AdminStream;

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Nothing is connected yet: the connection is made at the first call.
  static Result<std::shared_ptr<Client>> New(ClientOptions opts);
  // Waits (boundedly) for a token refresh still running, so that it never runs during exit.
  ~Client();

  // The settings the client was dialled with.
  std::string Host;
  bool Insecure = false;
  bool GrpcWeb = false;
  bool Debug = false;
  std::string UserAgent;
  std::shared_ptr<const CommandArgsSupport> CommandArgs;

  Result<void> Close();
  const std::shared_ptr<api::Conn>& conn() const { return conn_; }
  const std::shared_ptr<config::Config>& config() const { return config_; }
  // The time limit of each call (the --timeout flag).
  std::chrono::milliseconds timeout() const { return timeout_; }

  // Token source operations, read under the lock.
  bool IsAuthRequired() const;
  // Always a new token; the cache is neither read nor filled.
  Result<std::pair<std::string, Time>> GetAccessToken();
  Result<pelmo::auth::v1::CurrentToken> GetCurrentToken();
  Result<std::pair<pelmo::auth::v1::ContainerRegistryToken, Time>> CreateContainerRegistryToken();
  // The cached access token, refreshed (once, shared by every concurrent caller) when it
  // expires within 5 minutes.
  Result<std::pair<std::string, Time>> GetCachedAccessTokenContext(const Context& ctx);
  Result<std::pair<std::string, Time>> GetCachedAccessToken();
  void UseRefreshToken(std::string refreshToken);
  std::shared_ptr<const Auth> auth() const;

  // For a long-running process whose user signs in and out in the configuration.
  bool SessionFromConfig() const;
  Result<void> ReloadSession();
  // Waits at most `bound` for running refreshes; true when none is left.
  bool JoinRefreshes(std::chrono::milliseconds bound);

  Result<pelmo::users::v1::SystemInfo> GetSystemInfo();
  Result<void> Track();
  // The same report with the token exchange and the call both bounded by `ctx`.
  Result<void> Track(const Context& ctx);

  // Contexts of calls: limited by the per-call time limit, optionally carrying the bearer
  // token. The second member holds the header options to pass to the call.
  struct CallContext {
    Context ctx = Context::Background();
    std::function<void()> release;
    api::CallOptions opts;
    ~CallContext() {
      if (release) release();
    }
  };
  std::unique_ptr<CallContext> newContext() const;
  std::unique_ptr<CallContext> contextWithToken(const std::string& token) const;
  Result<std::unique_ptr<CallContext>> authedContext();
  Result<std::unique_ptr<CallContext>> authedContextWithTimeout(std::chrono::milliseconds timeout);

  // Browser sign-in: the user's resource name and the new refresh token.
  Result<std::pair<std::string, std::string>> Login(
      const std::function<Result<void>(const pelmo::users::v1::CliLogin&)>& open);
  Result<pelmo::users::v1::CliLogin> StartLogin();
  Result<std::pair<std::string, std::string>> AwaitLogin(const Context& ctx,
                                                         const pelmo::users::v1::CliLogin& login);

  // Account and token operations.
  Result<pelmo::users::v1::AuthenticatedUser> GetCurrentLogin();
  Result<std::pair<std::vector<pelmo::users::v1::UserToken>, std::string>> ListTokens(
      const std::string& pageToken, int32_t pageSize);
  Result<void> DeleteToken(const std::string& tokenId);
  Result<void> DeleteCurrentToken();
  Result<pelmo::users::v1::UserTokenValue> CreateToken(
      const std::vector<pelmo::auth::v1::TokenScope>& scopes, const std::string& description);
  Result<void> ResendEmailVerification(const std::string& email);
  Result<void> VerifyEmail(const std::string& token);
  Result<void> RequestPasswordReset(const std::string& email);
  Result<void> ResetPassword(const std::string& token, const std::string& password);
  Result<void> ChangePassword(const std::string& oldPassword, const std::string& newPassword);
  Result<std::vector<pelmo::users::v1::Region>> ListRegions(const std::string& organizationName);
  Result<std::pair<std::vector<pelmo::projects::v1::Project>, std::string>> ListProjects(
      bool includeDeleted, const std::string& organizationFilter, const std::string& pageToken,
      int32_t pageSize);
  Result<std::vector<pelmo::projects::v1::Project>> ListAllProjects();
  Result<std::vector<pelmo::organizations::v1::OrganizationAndRoles>> ListOrganizations();

  // Projects, their regions, host names and service tokens. A page size of 0 lets the server
  // choose.
  Result<pelmo::projects::v1::Project> NewProject(const std::string& friendlyName,
                                                  const std::string& description,
                                                  const std::string& regionId, const std::string& store,
                                                  const std::string& organizationName);
  Result<pelmo::projects::v1::Project> GetProject(const std::string& projectName);
  Result<void> UpdateFriendlyName(const std::string& projectName, const std::string& friendlyName);
  Result<pelmo::projects::v1::Project> Update(const std::string& projectName, const std::string& friendlyName,
                                              const std::string& description,
                                              const google::protobuf::FieldMask& mask);
  Result<void> DeleteProject(const std::string& projectName);
  Result<Page<pelmo::projects::v1::Region>> GetRegions(const std::string& projectName,
                                                       const std::string& pageToken, int32_t pageSize);
  // From the configuration's region cache when it holds the project; otherwise every page from
  // the control plane, stored in the cache before it is returned.
  Result<std::vector<pelmo::projects::v1::Region>> GetCachedRegions(const std::string& projectName);
  Result<void> SetProjectPrimaryRegion(const std::string& regionName);
  Result<void> AddProjectRegion(const std::string& projectName, const std::string& regionId);
  Result<void> RemoveProjectRegion(const std::string& regionName);
  Result<pelmo::projects::v1::ListAllowedInstanceTypesResponse> ListAllowedInstanceTypes(
      const std::string& projectName, const std::string& region, const std::string& service);
  // The first host name of the answer.
  Result<pelmo::projects::v1::Hostname> CreateHostname(const std::string& projectName,
                                                       const pelmo::projects::v1::Hostname& hostname);
  Result<void> DeleteHostname(const std::string& hostnameName);
  Result<pelmo::projects::v1::ListHostnamesResponse> ListHostnames(const std::string& projectName);
  // `hostname.name()` is the bare host name; the resource name is built under the project.
  Result<void> UpdateHostname(const std::string& projectName, const pelmo::projects::v1::Hostname& hostname,
                              const google::protobuf::FieldMask& mask);
  Result<Page<pelmo::projects::v1::ServiceToken>> ListProjectTokens(const std::string& projectName,
                                                                    const std::string& pageToken,
                                                                    int32_t pageSize);
  Result<pelmo::projects::v1::ServiceTokenValue> CreateProjectToken(
      const std::string& projectName, const std::vector<pelmo::auth::v1::TokenScope>& scopes,
      const std::string& description);
  Result<void> DeleteProjectToken(const std::string& tokenName);

  // Project roles, role bindings and invitations.
  Result<Page<pelmo::projects::v1::Role>> ListRoles(const std::string& projectName,
                                                    const std::string& pageToken, int32_t pageSize);
  Result<Page<pelmo::projects::v1::RoleBinding>> ListRoleBindings(const std::string& projectName,
                                                                  const std::string& pageToken,
                                                                  int32_t pageSize);
  Result<void> AddRoleBinding(const std::string& projectRoleName, const std::string& principal);
  // Deletes the binding whose id is exactly `bindingId`, searching every page.
  Result<void> DeleteRoleBinding(const std::string& projectName, const std::string& bindingId);
  Result<void> CreateInvitation(const std::string& projectName, const std::string& email,
                                const std::string& roleId);
  Result<Page<pelmo::projects::v1::Invitation>> ListInvitations(const std::string& projectName,
                                                                const std::string& pageToken,
                                                                int32_t pageSize);
  Result<void> DeleteInvitation(const std::string& invitationName);
  Result<void> AcceptInvitation(const std::string& invitationName);

  // Organisations: members, invitations, authentication domains, workload identity providers,
  // custom roles, configuration, stores and accelerator pools.
  Result<pelmo::organizations::v1::Organization> GetOrganization(const std::string& organizationName);
  Result<Page<pelmo::organizations::v1::RoleBinding>> ListOrganizationRoleBindings(
      const std::string& organizationName, const std::string& pageToken, int32_t pageSize);
  Result<pelmo::organizations::v1::RoleBinding> CreateOrganizationRoleBinding(
      const std::string& organizationName, const std::string& roleName, const std::string& principal);
  // Deletes the binding whose id (in either name form) is exactly `bindingId`, searching every
  // page.
  Result<void> DeleteOrganizationRoleBinding(const std::string& organizationName,
                                             const std::string& bindingId);
  Result<void> CreateOrganizationInvitation(const std::string& organizationName, const std::string& email,
                                            const std::string& role);
  Result<Page<pelmo::organizations::v1::Invitation>> ListPendingInvitations(
      const std::string& organizationName, const std::string& pageToken, int32_t pageSize);
  Result<void> CancelPendingInvitationByEmail(const std::string& organizationName, const std::string& email);
  Result<Page<pelmo::organizations::v1::AuthenticationDomain>> ListOrganizationAuthDomains(
      const std::string& organizationName, const std::string& pageToken, int32_t pageSize);
  Result<pelmo::organizations::v1::AuthenticationDomain> AddOrganizationAuthDomain(
      const std::string& organizationName, const pelmo::organizations::v1::AuthenticationDomain& domain);
  Result<pelmo::organizations::v1::AuthenticationDomain> UpdateOrganizationAuthDomain(
      const pelmo::organizations::v1::AuthenticationDomain& domain, const google::protobuf::FieldMask& mask);
  Result<void> RemoveOrganizationAuthDomain(const std::string& domainName);
  Result<pelmo::organizations::v1::AuthenticationDomainTestChallenge> GetOrganizationAuthDomainTestChallenge(
      const std::string& domainName);
  Result<Page<pelmo::organizations::v1::WorkloadIdentityProvider>> ListOrganizationIdentityProviders(
      const std::string& organizationName, const std::string& pageToken, int32_t pageSize);
  Result<pelmo::organizations::v1::WorkloadIdentityProvider> AddOrganizationIdentityProvider(
      const std::string& organizationName, const std::string& providerId,
      const pelmo::organizations::v1::WorkloadIdentityProvider& provider);
  Result<pelmo::organizations::v1::WorkloadIdentityProvider> UpdateOrganizationIdentityProvider(
      const pelmo::organizations::v1::WorkloadIdentityProvider& provider);
  Result<void> RemoveOrganizationIdentityProvider(const std::string& providerName);
  Result<Page<pelmo::organizations::v1::CustomRole>> ListOrganizationCustomRoles(
      const std::string& organizationName, const std::string& pageToken, int32_t pageSize);
  // Searches every page of the custom roles; makes no call of its own.
  Result<pelmo::organizations::v1::CustomRole> GetOrganizationCustomRole(const std::string& organizationName,
                                                                        const std::string& roleId);
  Result<pelmo::organizations::v1::CustomRole> CreateOrganizationCustomRole(
      const std::string& organizationName, const std::string& roleId,
      const pelmo::organizations::v1::CustomRole& role);
  // The caller's role is not changed: the name is set on a copy.
  Result<pelmo::organizations::v1::CustomRole> UpdateOrganizationCustomRole(
      const std::string& organizationName, const std::string& roleId,
      const pelmo::organizations::v1::CustomRole& role);
  Result<void> DeleteOrganizationCustomRole(const std::string& organizationName, const std::string& roleId,
                                            bool cascadeRoleBindings);
  // The values replace those stored at the scope.
  Result<void> SetOrganizationConfig(const std::string& organizationName,
                                     const pelmo::organizations::v1::ConfigScope& scope,
                                     const pelmo::organizations::v1::OrganizationConfigValues& values);
  Result<void> RemoveOrganizationConfig(const std::string& organizationName,
                                        const pelmo::organizations::v1::ConfigScope& scope);
  Result<std::vector<pelmo::organizations::v1::ScopedOrganizationConfig>> GetOrganizationConfig(
      const std::string& organizationName);
  // The effective values for a region, project and service (each may be empty).
  Result<pelmo::organizations::v1::OrganizationConfigValues> ResolveOrganizationConfig(
      const std::string& organizationName, const std::string& region, const std::string& project,
      const std::string& service);
  Result<std::vector<pelmo::organizations::v1::Store>> ListOrganizationStores(
      const std::string& organizationName, const std::vector<std::string>& regions);
  // Restricted to `regions` when any are given.
  Result<std::vector<pelmo::organizations::v1::AcceleratorPool>> ListAcceleratorPools(
      const std::string& organizationName, const std::vector<std::string>& regions);

  // Operator operations of the administration service, one call each; the server decides who
  // may make them. A page size of 0 lets the server choose.
  // Organisations, their configuration and regions.
  Result<std::string> AdminCreateOrganization(const std::string& friendlyName, const std::string& superuserName,
                                              const pelmo::admin::v1alpha::BillingContactV2& billingContact,
                                              const std::string& contractNumber, bool enforceMFA, bool noCharge);
  Result<void> AdminUpdateOrganization(const pelmo::admin::v1alpha::Organization& organization,
                                       const google::protobuf::FieldMask& mask);
  Result<void> AdminUpdateOrganizationV2(const std::string& organizationName, const std::string& friendlyName,
                                         const pelmo::admin::v1alpha::BillingContactV2& billingContact,
                                         const std::string& contractNumber,
                                         const pelmo::admin::v1alpha::SecuritySettings& securitySettings,
                                         const google::protobuf::FieldMask& mask);
  Result<void> AdminUpdateOrganizationBillingStatus(const std::string& organizationName,
                                                    pelmo::admin::v1alpha::BillingAccountStatus status);
  Result<void> AdminUpdateOrganizationBillingType(const std::string& organizationName,
                                                  pelmo::admin::v1alpha::BillingIdentifierType type, bool force);
  Result<pelmo::admin::v1alpha::Organization> AdminGetOrganization(const std::string& organizationName);
  Result<Page<pelmo::admin::v1alpha::OrganizationSummary>> AdminListOrganizations(
      const std::string& pageToken, int32_t pageSize, const std::string& friendlyNameWildcard);
  Result<void> AdminSetOrganizationConfig(const std::string& parent, const pelmo::admin::v1alpha::ConfigScope& scope,
                                          const pelmo::admin::v1alpha::ConfigValues& values,
                                          const std::string& description);
  Result<void> AdminRemoveOrganizationConfig(const std::string& parent,
                                             const pelmo::admin::v1alpha::ConfigScope& scope,
                                             const std::string& description);
  Result<void> AdminForceApplyOrganizationConfig(const std::string& parent,
                                                 const pelmo::admin::v1alpha::ConfigScope& scope,
                                                 const std::string& description);
  Result<std::vector<pelmo::admin::v1alpha::ScopedConfig>> AdminGetOrganizationConfig(const std::string& parent);
  Result<pelmo::admin::v1alpha::ConfigValues> AdminGetEffectiveConfig(const std::string& parent,
                                                                      const std::string& region,
                                                                      const std::string& project,
                                                                      const std::string& service);
  Result<std::vector<pelmo::admin::v1alpha::Region>> AdminGetOrganizationRegions(const std::string& organizationName);
  Result<void> AdminAssignRegionToOrganization(const std::string& organizationName, const std::string& region);
  Result<void> AdminRemoveRegionFromOrganization(const std::string& organizationName, const std::string& region);
  Result<Page<pelmo::admin::v1alpha::Organization>> AdminPagedListUsersOrganizations(const std::string& userName,
                                                                                     const std::string& pageToken);
  // Every page.
  Result<std::vector<pelmo::admin::v1alpha::Organization>> AdminListUsersOrganizations(const std::string& userName);

  // Regions, projects and host names.
  // The first page only.
  Result<std::vector<pelmo::admin::v1alpha::Region>> AdminListRegions();
  Result<Page<pelmo::admin::v1alpha::Region>> AdminListRegionsPaged(const std::string& pageToken);
  // At most one criterion goes out: the owner, else the friendly name, else the deleted flag,
  // else the host name.
  Result<Page<pelmo::admin::v1alpha::Project>> AdminListProjects(const std::string& pageToken, int32_t pageSize,
                                                                  bool deleted, const std::string& friendlyName,
                                                                  const std::string& owner,
                                                                  const std::string& hostname);
  Result<Page<pelmo::admin::v1alpha::Project>> AdminListProjectsForUser(const std::string& pageToken,
                                                                        const std::string& userName);
  Result<pelmo::admin::v1alpha::Project> AdminGetProject(const std::string& projectName);
  Result<Page<pelmo::admin::v1alpha::Region>> AdminListProjectRegions(const std::string& projectName,
                                                                      const std::string& pageToken);
  Result<void> AdminCreateProject(const std::string& friendlyName, const std::string& description,
                                  const std::vector<std::string>& inviteEmails);
  Result<void> AdminDeleteProject(const std::string& projectName);
  Result<void> AdminRestoreProject(const std::string& projectName);
  Result<void> AdminChangeProjectOwner(const std::string& projectName, const std::string& currentOwner,
                                       const std::string& newOwner);
  Result<void> AdminAddRegionToProject(const std::string& projectName, const std::string& regionName);
  Result<Page<pelmo::admin::v1alpha::Hostname>> AdminListHostnames(const std::string& projectName,
                                                                    const std::string& pageToken);
  Result<void> AdminAddHostname(const std::string& projectName, const pelmo::admin::v1alpha::Hostname& hostname);
  // `hostname.name()` is the bare host name; the resource name is built under the project.
  Result<void> AdminUpdateHostname(const std::string& projectName, const pelmo::admin::v1alpha::Hostname& hostname,
                                   const google::protobuf::FieldMask& mask);
  Result<void> AdminRemoveHostname(const std::string& hostnameName);

  // Users, system roles and role bindings.
  // At most one criterion goes out, the first non-empty of: e-mail pattern, project (as its
  // id), friendly name, full-name pattern, owning organisation.
  Result<Page<pelmo::admin::v1alpha::User>> AdminListUsers(const std::string& emailLike,
                                                           const std::string& projectName,
                                                           const std::string& friendlyName,
                                                           const std::string& fullNameLike,
                                                           const std::string& owningOrganization,
                                                           const std::string& pageToken, int32_t pageSize);
  Result<Page<pelmo::admin::v1alpha::User>> AdminListAllUsers(const std::string& pageToken);
  Result<pelmo::admin::v1alpha::User> AdminGetUser(const std::string& userName);
  Result<void> AdminDeleteUser(const std::string& userName);
  Result<void> AdminUpgradeUser(const std::string& userName);
  Result<void> AdminVerifyUserEmail(const std::string& userName);
  Result<void> AdminCompleteOnboarding(const std::string& userName);
  Result<pelmo::admin::v1alpha::ListAuthenticationMethodsResponse> AdminListUserAuthenticationMethods(
      const std::string& userName);
  Result<void> AdminDeleteUserAuthenticationMethod(const std::string& userName,
                                                   const pelmo::admin::v1alpha::AuthenticationMethod& method,
                                                   const std::string& verificationDescription);
  Result<void> AdminMigrateUserOutOfOrganizationDomain(const std::string& userName);
  Result<std::vector<pelmo::admin::v1alpha::CachedExternalAuthDetails>> AdminListCachedExternalAuthDetailsForUser(
      const std::string& userName);
  Result<Page<pelmo::admin::v1alpha::SystemRoleBinding>> AdminListSystemRoleBindings(const std::string& role,
                                                                                     const std::string& pageToken,
                                                                                     int32_t pageSize);
  Result<void> AdminGrantSystemRole(const std::string& userName, const std::string& email, const std::string& role);
  Result<void> AdminRevokeSystemRoleBinding(const std::string& role, const std::string& bindingId);
  // A new system-roles token and its expiry (whole seconds).
  Result<std::pair<std::string, Time>> AdminCreateSystemRolesToken();
  // The cached system-roles token while it stays valid for 5 more minutes; otherwise a new one,
  // stored in the cache first.
  Result<std::string> AdminGetCachedSystemRolesToken();
  Result<pelmo::admin::v1alpha::SystemConfig> AdminGetSystemConfig();
  Result<Page<pelmo::admin::v1alpha::ProjectRoleBinding>> AdminListProjectRoleBindings(
      const std::string& projectName, const std::string& pageToken);
  Result<void> AdminCreateProjectRoleBinding(const std::string& parent, const std::string& principal);
  Result<void> AdminDeleteProjectRoleBinding(const std::string& bindingName);
  Result<Page<pelmo::admin::v1alpha::OrganizationRoleBinding>> AdminListOrganizationRoleBindings(
      const std::string& organizationName, const std::string& pageToken);
  Result<void> AdminCreateOrganizationRoleBinding(const std::string& parent, const std::string& roleName,
                                                  const std::string& principal);
  Result<void> AdminDeleteOrganizationRoleBinding(const std::string& bindingName);
  Result<Page<pelmo::admin::v1alpha::OrganizationCustomRole>> AdminListOrganizationCustomRoles(
      const std::string& organizationName, const std::string& pageToken, int32_t pageSize);
  Result<std::vector<std::string>> AdminGetOrganizationRoleNames();

  // Authentication domains, projections and secrets.
  // Nothing when no domain claims the e-mail domain.
  Result<std::optional<pelmo::admin::v1alpha::AuthenticationDomain>> AdminFindOrgAuthDomainByEmailDomain(
      const std::string& emailDomain);
  Result<std::vector<pelmo::admin::v1alpha::AuthenticationDomain>> AdminListOrgAuthDomains(
      const std::string& organizationName);
  Result<void> AdminVerifyOrgAuthDomain(const std::string& domainName);
  Result<void> AdminRemoveOrgAuthDomain(const std::string& domainName);
  Result<Page<pelmo::admin::v1alpha::Projection>> AdminListProjections(const std::string& pageToken);
  Result<pelmo::admin::v1alpha::Projection> AdminGetProjection(const std::string& projectionId);
  Result<void> AdminSetProjectionOffset(const std::string& projectionId, int64_t offset);
  Result<void> AdminPauseProjection(const std::string& projectionId);
  Result<void> AdminResumeProjection(const std::string& projectionId);
  // At most one criterion goes out: the name, else the parent, else the name prefix.
  Result<Page<pelmo::admin::v1alpha::Secret>> AdminListSecrets(const std::string& name, const std::string& parent,
                                                               const std::string& namePrefix,
                                                               const std::string& pageToken);
  Result<Page<pelmo::admin::v1alpha::DataEncryptionKey>> AdminListDataEncryptionKeys(const std::string& pageToken);

  // Checks that the container registries of the regions hold no repository of `owner`: the
  // regions of an organisation, every region, or the regions of one name ("region not found"
  // when there is none). Regions used only as private ones and regions without a registry
  // are skipped.
  Result<void> AdminPlcrIsEmptyForOrg(const std::string& organizationName, const std::string& owner, HTTP& http);
  Result<void> AdminPlcrIsEmptyInRegions(const std::string& owner, HTTP& http);
  Result<void> AdminPlcrIsEmptyInRegion(const std::string& owner, const std::string& regionName, HTTP& http);

  // Server-side resynchronisations, driven to their end here with progress written to standard
  // output. Ids, when given, are resynchronised instead of all projects from `skip` on.
  Result<void> ResyncAllProjects(const std::vector<std::string>& projectIds, int32_t skip);
  Result<void> ResyncOrganizationRoleBindings(bool deleteExtraneous);
  // Streams handed to the caller, who reads them to the end (or gives up); the call ends when
  // the stream is released or destroyed.
  Result<AdminStream<pelmo::admin::v1alpha::EntityAuditLogEvent>> GetEntityAuditLog(const std::string& entityId,
                                                                                   int64_t fromSequenceNr,
                                                                                   int64_t toSequenceNr);
  Result<AdminStream<pelmo::admin::v1alpha::EntityAuditLogEvent>> GetEntityTypeAuditLog(
      const std::string& entityType, int64_t fromOffset, const std::vector<std::string>& eventTypes);
  Result<AdminStream<pelmo::admin::v1alpha::SecretJobProgress>> AdminRotateKeyEncryptionKeys();
  Result<AdminStream<pelmo::admin::v1alpha::SecretJobProgress>> AdminMigrateLegacySecrets();

  // Billing plans, for users and (the Admin forms) for operators.
  Result<pelmo::billing::v1alpha::GetCurrentBillingPlanResponse> GetCurrentBillingPlan(const std::string& billingId);
  Result<std::vector<pelmo::billing::v1alpha::BillingPlan>> ListBillingPlans(const std::string& billingId);
  Result<std::vector<pelmo::admin::v1alpha::BillingPlan>> AdminListBillingPlans(const std::string& billingId);
  Result<void> UpdateBillingPlan(const std::string& billingId, const std::string& planId);
  Result<void> AdminUpdateBillingPlan(const std::string& billingId, const std::string& planId);

  // The metrics dashboard's synchronisation service, on a TLS connection of its own to the
  // dashboard host (cached after the first lookup); every request carries the system-roles
  // token.
  Result<std::vector<std::string>> AdminGrafanaListKnownProjects();
  Result<void> AdminGrafanaSyncProjects(
      const std::vector<std::string>& projectNames,
      const std::function<void(const pelmo::consolegrafanasync::v1alpha::SyncProjectsProgress&)>& progress);
  Result<void> AdminGrafanaSyncAllKnownProjects(
      const std::function<void(const pelmo::consolegrafanasync::v1alpha::SyncProjectsProgress&)>& progress);
  Result<void> AdminGrafanaDeleteProject(const std::string& projectName);
  Result<void> AdminGrafanaGrantAdmin();
  Result<pelmo::consolegrafanasync::v1alpha::GrafanaProject> AdminGrafanaGetProject(const std::string& projectName);
  Result<pelmo::consolegrafanasync::v1alpha::GrafanaProject> AdminGrafanaEnsureProjectAdmin(
      const std::string& projectName);
  // Where the dashboard connection goes for a host (unset: "<host>:443"); tests point it at a
  // local server. The connection trusts the system's roots (or SSL_CERT_FILE).
  std::function<std::string(const std::string& host)> GrafanaAddress;

  // The data-management service of a project region, over a connection of its own to the
  // region's API host with this client's transport, user agent and command-line headers, and
  // the access token on every call when the control plane wants one. Nothing is connected
  // until the first call.
  Result<pelmo::datamanagement::v1alpha::DataManagementClient> NewDataManagementClient(
      const pelmo::projects::v1::Region& region);
  // The operators' data-management service of a region, reached the same way.
  Result<pelmo::datamanagement::v1alpha::DataManagementAdminClient> NewDataManagementAdminClient(
      const pelmo::admin::v1alpha::Region& region);

  // Calls the fetcher from an empty page token on, following next-page tokens until one is
  // empty. The first error is returned alone.
  template <typename T>
  static Result<std::vector<T>> loadAllPages(
      const std::function<Result<Page<T>>(const std::string&)>& fetch) {
    std::vector<T> all;
    std::string token;
    do {
      VEXA_TRY(auto page, fetch(token));
      for (auto& item : page.first) all.push_back(std::move(item));
      token = std::move(page.second);
    } while (!token.empty());
    return all;
  }

  // Like loadAllPages, but stops at the first item `match` accepts; nothing when no page holds
  // one.
  template <typename T>
  static Result<std::optional<T>> findInPages(
      const std::function<Result<Page<T>>(const std::string&)>& fetch,
      const std::function<bool(const T&)>& match) {
    std::string token;
    do {
      VEXA_TRY(auto page, fetch(token));
      for (auto& item : page.first) {
        if (match(item)) return std::optional<T>(std::move(item));
      }
      token = std::move(page.second);
    } while (!token.empty());
    return std::optional<T>();
  }

 private:
  Client() = default;
  Result<void> addAuth(CallContext* cc);
  Result<std::pair<std::string, Time>> refreshUnlessSaved();
  Result<std::pair<std::string, Time>> refreshAccessToken();
  Result<void> reloadSession();
  // A connection of its own to a region's API host, for the services that run in the region.
  Result<std::shared_ptr<api::Conn>> dialRegionAPI(std::string_view apiHost);
  // The dashboard synchronisation service's connection and the system-roles token its
  // requests carry.
  Result<std::pair<std::shared_ptr<api::Conn>, std::string>> grafanaConnAndToken();

  std::shared_ptr<api::Conn> conn_;
  std::chrono::milliseconds timeout_{10000};
  std::shared_ptr<config::Config> config_;
  mutable std::shared_mutex authLock_;
  std::shared_ptr<const Auth> clientAuth_;
  SingleFlight<std::string, std::pair<std::string, Time>> refreshing_;
};

// A server stream handed to the caller, with the call context it runs in. Release (or the
// destructor) ends the call, so a stream given up early never keeps its call open.
template <typename T>
class AdminStream {
 public:
  AdminStream(std::unique_ptr<Client::CallContext> cc, api::StreamReader<T> reader)
      : cc_(std::move(cc)), reader_(std::move(reader)) {}
  AdminStream(AdminStream&&) noexcept = default;
  AdminStream& operator=(AdminStream&&) noexcept = default;
  ~AdminStream() { Release(); }
  // The next message; kErrEndOfStream after the last.
  Result<T> Recv() { return reader_.Recv(); }
  void Release() { cc_.reset(); }

 private:
  std::unique_ptr<Client::CallContext> cc_;
  api::StreamReader<T> reader_;
};

}  // namespace vexa::client
