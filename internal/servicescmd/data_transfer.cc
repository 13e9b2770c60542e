// `vexa services data export` and `import`: the storage target (Google Cloud Storage, S3, Azure
// Blob Storage or the platform's own store), its checks, the requests that start the data task,
// and the import's typed confirmation.
#include "pelmo/datamanagement/v1alpha/data_management.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management_client.h"
#include "pelmo/projects/v1/projects.pb.h"

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/command/prompt.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/data.h"

namespace vexa::servicescmd {

namespace data_transfer_detail {

namespace dm = pelmo::datamanagement::v1alpha;

std::string serviceName(const std::string& projectName, const std::string& service) {
  return projectName + "/services/" + service;
}

bool gcsConfigured(const serviceDataOperationOpts& o) { return !o.gcsSecret.empty() || o.gcsWorkloadIdentity; }
bool s3Configured(const serviceDataOperationOpts& o) { return !o.s3Secret.empty() || o.s3WorkloadIdentity; }
bool absConfigured(const serviceDataOperationOpts& o) { return !o.absSecret.empty() || o.absWorkloadIdentity; }

bool exportsEventSourced(const serviceDataExportOpts& o) {
  return o.includeEventSourcedEntities || !o.eventSourcedEntityTypes.empty();
}
bool exportsValues(const serviceDataExportOpts& o) { return o.includeValueEntities || !o.valueEntityTypes.empty(); }
bool importsEventSourced(const serviceDataImportOpts& o) {
  return o.includeEventSourcedEntities || !o.eventSourcedEntityObjects.empty();
}
bool importsValues(const serviceDataImportOpts& o) { return o.includeValueEntities || !o.valueEntityObjects.empty(); }

// Follows the task just started, unless --async; progress goes to the error stream.
Result<void> follow(serviceDataOperationOpts& o, const cli::Command& c, const dm::DataManagementClient& client,
                   const std::string& name) {
  if (o.async) return Ok();
  return serviceDataDoWatchTask(client, name, c.ErrOrStderr(), progressOnTerminal(c));
}

Result<void> runExport(serviceDataExportOpts& o, const cli::Command& c, const std::string& service) {
  dm::ExportRequest req;
  o.request(service, &req);
  VEXA_TRY(auto cp, o.env().ManagementClient());
  VEXA_TRY(auto client, cp->NewDataManagementClient(o.region()));
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(auto resp, client.Export(Context::Background(), req));
  print->Infof("Exported started: %s", dataTaskID(resp.name()));
  return follow(o, c, client, resp.name());
}

Result<void> runImport(serviceDataImportOpts& o, const cli::Command& c, const std::string& service) {
  dm::ImportRequest req;
  o.request(service, &req);
  VEXA_TRY(auto print, o.env().Print());
  print->Infof("You are about to import data into the service %s.", service);
  print->Infof("The import process only does minimal data validation. If there is a problem with the data, the "
               "services data may end up corrupted.");
  if (o.truncate) print->Infof("EXISTING DATA IN THE SERVICE WILL BE DELETED.");
  print->Infof("THIS OPERATION CANNOT BE UNDONE.");
  if (!command::PromptGetTypedConfirmation("Are you sure you want to continue?",
                                           "Type the name of the service to confirm", service)) {
    print->Infof("Import operation aborted.");
    return Ok();
  }
  VEXA_TRY(auto cp, o.env().ManagementClient());
  VEXA_TRY(auto client, cp->NewDataManagementClient(o.region()));
  VEXA_TRY(auto resp, client.Import(Context::Background(), req));
  print->Infof("");
  print->Infof("Import started: %s", dataTaskID(resp.name()));
  if (o.async) return Ok();
  print->Infof("");
  return follow(o, c, client, resp.name());
}

}  // namespace data_transfer_detail

void serviceDataOperationOpts::addOptions(cli::FlagSet& f) {
  addFlags(f);
  f.String(&format, "format", "protobuf", "The format of the export. Either protobuf or json. Defaults to protobuf.");
  f.String(&compression, "compression", "gzip",
           "The compression to use on the export. Either gzip or none. Defaults to gzip.");
  f.String(&gcsSecret, "gcs-secret", "",
           "If exporting to GCS, the name of an Vexa secret to read the service account key to access GCS from.");
  f.String(&gcsSecretKey, "gcs-secret-key", "key.json",
           "If exporting to GCS, the name of the key inside the Vexa secret that contains the service account key. "
           "Defaults to key.json.");
  f.String(&gcsBucket, "gcs-bucket", "", "If exporting to GCS, the name of the bucket to export to.");
  f.String(&gcsObjectPrefix, "gcs-object-prefix", "",
           "If exporting to GCS, a prefix to prepend to the GCS object name, for example, 'my-export/'");
  f.Bool(&gcsWorkloadIdentity, "gcs-workload-identity", false,
         "If exporting to GCS, authenticate using GCP Workload Identity Federation instead of a service account key in "
         "an Vexa secret.");
  f.String(&gcsAudience, "gcs-audience", "",
           "If using GCS workload identity, the audience of the Workload Identity Federation provider, for example, "
           "//iam.googleapis.com/projects/<num>/locations/global/workloadIdentityPools/<pool>/providers/<provider>.");
  f.String(&gcsImpersonateServiceAccount, "gcs-impersonate-service-account", "",
           "If using GCS workload identity, optionally the email of a Google service account to impersonate after the "
           "token exchange.");
  f.String(&s3Secret, "s3-secret", "",
           "If exporting to S3, the name of an Vexa secret to read the access key and secret to access S3 with.");
  f.String(&s3AccessKey, "s3-access-key", "access-key-id",
           "If exporting to S3, the name of the key inside the Vexa secret that contains the access key id to "
           "authenticate with. Defaults to access-key-id.");
  f.String(&s3SecretKey, "s3-secret-key", "secret-access-key",
           "If exporting to S3, the name of the key inside the Vexa secret that contains the secret access key to "
           "authenticate with. Defaults to secret-access-key.");
  f.String(&s3SessionKey, "s3-session-key", "",
           "If exporting to S3, the name of the key inside the Vexa secret that contains the session token to "
           "authenticate with.");
  f.String(&s3Bucket, "s3-bucket", "", "If exporting to S3, the name of the bucket to export to.");
  f.String(&s3ObjectPrefix, "s3-object-prefix", "",
           "If exporting to S3, a prefix to prepend to the S3 object name, for example, 'my-export/'");
  f.String(&s3Region, "s3-region", "",
           "If exporting to S3, the region that the bucket lives in. Only necessary if this is a different region from "
           "the Vexa execution cluster.");
  f.Bool(&s3WorkloadIdentity, "s3-workload-identity", false,
         "If exporting to S3, authenticate using AWS workload identity (sts:AssumeRoleWithWebIdentity) instead of "
         "credentials in an Vexa secret.");
  f.String(&s3RoleArn, "s3-role-arn", "", "If using S3 workload identity, the ARN of the IAM role to assume.");
  f.String(&s3Audience, "s3-audience", "",
           "If using S3 workload identity, the audience to request the service account token for. Defaults to "
           "sts.amazonaws.com.");
  f.String(&absSecret, "abs-secret", "",
           "If exporting to Azure Blob Storage, the name of an Vexa secret holding the Microsoft Entra service "
           "principal credentials to access Azure Blob Storage with.");
  f.String(&absContainer, "abs-container", "",
           "If exporting to Azure Blob Storage, the name of the blob container to export to.");
  f.String(&absObjectPrefix, "abs-object-prefix", "",
           "If exporting to Azure Blob Storage, a prefix to prepend to the object name, for example, 'my-export/'");
  f.String(&absEndpointURL, "abs-endpoint-url", "",
           "If exporting to Azure Blob Storage, a custom endpoint url to connect to. Defaults to "
           "https://<account>.blob.core.windows.net.");
  f.String(&absTenantIDKey, "abs-tenant-id-key", "tenant-id",
           "If exporting to Azure Blob Storage, the name of the key inside the Vexa secret that holds the Microsoft "
           "Entra tenant id. Defaults to tenant-id.");
  f.String(&absClientIDKey, "abs-client-id-key", "client-id",
           "If exporting to Azure Blob Storage, the name of the key inside the Vexa secret that holds the Microsoft "
           "Entra client id (application id). Defaults to client-id.");
  f.String(&absClientSecretKey, "abs-client-secret-key", "client-secret",
           "If exporting to Azure Blob Storage, the name of the key inside the Vexa secret that holds the Microsoft "
           "Entra client secret. Defaults to client-secret.");
  f.Bool(&absWorkloadIdentity, "abs-workload-identity", false,
         "If exporting to Azure Blob Storage, authenticate using Azure workload identity (federated identity "
         "credential) instead of credentials in an Vexa secret.");
  f.String(&absTenantID, "abs-tenant-id", "", "If using Azure workload identity, the Microsoft Entra tenant id.");
  f.String(&absClientID, "abs-client-id", "",
           "If using Azure workload identity, the Microsoft Entra client id (application id) of the federated identity "
           "credential.");
  f.String(&absAudience, "abs-audience", "",
           "If using Azure workload identity, the audience to request the service account token for. Defaults to "
           "api://AzureADTokenExchange.");
  f.Bool(&platformManaged, "platform-managed", false, "Use the platform managed store. Not available in every region.");
  f.String(&platformManagedObjectPrefix, "platform-managed-object-prefix", "",
           "If using the platform managed store, a prefix to prepend to the object name, for example, 'my-export/'");
  f.Bool(&async, "async", false,
         "Whether the command should return immediately once the operation has been accepted, or if it should wait "
         "for the operation to complete.");
}

Result<void> serviceDataOperationOpts::checkOptions() const {
  namespace d = data_transfer_detail;
  if (format != "json" && format != "protobuf") {
    return Errorf("export format must be either json or protobuf, but was: %s", format);
  }
  if (compression != "none" && compression != "gzip") {
    return Errorf("export compression must be either gzip or none, but was: %s", compression);
  }
  int stores = 0;
  if (d::gcsConfigured(*this)) {
    ++stores;
    if (!gcsSecret.empty() && gcsWorkloadIdentity) {
      return Errorf("--gcs-secret and --gcs-workload-identity cannot be used together");
    }
    if (gcsBucket.empty()) return Errorf("--gcs-bucket is required when exporting to GCS");
    if (gcsWorkloadIdentity && gcsAudience.empty()) {
      return Errorf("--gcs-audience is required when using --gcs-workload-identity");
    }
  }
  if (d::s3Configured(*this)) {
    ++stores;
    if (!s3Secret.empty() && s3WorkloadIdentity) {
      return Errorf("--s3-secret and --s3-workload-identity cannot be used together");
    }
    if (s3Bucket.empty()) return Errorf("--s3-bucket is required when exporting to S3");
    if (s3WorkloadIdentity && s3RoleArn.empty()) {
      return Errorf("--s3-role-arn is required when using --s3-workload-identity");
    }
  }
  if (d::absConfigured(*this)) {
    ++stores;
    if (!absSecret.empty() && absWorkloadIdentity) {
      return Errorf("--abs-secret and --abs-workload-identity cannot be used together");
    }
    if (absContainer.empty()) return Errorf("--abs-container is required when exporting to Azure Blob Storage");
    if (absWorkloadIdentity && (absTenantID.empty() || absClientID.empty())) {
      return Errorf("--abs-tenant-id and --abs-client-id are required when using --abs-workload-identity");
    }
  }
  if (platformManaged) ++stores;
  if (stores == 0) {
    return Errorf("one of --gcs-secret, --gcs-workload-identity, --s3-secret, --s3-workload-identity, --abs-secret, "
                  "--abs-workload-identity or --platform-managed is required");
  }
  if (stores > 1) return Errorf("only one of GCS, S3, Azure Blob Storage or platform managed storage may be configured");
  return Ok();
}

void serviceDataOperationOpts::exportStore(pelmo::datamanagement::v1alpha::ExportStore* store) const {
  namespace dm = pelmo::datamanagement::v1alpha;
  namespace d = data_transfer_detail;
  store->set_format(format == "json" ? dm::EXPORT_FORMAT_JSON : dm::EXPORT_FORMAT_PROTOBUF);
  store->set_compression(compression == "none" ? dm::EXPORT_COMPRESSION_NONE : dm::EXPORT_COMPRESSION_GZIP);
  if (d::gcsConfigured(*this)) {
    auto* g = store->mutable_google();
    g->set_bucket(gcsBucket);
    g->set_object_name_prefix(gcsObjectPrefix);
    if (gcsWorkloadIdentity) {
      g->mutable_workload_identity()->set_audience(gcsAudience);
      g->mutable_workload_identity()->set_impersonate_service_account(gcsImpersonateServiceAccount);
    } else {
      g->set_key_json_secret(gcsSecret);
      g->set_key_json_key(gcsSecretKey);
    }
  } else if (d::s3Configured(*this)) {
    auto* s = store->mutable_s3();
    s->set_bucket(s3Bucket);
    s->set_object_name_prefix(s3ObjectPrefix);
    s->set_region(s3Region);
    if (s3WorkloadIdentity) {
      s->mutable_workload_identity()->set_role_arn(s3RoleArn);
      s->mutable_workload_identity()->set_audience(s3Audience);
    } else {
      s->set_credentials_secret(s3Secret);
      s->set_access_key_id_key(s3AccessKey);
      s->set_secret_access_key_key(s3SecretKey);
      s->set_session_token_key(s3SessionKey);
    }
  } else if (d::absConfigured(*this)) {
    auto* a = store->mutable_azure_blob();
    a->set_container(absContainer);
    a->set_object_name_prefix(absObjectPrefix);
    a->set_endpoint_url(absEndpointURL);
    if (absWorkloadIdentity) {
      a->mutable_workload_identity()->set_tenant_id(absTenantID);
      a->mutable_workload_identity()->set_client_id(absClientID);
      a->mutable_workload_identity()->set_audience(absAudience);
    } else {
      a->set_credentials_secret(absSecret);
      a->set_tenant_id_key(absTenantIDKey);
      a->set_client_id_key(absClientIDKey);
      a->set_client_secret_key(absClientSecretKey);
    }
  } else if (platformManaged) {
    store->mutable_platform_managed()->set_object_name_prefix(platformManagedObjectPrefix);
  }
}

Result<void> serviceDataExportOpts::checkExport() {
  namespace d = data_transfer_detail;
  VEXA_CHECK(checkOptions());
  if (!d::exportsEventSourced(*this) && !d::exportsValues(*this)) {
    return Errorf("at least one of event sourced entities or value entities must be exported");
  }
  if (!splitObjectsAtStr.empty()) {
    auto bytes = parseBytes(splitObjectsAtStr);
    if (!bytes.ok()) return Errorf("error parsing --split-objects-at: %w", bytes.error());
    splitObjectsAtBytes = *bytes;
  }
  return Ok();
}

void serviceDataExportOpts::request(const std::string& service,
                                    pelmo::datamanagement::v1alpha::ExportRequest* req) const {
  namespace d = data_transfer_detail;
  req->set_parent(d::serviceName(projectName, service));
  exportStore(req->mutable_store());
  req->mutable_store()->set_split_objects_at_bytes(splitObjectsAtBytes);
  if (d::exportsEventSourced(*this)) {
    auto* e = req->mutable_event_source_entities();
    e->set_include(true);
    e->set_exclude_snapshots(!includeEventSourcedEntitySnapshots);
    for (const auto& t : eventSourcedEntityTypes) e->add_include_entity_types(t);
  }
  if (d::exportsValues(*this)) {
    auto* v = req->mutable_value_entities();
    v->set_include(true);
    for (const auto& t : valueEntityTypes) v->add_include_entity_types(t);
  }
}

Result<void> serviceDataImportOpts::checkImport() const {
  namespace d = data_transfer_detail;
  VEXA_CHECK(checkOptions());
  if (!d::importsEventSourced(*this) && !d::importsValues(*this)) {
    return Errorf("at least one of event sourced entities or value entities must be imported");
  }
  return Ok();
}

void serviceDataImportOpts::request(const std::string& service,
                                    pelmo::datamanagement::v1alpha::ImportRequest* req) const {
  namespace d = data_transfer_detail;
  req->set_parent(d::serviceName(projectName, service));
  exportStore(req->mutable_store());
  // The platform still reads the truncate setting of each kind of entity.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (d::importsEventSourced(*this)) {
    auto* e = req->mutable_event_sourced_entities();
    e->set_include(true);
    e->set_exclude_snapshots(!includeEventSourcedEntitySnapshots);
    for (const auto& f : eventSourcedEntityObjects) e->add_events_files(f);
    for (const auto& f : eventSourcedEntitySnapshotObjects) e->add_snapshot_files(f);
    e->set_truncate(truncate);
  }
  if (d::importsValues(*this)) {
    auto* v = req->mutable_value_entities();
    v->set_include(true);
    for (const auto& f : valueEntityObjects) v->add_entity_files(f);
    v->set_truncate(truncate);
  }
#pragma GCC diagnostic pop
}

