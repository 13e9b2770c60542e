// JSON shapes of the secret, external-secret, service-config and store kinds.
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"

namespace vexa::kinds::v1alpha1 {

void Describe(Members& m, PelmoSecretSpec& v) {
  m.Text("type", v.type);
  m.BytesMap("data", v.data);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoSecret& v) { DescribeKind(m, v); }

void Describe(Members& m, JmesPathEntry& v) {
  m.Text("path", v.path, Omit::kAlways);
  m.Text("alias", v.alias, Omit::kAlways);
  m.Int32("filePermission", v.file_permission);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AwsSecretsObjectReference& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("type", v.type);
  m.Text("alias", v.alias);
  m.Text("version", v.version);
  m.Text("versionLabel", v.version_label);
  m.List("jmesPath", v.jmes_path);
  m.Int32("filePermission", v.file_permission);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AwsSecretsManager& v) {
  m.List("objects", v.objects, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AzureKeyVaultObjectReference& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("type", v.type, Omit::kAlways);
  m.Text("alias", v.alias);
  m.Text("version", v.version);
  m.Int32("versionHistory", v.version_history);
  m.Text("encoding", v.encoding);
  m.Text("format", v.format);
  m.Int32("filePermission", v.file_permission);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AzureKeyVault& v) {
  m.Text("keyVaultName", v.key_vault_name, Omit::kAlways);
  m.Text("tenantId", v.tenant_id, Omit::kAlways);
  m.Text("clientId", v.client_id, Omit::kAlways);
  m.Text("cloudName", v.cloud_name);
  m.List("objects", v.objects, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, GcpSecretManagerObjectReference& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("version", v.version);
  m.Text("projectId", v.project_id);
  m.Text("location", v.location);
  m.Text("path", v.path, Omit::kAlways);
  m.Int32("filePermission", v.file_permission);
  m.Unknown(v.unknown);
}

void Describe(Members& m, GcpSecretManager& v) {
  m.Text("projectId", v.project_id, Omit::kAlways);
  m.Text("location", v.location);
  m.List("objects", v.objects, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ExternalSecretSpec& v) {
  m.Record("aws", v.aws);
  m.Record("azure", v.azure);
  m.Record("gcp", v.gcp);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ExternalSecret& v) { DescribeKind(m, v); }

void Describe(Members& m, PelmoServiceConfigSpec& v) {
  m.Text("config", v.config);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoServiceConfig& v) { DescribeKind(m, v); }

void Describe(Members& m, PelmoStoreSpec& v) { m.Unknown(v.unknown); }

void Describe(Members& m, PelmoStoreStatus& v) {
  m.Text("summary", v.summary);
  m.List("conditions", v.conditions);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoStore& v) { DescribeKind(m, v); }

}  // namespace vexa::kinds::v1alpha1
