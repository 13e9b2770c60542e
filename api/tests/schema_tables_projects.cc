// The schemas as the platform defines them (projects, billing, data management), one table per file:
// every message with its fields (number, name, type as written, oneof / optional /
// deprecated marks), every enumeration value, every RPC with its HTTP rule and the
// declaration order of the messages. Kept apart from the .proto files on purpose: the
// descriptor test compares the two, and a wrong field number is a wire break.
#include "api/tests/schema_tables.h"

namespace vexa::api::schema_tables {

const FileTable kProjectsTable = {
    "pelmo/projects/v1/projects.proto", "pelmo.projects.v1",
    {
        {"Project", {
            {1, "name", "string", ""},
            {2, "friendly_name", "string", ""},
            {3, "description", "string", ""},
            {4, "owner", "OrganizationOwner", ""},
            {5, "hostnames", "repeated Hostname", ""},
            {7, "deleted", "google.protobuf.Timestamp", ""},
            {8, "grafana_token", "GrafanaToken", ""},
            {9, "system_deletion_reason", "string", ""},
            {10, "suspended", "google.protobuf.Timestamp", ""},
            {11, "regions", "repeated Region", ""},
            {12, "store", "string", ""},
        }},
        {"OrganizationOwner", {
            {1, "name", "string", ""},
            {2, "friendly_name", "string", ""},
        }},
        {"GrafanaToken", {
            {1, "token", "string", ""},
            {2, "created_time", "google.protobuf.Timestamp", ""},
            {3, "expire_time", "google.protobuf.Timestamp", ""},
        }},
        {"CreateProjectRequest", {
            {1, "organization_name", "string", ""},
            {2, "friendly_name", "string", ""},
            {3, "description", "string", ""},
            {4, "region_id", "string", ""},
            {5, "store", "string", ""},
        }},
        {"DeleteProjectRequest", {
            {1, "name", "string", ""},
        }},
        {"GetProjectRequest", {
            {1, "name", "string", ""},
        }},
        {"ListProjectsRequest", {
            {1, "page_size", "int32", ""},
            {2, "page_token", "string", ""},
            {3, "include_deleted", "bool", ""},
            {4, "include_system_deleted", "bool", ""},
            {5, "organization_filter", "string", ""},
        }},
        {"ListProjectsResponse", {
            {1, "projects", "repeated Project", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"ListOrganizationBillingProjectsRequest", {
            {1, "page_size", "int32", ""},
            {2, "page_token", "string", ""},
            {3, "include_deleted", "bool", ""},
        }},
        {"ListOrganizationBillingProjectsResponse", {
            {1, "projects", "repeated Project", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"UpdateProjectRequest", {
            {1, "project", "Project", ""},
            {2, "update_mask", "google.protobuf.FieldMask", ""},
        }},
        {"Hostname", {
            {1, "name", "string", ""},
            {2, "is_generated", "bool", ""},
            {3, "global", "bool", ""},
            {4, "skip_provision_cert", "bool", ""},
        }},
        {"CreateHostnameRequest", {
            {1, "parent", "string", ""},
            {2, "hostname", "Hostname", ""},
        }},
        {"DeleteHostnameRequest", {
            {1, "name", "string", ""},
        }},
        {"UpdateHostnameRequest", {
            {1, "name", "string", ""},
            {2, "hostname", "Hostname", ""},
            {3, "update_mask", "google.protobuf.FieldMask", ""},
        }},
        {"ListHostnamesRequest", {
            {1, "parent", "string", ""},
        }},
        {"ListHostnamesResponse", {
            {1, "hostnames", "repeated Hostname", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"Region", {
            {1, "name", "string", ""},
            {2, "endpoint", "string", ""},
            {3, "certificate_authority", "string", ""},
            {4, "insecure_skip_tls_verify", "bool", ""},
            {5, "web_endpoint", "string", ""},
            {6, "ingress_cname_address", "string", ""},
            {7, "apps_domain_name", "string", ""},
            {8, "grafana_metrics_hostname", "string", ""},
            {9, "container_registry", "string", ""},
            {10, "backoffice_proxy_hostname", "string", ""},
            {11, "api_host", "string", ""},
            {12, "region_uses", "repeated RegionType", ""},
            {13, "provider", "string", ""},
            {14, "data_center", "string", ""},
            {15, "primary", "bool", ""},
            {16, "global_routes_domain_name", "string", ""},
            {17, "traces_query_hostname", "string", ""},
            {18, "workload_identity", "WorkloadIdentity", ""},
            {19, "region_group_name", "string", ""},
        }},
        {"WorkloadIdentity", {
            {1, "azure", "AzureWorkloadIdentity", "oneof sealed_value"},
            {2, "aws", "AwsWorkloadIdentity", "oneof sealed_value"},
            {3, "gcp", "GcpWorkloadIdentity", "oneof sealed_value"},
        }},
        {"AzureWorkloadIdentity", {
            {1, "oidc_issuer", "string", ""},
        }},
        {"AwsWorkloadIdentity", {
            {1, "oidc_issuer", "string", ""},
        }},
        {"GcpWorkloadIdentity", {
            {1, "workloadIdentityPool", "string", ""},
            {2, "project_number", "uint64", ""},
            {3, "oidc_issuer", "string", ""},
        }},
        {"ListRegionsRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListRegionsResponse", {
            {1, "regions", "repeated Region", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"AddRegionRequest", {
            {1, "parent", "string", ""},
            {2, "region_id", "string", ""},
        }},
        {"SetPrimaryRegionRequest", {
            {1, "name", "string", ""},
        }},
        {"DeleteRegionRequest", {
            {1, "name", "string", ""},
        }},
        {"Role", {
            {1, "name", "string", ""},
        }},
        {"ListRolesRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListRolesResponse", {
            {1, "roles", "repeated Role", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"RoleBinding", {
            {1, "name", "string", ""},
            {2, "principal", "string", ""},
            {3, "user_email", "string", ""},
            {4, "user_full_name", "string", ""},
            {5, "principal_friendly_name", "string", ""},
            {6, "mfa_enabled", "bool", "deprecated"},
            {7, "mfa_status", "MFAStatus", ""},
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
        {"CreateRoleBindingRequest", {
            {1, "parent", "string", ""},
            {2, "role_binding", "RoleBinding", ""},
        }},
        {"DeleteRoleBindingRequest", {
            {1, "name", "string", ""},
        }},
        {"Invitation", {
            {1, "name", "string", ""},
            {2, "role_id", "string", ""},
            {3, "email", "string", ""},
            {4, "created", "google.protobuf.Timestamp", ""},
        }},
        {"CreateInvitationRequest", {
            {1, "parent", "string", ""},
            {2, "invitation", "Invitation", ""},
        }},
        {"CreateInvitationResponse", {
            {1, "invitation", "Invitation", ""},
        }},
        {"ListInvitationsRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListInvitationsResponse", {
            {1, "invitations", "repeated Invitation", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"DeleteInvitationRequest", {
            {1, "name", "string", ""},
        }},
        {"AcceptInvitationRequest", {
            {1, "name", "string", ""},
        }},
        {"GetInvitationRequest", {
            {1, "name", "string", ""},
        }},
        {"ServiceToken", {
            {1, "name", "string", ""},
            {2, "description", "string", ""},
            {3, "created_time", "google.protobuf.Timestamp", ""},
            {4, "expire_time", "google.protobuf.Timestamp", ""},
            {5, "scopes", "repeated pelmo.auth.v1.TokenScope", ""},
        }},
        {"ServiceTokenValue", {
            {1, "token", "ServiceToken", ""},
            {2, "value", "string", ""},
        }},
        {"CreateTokenRequest", {
            {1, "parent", "string", ""},
            {2, "description", "string", ""},
            {3, "scopes", "repeated pelmo.auth.v1.TokenScope", ""},
        }},
        {"ListTokensRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
        }},
        {"ListTokensResponse", {
            {1, "tokens", "repeated ServiceToken", ""},
            {2, "next_page_token", "string", ""},
        }},
        {"DeleteTokenRequest", {
            {1, "name", "string", ""},
        }},
        {"GetPermissionsRequest", {
            {1, "parent", "string", ""},
        }},
        {"GetPermissionsResponse", {
            {1, "project_name", "string", ""},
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
            {1, "project_name", "string", ""},
            {2, "principal_name", "string", ""},
            {3, "principal_groups", "repeated string", ""},
            {4, "role_names", "repeated string", ""},
            {5, "permission", "string", ""},
            {6, "result", "bool", ""},
        }},
        {"ListAllowedInstanceTypesRequest", {
            {1, "parent", "string", ""},
            {2, "region", "string", ""},
            {3, "service", "string", ""},
        }},
        {"ListAllowedInstanceTypesResponse", {
            {1, "allowed_instance_types", "repeated string", ""},
            {2, "platform_default", "string", ""},
            {3, "resolved_default", "string", ""},
        }},
        {"ListRuntimeVersionsRequest", {
            {1, "parent", "string", ""},
            {2, "region", "string", ""},
            {3, "service", "string", ""},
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
        {"WatchProjectRequest", {
            {1, "name", "string", ""},
            {2, "from_sequence", "int64", ""},
        }},
        {"WatchProjectEvent", {
            {1, "name", "string", ""},
            {2, "sequence", "int64", ""},
            {3, "project", "Project", "oneof event"},
            {4, "role_binding", "RoleBinding", "oneof event"},
            {5, "role_binding_deleted", "string", "oneof event"},
            {6, "invitation_added", "Invitation", "oneof event"},
            {7, "invitation_actioned", "string", "oneof event"},
            {8, "token_created", "ServiceToken", "oneof event"},
            {9, "token_deleted", "string", "oneof event"},
        }},
    },
    {
        {"RegionType", {{"UNSPECIFIED", 0}, {"TRIAL", 1}, {"MULTI_TENANT", 2}, {"PRIVATE", 3}}},
        {"MFAStatus", {{"MFA_STATUS_DISABLED", 0}, {"MFA_STATUS_ENABLED", 1}, {"MFA_STATUS_UNKNOWN", 2}, {"MFA_STATUS_NOT_APPLICABLE", 3}}},
        {"RuntimeVersionSource", {{"RUNTIME_VERSION_SOURCE_UNSPECIFIED", 0}, {"RUNTIME_VERSION_SOURCE_REGION_DEFAULT", 1}, {"RUNTIME_VERSION_SOURCE_ORGANIZATION_CONFIG", 2}}},
    },
    {
        {"CreateProject", "CreateProjectRequest", "Project", "unary", "POST v1/projects, body *"},
        {"DeleteProject", "DeleteProjectRequest", "google.protobuf.Empty", "unary", "DELETE v1/projects/{name=projects/*}"},
        {"ListProjects", "ListProjectsRequest", "ListProjectsResponse", "unary", "GET v1/projects"},
        {"ListOrganizationBillingProjects", "ListOrganizationBillingProjectsRequest", "ListProjectsResponse", "unary", "GET v1/billing-projects"},
        {"GetProject", "GetProjectRequest", "Project", "unary", "GET v1/{name=projects/*}"},
        {"WatchProject", "WatchProjectRequest", "WatchProjectEvent", "server stream", "GET v1/{name=projects/*}:watch"},
        {"ListRoles", "ListRolesRequest", "ListRolesResponse", "unary", "GET v1/{parent=projects/*}/roles"},
        {"ListRoleBindings", "ListRoleBindingsRequest", "ListRoleBindingsResponse", "unary", "GET v1/{parent=projects/*}/roles/-/bindings"},
        {"CreateRoleBinding", "CreateRoleBindingRequest", "RoleBinding", "unary", "POST v1/{parent=projects/*/roles/*}/bindings, body role_binding"},
        {"DeleteRoleBinding", "DeleteRoleBindingRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=projects/*/roles/*/bindings/*}"},
        {"CreateHostname", "CreateHostnameRequest", "ListHostnamesResponse", "unary", "POST v1/{parent=projects/*}/hostnames, body *"},
        {"DeleteHostname", "DeleteHostnameRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=projects/*/hostnames/*}"},
        {"ListHostnames", "ListHostnamesRequest", "ListHostnamesResponse", "unary", "GET v1/{parent=projects/*}/hostnames"},
        {"UpdateHostname", "UpdateHostnameRequest", "google.protobuf.Empty", "unary", "PUT v1/{name=projects/*/hostnames/*}"},
        {"CreateInvitation", "CreateInvitationRequest", "CreateInvitationResponse", "unary", "POST v1/{parent=projects/*}/invitations, body invitation"},
        {"ListInvitations", "ListInvitationsRequest", "ListInvitationsResponse", "unary", "GET v1/{parent=projects/*}/invitations"},
        {"DeleteInvitation", "DeleteInvitationRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=projects/*/invitations/*}"},
        {"AcceptInvitation", "AcceptInvitationRequest", "google.protobuf.Empty", "unary", "POST v1/{name=projects/*/invitations/*}:accept"},
        {"GetInvitation", "GetInvitationRequest", "Invitation", "unary", "GET v1/{name=projects/*/invitations/*}"},
        {"ListRegions", "ListRegionsRequest", "ListRegionsResponse", "unary", "GET v1/{parent=projects/*}/regions"},
        {"CreateToken", "CreateTokenRequest", "ServiceTokenValue", "unary", "POST v1/{parent=projects/*}/tokens"},
        {"ListTokens", "ListTokensRequest", "ListTokensResponse", "unary", "GET v1/{parent=projects/*}/tokens"},
        {"DeleteToken", "DeleteTokenRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=projects/*/tokens/*}"},
        {"UpdateProject", "UpdateProjectRequest", "Project", "unary", "PATCH v1/projects, body project"},
        {"AddRegion", "AddRegionRequest", "google.protobuf.Empty", "unary", "POST v1/{parent=projects/*}/regions, body *"},
        {"SetPrimaryRegion", "SetPrimaryRegionRequest", "google.protobuf.Empty", "unary", "PUT v1/{name=projects/*/regions/*}/primary"},
        {"DeleteRegion", "DeleteRegionRequest", "google.protobuf.Empty", "unary", "DELETE v1/{name=projects/*/regions/*}"},
        {"GetPermissions", "GetPermissionsRequest", "GetPermissionsResponse", "unary", "GET v1/{parent=projects/*}/permissions"},
        {"CheckPermission", "CheckPermissionRequest", "CheckPermissionResponse", "unary", "GET v1/{parent=projects/*}/permissions:check"},
        {"ListAllowedInstanceTypes", "ListAllowedInstanceTypesRequest", "ListAllowedInstanceTypesResponse", "unary", "GET v1/{parent=projects/*}/instanceTypes"},
        {"ListRuntimeVersions", "ListRuntimeVersionsRequest", "ListRuntimeVersionsResponse", "unary", "GET v1/{parent=projects/*}/runtimeVersions"},
    },
    {
        "WatchProjectRequest", "WatchProjectEvent", "Project", "OrganizationOwner", "Hostname",
        "CreateProjectRequest", "DeleteProjectRequest", "ListProjectsRequest",
        "ListProjectsResponse", "ListOrganizationBillingProjectsRequest",
        "ListOrganizationBillingProjectsResponse", "GetProjectRequest", "Role", "ListRolesRequest",
        "ListRolesResponse", "RoleBinding", "ListRoleBindingsRequest", "ListRoleBindingsResponse",
        "CreateRoleBindingRequest", "DeleteRoleBindingRequest", "CreateHostnameRequest",
        "DeleteHostnameRequest", "UpdateHostnameRequest", "ListHostnamesRequest",
        "ListHostnamesResponse", "CreateInvitationRequest", "CreateInvitationResponse",
        "Invitation", "ListInvitationsRequest", "ListInvitationsResponse",
        "DeleteInvitationRequest", "AcceptInvitationRequest", "GetInvitationRequest",
        "ListRegionsRequest", "ListRegionsResponse", "Region", "WorkloadIdentity",
        "AzureWorkloadIdentity", "AwsWorkloadIdentity", "GcpWorkloadIdentity", "CreateTokenRequest",
        "ListTokensRequest", "ListTokensResponse", "DeleteTokenRequest", "ServiceToken",
        "ServiceTokenValue", "UpdateProjectRequest", "GrafanaToken", "AddRegionRequest",
        "SetPrimaryRegionRequest", "DeleteRegionRequest", "GetPermissionsRequest",
        "GetPermissionsResponse", "CheckPermissionRequest", "CheckPermissionResponse",
        "ListAllowedInstanceTypesRequest", "ListAllowedInstanceTypesResponse",
        "ListRuntimeVersionsRequest", "ListRuntimeVersionsResponse", "RegionRuntimeVersion",
    },
};

const FileTable kBillingTable = {
    "pelmo/billing/v1alpha/billing.proto", "pelmo.billing.v1alpha",
    {
        {"BillingIdentifier", {
            {1, "type", "BillingIdentifierType", ""},
            {2, "payload", "string", ""},
        }},
        {"BillingAddress", {
            {1, "line_1", "optional string", ""},
            {2, "line_2", "optional string", ""},
            {3, "city_or_town", "optional string", ""},
            {4, "state_or_province", "optional string", ""},
            {5, "postal_code", "optional string", ""},
            {6, "country", "optional string", ""},
        }},
        {"BillingContact", {
            {1, "name", "string", ""},
            {2, "email", "string", ""},
            {3, "phone", "string", ""},
            {4, "address", "string", ""},
        }},
        {"BillingContactV2", {
            {1, "name", "string", ""},
            {2, "email", "string", ""},
            {3, "phone", "string", ""},
            {4, "address", "BillingAddress", ""},
        }},
        {"BillingAccount", {
            {1, "billing_contact", "BillingContact", ""},
            {2, "billing_identifier", "BillingIdentifier", ""},
        }},
        {"CreateOrganizationBillingAccount", {
            {1, "billing_identifier", "BillingIdentifier", ""},
            {2, "billing_contact", "BillingContactV2", ""},
        }},
        {"BillingAccountV2", {
            {1, "billing_identifier", "BillingIdentifier", ""},
            {2, "billing_contact", "BillingContactV2", ""},
            {3, "billing_plan", "BillingPlan", ""},
            {4, "billing_status", "BillingAccountStatus", ""},
            {5, "last_updated", "google.protobuf.Timestamp", ""},
            {6, "is_billing_email_verified", "bool", ""},
            {7, "credits_issued", "uint32", ""},
        }},
        {"BillingPlan", {
            {1, "plan_id", "string", ""},
            {2, "plan_name", "string", ""},
        }},
        {"ListBillingPlansRequest", {
            {1, "billing_id", "string", ""},
        }},
        {"ListBillingPlansResponse", {
            {1, "plans", "repeated BillingPlan", ""},
        }},
        {"GetCurrentBillingPlanRequest", {
            {1, "billing_id", "string", ""},
        }},
        {"GetCurrentBillingPlanResponse", {
            {1, "plan", "BillingPlan", ""},
            {2, "billing_status", "BillingAccountStatus", ""},
        }},
        {"SetNewBillingPlanRequest", {
            {1, "billing_id", "string", ""},
            {2, "plan_id", "string", ""},
        }},
        {"GetBillingAccountRequest", {
            {1, "billing_id", "string", ""},
        }},
        {"GetBillingAccountResponse", {
            {1, "billing_account", "BillingAccountV2", ""},
            {2, "is_billing_email_corporate", "bool", ""},
            {3, "vexa_hours_per_credit", "double", ""},
        }},
        {"ResendBillingEmailVerificationRequest", {
            {1, "billing_id", "string", ""},
        }},
        {"VerifyBillingEmailRequest", {
            {1, "token", "string", ""},
        }},
        {"UpdateBillingContactRequest", {
            {1, "billing_id", "string", ""},
            {2, "billing_contact", "BillingContactV2", ""},
        }},
        {"IsBillingEmailCorporateRequest", {
            {1, "email", "string", ""},
        }},
        {"IsBillingEmailCorporateResponse", {
            {1, "is_corporate", "bool", ""},
        }},
        {"SendCorporateEmailVerificationRequest", {
            {1, "billing_id", "string", ""},
            {2, "email_address", "string", ""},
            {3, "company_name", "optional string", ""},
            {4, "signup_reason", "optional string", ""},
        }},
        {"VerifyCorporateEmailRequest", {
            {1, "token", "string", ""},
        }},
        {"GetUsageIndexRequest", {
            {1, "billing_id", "string", ""},
        }},
        {"GetUsageMonthRequest", {
            {1, "billing_id", "string", ""},
            {2, "month", "string", ""},
            {3, "calculation", "string", ""},
        }},
        {"UsageDocument", {
            {1, "json", "string", ""},
            {2, "etag", "string", ""},
        }},
    },
    {
        {"BillingIdentifierType", {{"NO_CHARGE", 0}, {"TRIAL", 1}, {"CHARGE", 2}}},
        {"BillingAccountStatus", {{"ACTIVE", 0}, {"SUSPENDED", 1}, {"CLOSED", 2}, {"DEMO_ONLY", 3}}},
    },
    {
        {"ListUpgradeBillingPlans", "ListBillingPlansRequest", "ListBillingPlansResponse", "unary", ""},
        {"GetCurrentBillingPlan", "GetCurrentBillingPlanRequest", "GetCurrentBillingPlanResponse", "unary", ""},
        {"SetNewBillingPlan", "SetNewBillingPlanRequest", "google.protobuf.Empty", "unary", ""},
        {"GetBillingAccount", "GetBillingAccountRequest", "GetBillingAccountResponse", "unary", ""},
        {"ResendBillingEmailVerification", "ResendBillingEmailVerificationRequest", "google.protobuf.Empty", "unary", ""},
        {"VerifyBillingEmail", "VerifyBillingEmailRequest", "google.protobuf.Empty", "unary", ""},
        {"UpdateBillingContact", "UpdateBillingContactRequest", "google.protobuf.Empty", "unary", ""},
        {"IsBillingEmailCorporate", "IsBillingEmailCorporateRequest", "IsBillingEmailCorporateResponse", "unary", ""},
        {"SendCorporateEmailVerification", "SendCorporateEmailVerificationRequest", "google.protobuf.Empty", "unary", ""},
        {"VerifyCorporateEmail", "VerifyCorporateEmailRequest", "google.protobuf.Empty", "unary", ""},
        {"GetUsageIndex", "GetUsageIndexRequest", "UsageDocument", "unary", ""},
        {"GetUsageMonth", "GetUsageMonthRequest", "UsageDocument", "unary", ""},
    },
    {
        "BillingIdentifier", "BillingAddress", "BillingContact", "BillingContactV2",
        "BillingAccount", "CreateOrganizationBillingAccount", "BillingAccountV2", "BillingPlan",
        "ListBillingPlansRequest", "ListBillingPlansResponse", "GetCurrentBillingPlanRequest",
        "GetCurrentBillingPlanResponse", "SetNewBillingPlanRequest", "GetBillingAccountRequest",
        "GetBillingAccountResponse", "ResendBillingEmailVerificationRequest",
        "VerifyBillingEmailRequest", "UpdateBillingContactRequest",
        "IsBillingEmailCorporateRequest", "IsBillingEmailCorporateResponse",
        "SendCorporateEmailVerificationRequest", "VerifyCorporateEmailRequest",
        "GetUsageIndexRequest", "GetUsageMonthRequest", "UsageDocument",
    },
};

const FileTable kDataManagementTable = {
    "pelmo/datamanagement/v1alpha/data_management.proto", "pelmo.datamanagement.v1alpha",
    {
        {"ExportRequest", {
            {1, "parent", "string", ""},
            {2, "store", "ExportStore", ""},
            {3, "event_source_entities", "ExportEventSourcedEntities", ""},
            {4, "value_entities", "ExportValueEntities", ""},
        }},
        {"ExportEventSourcedEntities", {
            {1, "include", "bool", ""},
            {2, "exclude_snapshots", "bool", ""},
            {3, "include_entity_types", "repeated string", ""},
        }},
        {"ExportValueEntities", {
            {1, "include", "bool", ""},
            {2, "include_entity_types", "repeated string", ""},
        }},
        {"ExportStore", {
            {1, "format", "ExportFormat", ""},
            {2, "compression", "ExportCompression", ""},
            {3, "google", "GoogleCloudStore", "oneof store"},
            {4, "s3", "S3Store", "oneof store"},
            {5, "platform_managed", "PlatformManagedStore", "oneof store"},
            {7, "azure_blob", "AzureBlobStore", "oneof store"},
            {6, "split_objects_at_bytes", "uint64", ""},
        }},
        {"GoogleCloudStore", {
            {1, "key_json_secret", "string", ""},
            {2, "key_json_key", "string", ""},
            {3, "bucket", "string", ""},
            {4, "object_name_prefix", "string", ""},
            {5, "endpoint_url", "string", ""},
            {6, "workload_identity", "GcpWorkloadIdentity", ""},
        }},
        {"GcpWorkloadIdentity", {
            {1, "audience", "string", ""},
            {2, "impersonate_service_account", "string", ""},
        }},
        {"S3Store", {
            {1, "credentials_secret", "string", ""},
            {2, "access_key_id_key", "string", ""},
            {3, "secret_access_key_key", "string", ""},
            {4, "session_token_key", "string", ""},
            {5, "bucket", "string", ""},
            {6, "object_name_prefix", "string", ""},
            {7, "region", "string", ""},
            {8, "endpoint_url", "string", ""},
            {9, "workload_identity", "AwsWorkloadIdentity", ""},
        }},
        {"AwsWorkloadIdentity", {
            {1, "role_arn", "string", ""},
            {2, "audience", "string", ""},
        }},
        {"AzureBlobStore", {
            {1, "credentials_secret", "string", ""},
            {2, "container", "string", ""},
            {3, "object_name_prefix", "string", ""},
            {4, "endpoint_url", "string", ""},
            {5, "tenant_id_key", "string", ""},
            {6, "client_id_key", "string", ""},
            {7, "client_secret_key", "string", ""},
            {8, "workload_identity", "AzureWorkloadIdentity", ""},
        }},
        {"AzureWorkloadIdentity", {
            {1, "tenant_id", "string", ""},
            {2, "client_id", "string", ""},
            {3, "audience", "string", ""},
        }},
        {"PlatformManagedStore", {
            {1, "object_name_prefix", "string", ""},
        }},
        {"ExportResponse", {
            {1, "name", "string", ""},
        }},
        {"ImportRequest", {
            {1, "parent", "string", ""},
            {2, "store", "ExportStore", ""},
            {3, "event_sourced_entities", "ImportEventSourcedEntities", ""},
            {4, "value_entities", "ImportValueEntities", ""},
            {5, "truncate", "bool", ""},
        }},
        {"ImportEventSourcedEntities", {
            {1, "include", "bool", ""},
            {2, "exclude_snapshots", "bool", ""},
            {3, "events_files", "repeated string", ""},
            {4, "snapshot_files", "repeated string", ""},
            {5, "truncate", "bool", "deprecated"},
        }},
        {"ImportValueEntities", {
            {1, "include", "bool", ""},
            {2, "entity_files", "repeated string", ""},
            {3, "truncate", "bool", "deprecated"},
        }},
        {"ImportResponse", {
            {1, "name", "string", ""},
        }},
        {"GetTaskRequest", {
            {1, "name", "string", ""},
            {2, "progress", "TaskProgress", ""},
        }},
        {"Task", {
            {1, "name", "string", ""},
            {2, "progress", "TaskProgress", ""},
            {3, "created", "google.protobuf.Timestamp", ""},
            {4, "updated", "google.protobuf.Timestamp", ""},
            {5, "principal", "string", ""},
        }},
        {"WatchTaskRequest", {
            {1, "name", "string", ""},
        }},
        {"CancelTaskRequest", {
            {1, "name", "string", ""},
        }},
        {"TaskProgress", {
            {1, "current_status", "TaskStatus", ""},
            {2, "current_task_name", "string", ""},
            {3, "current_task_number", "int32", ""},
            {4, "total_tasks", "int32", ""},
            {5, "estimate_percent_complete", "int32", ""},
            {6, "last_error", "string", ""},
        }},
        {"ListTasksRequest", {
            {1, "parent", "string", ""},
            {2, "page_size", "int32", ""},
            {3, "page_token", "string", ""},
            {4, "status", "repeated TaskStatus", ""},
        }},
        {"ListTasksResponse", {
            {1, "items", "repeated Task", ""},
            {2, "next_page_token", "string", ""},
        }},
    },
    {
        {"ExportFormat", {{"EXPORT_FORMAT_PROTOBUF", 0}, {"EXPORT_FORMAT_JSON", 1}}},
        {"ExportCompression", {{"EXPORT_COMPRESSION_GZIP", 0}, {"EXPORT_COMPRESSION_NONE", 1}}},
        {"TaskStatus", {{"TASK_STATUS_UNSPECIFIED", 0}, {"TASK_STATUS_PENDING", 1}, {"TASK_STATUS_RUNNING", 2}, {"TASK_STATUS_COMPLETE", 3}, {"TASK_STATUS_BACKOFF", 4}, {"TASK_STATUS_ERROR", 5}, {"TASK_STATUS_CANCELLED", 6}}},
    },
    {
        {"Export", "ExportRequest", "ExportResponse", "unary", ""},
        {"Import", "ImportRequest", "ImportResponse", "unary", ""},
        {"GetTask", "GetTaskRequest", "Task", "unary", ""},
        {"WatchTask", "WatchTaskRequest", "TaskProgress", "server stream", ""},
        {"CancelTask", "CancelTaskRequest", "google.protobuf.Empty", "unary", ""},
        {"ListTasks", "ListTasksRequest", "ListTasksResponse", "unary", ""},
    },
    {
        "ExportRequest", "ExportEventSourcedEntities", "ExportValueEntities", "ExportStore",
        "GoogleCloudStore", "GcpWorkloadIdentity", "S3Store", "AwsWorkloadIdentity",
        "AzureBlobStore", "AzureWorkloadIdentity", "PlatformManagedStore", "ExportResponse",
        "ImportRequest", "ImportEventSourcedEntities", "ImportValueEntities", "ImportResponse",
        "GetTaskRequest", "Task", "WatchTaskRequest", "CancelTaskRequest", "TaskProgress",
        "ListTasksRequest", "ListTasksResponse",
    },
};

const FileTable kDataManagementAdminTable = {
    "pelmo/datamanagement/v1alpha/data_management_admin.proto", "pelmo.datamanagement.v1alpha",
    {
        {"AdminGetTaskRequest", {
            {1, "name", "string", ""},
            {2, "token", "string", ""},
        }},
        {"AdminCancelTaskRequest", {
            {1, "name", "string", ""},
            {2, "token", "string", ""},
        }},
        {"AdminListTasksRequest", {
            {1, "parent", "string", ""},
            {2, "token", "string", ""},
            {3, "page_size", "int32", ""},
            {4, "page_token", "string", ""},
        }},
    },
    {
    },
    {
        {"GetTask", "AdminGetTaskRequest", "Task", "unary", ""},
        {"CancelTask", "AdminCancelTaskRequest", "google.protobuf.Empty", "unary", ""},
        {"ListTasks", "AdminListTasksRequest", "ListTasksResponse", "unary", ""},
    },
    {
        "AdminGetTaskRequest", "AdminCancelTaskRequest", "AdminListTasksRequest",
    },
};

}  // namespace vexa::api::schema_tables