cli::Command serviceDataExportCommand(command::Env& env) {
  auto o = std::make_shared<serviceDataExportOpts>(env);
  cli::Command cmd({
      .use = "export SERVICE",
      .short_help = "Export the data of a service.",
      .long_help = "The `vexa service data export` command exports a services data.",
      .args = cli::ExactArgs(1),
  });
  auto& f = cmd.Flags();
  o->addOptions(f);
  f.Bool(&o->includeEventSourcedEntities, "include-event-sourced-entities", false,
         "Whether event sourced entities should be included. Defaults to false.");
  f.Bool(&o->includeEventSourcedEntitySnapshots, "include-event-sourced-entity-snapshots", true,
         "Whether event sourced entity snapshots should be included. Defaults to true.");
  f.StringArray(&o->eventSourcedEntityTypes, "event-sourced-entity-type", {},
                "Limit exporting event sourced entities to just the given entity types. Can be specified multiple "
                "times. Implies --include-event-sourced-entities.");
  f.Bool(&o->includeValueEntities, "include-value-entities", false,
         "Whether value entities should be included. Defaults to false. Only applies to legacy Pelmo services.");
  f.StringArray(&o->valueEntityTypes, "value-entity-type", {},
                "Limit exporting values entities to just the given entity types. Can be specified multiple times. "
                "Implies --include-value-entities. Only applies to legacy Pelmo services.");
  f.String(&o->splitObjectsAtStr, "split-objects-at", "",
           "Split objects at the given number of bytes. This can be used to limit the size of the objects stored. If "
           "configured, all objects will have a '.partN' suffix added to them, where in is the part number starting "
           "at 1. The byte value may be specified using SI units (MB, GB etc) or IEC units (MiB, GiB etc). For "
           "example, 1GB.");
  cmd.pre_run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    VEXA_CHECK(o->validate());
    return o->checkExport();
  };
  cmd.run = [o](cli::Command& c, const cli::Args& a) { return data_transfer_detail::runExport(*o, c, a[0]); };
  return cmd;
}

