// The descriptor's checks. Object storage gets the full rule set because the object-storage
// commands write buckets from flags through the same check.
#include "internal/descriptor/validate.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::descriptor {

namespace validate_detail {

struct Problems {
  std::vector<std::string> lines;
  void Add(const Document& doc, const std::string& path, const std::string& message) {
    if (doc.Name().empty()) {
      lines.push_back(Sprintf("  [%s] %s: %s", doc.resource, path, message));
    } else {
      lines.push_back(Sprintf("  [%s %q] %s: %s", doc.resource, doc.Name(), path, message));
    }
  }
  Result<void> Finish(std::string_view header) const {
    if (lines.empty()) return Ok();
    return Error(std::string(header) + "\n" + text::Join(lines, "\n"));
  }
};

bool ValidBucketName(const std::string& s) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (s.empty() || !alnum(s.front()) || !alnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alnum(c) || c == '-'; });
}

bool ValidSecretRef(const std::string& ref) {
  size_t slash = ref.find('/');
  return slash != std::string::npos && slash > 0 && slash + 1 < ref.size();
}

void CheckRef(Problems& p, const Document& doc, const std::string& path, const std::string& ref) {
  if (ref.empty()) {
    p.Add(doc, path, "required");
  } else if (!ValidSecretRef(ref)) {
    p.Add(doc, path, Sprintf("must be in format 'secret-name/key', got %q", ref));
  }
}

void CheckCredentials(Problems& p, const Document& doc, const std::string& at, const BucketSpec& b) {
  const BucketCredentialsSpec& c = *b.credentials;
  const std::string path = at + ".credentials";
  static const std::vector<std::string> kTypes = {"native", "static", "profile", "service-account-key", "shared-key",
                                                  "sas"};
  if (c.type.empty()) {
    p.Add(doc, path + ".type", "required");
    return;
  }
  if (std::find(kTypes.begin(), kTypes.end(), c.type) == kTypes.end()) {
    p.Add(doc, path + ".type", Sprintf("unsupported credential type %q", c.type));
    return;
  }
  bool allowed = (b.provider == "s3" && (c.type == "native" || c.type == "static" || c.type == "profile")) ||
                 (b.provider == "gcs" && (c.type == "native" || c.type == "service-account-key")) ||
                 (b.provider == "azure-blob" && (c.type == "native" || c.type == "shared-key" || c.type == "sas"));
  if (!allowed) {
    p.Add(doc, path + ".type", Sprintf("credential type %q is not valid for provider %q", c.type, b.provider));
    return;
  }
  if (c.type == "static") {
    CheckRef(p, doc, path + ".accessKeyIdSecret", c.access_key_id_secret);
    CheckRef(p, doc, path + ".secretAccessKeySecret", c.secret_access_key_secret);
  } else if (c.type == "profile") {
    if (c.profile_name.empty()) p.Add(doc, path + ".profileName", "required");
  } else if (c.type == "service-account-key") {
    CheckRef(p, doc, path + ".serviceAccountKeySecret", c.service_account_key_secret);
  } else if (c.type == "shared-key") {
    if (c.account_name.empty()) p.Add(doc, path + ".accountName", "required");
    CheckRef(p, doc, path + ".accountKeySecret", c.account_key_secret);
  } else if (c.type == "sas") {
    if (c.account_name.empty()) p.Add(doc, path + ".accountName", "required");
    CheckRef(p, doc, path + ".sasTokenSecret", c.sas_token_secret);
  } else if (c.type == "native") {
    if (b.provider == "azure-blob") {
      if (c.account_name.empty()) p.Add(doc, path + ".accountName", "required for native credentials on azure-blob");
      if (!c.account_key_secret.empty()) {
        p.Add(doc, path + ".accountKeySecret", "not allowed for native credentials");
      }
      if (!c.sas_token_secret.empty()) p.Add(doc, path + ".sasTokenSecret", "not allowed for native credentials");
    } else if (!c.account_name.empty()) {
      p.Add(doc, path + ".accountName", "only allowed for native credentials on azure-blob");
    }
  }
}

void CheckObjectStorage(Problems& p, const Document& doc) {
  const ObjectStorageSpec* spec = doc.As<ObjectStorageSpec>();
  if (spec == nullptr) {
    p.Add(doc, "spec", "missing or invalid");
    return;
  }
  if (spec->buckets.empty()) {
    p.Add(doc, "spec.buckets", "at least one bucket is required");
    return;
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < spec->buckets.size(); ++i) {
    const BucketSpec& b = spec->buckets[i];
    const std::string at = Sprintf("spec.buckets[%d]", i);
    if (b.name.empty()) {
      p.Add(doc, at + ".name", "required");
    } else if (b.name.size() > 42) {
      p.Add(doc, at + ".name", Sprintf("bucket name %q exceeds 42 characters", b.name));
    } else if (!ValidBucketName(b.name)) {
      p.Add(doc, at + ".name",
            Sprintf("bucket name %q must consist of lower case alphanumeric characters or '-', and must start and "
                    "end with an alphanumeric character",
                    b.name));
    }
    if (!b.name.empty() && !seen.insert(b.name).second) {
      p.Add(doc, at + ".name", Sprintf("duplicate bucket name %q", b.name));
    }
    bool knownProvider = b.provider == "s3" || b.provider == "gcs" || b.provider == "azure-blob";
    if (b.provider.empty()) {
      p.Add(doc, at + ".provider", "required");
    } else if (!knownProvider) {
      p.Add(doc, at + ".provider",
            Sprintf("unsupported provider %q, valid providers are: %s, %s, %s", b.provider, "s3", "gcs", "azure-blob"));
    }
    if (b.bucket.empty()) p.Add(doc, at + ".bucket", "required");
    if (b.provider == "s3" && b.region.empty()) p.Add(doc, at + ".region", "required for s3 provider");
    if (!b.credentials) {
      if (b.provider == "azure-blob") p.Add(doc, at + ".credentials", "required for azure-blob provider");
      continue;
    }
    if (knownProvider) CheckCredentials(p, doc, at, b);
  }
}

