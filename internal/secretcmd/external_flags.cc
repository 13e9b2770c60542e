// The provider flags of the external secret commands: their checks, in the order users meet
// them, the section a create writes, and the edits an update makes to the stored secret. None of
// them calls the platform, so a refused command changes nothing.
#include "internal/base/format.h"
#include "internal/secretcmd/parts.h"

namespace vexa::secretcmd {

namespace k = kinds::v1alpha1;

namespace {

Result<void> checkFilePermission(int permission, bool unset) {
  if (permission < 0) return Ok();
  if (unset) return Error("--object-file-permission and --unset-object-file-permission are mutually exclusive");
  if (permission > 0777) return Error("--object-file-permission must be between 0 and 0777");
  return Ok();
}

Result<void> exclusive(bool given, bool unset, const char* flag) {
  if (given && unset) return Errorf("--%s and --unset-%s are mutually exclusive", flag, flag);
  return Ok();
}

std::optional<int32_t> permissionOf(int permission) {
  if (permission < 0) return std::nullopt;
  return static_cast<int32_t>(permission);
}

// The first object named `name`, or a new one holding only the name at the end of the list.
template <class Object>
Object& objectNamed(std::vector<Object>& objects, const std::string& name) {
  for (Object& o : objects) {
    if (o.name == name) return o;
  }
  Object added;
  added.name = name;
  objects.push_back(std::move(added));
  return objects.back();
}

template <class Object>
Result<void> removeObjectNamed(std::vector<Object>& objects, const std::string& name) {
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    if (it->name == name) {
      objects.erase(it);
      return Ok();
    }
  }
  return Errorf("could not find object %s to remove", name);
}

void setIfGiven(std::string& target, const std::string& value) {
  if (!value.empty()) target = value;
}

}  // namespace

// Azure Key Vault.

Result<void> azureExternalSecretFlags::check(bool create) const {
  if (create) {
    if (keyVaultName.empty()) return Error("--key-vault-name is required");
    if (tenantID.empty()) return Error("--tenant-id is required");
    if (clientID.empty()) return Error("--client-id is required");
    if (objectName.empty()) return Error("--object-name is required when creating an external secret");
    if (objectType.empty()) return Error("--object-type is required");
  }
  bool attributes = !objectType.empty() || !objectAlias.empty() || !objectVersion.empty() ||
                    objectVersionHistory > 0 || !objectEncoding.empty() || !objectFormat.empty() ||
                    objectFilePermission >= 0 || unsetObjectAlias || unsetObjectVersion ||
                    unsetObjectVersionHistory || unsetObjectEncoding || unsetObjectFormat || unsetObjectFilePermission;
  if (objectName.empty() && attributes) return Error("--object-name is required if setting any object attributes");
  VEXA_CHECK(exclusive(!cloudName.empty(), unsetCloudName, "cloud-name"));
  if (!removeObject.empty() && !objectName.empty()) {
    return Error("--remove-object and --object-name are mutually exclusive");
  }
  VEXA_CHECK(exclusive(!objectAlias.empty(), unsetObjectAlias, "object-alias"));
  VEXA_CHECK(exclusive(!objectFormat.empty(), unsetObjectFormat, "object-format"));
  VEXA_CHECK(exclusive(!objectVersion.empty(), unsetObjectVersion, "object-version"));
  VEXA_CHECK(exclusive(objectVersionHistory > 0, unsetObjectVersionHistory, "object-version-history"));
  VEXA_CHECK(exclusive(!objectEncoding.empty(), unsetObjectEncoding, "object-encoding"));
  return checkFilePermission(objectFilePermission, unsetObjectFilePermission);
}

k::AzureKeyVault azureExternalSecretFlags::build() const {
  k::AzureKeyVault azure;
  azure.key_vault_name = keyVaultName;
  azure.tenant_id = tenantID;
  azure.client_id = clientID;
  azure.cloud_name = cloudName;
  k::AzureKeyVaultObjectReference o;
  o.name = objectName;
  o.type = objectType;
  o.alias = objectAlias;
  o.version = objectVersion;
  o.version_history = static_cast<int32_t>(objectVersionHistory);
  o.encoding = objectEncoding;
  o.format = objectFormat;
  o.file_permission = permissionOf(objectFilePermission);
  azure.objects.push_back(std::move(o));
  return azure;
}

