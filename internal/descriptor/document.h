// The documents of a project descriptor: one YAML document per resource, each naming its kind
// (`resource`), a version, an optional name and region, and a spec typed by the kind. Specs of
// the kinds the platform stores unchanged are the resource kinds' own specs; the others are the
// descriptor's shorter forms, whose secret fields hold "secret-name/key" references.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/result.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"
#include "operators/deployment/api/pelmo/v1alpha1/observability.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"
#include "operators/deployment/api/pelmo/v1beta1/observability.h"

namespace vexa::descriptor {

namespace v1alpha1 = kinds::v1alpha1;
namespace v1beta1 = kinds::v1beta1;
using kinds::multiregionv1::Members;
using kinds::multiregionv1::RawJSON;
using kinds::multiregionv1::UnknownMembers;

// The kinds a descriptor may hold, as written in `resource`.
inline constexpr std::string_view kProject = "Project";
inline constexpr std::string_view kService = "Service";
inline constexpr std::string_view kRoute = "Route";
inline constexpr std::string_view kObservability = "Observability";
inline constexpr std::string_view kNetworkPolicy = "NetworkPolicy";
inline constexpr std::string_view kBroker = "Broker";
inline constexpr std::string_view kRoleBindings = "RoleBindings";
inline constexpr std::string_view kExternalSecret = "ExternalSecret";
inline constexpr std::string_view kServiceConfig = "ServiceConfig";
inline constexpr std::string_view kSecret = "Secret";
inline constexpr std::string_view kContainerRegistryConfig = "ContainerRegistryConfig";
inline constexpr std::string_view kObjectStorage = "ObjectStorage";

struct ProjectSpec {
  std::string description;
  std::string region;
  std::vector<std::string> regions;
  std::string organization;  // id or friendly name
  std::string store;
  UnknownMembers unknown;
};

struct ObjectStorageRef {
  std::string name;
  UnknownMembers unknown;
};

struct ServiceSpec {
  std::string image;
  std::string service_config;
  std::optional<ObjectStorageRef> object_storage;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<v1alpha1::PelmoEnvVar> env;
  std::vector<v1alpha1::PelmoVolumeMount> volume_mounts;
  std::optional<v1alpha1::Resources> resources;
  std::optional<v1alpha1::PelmoServiceJwtConfig> jwt;
  v1alpha1::PelmoServiceTelemetry telemetry;
  std::optional<v1alpha1::PelmoServiceReplication> replication;
  v1alpha1::TLSConfig tls;
  std::optional<v1alpha1::PelmoWorkloadIdentity> workload_identity;
  UnknownMembers unknown;
};

struct GooglePubSubSpec {
  std::string gcp_project_id;
  std::string gcp_key_secret;
  bool workload_identity = false;
  UnknownMembers unknown;
};

struct KafkaSASLSpec {
  std::string auth_mechanism;
  std::string servers;  // "host:port" entries separated by commas
  std::string username;
  std::string password_secret;
  std::string ca_cert_secret;
  UnknownMembers unknown;
};

struct EventHubsSpec {
  std::string connection_string_secret;
  std::string workload_identity_fqns;
  std::string checkpoint_store_sas_token_secret;
  std::string checkpoint_store_endpoint;
  std::string checkpoint_store_container_name;
  UnknownMembers unknown;
};

struct BrokerSpec {
  std::string type;
  std::string description;
  // A raw key, no longer accepted; kept so that its presence can be refused by name.
  std::string gcp_key;
  std::optional<GooglePubSubSpec> google_pub_sub;
  std::optional<KafkaSASLSpec> kafka;
  std::optional<EventHubsSpec> eventhubs;
  UnknownMembers unknown;
};

struct BucketCredentialsSpec {
  std::string type;
  std::string access_key_id_secret;
  std::string secret_access_key_secret;
  std::string profile_name;
  std::string service_account_key_secret;
  std::string account_name;
  std::string account_key_secret;
  std::string sas_token_secret;
  UnknownMembers unknown;
};

struct BucketSpec {
  std::string name;
  std::string provider;
  std::string bucket;
  std::string region;
  std::string endpoint_url;
  std::optional<BucketCredentialsSpec> credentials;
  UnknownMembers unknown;
};

struct ObjectStorageSpec {
  std::vector<BucketSpec> buckets;
  UnknownMembers unknown;
};

struct GroupRoleBinding {
  std::string group;
  std::string role;
  UnknownMembers unknown;
};

struct RoleBindingsSpec {
  std::vector<GroupRoleBinding> bindings;
  UnknownMembers unknown;
};

struct ServiceConfigSpec {
  std::string config;
  UnknownMembers unknown;
};

// A secret as a descriptor writes it: values as text.
struct PelmoSecretSpec {
  std::string type;
  std::map<std::string, std::string> data;
  UnknownMembers unknown;
};

void Describe(Members& m, ProjectSpec& v);
void Describe(Members& m, ObjectStorageRef& v);
void Describe(Members& m, ServiceSpec& v);
void Describe(Members& m, GooglePubSubSpec& v);
void Describe(Members& m, KafkaSASLSpec& v);
void Describe(Members& m, EventHubsSpec& v);
void Describe(Members& m, BrokerSpec& v);
void Describe(Members& m, BucketCredentialsSpec& v);
void Describe(Members& m, BucketSpec& v);
void Describe(Members& m, ObjectStorageSpec& v);
void Describe(Members& m, GroupRoleBinding& v);
void Describe(Members& m, RoleBindingsSpec& v);
void Describe(Members& m, ServiceConfigSpec& v);
void Describe(Members& m, PelmoSecretSpec& v);

struct Metadata {
  std::string name;
  std::string region;
  UnknownMembers unknown;
};
void Describe(Members& m, Metadata& v);

using Spec = std::variant<std::monostate, ProjectSpec, ServiceSpec, v1alpha1::PelmoRouteSpec, v1beta1::PelmoObservabilitySpec,
                          v1alpha1::PelmoObservabilitySpec, v1alpha1::PelmoNetworkPolicySpec, BrokerSpec,
                          RoleBindingsSpec, v1alpha1::ExternalSecretSpec, ServiceConfigSpec, PelmoSecretSpec,
                          v1alpha1::ContainerRegistryConfigSpec, ObjectStorageSpec>;

struct Document {
  std::string resource;
  std::string resource_version;
  std::optional<Metadata> metadata;
  Spec spec;

