// JSON shapes of the broker and object-storage kinds.
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"

namespace vexa::kinds::v1alpha1 {

void Describe(Members& m, GooglePubSubConfig& v) {
  m.Text("gcpProjectId", v.gcp_project_id);
  m.Record("gcpKeySecret", v.gcp_key_secret);
  m.Bool("workloadIdentity", v.workload_identity);
  m.Unknown(v.unknown);
}

void Describe(Members& m, KafkaConfig& v) {
  m.TextList("servers", v.servers);
  m.Text("authMechanism", v.auth_mechanism);
  m.Text("username", v.username);
  m.Record("passwordSecret", v.password_secret);
  m.Record("caCertSecret", v.ca_cert_secret);
  m.Unknown(v.unknown);
}

void Describe(Members& m, EventHubsWorkloadIdentity& v) {
  m.Text("fullyQualifiedNamespace", v.fully_qualified_namespace);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AzureEventHubsConfig& v) {
  m.Record("connectionStringSecret", v.connection_string_secret);
  m.Record("workloadIdentity", v.workload_identity);
  m.Record("checkpointStoreSasTokenSecret", v.checkpoint_store_sas_token_secret);
  m.Text("checkpointStoreEndpoint", v.checkpoint_store_endpoint);
  m.Text("checkpointStoreContainerName", v.checkpoint_store_container_name);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoBrokerSpec& v) {
  m.Text("type", v.type);
  m.Text("description", v.description);
  m.Record("googlePubSub", v.google_pub_sub);
  m.Record("kafka", v.kafka);
  m.Record("azureEventHubs", v.azure_event_hubs);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoBrokerStatus& v) {
  m.List("conditions", v.conditions);
  m.Text("gcpProjectId", v.gcp_project_id);
  m.Text("authMethod", v.auth_method);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoBroker& v) { DescribeKind(m, v); }

void Describe(Members& m, BucketCredentials& v) {
  m.Text("type", v.type);
  m.Record("accessKeyIdSecret", v.access_key_id_secret);
  m.Record("secretAccessKeySecret", v.secret_access_key_secret);
  m.Text("profileName", v.profile_name);
  m.Record("serviceAccountKeySecret", v.service_account_key_secret);
  m.Text("accountName", v.account_name);
  m.Record("accountKeySecret", v.account_key_secret);
  m.Record("sasTokenSecret", v.sas_token_secret);
  m.Unknown(v.unknown);
}

void Describe(Members& m, BucketConfig& v) {
  m.Text("name", v.name);
  m.Text("provider", v.provider);
  m.Text("bucket", v.bucket);
  m.Text("region", v.region);
  m.Text("endpointUrl", v.endpoint_url);
  m.Record("credentials", v.credentials);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoObjectStorageSpec& v) {
  m.List("buckets", v.buckets);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoObjectStorageStatus& v) {
  m.List("conditions", v.conditions);
  m.Text("configSecretName", v.config_secret_name);
  m.Text("configHash", v.config_hash);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoObjectStorage& v) { DescribeKind(m, v); }

}  // namespace vexa::kinds::v1alpha1