Result<void> azureExternalSecretFlags::apply(k::ExternalSecretSpec& spec) const {
  if (!spec.azure) return Error("secret is not an Azure KeyVault secret");
  k::AzureKeyVault& azure = *spec.azure;
  setIfGiven(azure.key_vault_name, keyVaultName);
  setIfGiven(azure.tenant_id, tenantID);
  setIfGiven(azure.client_id, clientID);
  setIfGiven(azure.cloud_name, cloudName);
  if (unsetCloudName) azure.cloud_name.clear();
  if (!removeObject.empty()) return removeObjectNamed(azure.objects, removeObject);
  if (objectName.empty()) return Ok();
  k::AzureKeyVaultObjectReference& o = objectNamed(azure.objects, objectName);
  setIfGiven(o.type, objectType);
  setIfGiven(o.alias, objectAlias);
  setIfGiven(o.version, objectVersion);
  if (objectVersionHistory > 0) o.version_history = static_cast<int32_t>(objectVersionHistory);
  setIfGiven(o.encoding, objectEncoding);
  setIfGiven(o.format, objectFormat);
  if (objectFilePermission >= 0) o.file_permission = objectFilePermission;
  if (unsetObjectAlias) o.alias.clear();
  if (unsetObjectVersion) o.version.clear();
  if (unsetObjectVersionHistory) o.version_history = 0;
  if (unsetObjectEncoding) o.encoding.clear();
  if (unsetObjectFormat) o.format.clear();
  if (unsetObjectFilePermission) o.file_permission.reset();
  return Ok();
}

// AWS Secrets Manager and Systems Manager parameters.

Result<void> awsExternalSecretFlags::check(bool create) {
  if (create) {
    if (objectName.empty()) return Error("--object-name is required when creating an external secret");
    if (!objectName.starts_with("arn:") && objectType.empty()) {
      return Error("--object-type is required unless object name is an ARN");
    }
  }
  bool attributes = !objectType.empty() || !objectAlias.empty() || !objectVersion.empty() ||
                    !objectVersionLabel.empty() || !objectJmesPathStr.empty() || objectFilePermission >= 0 ||
                    unsetObjectAlias || unsetObjectVersion || unsetObjectVersionLabel || unsetObjectJmesPath ||
                    unsetObjectFilePermission;
  if (objectName.empty() && attributes) return Error("--object-name is required if setting any object attributes");
  if (!removeObject.empty() && !objectName.empty()) {
    return Error("--remove-object and --object-name are mutually exclusive");
  }
  VEXA_CHECK(exclusive(!objectAlias.empty(), unsetObjectAlias, "object-alias"));
  VEXA_CHECK(exclusive(!objectVersion.empty(), unsetObjectVersion, "object-version"));
  VEXA_CHECK(exclusive(!objectVersionLabel.empty(), unsetObjectVersionLabel, "object-version-label"));
  VEXA_CHECK(checkFilePermission(objectFilePermission, unsetObjectFilePermission));
  objectJmesPath.clear();
  for (const std::string& entry : objectJmesPathStr) {
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos) return Error("--object-jmes-path must be in the format alias=jmes-path");
    k::JmesPathEntry e;
    e.alias = entry.substr(0, eq);
    e.path = entry.substr(eq + 1);
    objectJmesPath.push_back(std::move(e));
  }
  return Ok();
}

k::AwsSecretsManager awsExternalSecretFlags::build() const {
  k::AwsSecretsManager aws;
  k::AwsSecretsObjectReference o;
  o.name = objectName;
  o.type = objectType;
  o.alias = objectAlias;
  o.version = objectVersion;
  o.version_label = objectVersionLabel;
  o.jmes_path = objectJmesPath;
  o.file_permission = permissionOf(objectFilePermission);
  aws.objects.push_back(std::move(o));
  return aws;
}

