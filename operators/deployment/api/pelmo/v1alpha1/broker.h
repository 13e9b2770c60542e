// The project's messaging broker (PelmoBroker) and object storage (PelmoObjectStorage), both
// project-wide settings objects whose secrets are named by reference.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

struct GooglePubSubConfig {
  std::string gcp_project_id;
  std::optional<SecretKeySelector> gcp_key_secret;
  bool workload_identity = false;
  UnknownMembers unknown;
};

struct KafkaConfig {
  std::vector<std::string> servers;  // "host:port"
  std::string auth_mechanism;
  std::string username;
  std::optional<SecretKeySelector> password_secret;
  std::optional<SecretKeySelector> ca_cert_secret;
  UnknownMembers unknown;
};

struct EventHubsWorkloadIdentity {
  std::string fully_qualified_namespace;
  UnknownMembers unknown;
};

struct AzureEventHubsConfig {
  std::optional<SecretKeySelector> connection_string_secret;
  std::optional<EventHubsWorkloadIdentity> workload_identity;
  std::optional<SecretKeySelector> checkpoint_store_sas_token_secret;
  std::string checkpoint_store_endpoint;
  std::string checkpoint_store_container_name;
  UnknownMembers unknown;
};

struct PelmoBrokerSpec {
  std::string type;  // "google-pubsub", "kafka" or "eventhubs"
  std::string description;
  std::optional<GooglePubSubConfig> google_pub_sub;
  std::optional<KafkaConfig> kafka;
  std::optional<AzureEventHubsConfig> azure_event_hubs;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoBrokerStatus {
  std::vector<Condition> conditions;
  std::string gcp_project_id;
  std::string auth_method;
  std::optional<ResourceSyncStatus> resource_sync;
  UnknownMembers unknown;
};

struct PelmoBroker : SyncableKind<PelmoBroker> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoBrokerSpec spec;
  PelmoBrokerStatus status;
  UnknownMembers unknown;
};
using PelmoBrokerList = List<PelmoBroker>;

struct BucketCredentials {
  std::string type;  // "native", "static", "profile", "service-account-key", "shared-key", "sas"
  std::optional<SecretKeySelector> access_key_id_secret;
  std::optional<SecretKeySelector> secret_access_key_secret;
  std::string profile_name;
  std::optional<SecretKeySelector> service_account_key_secret;
  std::string account_name;
  std::optional<SecretKeySelector> account_key_secret;
  std::optional<SecretKeySelector> sas_token_secret;
  UnknownMembers unknown;
};

struct BucketConfig {
  std::string name;
  std::string provider;  // "s3", "gcs" or "azure-blob"
  std::string bucket;
  std::string region;
  std::string endpoint_url;
  std::optional<BucketCredentials> credentials;
  UnknownMembers unknown;
};

struct PelmoObjectStorageSpec {
  std::vector<BucketConfig> buckets;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoObjectStorageStatus {
  std::vector<Condition> conditions;
  std::string config_secret_name;
  std::string config_hash;
  std::optional<ResourceSyncStatus> resource_sync;
  UnknownMembers unknown;
};

struct PelmoObjectStorage : SyncableKind<PelmoObjectStorage> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoObjectStorageSpec spec;
  PelmoObjectStorageStatus status;
  UnknownMembers unknown;
};
using PelmoObjectStorageList = List<PelmoObjectStorage>;

void Describe(Members& m, GooglePubSubConfig& v);
void Describe(Members& m, KafkaConfig& v);
void Describe(Members& m, EventHubsWorkloadIdentity& v);
void Describe(Members& m, AzureEventHubsConfig& v);
void Describe(Members& m, PelmoBrokerSpec& v);
void Describe(Members& m, PelmoBrokerStatus& v);
void Describe(Members& m, PelmoBroker& v);
void Describe(Members& m, BucketCredentials& v);
void Describe(Members& m, BucketConfig& v);
void Describe(Members& m, PelmoObjectStorageSpec& v);
void Describe(Members& m, PelmoObjectStorageStatus& v);
void Describe(Members& m, PelmoObjectStorage& v);

}  // namespace vexa::kinds::v1alpha1
