// The column tables of the resource kinds' lists: secrets and the objects of outside secret
// stores, JWT keys and key sets, services and their configurations, routes, model serving, and
// the project's container-registry credentials.
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/resources.h"
#include "internal/printer/table.h"
#include "operators/deployment/api/pelmo/v1alpha1/inference.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"

namespace vexa::printer {

namespace tables_kinds_detail {

namespace k = kinds::v1alpha1;

// What a sync-status column reads of a resource kept in several regions.
SyncInfo SyncOf(const kinds::multiregionv1::SyncableResource& r) {
  SyncInfo s;
  if (const auto* sync = r.GetResourceSync()) s.mode = sync->mode;
  if (const auto* status = r.GetResourceSyncStatus()) {
    s.hasStatus = true;
    for (const auto& region : status->regions) {
      s.status.push_back({region.name, region.last_sync_status, region.reason});
    }
  }
  const auto& annotations = r.GetAnnotations();
  if (auto it = annotations.find(k::SyncUpdatedByAnnotation()); it != annotations.end()) {
    s.syncSource = it->second;
  }
  return s;
}

CellValue Age(const std::optional<UnixTime>& t) {
  if (!t) return CellValue(CellValue::Data(CellValue::Timestamp{}));
  return CellValue(CellValue::Data(CellValue::Timestamp{t->seconds}));
}

// The status of the "Ready" condition, "Unknown" without one.
std::string Ready(const std::vector<k::Condition>& conditions) {
  for (const auto& c : conditions) {
    if (c.type == "Ready") return c.status;
  }
  return "Unknown";
}

std::string OrDash(const std::string& s) { return s.empty() ? std::string("-") : s; }

std::string JoinedOrDash(const std::vector<std::string>& items) {
  return items.empty() ? std::string("-") : text::Join(items, ",");
}

// File permissions in the octal form users write them in ("0644"); empty when unset.
CellValue Perms(const std::optional<int32_t>& p) {
  if (!p) return CellValue("");
  return CellValue(Sprintf("%#o", *p));
}

// The tag of an image reference ("1.2" of "registry/app:1.2"); empty without one.
std::string ImageTag(std::string_view image) {
  std::size_t colon = image.rfind(':');
  std::size_t slash = image.rfind('/');
  if (colon == std::string_view::npos || (slash != std::string_view::npos && colon < slash)) return "";
  std::size_t at = image.find('@');
  std::string_view tag = image.substr(colon + 1);
  if (at != std::string_view::npos && at > colon) tag = image.substr(colon + 1, at - colon - 1);
  return std::string(tag);
}

std::string ServiceStatus(const k::PelmoService& s) {
  if (s.spec.soft_deleted) return "Deleted";
  if (s.spec.paused) return "Paused";
  return s.status.summary;
}

CellValue Instances(const k::PelmoService& s) {
  if (!s.spec.resources || !s.spec.resources->autoscaling || !s.spec.resources->autoscaling->min_instances) {
    return CellValue("");
  }
  return CellValue(*s.spec.resources->autoscaling->min_instances);
}

std::vector<std::string> ExternalSecretTypes(const k::ExternalSecret& e) {
  std::vector<std::string> types;
  if (e.spec.azure) types.emplace_back("Azure Key Vault");
  if (e.spec.aws) types.emplace_back("AWS Secrets");
  if (e.spec.gcp) types.emplace_back("GCP Secret Manager");
  return types;
}

std::vector<std::string> ExternalSecretObjects(const k::ExternalSecret& e) {
  std::vector<std::string> names;
  if (e.spec.azure) {
    for (const auto& o : e.spec.azure->objects) names.push_back(o.name);
  }
  if (e.spec.aws) {
    for (const auto& o : e.spec.aws->objects) names.push_back(o.name);
  }
  if (e.spec.gcp) {
    for (const auto& o : e.spec.gcp->objects) names.push_back(o.name);
  }
  return names;
}

std::string KeySetSource(const k::PelmoServiceJwtKeySet& s) {
  if (s.use_oidc_discovery) return "oidc-discovery";
  if (!s.jwks_url.empty()) return s.jwks_url;
  if (s.secret) return Sprintf("secret: %s", s.secret->name);
  if (s.external_secret) return Sprintf("external secret: %s/%s", s.external_secret->name, s.external_secret->key);
  return "Unknown";
}

void RegisterAll() {
  registerTableFormatter<k::PelmoSecret>()
      .col("NAME", [](const k::PelmoSecret& s) -> Result<CellValue> { return CellValue(s.metadata.name); })
      .col("TYPE", [](const k::PelmoSecret& s) -> Result<CellValue> { return CellValue(s.spec.type); })
      .col("KEYS",
           [](const k::PelmoSecret& s) -> Result<CellValue> {
             // The data map keeps its keys sorted, so the cell does not depend on the service's order.
             std::vector<std::string> keys;
             for (const auto& [key, value] : s.spec.data) keys.push_back(key);
             return CellValue(std::move(keys));
           })
      .commaSeparatedString()
      .col("SYNC STATUS", [](const k::PelmoSecret& s) -> Result<CellValue> { return CellValue(SyncOf(s)); })
      .asSyncStatus();

  registerTableFormatter<k::ExternalSecret>()
      .col("NAME", [](const k::ExternalSecret& e) -> Result<CellValue> { return CellValue(e.metadata.name); })
      .col("TYPE", [](const k::ExternalSecret& e) -> Result<CellValue> { return CellValue(ExternalSecretTypes(e)); })
      .commaSeparatedString()
      .col("OBJECTS",
           [](const k::ExternalSecret& e) -> Result<CellValue> { return CellValue(ExternalSecretObjects(e)); })
      .commaSeparatedString()
      .col("SYNC STATUS", [](const k::ExternalSecret& e) -> Result<CellValue> { return CellValue(SyncOf(e)); })
      .asSyncStatus();

  using Azure = k::AzureKeyVaultObjectReference;
  registerTableFormatter<Azure>()
      .col("NAME", [](const Azure& o) -> Result<CellValue> { return CellValue(o.name); })
      .col("TYPE", [](const Azure& o) -> Result<CellValue> { return CellValue(o.type); })
      .col("FORMAT", [](const Azure& o) -> Result<CellValue> { return CellValue(o.format); })
      .col("ALIAS", [](const Azure& o) -> Result<CellValue> { return CellValue(o.alias); })
      .col("ENCODING", [](const Azure& o) -> Result<CellValue> { return CellValue(o.encoding); })
      .col("PERMS", [](const Azure& o) -> Result<CellValue> { return Perms(o.file_permission); })
      .col("VERSION", [](const Azure& o) -> Result<CellValue> { return CellValue(o.version); })
      .col("HISTORY", [](const Azure& o) -> Result<CellValue> { return CellValue(o.version_history); });

  using Aws = k::AwsSecretsObjectReference;
  registerTableFormatter<Aws>()
      .col("NAME", [](const Aws& o) -> Result<CellValue> { return CellValue(o.name); })
      .col("ALIAS", [](const Aws& o) -> Result<CellValue> { return CellValue(o.alias); })
      .col("PERMS", [](const Aws& o) -> Result<CellValue> { return Perms(o.file_permission); })
      .col("VERSION", [](const Aws& o) -> Result<CellValue> { return CellValue(o.version); })
      .col("JMES PATH",
           [](const Aws& o) -> Result<CellValue> {
             std::vector<std::string> paths;
             for (const auto& j : o.jmes_path) paths.push_back(j.path);
             return CellValue(std::move(paths));
           })
      .commaSeparatedString();

  using Gcp = k::GcpSecretManagerObjectReference;
  registerTableFormatter<Gcp>()
      .col("NAME", [](const Gcp& o) -> Result<CellValue> { return CellValue(o.name); })
      .col("PATH", [](const Gcp& o) -> Result<CellValue> { return CellValue(o.path); })
      .col("PROJECT ID", [](const Gcp& o) -> Result<CellValue> { return CellValue(o.project_id); })
      .col("LOCATION", [](const Gcp& o) -> Result<CellValue> { return CellValue(o.location); })
      .col("VERSION", [](const Gcp& o) -> Result<CellValue> { return CellValue(o.version); })
      .col("PERMS", [](const Gcp& o) -> Result<CellValue> { return Perms(o.file_permission); });

  // Keys and key sets keep the service's order: a key set's row number is what --index selects.
  registerTableFormatter<k::PelmoServiceJwtKey>()
      .col("KEY ID", [](const k::PelmoServiceJwtKey& key) -> Result<CellValue> { return CellValue(key.key_id); })
      .col("ALGORITHM",
           [](const k::PelmoServiceJwtKey& key) -> Result<CellValue> { return CellValue(key.algorithm); })
      .col("ISSUER", [](const k::PelmoServiceJwtKey& key) -> Result<CellValue> { return CellValue(key.issuer); });

  registerTableFormatter<k::PelmoServiceJwtKeySet>()
      .col("ISSUER", [](const k::PelmoServiceJwtKeySet& s) -> Result<CellValue> { return CellValue(s.issuer); })
      .col("SOURCE", [](const k::PelmoServiceJwtKeySet& s) -> Result<CellValue> { return CellValue(KeySetSource(s)); })
      .col("ALLOWED ALGORITHMS",
           [](const k::PelmoServiceJwtKeySet& s) -> Result<CellValue> { return CellValue(s.allowed_algorithms); })
      .col("REFRESH INTERVAL",
           [](const k::PelmoServiceJwtKeySet& s) -> Result<CellValue> { return CellValue(s.refresh_interval); });

  registerTableFormatter<k::PelmoService>()
      .col("NAME", [](const k::PelmoService& s) -> Result<CellValue> { return CellValue(s.metadata.name); })
      .col("AGE", [](const k::PelmoService& s) -> Result<CellValue> { return Age(s.metadata.creation_timestamp); })
      .col("INSTANCES", [](const k::PelmoService& s) -> Result<CellValue> { return Instances(s); })
      .col("STATUS", [](const k::PelmoService& s) -> Result<CellValue> { return CellValue(ServiceStatus(s)); })
      .col("IMAGE TAG",
           [](const k::PelmoService& s) -> Result<CellValue> {
             if (s.spec.containers.empty()) return CellValue("");
             return CellValue(ImageTag(s.spec.containers.front().image));
           })
      .col("SYNC STATUS", [](const k::PelmoService& s) -> Result<CellValue> { return CellValue(SyncOf(s)); })
      .asSyncStatus();

  registerTableFormatter<k::PelmoServiceConfig>()
      .col("NAME", [](const k::PelmoServiceConfig& c) -> Result<CellValue> { return CellValue(c.metadata.name); })
      .col("SYNC STATUS", [](const k::PelmoServiceConfig& c) -> Result<CellValue> { return CellValue(SyncOf(c)); })
      .asSyncStatus();

  // Named by the route commands without columns: the route, its host and its sync state.
  registerTableFormatter<k::PelmoRoute>()
      .col("NAME", [](const k::PelmoRoute& r) -> Result<CellValue> { return CellValue(r.metadata.name); })
      .col("HOST", [](const k::PelmoRoute& r) -> Result<CellValue> { return CellValue(r.spec.host); })
      .truncateAt(50)
      .col("SYNC STATUS", [](const k::PelmoRoute& r) -> Result<CellValue> { return CellValue(SyncOf(r)); })
      .asSyncStatus();

  using Allocation = k::PelmoAcceleratorAllocation;
  registerTableFormatter<Allocation>()
      .col("NAME", [](const Allocation& a) -> Result<CellValue> { return CellValue(a.metadata.name); })
      .col("ENTRIES", [](const Allocation& a) -> Result<CellValue> { return CellValue(a.spec.allocations.size()); })
      .col("DEVICES",
           [](const Allocation& a) -> Result<CellValue> {
             int64_t sum = 0;
             for (const auto& e : a.spec.allocations) sum += e.devices;
             return CellValue(sum);
           })
      .col("BOUND",
           [](const Allocation& a) -> Result<CellValue> {
             int64_t bound = 0;
             for (const auto& d : a.status.devices) {
               if (!d.device.empty() || !d.uuid.empty()) ++bound;
             }
             return CellValue(bound);
           })
      .col("READY", [](const Allocation& a) -> Result<CellValue> { return CellValue(Ready(a.status.conditions)); })
      .col("AGE", [](const Allocation& a) -> Result<CellValue> { return Age(a.metadata.creation_timestamp); });

  registerTableFormatter<k::PelmoModel>()
      .col("NAME", [](const k::PelmoModel& m) -> Result<CellValue> { return CellValue(m.metadata.name); })
      .col("MODEL", [](const k::PelmoModel& m) -> Result<CellValue> { return CellValue(m.spec.model); })
      .col("SERVES",
           [](const k::PelmoModel& m) -> Result<CellValue> {
             return CellValue(JoinedOrDash(m.status.served_model_names));
           })
      .col("ALLOCATION",
           [](const k::PelmoModel& m) -> Result<CellValue> {
             return CellValue(m.spec.placement ? OrDash(m.spec.placement->allocation) : std::string("-"));
           })
      .col("READY", [](const k::PelmoModel& m) -> Result<CellValue> { return CellValue(Ready(m.status.conditions)); })
      .col("AGE", [](const k::PelmoModel& m) -> Result<CellValue> { return Age(m.metadata.creation_timestamp); });

  using Endpoint = k::PelmoModelEndpoint;
  registerTableFormatter<Endpoint>()
      .col("NAME", [](const Endpoint& e) -> Result<CellValue> { return CellValue(e.metadata.name); })
      .col("MODELS",
           [](const Endpoint& e) -> Result<CellValue> {
             std::vector<std::string> models;
             for (const auto& m : e.spec.models) models.push_back(m.name);
             return CellValue(text::Join(models, ","));
           })
      .col("SERVES",
           [](const Endpoint& e) -> Result<CellValue> { return CellValue(JoinedOrDash(e.status.served_model_names)); })
      .col("ENDPOINT", [](const Endpoint& e) -> Result<CellValue> { return CellValue(OrDash(e.status.endpoint)); })
      .col("READY", [](const Endpoint& e) -> Result<CellValue> { return CellValue(Ready(e.status.conditions)); })
      .col("AGE", [](const Endpoint& e) -> Result<CellValue> { return Age(e.metadata.creation_timestamp); });

  registerTableFormatter<JwtAlgorithmName>().col(
      "ALGORITHM", [](const JwtAlgorithmName& a) -> Result<CellValue> { return CellValue(a.Name); });

  registerTableFormatter<DockerCredential>()
      .col("NAME", [](const DockerCredential& c) -> Result<CellValue> { return CellValue(c.SecretName); })
      .col("STATUS", [](const DockerCredential& c) -> Result<CellValue> { return CellValue(c.SecretStatus); })
      .col("SERVER", [](const DockerCredential& c) -> Result<CellValue> { return CellValue(c.Server); })
      .col("EMAIL", [](const DockerCredential& c) -> Result<CellValue> { return CellValue(c.Email); })
      .col("USERNAME", [](const DockerCredential& c) -> Result<CellValue> { return CellValue(c.Username); })
      .col("SYNC STATUS",
           [](const DockerCredential& c) -> Result<CellValue> {
             if (!c.Secret) return CellValue();
             return CellValue(SyncOf(*c.Secret));
           })
      .asSyncStatus();
}

}  // namespace tables_kinds_detail

void RegisterKindTables() {
  static std::once_flag once;
  std::call_once(once, tables_kinds_detail::RegisterAll);
}

}  // namespace vexa::printer