Result<void> awsExternalSecretFlags::apply(k::ExternalSecretSpec& spec) const {
  if (!spec.aws) return Error("secret is not an AWS secret");
  k::AwsSecretsManager& aws = *spec.aws;
  if (!removeObject.empty()) return removeObjectNamed(aws.objects, removeObject);
  if (objectName.empty()) return Ok();
  k::AwsSecretsObjectReference& o = objectNamed(aws.objects, objectName);
  setIfGiven(o.type, objectType);
  setIfGiven(o.alias, objectAlias);
  setIfGiven(o.version, objectVersion);
  setIfGiven(o.version_label, objectVersionLabel);
  if (objectFilePermission >= 0) o.file_permission = objectFilePermission;
  if (unsetObjectAlias) o.alias.clear();
  if (unsetObjectVersion) o.version.clear();
  if (unsetObjectVersionLabel) o.version_label.clear();
  if (unsetObjectFilePermission) o.file_permission.reset();
  if (unsetObjectJmesPath) o.jmes_path.clear();
  // Entries are merged by alias: a known alias takes the new path and keeps its own permission.
  for (const k::JmesPathEntry& given : objectJmesPath) {
    bool merged = false;
    for (k::JmesPathEntry& existing : o.jmes_path) {
      if (existing.alias == given.alias) {
        existing.path = given.path;
        merged = true;
        break;
      }
    }
    if (!merged) o.jmes_path.push_back(given);
  }
  return Ok();
}

// Google Cloud Secret Manager.

Result<void> gcpExternalSecretFlags::check(bool create) const {
  if (create) {
    if (objectName.empty()) return Error("--object-name is required when creating an external secret");
    if (projectID.empty()) return Error("--project-id is required");
    if (objectPath.empty()) return Error("--object-path is required when creating an external secret");
  }
  bool attributes = !objectProjectID.empty() || !objectLocation.empty() || !objectPath.empty() ||
                    !objectVersion.empty() || objectFilePermission >= 0 || unsetObjectProjectID ||
                    unsetObjectLocation || unsetObjectVersion || unsetObjectFilePermission;
  if (objectName.empty() && attributes) return Error("--object-name is required if setting any object attributes");
  if (!removeObject.empty() && !objectName.empty()) {
    return Error("--remove-object and --object-name are mutually exclusive");
  }
  VEXA_CHECK(exclusive(!objectProjectID.empty(), unsetObjectProjectID, "object-project-id"));
  VEXA_CHECK(exclusive(!objectLocation.empty(), unsetObjectLocation, "object-location"));
  VEXA_CHECK(exclusive(!objectVersion.empty(), unsetObjectVersion, "object-version"));
  return checkFilePermission(objectFilePermission, unsetObjectFilePermission);
}

k::GcpSecretManager gcpExternalSecretFlags::build() const {
  k::GcpSecretManager gcp;
  gcp.project_id = projectID;
  gcp.location = location;
  k::GcpSecretManagerObjectReference o;
  o.name = objectName;
  o.project_id = objectProjectID;
  o.location = objectLocation;
  o.path = objectPath;
  o.version = objectVersion;
  o.file_permission = permissionOf(objectFilePermission);
  gcp.objects.push_back(std::move(o));
  return gcp;
}

Result<void> gcpExternalSecretFlags::apply(k::ExternalSecretSpec& spec) const {
  if (!spec.gcp) return Error("secret is not a GCP secret");
  k::GcpSecretManager& gcp = *spec.gcp;
  setIfGiven(gcp.project_id, projectID);
  setIfGiven(gcp.location, location);
  if (unsetLocation) gcp.location.clear();
  if (!removeObject.empty()) return removeObjectNamed(gcp.objects, removeObject);
  if (objectName.empty()) return Ok();
  k::GcpSecretManagerObjectReference& o = objectNamed(gcp.objects, objectName);
  setIfGiven(o.project_id, objectProjectID);
  setIfGiven(o.location, objectLocation);
  setIfGiven(o.path, objectPath);
  setIfGiven(o.version, objectVersion);
  if (objectFilePermission >= 0) o.file_permission = objectFilePermission;
  if (unsetObjectProjectID) o.project_id.clear();
  if (unsetObjectLocation) o.location.clear();
  if (unsetObjectVersion) o.version.clear();
  if (unsetObjectFilePermission) o.file_permission.reset();
  return Ok();
}

}  // namespace vexa::secretcmd
