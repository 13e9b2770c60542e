// JSON shapes of PelmoService and its records.
#include "operators/deployment/api/pelmo/v1alpha1/service.h"

namespace vexa::kinds::v1alpha1 {

void Describe(Members& m, PelmoEnvVar& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("value", v.value);
  m.Record("valueFrom", v.value_from);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoContainer& v) {
  m.Text("name", v.name);
  m.Text("image", v.image);
  m.List("env", v.env);
  m.RawList("volumeMounts", v.volume_mounts);
  m.Unknown(v.unknown);
}

void Describe(Members& m, StoreConfig& v) {
  m.Record("store", v.store);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoServiceJwtKey& v) {
  m.Text("keyId", v.key_id, Omit::kAlways);
  m.Text("issuer", v.issuer);
  m.Text("algorithm", v.algorithm, Omit::kAlways);
  m.Record("secret", v.secret);
  m.Text("hmacSecretLiteral", v.hmac_secret_literal);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoServiceJwtKeySet& v) {
  m.Text("issuer", v.issuer);
  m.Text("refreshInterval", v.refresh_interval);
  m.TextList("allowedAlgorithms", v.allowed_algorithms);
  m.Bool("useOidcDiscovery", v.use_oidc_discovery);
  m.Text("jwksUrl", v.jwks_url);
  m.Record("secret", v.secret);
  m.Record("externalSecret", v.external_secret);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoServiceJwtConfig& v) {
  m.List("keys", v.keys);
  m.List("keySets", v.key_sets);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Autoscaling& v) {
  m.Int32("minInstances", v.min_instances);
  m.Int32("maxInstances", v.max_instances);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Runtime& v) {
  m.Text("mode", v.mode);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Resources& v) {
  m.Text("instanceType", v.instance_type);
  m.Record("autoscaling", v.autoscaling);
  m.Record("runtime", v.runtime);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ReplicatedRead& v) {
  m.Text("primarySelectionMode", v.primary_selection_mode);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoServiceReplication& v) {
  m.Text("mode", v.mode);
  m.Record("replicatedRead", v.replicated_read);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AwsWorkloadIdentity& v) {
  m.Text("roleArn", v.role_arn);
  m.Unknown(v.unknown);
}

void Describe(Members& m, GcpWorkloadIdentity& v) {
  m.Text("gcpServiceAccount", v.gcp_service_account);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoWorkloadIdentity& v) {
  m.Record("aws", v.aws);
  m.Raw("azure", v.azure);
  m.Record("gcp", v.gcp);
  m.Raw("vexa", v.vexa);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoServiceSpec& v) {
  m.List("containers", v.containers);
  m.TextMap("labels", v.labels);
  m.TextMap("annotations", v.annotations);
  m.Record("storeConfig", v.store_config);
  m.Record("jwt", v.jwt);
  m.Record("objectStorage", v.object_storage);
  m.Time("softDeleted", v.soft_deleted);
  m.Bool("paused", v.paused);
  m.Time("restartRequested", v.restart_requested);
  m.Record("resources", v.resources);
  m.Raw("telemetry", v.telemetry);
  m.Record("replication", v.replication);
  m.Record("resourceSync", v.resource_sync);
  m.Record("serviceConfig", v.service_config);
  m.Raw("tls", v.tls);
  m.Record("workloadIdentity", v.workload_identity);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoServiceStatus& v) {
  m.Text("summary", v.summary);
  m.Text("mappedImage", v.mapped_image);
  m.List("conditions", v.conditions);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoService& v) { DescribeKind(m, v); }

}  // namespace vexa::kinds::v1alpha1