cli::Command serviceDataImportCommand(command::Env& env) {
  auto o = std::make_shared<serviceDataImportOpts>(env);
  cli::Command cmd({
      .use = "import SERVICE",
      .short_help = "Import data to a service.",
      .long_help = "The `vexa service data import` command imports a services data.",
      .args = cli::ExactArgs(1),
  });
  auto& f = cmd.Flags();
  o->addOptions(f);
  f.Bool(&o->includeEventSourcedEntities, "include-event-sourced-entities", false,
         "Whether event sourced entities should be imported. Defaults to false.");
  f.Bool(&o->includeEventSourcedEntitySnapshots, "include-event-sourced-entity-snapshots", true,
         "Whether event sourced entity snapshots should be imported. Defaults to true.");
  f.StringArray(&o->eventSourcedEntityObjects, "event-sourced-entity-object", {},
                "A storage object name (relative to the bucket and object prefix) to import from. Multiple may be "
                "specified. If not specified, the default object names used by the export process are used. Implies "
                "--include-event-sourced-entities.");
  f.StringArray(&o->eventSourcedEntitySnapshotObjects, "event-sourced-entity-snapshot-object", {},
                "A storage object name (relative to the bucket and object prefix) to import from. Multiple may be "
                "specified. If not specified, the default object names used by the export process are used.");
  f.Bool(&o->includeValueEntities, "include-value-entities", false,
         "Whether value entities should be imported. Defaults to false. Only applies to legacy Pelmo services.");
  f.StringArray(&o->valueEntityObjects, "value-entity-object", {},
                "A storage object name (relative to the bucket and object prefix) to import from. Multiple may be "
                "specified. If not specified, the default object names used by the export process are used. Implies "
                "--include-value-entities. Only applies to legacy Pelmo services.");
  f.Bool(&o->truncate, "truncate", false, "Whether all existing data should be truncated prior to import.");
  cmd.pre_run = [o](cli::Command&, const cli::Args&) -> Result<void> {
    VEXA_CHECK(o->validate());
    return o->checkImport();
  };
  cmd.run = [o](cli::Command& c, const cli::Args& a) { return data_transfer_detail::runImport(*o, c, a[0]); };
  return cmd;
}

}  // namespace vexa::servicescmd