  // The metadata's name and region, empty when not given.
  const std::string& Name() const;
  const std::string& Region() const;
  // The spec when it is of type T, else null.
  template <typename T>
  const T* As() const {
    return std::get_if<T>(&spec);
  }
  template <typename T>
  T* As() {
    return std::get_if<T>(&spec);
  }
};

// Splits the text into documents where a line starts with "---", skips blank ones, and reads
// each strictly: unknown members and repeated keys are refused. Errors name the document,
// counted from 1 among the non-blank ones ("document 2: ...").
Result<std::vector<Document>> Parse(std::string_view text);

// A spec alone (what a document's `spec` holds) of the kind `kind`, `version` as in
// `resourceVersion`, read as strictly as a document's: unknown members and repeated keys are
// refused. An empty text is an empty spec.
Result<Spec> ParseSpec(const std::string& kind, const std::string& version, std::string_view text);

// The YAML of one document: `metadata` (when set, empty members left out), `resource`,
// `resourceVersion` and `spec`, keys sorted at every level, empty members left out.
Result<std::string> Marshal(const Document& doc);

// The YAML of a spec alone, as Marshal writes a document's spec.
Result<std::string> SpecYAML(const Spec& spec);

// The JSON of a spec, as the region's resource kinds and Marshal write it.
Result<std::string> SpecJSON(const Spec& spec);

}  // namespace vexa::descriptor
