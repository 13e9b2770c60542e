// PelmoService: a deployed service with its containers, scaling, identity and the settings a
// service descriptor carries whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

struct PelmoEnvVar {
  std::string name;
  std::string value;
  std::optional<EnvVarSource> value_from;
  UnknownMembers unknown;
};

// Carried whole between a service and its descriptor; the program never looks inside.
using PelmoVolumeMount = RawJSON;
using PelmoServiceTelemetry = RawJSON;
using TLSConfig = RawJSON;

struct PelmoContainer {
  std::string name;
  std::string image;
  std::vector<PelmoEnvVar> env;
  std::vector<PelmoVolumeMount> volume_mounts;
  UnknownMembers unknown;
};

struct StoreConfig {
  std::optional<LocalObjectReference> store;
  UnknownMembers unknown;
};

// The name of a signing algorithm ("RS256", "HS256"...).
using JwtAlgorithm = std::string;

struct PelmoServiceJwtKey {
  std::string key_id;
  std::string issuer;
  JwtAlgorithm algorithm;
  std::optional<LocalObjectReference> secret;
  // The standard Base64 of an HMAC key: secret material inside the service definition, written
  // out wherever the definition is, because re-applying an exported service needs it.
  std::string hmac_secret_literal;
  UnknownMembers unknown;
};

struct PelmoServiceJwtKeySet {
  std::string issuer;
  std::string refresh_interval;  // duration text, e.g. "1h0m0s"
  std::vector<JwtAlgorithm> allowed_algorithms;
  bool use_oidc_discovery = false;
  std::string jwks_url;
  std::optional<SecretKeySelector> secret;
  std::optional<SecretKeySelector> external_secret;
  UnknownMembers unknown;
};

struct PelmoServiceJwtConfig {
  std::vector<PelmoServiceJwtKey> keys;
  std::vector<PelmoServiceJwtKeySet> key_sets;
  UnknownMembers unknown;
};

struct Autoscaling {
  std::optional<int32_t> min_instances;
  std::optional<int32_t> max_instances;
  UnknownMembers unknown;
};

struct Runtime {
  std::string mode;  // "embedded" or "sidecar"
  UnknownMembers unknown;
};

struct Resources {
  std::string instance_type;
  std::optional<Autoscaling> autoscaling;
  std::optional<Runtime> runtime;
  UnknownMembers unknown;
};

struct ReplicatedRead {
  std::string primary_selection_mode;
  UnknownMembers unknown;
};

struct PelmoServiceReplication {
  std::string mode;
  std::optional<ReplicatedRead> replicated_read;
  UnknownMembers unknown;
};

struct AwsWorkloadIdentity {
  std::string role_arn;
  UnknownMembers unknown;
};

struct GcpWorkloadIdentity {
  std::string gcp_service_account;
  UnknownMembers unknown;
};

struct PelmoWorkloadIdentity {
  std::optional<AwsWorkloadIdentity> aws;
  RawJSON azure;
  std::optional<GcpWorkloadIdentity> gcp;
  RawJSON vexa;
  UnknownMembers unknown;
};

struct PelmoServiceSpec {
  std::vector<PelmoContainer> containers;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::optional<StoreConfig> store_config;
  std::optional<PelmoServiceJwtConfig> jwt;
  std::optional<LocalObjectReference> object_storage;
  // Set when the service was soft-deleted.
  std::optional<UnixTime> soft_deleted;
  bool paused = false;
  std::optional<UnixTime> restart_requested;
  std::optional<Resources> resources;
  PelmoServiceTelemetry telemetry;
  std::optional<PelmoServiceReplication> replication;
  std::optional<ResourceSync> resource_sync;
  std::optional<LocalObjectReference> service_config;
  TLSConfig tls;
  std::optional<PelmoWorkloadIdentity> workload_identity;
  UnknownMembers unknown;
};

struct PelmoServiceStatus {
  std::string summary;
  std::string mapped_image;
  std::vector<Condition> conditions;
  std::optional<ResourceSyncStatus> resource_sync;
  UnknownMembers unknown;
};

struct PelmoService : SyncableKind<PelmoService> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoServiceSpec spec;
  PelmoServiceStatus status;
  UnknownMembers unknown;
};
using PelmoServiceList = List<PelmoService>;

void Describe(Members& m, PelmoEnvVar& v);
void Describe(Members& m, PelmoContainer& v);
void Describe(Members& m, StoreConfig& v);
void Describe(Members& m, PelmoServiceJwtKey& v);
void Describe(Members& m, PelmoServiceJwtKeySet& v);
void Describe(Members& m, PelmoServiceJwtConfig& v);
void Describe(Members& m, Autoscaling& v);
void Describe(Members& m, Runtime& v);
void Describe(Members& m, Resources& v);
void Describe(Members& m, ReplicatedRead& v);
void Describe(Members& m, PelmoServiceReplication& v);
void Describe(Members& m, AwsWorkloadIdentity& v);
void Describe(Members& m, GcpWorkloadIdentity& v);
void Describe(Members& m, PelmoWorkloadIdentity& v);
void Describe(Members& m, PelmoServiceSpec& v);
void Describe(Members& m, PelmoServiceStatus& v);
void Describe(Members& m, PelmoService& v);

}  // namespace vexa::kinds::v1alpha1
