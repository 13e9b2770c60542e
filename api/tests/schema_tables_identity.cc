// The schemas as the platform defines them (identity and organisations), one table per file:
// every message with its fields (number, name, type as written, oneof / optional /
// deprecated marks), every enumeration value, every RPC with its HTTP rule and the
// declaration order of the messages. Kept apart from the .proto files on purpose: the
// descriptor test compares the two, and a wrong field number is a wire break.
#include "api/tests/schema_tables.h"

namespace vexa::api::schema_tables {

const FileTable kAuthTable = {
    "pelmo/auth/v1/auth.proto", "pelmo.auth.v1",
    {
        {"CreateOAuthTokenRequest", {
            {1, "grant_type", "string", ""},
            {2, "code", "string", ""},
            {3, "redirect_uri", "string", ""},
            {4, "client_id", "string", ""},
            {5, "client_secret", "string", ""},
            {6, "scope", "string", ""},
            {7, "refresh_token", "string", ""},
            {8, "resource", "string", ""},
            {9, "audience", "string", ""},
            {10, "requested_token_type", "string", ""},
            {11, "subject_token", "string", ""},
            {12, "subject_token_type", "string", ""},
        }},
        {"CreateOAuthTokenResponse", {
            {1, "access_token", "string", ""},
            {2, "token_type", "string", ""},
            {3, "expires_in", "int64", ""},
            {4, "refresh_token", "string", ""},
            {5, "scope", "string", ""},
            {6, "issued_token_type", "string", ""},
        }},
        {"OAuthTokenError", {
            {1, "error", "string", ""},
            {2, "error_description", "string", ""},
            {3, "error_uri", "string", ""},
        }},
        {"CreateContainerRegistryTokenRequest", {
        }},
        {"ContainerRegistryToken", {
            {1, "subject", "string", ""},
            {2, "token", "string", ""},
            {3, "created_time", "google.protobuf.Timestamp", ""},
            {4, "expire_time", "google.protobuf.Timestamp", ""},
            {5, "scopes", "repeated TokenScope", ""},
            {6, "container_registry_scopes", "repeated string", ""},
        }},
        {"CreateAccessTokenRequest", {
        }},
        {"AccessToken", {
            {1, "subject", "string", ""},
            {2, "token", "string", ""},
            {3, "created_time", "google.protobuf.Timestamp", ""},
            {4, "expire_time", "google.protobuf.Timestamp", ""},
            {5, "scopes", "repeated TokenScope", ""},
        }},
        {"GetCurrentTokenRequest", {
        }},
        {"CurrentToken", {
            {1, "name", "string", ""},
            {2, "token_type", "TokenType", ""},
            {3, "token_name", "string", ""},
            {4, "created_time", "google.protobuf.Timestamp", ""},
            {5, "expire_time", "google.protobuf.Timestamp", ""},
            {6, "scopes", "repeated TokenScope", ""},
            {7, "description", "string", ""},
            {8, "groups", "repeated string", ""},
        }},
    },
    {
        {"TokenScope", {{"ALL", 0}, {"PROJECTS", 1}, {"USER", 2}, {"EXECUTION", 3}, {"ORGANIZATIONS", 4}, {"CONTAINER_REGISTRY", 5}}},
        {"TokenType", {{"REFRESH", 0}, {"ACCESS", 1}, {"SESSION", 2}, {"SERVICE", 3}}},
    },
    {
        {"CreateContainerRegistryToken", "CreateContainerRegistryTokenRequest", "ContainerRegistryToken", "unary", "POST v1/container-registry/tokens, body *"},
        {"CreateAccessToken", "CreateAccessTokenRequest", "AccessToken", "unary", "POST v1/auth/tokens, body *"},
        {"GetCurrentToken", "GetCurrentTokenRequest", "CurrentToken", "unary", "GET v1/auth/current"},
        {"CreateOAuthToken", "CreateOAuthTokenRequest", "CreateOAuthTokenResponse", "unary", "POST /oauth/token, body *"},
    },
    {
        "CreateOAuthTokenRequest", "CreateOAuthTokenResponse", "OAuthTokenError",
        "CreateContainerRegistryTokenRequest", "ContainerRegistryToken", "CreateAccessTokenRequest",
        "AccessToken", "GetCurrentTokenRequest", "CurrentToken",
    },
};

const FileTable kUsersTable = {
    "pelmo/users/v1/users.proto", "pelmo.users.v1",
    {
        {"User", {
            {1, "name", "string", ""},
            {3, "email", "string", ""},
            {4, "fullName", "string", ""},
            {5, "email_verified", "bool", ""},
            {6, "friendly_name", "string", ""},
            {7, "billing_identifier", "BillingIdentifier", ""},
            {8, "company", "string", ""},
            {9, "job_title", "string", ""},
            {10, "receive_email", "bool", ""},
            {11, "upgrade_plan_requested", "bool", ""},
            {12, "onboarding_completed", "bool", ""},
            {13, "mfa_enabled", "bool", ""},
            {14, "trial_end_date", "google.protobuf.Timestamp", ""},
            {15, "organization", "UserOrganization", ""},
        }},
        {"UserOrganization", {
            {1, "name", "string", ""},
            {2, "authentication_domain_name", "string", ""},
        }},
        {"BillingIdentifier", {
            {1, "payload", "string", ""},
        }},
        {"UserActionPrompts", {
            {1, "enable_mfa", "bool", ""},
        }},
        {"AuthenticatedUser", {
            {1, "user", "User", ""},
            {2, "token", "UserToken", ""},
            {3, "user_action_prompts", "UserActionPrompts", ""},
        }},
        {"GetUserRequest", {
            {1, "name", "string", ""},
        }},
        {"CheckFriendlyNameExistsRequest", {
            {1, "friendly_name", "string", ""},
        }},
        {"CheckFriendlyNameExistsResponse", {
            {1, "friendly_name", "string", ""},
            {2, "taken", "bool", ""},
        }},
        {"CreateUserRequest", {
            {1, "user", "User", ""},
            {4, "password", "PasswordAuthentication", "oneof method"},
            {5, "oidc", "OIDCAuthentication", "oneof method"},
            {3, "email_verification_token", "string", ""},
            {6, "recaptcha_token", "string", ""},
            {7, "metadata", "Metadata", ""},
        }},
        {"CreateUserResponse", {
            {1, "user", "User", ""},
            {2, "token", "UserTokenValue", ""},
        }},
        {"Metadata", {
            {1, "entry", "repeated MetadataEntry", ""},
        }},
        {"MetadataEntry", {
            {1, "key", "string", ""},
            {2, "value", "string", ""},
        }},
        {"WatchUserRequest", {
            {2, "from_sequence", "int64", ""},
        }},
        {"WatchUserEvent", {
            {1, "name", "string", ""},
            {2, "sequence", "int64", ""},
            {3, "user", "User", "oneof event"},
            {4, "token", "UserToken", "oneof event"},
            {5, "token_deleted", "string", "oneof event"},
            {6, "role_binding", "string", "oneof event"},
            {7, "role_binding_revoked", "string", "oneof event"},
            {8, "email_verified", "string", "oneof event"},
            {9, "password_changed", "google.protobuf.Empty", "oneof event"},
            {10, "upgrade_plan_requested", "google.protobuf.Empty", "oneof event"},
            {11, "onboarding_completed", "google.protobuf.Empty", "oneof event"},
        }},
        {"UserToken", {
            {1, "name", "string", ""},
            {2, "description", "string", ""},
            {3, "created_time", "google.protobuf.Timestamp", ""},
            {4, "expire_time", "google.protobuf.Timestamp", ""},
            {5, "token_type", "UserTokenType", ""},
            {6, "scopes", "repeated pelmo.auth.v1.TokenScope", ""},
        }},
        {"UserTokenValue", {
            {1, "token", "UserToken", ""},
            {2, "value", "string", ""},
            {3, "post_login_actions", "repeated PostLoginAction", ""},
        }},
        {"PostLoginAction", {
            {1, "user_migration", "MigrateToManagedOrganization", "oneof sealed_value"},
        }},
        {"MigrateToManagedOrganization", {
            {1, "authentication_domain_name", "string", ""},
            {2, "org_friendly_name", "string", ""},
        }},
        {"CreateTokenRequest", {
            {1, "description", "string", ""},
            {2, "scopes", "repeated pelmo.auth.v1.TokenScope", ""},
        }},
        {"ListTokensRequest", {
            {1, "page_size", "int32", ""},
            {2, "page_token", "string", ""},
        }},
        {"ListTokensResponse", {
            {1, "tokens", "repeated UserToken", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"DeleteTokenRequest", {
            {1, "name", "string", ""},
        }},
        {"DeleteCurrentTokenRequest", {
        }},
        {"BeginUserMigrationRequest", {
            {1, "authentication_domain_name", "string", ""},
        }},
        {"BeginUserMigrationResponse", {
            {1, "challenge", "ExternalAuthenticationChallenge", ""},
        }},
        {"CompleteUserMigrationRequest", {
            {1, "external_authentication", "ExternalAuthentication", ""},
        }},
        {"CompleteUserMigrationResponse", {
            {1, "updated_token", "UserTokenValue", ""},
        }},
        {"ExternalAuthenticationChallenge", {
            {1, "oidc_code", "OIDCCodeChallenge", "oneof authentication_method"},
        }},
        {"ExternalAuthentication", {
            {1, "oidc_code", "OIDCCodeAuthentication", "oneof sealed_value"},
        }},
        {"AuthenticationRequest", {
            {1, "password", "PasswordAuthentication", "oneof method"},
            {2, "oidc", "OIDCAuthentication", "oneof method"},
            {3, "totp", "TotpAuthentication", "oneof method"},
            {4, "web_authn", "WebAuthnAuthentication", "oneof method"},
            {5, "user_query", "UserAuthenticationQuery", "oneof method"},
            {6, "oidc_code", "OIDCCodeAuthentication", "oneof method"},
        }},
        {"PasswordAuthentication", {
            {1, "email_or_friendly_name", "string", ""},
            {2, "password", "string", ""},
        }},
        {"OIDCAuthentication", {
            {1, "id_token", "string", ""},
        }},
        {"OIDCCodeAuthentication", {
            {1, "code", "string", ""},
            {2, "token", "string", ""},
            {3, "redirect_uri", "string", ""},
        }},
        {"TotpAuthentication", {
            {1, "authentication_token", "string", ""},
            {2, "id", "string", ""},
            {3, "code", "uint32", ""},
        }},
        {"WebAuthnAuthentication", {
            {1, "authentication_token", "string", ""},
            {3, "web_authn_challenge_token", "string", ""},
            {4, "public_key_credential_json", "string", ""},
        }},
        {"UserAuthenticationQuery", {
            {1, "email_or_friendly_name", "string", ""},
        }},
        {"AuthenticationResponse", {
            {1, "success", "UserTokenValue", "oneof result"},
            {2, "challenge", "AuthenticationChallenge", "oneof result"},
        }},
        {"AuthenticationChallenge", {
            {1, "token", "string", ""},
            {2, "methods", "repeated AuthenticationChallengeMethod", ""},
        }},
        {"AuthenticationChallengeMethod", {
            {1, "totp", "TotpChallenge", "oneof sealed_value"},
            {2, "web_authn", "WebAuthnChallenge", "oneof sealed_value"},
            {3, "local_auth", "LocalAuthChallenge", "oneof sealed_value"},
            {4, "oidc_code", "OIDCCodeChallenge", "oneof sealed_value"},
        }},
        {"TotpChallenge", {
            {1, "id", "string", ""},
            {2, "device_description", "string", ""},
            {3, "digits", "uint32", ""},
        }},
        {"WebAuthnChallenge", {
            {1, "public_key_credential_request_options_json", "string", ""},
            {2, "web_authn_challenge_token", "string", ""},
        }},
        {"LocalAuthChallenge", {
        }},
        {"OIDCCodeChallenge", {
            {1, "authorization_endpoint", "string", ""},
            {2, "client_id", "string", ""},
            {3, "scopes", "repeated string", ""},
            {4, "nonce", "string", ""},
            {5, "token", "string", ""},
        }},
        {"CreateCliLoginRequest", {
            {1, "hostname", "string", ""},
        }},
        {"CliLogin", {
            {1, "name", "string", ""},
            {2, "hostname", "string", ""},
            {3, "ip", "string", ""},
            {4, "expire_time", "google.protobuf.Timestamp", ""},
            {5, "ui_redirect_url", "string", ""},
            {6, "oidc_code", "OIDCCodeChallenge", "oneof challenge"},
        }},
        {"GetCliLoginRequest", {
            {1, "name", "string", ""},
        }},
        {"DeleteCliLoginRequest", {
            {1, "name", "string", ""},
        }},
        {"WatchCliLoginResultRequest", {
            {1, "name", "string", ""},
        }},
        {"CliLoginResult", {
            {1, "name", "string", ""},
            {2, "token", "UserTokenValue", "oneof result"},
            {3, "denied_reason", "string", "oneof result"},
        }},
        {"AuthorizeCliLoginRequest", {
            {1, "name", "string", ""},
            {2, "oidc_code", "OIDCCodeAuthentication", "oneof challenge_response"},
        }},
        {"DenyCliLoginRequest", {
            {1, "name", "string", ""},
            {2, "reason", "string", ""},
        }},
        {"VerifyEmailRequest", {
            {1, "email_verification_token", "string", ""},
        }},
        {"ResendEmailVerificationRequest", {
            {1, "email", "string", ""},
        }},
        {"CreatePasswordResetRequest", {
            {1, "email", "string", ""},
        }},
        {"GetPasswordResetRequest", {
            {1, "token", "string", ""},
        }},
        {"ResetPasswordRequest", {
            {1, "token", "string", ""},
            {2, "password", "string", ""},
        }},
        {"ChangePasswordRequest", {
            {1, "old_password", "string", ""},
            {2, "new_password", "string", ""},
        }},
        {"CompleteOnboardingRequest", {
        }},
        {"ContactUsRequest", {
            {1, "contact_us_type", "ContactUsType", ""},
            {2, "message", "string", ""},
            {3, "support_info", "SupportInfo", ""},
            {4, "cc", "string", ""},
        }},
        {"SupportInfo", {
            {1, "title", "string", ""},
            {2, "project_id", "string", ""},
            {3, "service_name", "string", ""},
            {4, "language", "string", ""},
            {5, "sdk", "string", ""},
            {6, "build_file", "string", ""},
            {7, "docker_file", "string", ""},
            {8, "proto_file", "string", ""},
        }},
        {"ListRegionsRequest", {
            {1, "organization_name", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListRegionsResponse", {
            {1, "regions", "repeated Region", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"Region", {
            {1, "name", "string", ""},
            {2, "organization_name", "string", ""},
            {3, "container_registry", "string", ""},
            {4, "provider", "string", ""},
            {5, "data_center", "string", ""},
            {6, "stores", "repeated RegionStore", ""},
        }},
        {"RegionStore", {
            {1, "name", "string", ""},
        }},
        {"SystemInfo", {
            {1, "system_domain", "string", ""},
            {2, "ui_base_url", "string", ""},
        }},
        {"CreateElevatedAuthTokenRequest", {
            {1, "password", "string", ""},
        }},
        {"ElevatedAuthToken", {
            {1, "token", "string", ""},
            {2, "expire_time", "google.protobuf.Timestamp", ""},
        }},
        {"ListAuthenticationMethodsRequest", {
            {1, "page_size", "int32", ""},
            {2, "page_token", "string", ""},
        }},
        {"ListAuthenticationMethodsResponse", {
            {1, "methods", "repeated AuthenticationMethod", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"AuthenticationMethod", {
            {2, "password", "PasswordAuthenticationMethod", "oneof sealed_value"},
            {3, "oidc", "OIDCAuthenticationMethod", "oneof sealed_value"},
            {4, "totp", "TotpAuthenticationMethod", "oneof sealed_value"},
            {5, "web_authn", "WebAuthnAuthenticationMethod", "oneof sealed_value"},
            {6, "organization_domain", "OrganizationDomainMethod", "oneof sealed_value"},
        }},
        {"PasswordAuthenticationMethod", {
            {1, "last_changed", "google.protobuf.Timestamp", ""},
        }},
        {"OIDCAuthenticationMethod", {
            {1, "issuer", "string", ""},
            {2, "subject", "string", ""},
            {3, "description", "string", ""},
        }},
        {"TotpAuthenticationMethod", {
            {1, "id", "string", ""},
            {2, "device_description", "string", ""},
        }},
        {"WebAuthnAuthenticationMethod", {
            {1, "key_id", "bytes", ""},
            {2, "device_description", "string", ""},
        }},
        {"OrganizationDomainMethod", {
            {1, "authentication_domain_name", "string", ""},
            {2, "organization_friendly_name", "string", ""},
        }},
        {"DeleteAuthenticationMethodRequest", {
            {1, "method", "AuthenticationMethod", ""},
            {2, "elevated_auth_token", "string", ""},
        }},
        {"CreateAuthenticationMethodRequest", {
            {1, "method", "AuthenticationMethodRegistration", ""},
            {2, "elevated_auth_token", "string", ""},
        }},
        {"AuthenticationMethodRegistration", {
            {1, "totp", "TotpAuthenticationRegistration", "oneof sealed_value"},
            {2, "web_authn", "WebAuthnAuthenticationRegistration", "oneof sealed_value"},
        }},
        {"InitiateTotpRegistrationRequest", {
            {1, "elevated_auth_token", "string", ""},
        }},
        {"InitiateTotpRegistrationResponse", {
            {1, "totp_uri", "string", ""},
            {2, "totp_registration_token", "string", ""},
            {3, "digits", "int32", ""},
        }},
        {"TotpAuthenticationRegistration", {
            {1, "device_description", "string", ""},
            {2, "totp_registration_token", "string", ""},
            {3, "code", "uint32", ""},
        }},
        {"InitiateWebAuthnRegistrationRequest", {
            {1, "elevated_auth_token", "string", ""},
        }},
        {"InitiateWebAuthnRegistrationResponse", {
            {1, "public_key_credential_creation_options_json", "string", ""},
            {2, "web_authn_registration_token", "string", ""},
        }},
        {"WebAuthnAuthenticationRegistration", {
            {1, "description", "string", ""},
            {2, "web_authn_registration_token", "string", ""},
            {3, "public_key_credential_json", "string", ""},
        }},
    },
    {
        {"UserTokenType", {{"REFRESH", 0}, {"ACCESS", 1}, {"SESSION", 2}}},
        {"ContactUsType", {{"CONTACT_SUPPORT", 0}, {"REQUEST_TRIAL_EXTENSION", 1}}},
    },
    {
        {"CreateUser", "CreateUserRequest", "CreateUserResponse", "unary", "POST v1/users, body *"},
        {"Authenticate", "AuthenticationRequest", "AuthenticationResponse", "unary", "POST v1/users:authenticate, body *"},
        {"GetUser", "GetUserRequest", "User", "unary", "GET v1/{name=users/*}"},
        {"CheckFriendlyNameExists", "CheckFriendlyNameExistsRequest", "CheckFriendlyNameExistsResponse", "unary", "GET v1/{friendly_name=*}"},
        {"GetAuthenticatedUser", "google.protobuf.Empty", "AuthenticatedUser", "unary", "GET v1/users/-/current"},
        {"WatchUser", "WatchUserRequest", "WatchUserEvent", "server stream", "GET v1/users/-/current:watch"},
        {"VerifyEmail", "VerifyEmailRequest", "google.protobuf.Empty", "unary", "POST v1/users/-/current:verifyEmail"},
        {"ResendEmailVerification", "ResendEmailVerificationRequest", "google.protobuf.Empty", "unary", "POST v1/users/-/current:resendEmailVerification"},
        {"ContactUs", "ContactUsRequest", "google.protobuf.Empty", "unary", "POST v1/users/-/current:contactUs"},
        {"CreateToken", "CreateTokenRequest", "UserTokenValue", "unary", "POST v1/users/-/current/tokens"},
        {"ListTokens", "ListTokensRequest", "ListTokensResponse", "unary", "GET v1/parent=users/-/current/tokens"},
        {"DeleteToken", "DeleteTokenRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=users/*/tokens/*/*}"},
        {"DeleteCurrentToken", "DeleteCurrentTokenRequest", "google.protobuf.Empty", "unary", "DELETE v1/users/-/tokens/current"},
        {"CreateCliLogin", "CreateCliLoginRequest", "CliLogin", "unary", "POST v1/login/cli"},
        {"GetCliLogin", "GetCliLoginRequest", "CliLogin", "unary", "GET v1/{name=login/cli/*}"},
        {"DeleteCliLogin", "DeleteCliLoginRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=login/cli/*}"},
        {"WatchCliLoginResult", "WatchCliLoginResultRequest", "CliLoginResult", "server stream", "GET v1/{name=login/cli/*}/result:watch"},
        {"AuthorizeCliLogin", "AuthorizeCliLoginRequest", "google.protobuf.Empty", "unary", "POST v1/{name=login/cli/*}:authorize"},
        {"DenyCliLogin", "DenyCliLoginRequest", "google.protobuf.Empty", "unary", "POST v1/{name=login/cli/*}:deny"},
        {"CreatePasswordReset", "CreatePasswordResetRequest", "google.protobuf.Empty", "unary", "POST v1/password/reset"},
        {"GetPasswordReset", "GetPasswordResetRequest", "google.protobuf.Empty", "unary", "GET v1/password/reset"},
        {"ResetPassword", "ResetPasswordRequest", "UserTokenValue", "unary", "PUT v1/password/reset"},
        {"ChangePassword", "ChangePasswordRequest", "google.protobuf.Empty", "unary", "PUT v1/users/-/password"},
        {"ListRegions", "ListRegionsRequest", "ListRegionsResponse", "unary", "GET v1/users/~/regions"},
        {"ListMultiTenantRegions", "google.protobuf.Empty", "ListRegionsResponse", "unary", "GET v1/users/~/multi-tenant-regions"},
        {"CompleteOnboarding", "CompleteOnboardingRequest", "google.protobuf.Empty", "unary", "PUT v1/users/-/complete-onboarding"},
        {"CreateElevatedAuthToken", "CreateElevatedAuthTokenRequest", "ElevatedAuthToken", "unary", "POST v1/users/-/elevated-auth, body *"},
        {"ListAuthenticationMethods", "ListAuthenticationMethodsRequest", "ListAuthenticationMethodsResponse", "unary", "GET v1/users/-/auth"},
        {"DeleteAuthenticationMethod", "DeleteAuthenticationMethodRequest", "google.protobuf.Empty", "unary", "DELETE v1/users/-/auth, body *"},
        {"CreateAuthenticationMethod", "CreateAuthenticationMethodRequest", "google.protobuf.Empty", "unary", "POST v1/users/-/auth, body *"},
        {"InitiateTotpRegistration", "InitiateTotpRegistrationRequest", "InitiateTotpRegistrationResponse", "unary", "POST v1/users/-/totp, body *"},
        {"InitiateWebAuthnRegistration", "InitiateWebAuthnRegistrationRequest", "InitiateWebAuthnRegistrationResponse", "unary", "POST v1/users/-/webauthn, body *"},
        {"BeginUserMigrationToUserOrganization", "BeginUserMigrationRequest", "BeginUserMigrationResponse", "unary", "POST v1/users/-/beginUserMigration, body *"},
        {"CompleteUserMigrationToManagedOrganization", "CompleteUserMigrationRequest", "CompleteUserMigrationResponse", "unary", "POST v1/users/-/completeUserMigration, body *"},
        {"Track", "google.protobuf.Empty", "google.protobuf.Empty", "unary", "POST v1/users/-/track, body *"},
        {"GetSystemInfo", "google.protobuf.Empty", "SystemInfo", "unary", "GET v1/systeminfo"},
    },
    {
        "CheckFriendlyNameExistsRequest", "CheckFriendlyNameExistsResponse", "BillingIdentifier",
        "User", "UserOrganization", "UserActionPrompts", "AuthenticatedUser", "CreateUserResponse",
        "WatchUserRequest", "WatchUserEvent", "CreateUserRequest", "GetUserRequest",
        "VerifyEmailRequest", "ResendEmailVerificationRequest", "SupportInfo", "ContactUsRequest",
        "AuthenticationRequest", "PasswordAuthentication", "OIDCAuthentication",
        "OIDCCodeAuthentication", "TotpAuthentication", "WebAuthnAuthentication",
        "ExternalAuthentication", "UserAuthenticationQuery", "CreateTokenRequest",
        "ListTokensRequest", "ListTokensResponse", "DeleteTokenRequest",
        "DeleteCurrentTokenRequest", "UserToken", "AuthenticationResponse", "UserTokenValue",
        "AuthenticationChallenge", "AuthenticationChallengeMethod", "TotpChallenge",
        "WebAuthnChallenge", "LocalAuthChallenge", "OIDCCodeChallenge",
        "ExternalAuthenticationChallenge", "CreateCliLoginRequest", "GetCliLoginRequest",
        "CliLogin", "DeleteCliLoginRequest", "WatchCliLoginResultRequest", "CliLoginResult",
        "AuthorizeCliLoginRequest", "DenyCliLoginRequest", "CreatePasswordResetRequest",
        "GetPasswordResetRequest", "ResetPasswordRequest", "ChangePasswordRequest",
        "CompleteOnboardingRequest", "Region", "RegionStore", "ListRegionsResponse",
        "ListRegionsRequest", "CreateElevatedAuthTokenRequest", "ElevatedAuthToken",
        "ListAuthenticationMethodsRequest", "ListAuthenticationMethodsResponse",
        "AuthenticationMethod", "PasswordAuthenticationMethod", "OIDCAuthenticationMethod",
        "TotpAuthenticationMethod", "WebAuthnAuthenticationMethod", "OrganizationDomainMethod",
        "DeleteAuthenticationMethodRequest", "CreateAuthenticationMethodRequest",
        "InitiateTotpRegistrationRequest", "InitiateTotpRegistrationResponse",
        "TotpAuthenticationRegistration", "InitiateWebAuthnRegistrationRequest",
        "InitiateWebAuthnRegistrationResponse", "WebAuthnAuthenticationRegistration",
        "AuthenticationMethodRegistration", "BeginUserMigrationRequest",
        "BeginUserMigrationResponse", "CompleteUserMigrationRequest",
        "CompleteUserMigrationResponse", "MetadataEntry", "Metadata", "PostLoginAction",
        "MigrateToManagedOrganization", "SystemInfo",
    },
};

const FileTable kOrganizationsTable = {
    "pelmo/organizations/v1/organizations.proto", "pelmo.organizations.v1",
    {
        {"CreateOrganizationInvitationRequest", {
            {1, "parent", "string", ""},
            {2, "email", "string", ""},
            {3, "role", "string", ""},
        }},
        {"AcceptOrganizationInvitationRequest", {
            {1, "name", "string", ""},
            {2, "email_verification_token", "string", ""},
        }},
        {"ListOrganizationsRequest", {
        }},
        {"ListOrganizationsResponse", {
            {1, "organizations", "repeated OrganizationAndRoles", ""},
        }},
        {"GetOrganizationRequest", {
            {1, "name", "string", ""},
        }},
        {"ListAdministeredBillingOrganizationsRequest", {
            {1, "page_size", "int32", ""},
            {2, "page_token", "string", ""},
            {3, "exclude_trials", "bool", ""},
        }},
        {"ListAdministeredBillingOrganizationsResponse", {
            {1, "organizations", "repeated OrganizationAndRoles", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"ListRoleBindingsRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListRoleBindingsResponse", {
            {1, "role_bindings", "repeated RoleBinding", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"ListPendingInvitationsRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"CancelOrganizationInvitationByEmailRequest", {
            {1, "parent", "string", ""},
            {2, "email", "string", ""},
        }},
        {"ListPendingInvitationsResponse", {
            {1, "pending_invitations", "repeated Invitation", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"CreateRoleBindingRequest", {
            {1, "parent", "string", ""},
            {2, "role_binding", "RoleBinding", ""},
        }},
        {"DeleteRoleBindingRequest", {
            {1, "name", "string", ""},
        }},
        {"CustomRole", {
            {1, "name", "string", ""},
            {2, "description", "string", ""},
            {3, "rules", "repeated CustomRoleRule", ""},
        }},
        {"CustomRoleRule", {
            {1, "resources", "repeated string", ""},
            {2, "permissions", "repeated string", ""},
            {3, "roles", "repeated string", ""},
        }},
        {"ListCustomRolesRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListCustomRolesResponse", {
            {1, "roles", "repeated CustomRole", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"CreateCustomRoleRequest", {
            {1, "parent", "string", ""},
            {2, "id", "string", ""},
            {3, "custom_role", "CustomRole", ""},
        }},
        {"UpdateCustomRoleRequest", {
            {1, "name", "string", ""},
            {2, "custom_role", "CustomRole", ""},
        }},
        {"DeleteCustomRoleRequest", {
            {1, "name", "string", ""},
            {2, "cascade_role_bindings", "bool", ""},
        }},
        {"SecuritySettings", {
            {1, "enforce_mfa", "bool", ""},
        }},
        {"BillingIdentifier", {
            {1, "payload", "string", ""},
        }},
        {"Organization", {
            {1, "name", "string", ""},
            {2, "friendly_name", "string", ""},
            {3, "contract_number", "string", ""},
            {4, "security_settings", "SecuritySettings", ""},
            {5, "created_at", "google.protobuf.Timestamp", ""},
            {6, "regions", "repeated Region", ""},
            {7, "auth_domains", "repeated AuthenticationDomain", ""},
            {8, "billing_identifier", "BillingIdentifier", ""},
        }},
        {"OrganizationAndRoles", {
            {1, "organization", "Organization", ""},
            {2, "role", "repeated string", ""},
            {3, "billing_auth_token", "string", ""},
        }},
        {"RoleBinding", {
            {1, "user_email", "string", ""},
            {2, "user_full_name", "string", ""},
            {3, "principal_friendly_name", "string", ""},
            {4, "name", "string", ""},
            {5, "principal", "string", ""},
            {6, "mfa_enabled", "bool", "deprecated"},
            {7, "role_name", "string", ""},
            {8, "mfa_status", "MFAStatus", ""},
        }},
        {"Invitation", {
            {1, "id", "string", ""},
            {2, "email", "string", ""},
            {3, "role", "string", ""},
            {4, "created_at", "google.protobuf.Timestamp", ""},
        }},
        {"AuthenticationDomain", {
            {1, "name", "string", ""},
            {2, "email_domain", "string", ""},
            {3, "domain_verification_data", "string", ""},
            {4, "oidc", "OIDCAuthenticationProvider", "oneof provider"},
        }},
        {"OIDCAuthenticationProvider", {
            {1, "issuer", "string", ""},
            {2, "client_id", "string", ""},
            {3, "groups_claim", "string", ""},
            {4, "scopes", "repeated string", ""},
            {5, "client_secret", "string", ""},
            {6, "authentication_method", "OIDCAuthenticationProvider.OIDCClientAuthenticationMethod", ""},
        }},
        {"Region", {
            {1, "name", "string", ""},
            {2, "group", "string", ""},
            {3, "region_uses", "repeated string", ""},
            {4, "cloud_provider", "string", ""},
            {5, "provider_region", "string", ""},
        }},
        {"GetPermissionsRequest", {
            {1, "parent", "string", ""},
        }},
        {"GetPermissionsResponse", {
            {1, "parent", "string", ""},
            {2, "principal_name", "string", ""},
            {3, "principal_groups", "repeated string", ""},
            {4, "role_names", "repeated string", ""},
            {5, "permissions", "repeated string", ""},
        }},
        {"CheckPermissionRequest", {
            {1, "parent", "string", ""},
            {2, "permission", "string", ""},
        }},
        {"CheckPermissionResponse", {
            {1, "name", "string", ""},
            {2, "principal_name", "string", ""},
            {3, "principal_groups", "repeated string", ""},
            {4, "role_names", "repeated string", ""},
            {5, "permission", "string", ""},
            {6, "result", "bool", ""},
        }},
        {"ListAuthenticationDomainsRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListAuthenticationDomainsResponse", {
            {1, "domains", "repeated AuthenticationDomain", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"CreateAuthenticationDomainRequest", {
            {1, "parent", "string", ""},
            {2, "authentication_domain", "AuthenticationDomain", ""},
        }},
        {"UpdateAuthenticationDomainRequest", {
            {1, "name", "string", ""},
            {2, "authentication_domain", "AuthenticationDomain", ""},
            {3, "update_mask", "google.protobuf.FieldMask", ""},
        }},
        {"DeleteAuthenticationDomainRequest", {
            {1, "name", "string", ""},
        }},
        {"GetAuthenticationDomainTestChallengeRequest", {
            {1, "name", "string", ""},
        }},
        {"PerformAuthenticationDomainTestRequest", {
            {1, "name", "string", ""},
            {2, "oidc_code", "OIDCCodeTest", "oneof provider"},
        }},
        {"OIDCCodeTest", {
            {1, "code", "string", ""},
            {2, "token", "string", ""},
            {3, "redirect_uri", "string", ""},
        }},
        {"AuthenticationDomainTestChallenge", {
            {1, "name", "string", ""},
            {2, "oidc_code", "OIDCCodeTestChallenge", "oneof provider"},
            {3, "ui_base_url", "string", ""},
        }},
        {"OIDCCodeTestChallenge", {
            {1, "authorization_endpoint", "string", ""},
            {2, "client_id", "string", ""},
            {3, "scopes", "repeated string", ""},
            {4, "nonce", "string", ""},
            {5, "token", "string", ""},
        }},
        {"AuthenticationDomainTestResult", {
            {1, "name", "string", ""},
            {2, "status", "AuthenticationDomainTestStatus", ""},
            {3, "error_message", "string", ""},
            {4, "requests", "repeated AuthenticationDomainTestRequest", ""},
        }},
        {"AuthenticationDomainTestRequest", {
            {1, "description", "string", ""},
            {2, "status", "AuthenticationDomainTestStatus", ""},
            {3, "request", "string", ""},
            {4, "response_success", "string", "oneof response"},
            {5, "response_error", "string", "oneof response"},
            {6, "validations", "repeated AuthenticationDomainTestValidation", ""},
        }},
        {"AuthenticationDomainTestValidation", {
            {1, "description", "string", ""},
            {2, "status", "AuthenticationDomainTestStatus", ""},
            {3, "message", "string", ""},
        }},
        {"WorkloadIdentityProvider", {
            {1, "name", "string", ""},
            {2, "oauth", "OAuthWorkloadIdentityProvider", "oneof provider"},
        }},
        {"OAuthWorkloadIdentityProvider", {
            {1, "issuer", "string", ""},
            {2, "subject_claim", "string", ""},
            {3, "claim_mappings", "map of string to string", ""},
        }},
        {"ListWorkloadIdentityProvidersRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListWorkloadIdentityProvidersResponse", {
            {1, "providers", "repeated WorkloadIdentityProvider", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"CreateWorkloadIdentityProviderRequest", {
            {1, "parent", "string", ""},
            {3, "id", "string", ""},
            {2, "workload_identity_provider", "WorkloadIdentityProvider", ""},
        }},
        {"UpdateWorkloadIdentityProviderRequest", {
            {1, "name", "string", ""},
            {2, "workload_identity_provider", "WorkloadIdentityProvider", ""},
        }},
        {"DeleteWorkloadIdentityProviderRequest", {
            {1, "name", "string", ""},
        }},
        {"ConfigScope", {
            {1, "region", "string", ""},
            {2, "project", "string", ""},
            {3, "service", "string", ""},
        }},
        {"OrganizationConfigValues", {
            {1, "data_management", "DataManagementConfig", "optional"},
        }},
        {"DataManagementConfig", {
            {1, "write_protection_enabled", "bool", "optional"},
            {2, "read_protection_enabled", "bool", "optional"},
        }},
        {"ScopedOrganizationConfig", {
            {1, "scope", "ConfigScope", ""},
            {2, "values", "OrganizationConfigValues", ""},
        }},
        {"SetConfigRequest", {
            {1, "parent", "string", ""},
            {2, "scope", "ConfigScope", ""},
            {3, "values", "OrganizationConfigValues", ""},
        }},
        {"RemoveConfigRequest", {
            {1, "parent", "string", ""},
            {2, "scope", "ConfigScope", ""},
        }},
        {"GetConfigRequest", {
            {1, "parent", "string", ""},
        }},
        {"GetConfigResponse", {
            {1, "config", "repeated ScopedOrganizationConfig", ""},
        }},
        {"ResolveConfigRequest", {
            {1, "parent", "string", ""},
            {2, "region", "string", ""},
            {3, "project", "string", ""},
            {4, "service", "string", ""},
        }},
        {"ResolveConfigResponse", {
            {1, "effective_values", "OrganizationConfigValues", ""},
        }},
        {"ListStoresRequest", {
            {1, "parent", "string", ""},
            {2, "regions", "repeated string", ""},
        }},
        {"ListStoresResponse", {
            {1, "stores", "repeated Store", ""},
        }},
        {"Store", {
            {1, "name", "string", ""},
            {2, "regions", "repeated string", ""},
            {3, "pinnable_in_all", "bool", ""},
        }},
        {"ListAcceleratorPoolsRequest", {
            {1, "parent", "string", ""},
            {2, "regions", "repeated string", ""},
        }},
        {"ListAcceleratorPoolsResponse", {
            {1, "accelerator_pools", "repeated AcceleratorPool", ""},
        }},
        {"GetAcceleratorPoolRequest", {
            {1, "parent", "string", ""},
            {2, "region", "string", ""},
            {3, "name", "string", ""},
        }},
        {"AcceleratorPool", {
            {1, "region", "string", ""},
            {2, "name", "string", ""},
            {3, "product_name", "string", ""},
            {4, "memory", "string", ""},
            {5, "mig_profile", "string", ""},
            {6, "backend", "string", ""},
        }},
        {"ListRuntimeVersionsRequest", {
            {1, "parent", "string", ""},
            {2, "regions", "repeated string", ""},
        }},
        {"ListRuntimeVersionsResponse", {
            {1, "runtime_versions", "repeated RegionRuntimeVersion", ""},
        }},
        {"RegionRuntimeVersion", {
            {1, "region", "string", ""},
            {2, "version", "string", ""},
            {3, "source", "RuntimeVersionSource", ""},
            {4, "image", "string", ""},
        }},
    },
    {
        {"OIDCAuthenticationProvider.OIDCClientAuthenticationMethod", {{"OIDC_CLIENT_AUTHENTICATION_METHOD_NONE", 0}, {"OIDC_CLIENT_AUTHENTICATION_METHOD_BASIC", 1}, {"OIDC_CLIENT_AUTHENTICATION_METHOD_POST", 2}, {"OIDC_CLIENT_AUTHENTICATION_METHOD_JWT", 3}, {"OIDC_CLIENT_AUTHENTICATION_METHOD_PRIVATE_KEY_JWT", 4}}},
        {"MFAStatus", {{"MFA_STATUS_DISABLED", 0}, {"MFA_STATUS_ENABLED", 1}, {"MFA_STATUS_UNKNOWN", 2}, {"MFA_STATUS_NOT_APPLICABLE", 3}}},
        {"AuthenticationDomainTestStatus", {{"AUTHENTICATION_DOMAIN_TEST_STATUS_SUCCESS", 0}, {"AUTHENTICATION_DOMAIN_TEST_STATUS_WARN", 1}, {"AUTHENTICATION_DOMAIN_TEST_STATUS_ERROR", 2}}},
        {"RuntimeVersionSource", {{"RUNTIME_VERSION_SOURCE_UNSPECIFIED", 0}, {"RUNTIME_VERSION_SOURCE_REGION_DEFAULT", 1}, {"RUNTIME_VERSION_SOURCE_ORGANIZATION_CONFIG", 2}}},
    },
    {
        {"CreateOrganizationInvitation", "CreateOrganizationInvitationRequest", "google.protobuf.Empty", "unary", "POST v1/{parent=organizations/*}/invitations"},
        {"AcceptOrganizationInvitation", "AcceptOrganizationInvitationRequest", "google.protobuf.Empty", "unary", "POST v1/{name=organizations/*/invitations/*}:accept"},
        {"ListOrganizations", "ListOrganizationsRequest", "ListOrganizationsResponse", "unary", "POST v1/organizations"},
        {"GetOrganization", "GetOrganizationRequest", "Organization", "unary", "GET v1/{name=organizations/*}"},
        {"ListAdministeredBillingOrganizations", "ListAdministeredBillingOrganizationsRequest", "ListAdministeredBillingOrganizationsResponse", "unary", "GET v1/billing-organizations"},
        {"ListRoleBindings", "ListRoleBindingsRequest", "ListRoleBindingsResponse", "unary", "GET v1/{parent=organizations/*}/roles/-/bindings; also GET v1/{parent=organizations/*}/rolebindings"},
        {"ListPendingInvitations", "ListPendingInvitationsRequest", "ListPendingInvitationsResponse", "unary", "GET v1/{parent=organizations/*}/pending-invitations"},
        {"CancelOrganizationInvitationByEmail", "CancelOrganizationInvitationByEmailRequest", "google.protobuf.Empty", "unary", "DELETE v1/{parent=organizations/*}/pending-invitations/{email}"},
        {"CreateRoleBinding", "CreateRoleBindingRequest", "RoleBinding", "unary", "POST v1/{parent=organizations/*/roles/*}/bindings, body: role_binding; also POST v1/{parent=organizations/*}/rolebindings, body: role_binding"},
        {"DeleteRoleBinding", "DeleteRoleBindingRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=organizations/*/roles/*/bindings/*}; also DELETE v1/{name=organizations/*/rolebindings/*}"},
        {"ListCustomRoles", "ListCustomRolesRequest", "ListCustomRolesResponse", "unary", "GET v1/{parent=organizations/*}/roles"},
        {"CreateCustomRole", "CreateCustomRoleRequest", "CustomRole", "unary", "POST v1/{parent=organizations/*}/roles, body: custom_role"},
        {"UpdateCustomRole", "UpdateCustomRoleRequest", "CustomRole", "unary", "PUT v1/{name=organizations/*/roles/*}, body: custom_role"},
        {"DeleteCustomRole", "DeleteCustomRoleRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=organizations/*/roles/*}"},
        {"ListAuthenticationDomains", "ListAuthenticationDomainsRequest", "ListAuthenticationDomainsResponse", "unary", "GET v1/{parent=organizations/*}/domains"},
        {"CreateAuthenticationDomain", "CreateAuthenticationDomainRequest", "AuthenticationDomain", "unary", "POST v1/{parent=organizations/*}/domains, body: authentication_domain"},
        {"UpdateAuthenticationDomain", "UpdateAuthenticationDomainRequest", "AuthenticationDomain", "unary", "PUT v1/{name=organizations/*/domains/*}, body: authentication_domain"},
        {"GetAuthenticationDomainTestChallenge", "GetAuthenticationDomainTestChallengeRequest", "AuthenticationDomainTestChallenge", "unary", "GET v1/{name=organizations/*/domains/*}/test"},
        {"PerformAuthenticationDomainTest", "PerformAuthenticationDomainTestRequest", "AuthenticationDomainTestResult", "unary", "POST v1/{name=organizations/*/domains/*}/test, body: *"},
        {"DeleteAuthenticationDomain", "DeleteAuthenticationDomainRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=organizations/*/domains/*}"},
        {"ListWorkloadIdentityProviders", "ListWorkloadIdentityProvidersRequest", "ListWorkloadIdentityProvidersResponse", "unary", "GET v1alpha/{parent=organizations/*}/identityproviders"},
        {"CreateWorkloadIdentityProvider", "CreateWorkloadIdentityProviderRequest", "WorkloadIdentityProvider", "unary", "POST v1alpha/{parent=organizations/*}/identityproviders, body: workload_identity_provider"},
        {"UpdateWorkloadIdentityProvider", "UpdateWorkloadIdentityProviderRequest", "WorkloadIdentityProvider", "unary", "PUT v1alpha/{name=organizations/*/identityproviders/*}, body: workload_identity_provider"},
        {"DeleteWorkloadIdentityProvider", "DeleteWorkloadIdentityProviderRequest", "google.protobuf.Empty", "unary", "DELETE v1alpha/{name=organizations/*/identityproviders/*}"},
        {"GetPermissions", "GetPermissionsRequest", "GetPermissionsResponse", "unary", "GET v1/{parent=organizations/*}/permissions"},
        {"CheckPermission", "CheckPermissionRequest", "CheckPermissionResponse", "unary", "GET v1/{parent=organizations/*}/permissions:check"},
        {"ListStores", "ListStoresRequest", "ListStoresResponse", "unary", "GET v1/{parent=organizations/*}/stores"},
        {"ListAcceleratorPools", "ListAcceleratorPoolsRequest", "ListAcceleratorPoolsResponse", "unary", "GET v1/{parent=organizations/*}/acceleratorPools"},
        {"GetAcceleratorPool", "GetAcceleratorPoolRequest", "AcceleratorPool", "unary", "GET v1/{parent=organizations/*}/regions/{region}/acceleratorPools/{name}"},
        {"ListRuntimeVersions", "ListRuntimeVersionsRequest", "ListRuntimeVersionsResponse", "unary", "GET v1/{parent=organizations/*}/runtimeVersions"},
        {"SetConfig", "SetConfigRequest", "google.protobuf.Empty", "unary", "POST v1/{parent=organizations/*}/config:set, body: *"},
        {"RemoveConfig", "RemoveConfigRequest", "google.protobuf.Empty", "unary", "POST v1/{parent=organizations/*}/config:remove, body: *"},
        {"GetConfig", "GetConfigRequest", "GetConfigResponse", "unary", "GET v1/{parent=organizations/*}/config"},
        {"ResolveConfig", "ResolveConfigRequest", "ResolveConfigResponse", "unary", "GET v1/{parent=organizations/*}/config:resolve"},
    },
    {
        "CreateOrganizationInvitationRequest", "AcceptOrganizationInvitationRequest",
        "ListOrganizationsRequest", "ListOrganizationsResponse", "GetOrganizationRequest",
        "ListAdministeredBillingOrganizationsRequest",
        "ListAdministeredBillingOrganizationsResponse", "ListRoleBindingsRequest",
        "ListRoleBindingsResponse", "ListPendingInvitationsRequest",
        "CancelOrganizationInvitationByEmailRequest", "ListPendingInvitationsResponse",
        "CreateRoleBindingRequest", "DeleteRoleBindingRequest", "CustomRole", "CustomRoleRule",
        "ListCustomRolesRequest", "ListCustomRolesResponse", "CreateCustomRoleRequest",
        "UpdateCustomRoleRequest", "DeleteCustomRoleRequest", "SecuritySettings",
        "BillingIdentifier", "Organization", "OrganizationAndRoles", "RoleBinding", "Invitation",
        "ListAuthenticationDomainsRequest", "ListAuthenticationDomainsResponse",
        "CreateAuthenticationDomainRequest", "UpdateAuthenticationDomainRequest",
        "DeleteAuthenticationDomainRequest", "AuthenticationDomain", "OIDCAuthenticationProvider",
        "Region", "GetPermissionsRequest", "GetPermissionsResponse", "CheckPermissionRequest",
        "CheckPermissionResponse", "GetAuthenticationDomainTestChallengeRequest",
        "PerformAuthenticationDomainTestRequest", "OIDCCodeTest",
        "AuthenticationDomainTestChallenge", "OIDCCodeTestChallenge",
        "AuthenticationDomainTestResult", "AuthenticationDomainTestRequest",
        "AuthenticationDomainTestValidation", "WorkloadIdentityProvider",
        "OAuthWorkloadIdentityProvider", "ListWorkloadIdentityProvidersRequest",
        "ListWorkloadIdentityProvidersResponse", "CreateWorkloadIdentityProviderRequest",
        "UpdateWorkloadIdentityProviderRequest", "DeleteWorkloadIdentityProviderRequest",
        "ConfigScope", "OrganizationConfigValues", "DataManagementConfig",
        "ScopedOrganizationConfig", "SetConfigRequest", "RemoveConfigRequest", "GetConfigRequest",
        "GetConfigResponse", "ResolveConfigRequest", "ResolveConfigResponse", "ListStoresRequest",
        "ListStoresResponse", "Store", "ListAcceleratorPoolsRequest",
        "ListAcceleratorPoolsResponse", "GetAcceleratorPoolRequest", "AcceleratorPool",
        "ListRuntimeVersionsRequest", "ListRuntimeVersionsResponse", "RegionRuntimeVersion",
    },
};

}  // namespace vexa::api::schema_tables