bool NamedKind(const std::string& kind) {
  return kind == kProject || kind == kService || kind == kSecret || kind == kServiceConfig || kind == kExternalSecret;
}

// The secret a reference names: the part before the first "/", or the whole text.
std::string SecretName(const std::string& ref) { return ref.substr(0, ref.find('/')); }

}  // namespace validate_detail

Result<void> Validate(const std::vector<Document>& docs) {
  namespace d = validate_detail;
  d::Problems p;
  const ProjectSpec* project = nullptr;
  for (size_t i = 0; i < docs.size(); ++i) {
    const Document& doc = docs[i];
    if (doc.resource == kProject) {
      if (i != 0) p.Add(doc, "resource", "Project resource must be the first document in the descriptor");
      if (project == nullptr) project = doc.As<ProjectSpec>();
    }
    if (d::NamedKind(doc.resource) && doc.Name().empty()) p.Add(doc, "metadata.name", "required");
    if (doc.resource == kRoute) {
      const auto* route = doc.As<v1alpha1::PelmoRouteSpec>();
      if (route == nullptr || route->routes.empty()) p.Add(doc, "spec.routes", "at least one route is required");
    }
    if (doc.resource == kObjectStorage) d::CheckObjectStorage(p, doc);
  }
  if (project != nullptr) {
    std::vector<std::string> regions = project->regions;
    if (regions.empty() && !project->region.empty()) regions.push_back(project->region);
    for (const Document& doc : docs) {
      if (regions.empty() || doc.Region().empty() || doc.resource == kProject) continue;
      if (std::find(regions.begin(), regions.end(), doc.Region()) == regions.end()) {
        p.Add(doc, "metadata.region",
              Sprintf("region %q is not one of the project's regions (%s)", doc.Region(), text::Join(regions, ", ")));
      }
    }
  }
  return p.Finish("validation failed:");
}

Result<void> ValidateSecrets(const std::vector<Document>& docs, const std::set<std::string>& existing) {
  namespace d = validate_detail;
  d::Problems p;
  auto check = [&](const Document& doc, const std::string& path, const std::string& ref) {
    if (ref.empty()) return;
    std::string name = d::SecretName(ref);
    if (existing.count(name) == 0) p.Add(doc, path, Sprintf("secret %q does not exist in the project", name));
  };
  for (const Document& doc : docs) {
    if (const auto* b = doc.As<BrokerSpec>()) {
      if (b->google_pub_sub) check(doc, "spec.googlePubSub.gcpKeySecret", b->google_pub_sub->gcp_key_secret);
      if (b->kafka) {
        check(doc, "spec.kafka.passwordSecret", b->kafka->password_secret);
        check(doc, "spec.kafka.caCertSecret", b->kafka->ca_cert_secret);
      }
      if (b->eventhubs) {
        check(doc, "spec.eventhubs.connectionStringSecret", b->eventhubs->connection_string_secret);
        check(doc, "spec.eventhubs.checkpointStoreSasTokenSecret", b->eventhubs->checkpoint_store_sas_token_secret);
      }
    }
    if (const auto* os = doc.As<ObjectStorageSpec>()) {
      for (size_t i = 0; i < os->buckets.size(); ++i) {
        const auto& c = os->buckets[i].credentials;
        if (!c) continue;
        const std::string at = Sprintf("spec.buckets[%d].credentials.", i);
        check(doc, at + "accessKeyIdSecret", c->access_key_id_secret);
        check(doc, at + "secretAccessKeySecret", c->secret_access_key_secret);
        check(doc, at + "serviceAccountKeySecret", c->service_account_key_secret);
        check(doc, at + "accountKeySecret", c->account_key_secret);
        check(doc, at + "sasTokenSecret", c->sas_token_secret);
      }
    }
  }
  return p.Finish("validation failed:");
}

Result<void> ValidateServiceConfigs(const std::vector<Document>& docs, const std::set<std::string>& existing) {
  validate_detail::Problems p;
  std::set<std::string> declared = existing;
  for (const Document& doc : docs) {
    if (doc.resource == kServiceConfig) declared.insert(doc.Name());
  }
  for (const Document& doc : docs) {
    const auto* s = doc.As<ServiceSpec>();
    if (s == nullptr || s->service_config.empty() || declared.count(s->service_config) != 0) continue;
    p.Add(doc, "spec.serviceConfig",
          Sprintf("service config %q does not exist in the descriptor or the project", s->service_config));
  }
  return p.Finish("validation failed:");
}

}  // namespace vexa::descriptor
