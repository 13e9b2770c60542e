// Secrets and configuration a service reads: PelmoSecret (bytes kept by the platform),
// ExternalSecret (references into a cloud provider's secret manager), PelmoServiceConfig (a
// service's configuration text) and PelmoStore (a persistent store).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

// "generic", "tls", "tls-ca", "symmetric", "asymmetric", "jwks",
// "kubernetes.io/dockerconfigjson".
using PelmoSecretType = std::string;

struct PelmoSecretSpec {
  PelmoSecretType type;
  // Entry name to bytes.
  std::map<std::string, std::string> data;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoSecret : SyncableKind<PelmoSecret> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoSecretSpec spec;
  SyncedStatus status;
  UnknownMembers unknown;
};
using PelmoSecretList = List<PelmoSecret>;

struct JmesPathEntry {
  std::string path;
  std::string alias;
  std::optional<int32_t> file_permission;
  UnknownMembers unknown;
};

struct AwsSecretsObjectReference {
  std::string name;
  std::string type;
  std::string alias;
  std::string version;
  std::string version_label;
  std::vector<JmesPathEntry> jmes_path;
  std::optional<int32_t> file_permission;
  UnknownMembers unknown;
};

struct AwsSecretsManager {
  std::vector<AwsSecretsObjectReference> objects;
  UnknownMembers unknown;
};

struct AzureKeyVaultObjectReference {
  std::string name;
  std::string type;
  std::string alias;
  std::string version;
  int32_t version_history = 0;
  std::string encoding;
  std::string format;
  std::optional<int32_t> file_permission;
  UnknownMembers unknown;
};

struct AzureKeyVault {
  std::string key_vault_name;
  std::string tenant_id;
  std::string client_id;
  std::string cloud_name;
  std::vector<AzureKeyVaultObjectReference> objects;
  UnknownMembers unknown;
};

struct GcpSecretManagerObjectReference {
  std::string name;
  std::string version;
  std::string project_id;
  std::string location;
  std::string path;
  std::optional<int32_t> file_permission;
  UnknownMembers unknown;
};

struct GcpSecretManager {
  std::string project_id;
  std::string location;
  std::vector<GcpSecretManagerObjectReference> objects;
  UnknownMembers unknown;
};

// Copies are deep: a value copy shares nothing with the original.
struct ExternalSecretSpec {
  std::optional<AwsSecretsManager> aws;
  std::optional<AzureKeyVault> azure;
  std::optional<GcpSecretManager> gcp;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct ExternalSecret : SyncableKind<ExternalSecret> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ExternalSecretSpec spec;
  SyncedStatus status;
  UnknownMembers unknown;
};
using ExternalSecretList = List<ExternalSecret>;

struct PelmoServiceConfigSpec {
  std::string config;  // HOCON text
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoServiceConfig : SyncableKind<PelmoServiceConfig> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoServiceConfigSpec spec;
  SyncedStatus status;
  UnknownMembers unknown;
};
using PelmoServiceConfigList = List<PelmoServiceConfig>;

// The program never sets a store's spec; it is kept as it came.
struct PelmoStoreSpec {
  UnknownMembers unknown;
};

struct PelmoStoreStatus {
  std::string summary;
  std::vector<Condition> conditions;
  UnknownMembers unknown;
};

struct PelmoStore {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoStoreSpec spec;
  PelmoStoreStatus status;
  UnknownMembers unknown;
};
using PelmoStoreList = List<PelmoStore>;

void Describe(Members& m, PelmoSecretSpec& v);
void Describe(Members& m, PelmoSecret& v);
void Describe(Members& m, JmesPathEntry& v);
void Describe(Members& m, AwsSecretsObjectReference& v);
void Describe(Members& m, AwsSecretsManager& v);
void Describe(Members& m, AzureKeyVaultObjectReference& v);
void Describe(Members& m, AzureKeyVault& v);
void Describe(Members& m, GcpSecretManagerObjectReference& v);
void Describe(Members& m, GcpSecretManager& v);
void Describe(Members& m, ExternalSecretSpec& v);
void Describe(Members& m, ExternalSecret& v);
void Describe(Members& m, PelmoServiceConfigSpec& v);
void Describe(Members& m, PelmoServiceConfig& v);
void Describe(Members& m, PelmoStoreSpec& v);
void Describe(Members& m, PelmoStoreStatus& v);
void Describe(Members& m, PelmoStore& v);

}  // namespace vexa::kinds::v1alpha1
