// The conversions between descriptor documents and region resources.
#include "internal/descriptor/convert.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/dockerconfig/dockerconfig.h"

namespace vexa::descriptor {

namespace k = kinds::v1alpha1;

Result<k::SecretKeySelector> SecretRefToSelector(const std::string& ref) {
  if (ref.empty()) return Error("secret reference cannot be empty");
  size_t slash = ref.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == ref.size()) {
    return Errorf("expected format 'secret-name/key', got %q", ref);
  }
  return k::SecretKeySelector{ref.substr(0, slash), ref.substr(slash + 1), {}};
}

Result<k::SecretKeySelector> SecretRefToSelectorWithDefault(const std::string& ref, const std::string& defaultKey) {
  if (ref.find('/') != std::string::npos) return SecretRefToSelector(ref);
  if (ref.empty()) return Error("secret reference cannot be empty");
  return k::SecretKeySelector{ref, defaultKey, {}};
}

std::string SelectorToRef(const k::SecretKeySelector& sel) { return sel.name + "/" + sel.key; }

Result<k::PelmoBrokerSpec> BrokerToCRDSpec(const BrokerSpec& spec) {
  k::PelmoBrokerSpec out;
  out.type = spec.type;
  out.description = spec.description;
  if (spec.type == "kafka") {
    if (!spec.kafka) return Error("kafka configuration is required for kafka broker");
    k::KafkaConfig kc;
    std::string servers;
    for (char c : spec.kafka->servers) {
      if (c != ' ') servers += c;
    }
    kc.servers = text::Split(servers, ",");
    auto password = SecretRefToSelector(spec.kafka->password_secret);
    if (!password.ok()) return Errorf("invalid kafka.passwordSecret: %w", password.error());
    kc.password_secret = std::move(*password);
    kc.auth_mechanism = text::ToUpper(spec.kafka->auth_mechanism);
    kc.username = spec.kafka->username;
    if (!spec.kafka->ca_cert_secret.empty()) {
      auto ca = SecretRefToSelectorWithDefault(spec.kafka->ca_cert_secret, "ca.crt");
      if (!ca.ok()) return Errorf("invalid kafka.caCertSecret: %w", ca.error());
      kc.ca_cert_secret = std::move(*ca);
    }
    out.kafka = std::move(kc);
    return out;
  }
  if (spec.type == "google-pubsub") {
    if (!spec.gcp_key.empty()) {
      return Error("raw gcpKey is no longer supported; use googlePubSub.gcpKeySecret to reference a secret, or "
                   "googlePubSub.workloadIdentity");
    }
    if (!spec.google_pub_sub) return Error("googlePubSub configuration is required for google-pubsub broker");
    k::GooglePubSubConfig g;
    g.gcp_project_id = spec.google_pub_sub->gcp_project_id;
    g.workload_identity = spec.google_pub_sub->workload_identity;
    if (!spec.google_pub_sub->gcp_key_secret.empty()) {
      auto sel = SecretRefToSelector(spec.google_pub_sub->gcp_key_secret);
      if (!sel.ok()) return Errorf("invalid googlePubSub.gcpKeySecret: %w", sel.error());
      g.gcp_key_secret = std::move(*sel);
    }
    out.google_pub_sub = std::move(g);
    return out;
  }
  if (spec.type == "eventhubs") {
    if (!spec.eventhubs) return Error("eventhubs configuration is required for eventhubs broker");
    const EventHubsSpec& e = *spec.eventhubs;
    k::AzureEventHubsConfig az;
    az.checkpoint_store_endpoint = e.checkpoint_store_endpoint;
    az.checkpoint_store_container_name = e.checkpoint_store_container_name;
    if (!e.workload_identity_fqns.empty()) az.workload_identity = k::EventHubsWorkloadIdentity{e.workload_identity_fqns, {}};
    if (!e.connection_string_secret.empty()) {
      auto sel = SecretRefToSelector(e.connection_string_secret);
      if (!sel.ok()) return Errorf("invalid eventhubs.connectionStringSecret: %w", sel.error());
      az.connection_string_secret = std::move(*sel);
    }
    if (!e.checkpoint_store_sas_token_secret.empty()) {
      auto sel = SecretRefToSelector(e.checkpoint_store_sas_token_secret);
      if (!sel.ok()) return Errorf("invalid eventhubs.checkpointStoreSasTokenSecret: %w", sel.error());
      az.checkpoint_store_sas_token_secret = std::move(*sel);
    }
    out.azure_event_hubs = std::move(az);
    return out;
  }
  return Errorf("unsupported broker type: %q, valid types are [%s, %s, %s]", spec.type, "google-pubsub", "kafka",
                "eventhubs");
}

Result<k::BucketCredentials> BucketCredentialsToCRD(const BucketCredentialsSpec& spec) {
  k::BucketCredentials out;
  out.type = spec.type;
  auto ref = [](const std::string& text, const char* field,
                std::optional<k::SecretKeySelector>& into) -> Result<void> {
    auto sel = SecretRefToSelector(text);
    if (!sel.ok()) return Errorf("invalid credentials.%s: %w", field, sel.error());
    into = std::move(*sel);
    return Ok();
  };
  if (spec.type == "static") {
    VEXA_CHECK(ref(spec.access_key_id_secret, "accessKeyIdSecret", out.access_key_id_secret));
    VEXA_CHECK(ref(spec.secret_access_key_secret, "secretAccessKeySecret", out.secret_access_key_secret));
  } else if (spec.type == "native") {
    out.account_name = spec.account_name;
  } else if (spec.type == "profile") {
    out.profile_name = spec.profile_name;
  } else if (spec.type == "service-account-key") {
    VEXA_CHECK(ref(spec.service_account_key_secret, "serviceAccountKeySecret", out.service_account_key_secret));
  } else if (spec.type == "shared-key") {
    out.account_name = spec.account_name;
    VEXA_CHECK(ref(spec.account_key_secret, "accountKeySecret", out.account_key_secret));
  } else if (spec.type == "sas") {
    out.account_name = spec.account_name;
    VEXA_CHECK(ref(spec.sas_token_secret, "sasTokenSecret", out.sas_token_secret));
  } else {
    return Errorf("unsupported credentials.type %q", spec.type);
  }
  return out;
}

Result<k::BucketConfig> BucketToCRD(const BucketSpec& b) {
  k::BucketConfig out;
  out.name = b.name;
  out.provider = b.provider;
  out.bucket = b.bucket;
  out.region = b.region;
  out.endpoint_url = b.endpoint_url;
  if (b.credentials) {
    auto c = BucketCredentialsToCRD(*b.credentials);
    if (!c.ok()) return Errorf("bucket %q: %w", b.name, c.error());
    out.credentials = std::move(*c);
  }
  return out;
}

Result<k::PelmoObjectStorageSpec> ObjectStorageToCRDSpec(const ObjectStorageSpec& spec) {
  k::PelmoObjectStorageSpec out;
  for (const BucketSpec& b : spec.buckets) {
    VEXA_TRY(auto bucket, BucketToCRD(b));
    out.buckets.push_back(std::move(bucket));
  }
  return out;
}

Result<k::PelmoSecretSpec> SecretToCRD(const std::string& name, const PelmoSecretSpec& spec,
                                       const k::PelmoSecretSpec* stored) {
  auto value = [&](const char* key) {
    auto it = spec.data.find(key);
    return it == spec.data.end() ? std::string() : it->second;
  };
  k::PelmoSecretSpec out;
  if (spec.type == "docker-registry") {
    for (const char* key : {"server", "username", "password", "email"}) {
      if (value(key) != kNotExported) continue;
      // An exported registry secret holds no password: the stored configuration stays whole.
      if (stored != nullptr && stored->type == kDockerConfigJSONType &&
          stored->data.count(std::string(kDockerConfigJSONKey)) != 0) {
        out.type = stored->type;
        out.data = stored->data;
        return out;
      }
      return Errorf("secret %q: key %q holds the placeholder %q written by export and the secret has no stored "
                    "value to keep; set the real value before applying",
                    name, key, kNotExported);
    }
    out.type = kDockerConfigJSONType;
    VEXA_TRY(out.data[std::string(kDockerConfigJSONKey)],
             dockerconfig::generateDockerConfigJSON(value("server"), value("username"), value("password"),
                                                   value("email")));
    return out;
  }
  out.type = spec.type;
  for (const auto& [key, text] : spec.data) {
    if (text != kNotExported) {
      out.data[key] = text;
      continue;
    }
    const std::string* kept = nullptr;
    if (stored != nullptr) {
      auto it = stored->data.find(key);
      if (it != stored->data.end()) kept = &it->second;
    }
    if (kept == nullptr) {
      return Errorf("secret %q: key %q holds the placeholder %q written by export and the secret has no stored "
                    "value to keep; set the real value before applying",
                    name, key, kNotExported);
    }
    out.data[key] = *kept;
  }
  return out;
}

void ApplyServiceSpec(const ServiceSpec& doc, k::PelmoServiceSpec& spec) {
  k::PelmoContainer& c = spec.containers.front();
  c.image = doc.image;
  c.env = doc.env;
  c.volume_mounts = doc.volume_mounts;
  spec.labels = doc.labels;
  spec.annotations = doc.annotations;
  spec.jwt = doc.jwt;
  spec.resources = doc.resources;
  spec.telemetry = doc.telemetry;
  spec.replication = doc.replication;
  spec.tls = doc.tls;
  spec.workload_identity = doc.workload_identity;
  spec.service_config.reset();
  if (!doc.service_config.empty()) spec.service_config = k::LocalObjectReference{doc.service_config, {}};
  spec.object_storage.reset();
  if (doc.object_storage && !doc.object_storage->name.empty()) {
    spec.object_storage = k::LocalObjectReference{doc.object_storage->name, {}};
  }
}

namespace convert_detail {

Document NewDocument(std::string_view kind, std::string name, const std::string& region, Spec spec) {
  Document d;
  d.resource = kind;
  d.resource_version = "v1";
  if (!name.empty() || !region.empty()) d.metadata = Metadata{std::move(name), region, {}};
  d.spec = std::move(spec);
  return d;
}

}  // namespace convert_detail

bool IsRegional(const std::optional<kinds::multiregionv1::ResourceSync>& sync) {
  return sync && sync->mode == kinds::multiregionv1::kResourceSyncModeRegional;
}

Result<Document> ServiceToDocument(const k::PelmoService& s, const std::string& region) {
  if (s.spec.containers.empty()) return Error("service has no containers");
  const k::PelmoContainer& c = s.spec.containers.front();
  ServiceSpec spec;
  spec.image = c.image;
  spec.env = c.env;
  spec.volume_mounts = c.volume_mounts;
  spec.labels = s.spec.labels;
  spec.annotations = s.spec.annotations;
  spec.jwt = s.spec.jwt;
  spec.resources = s.spec.resources;
  spec.telemetry = s.spec.telemetry;
  spec.replication = s.spec.replication;
  spec.tls = s.spec.tls;
  spec.workload_identity = s.spec.workload_identity;
  if (s.spec.service_config) spec.service_config = s.spec.service_config->name;
  if (s.spec.object_storage) spec.object_storage = ObjectStorageRef{s.spec.object_storage->name, {}};
  return convert_detail::NewDocument(kService, s.metadata.name, region, std::move(spec));
}

std::optional<Document> BrokerToDocument(const k::PelmoBroker& b, const std::string& region) {
  if (b.spec.type.empty()) return std::nullopt;
  BrokerSpec spec;
  spec.type = b.spec.type;
  spec.description = b.spec.description;
  auto ref = [](const std::optional<k::SecretKeySelector>& sel) { return sel ? SelectorToRef(*sel) : std::string(); };
  if (b.spec.type == "kafka" && b.spec.kafka) {
    const k::KafkaConfig& kc = *b.spec.kafka;
    spec.kafka = KafkaSASLSpec{kc.auth_mechanism, text::Join(kc.servers, ","), kc.username,
                               ref(kc.password_secret), ref(kc.ca_cert_secret), {}};
  } else if (b.spec.type == "google-pubsub" && b.spec.google_pub_sub) {
    const k::GooglePubSubConfig& g = *b.spec.google_pub_sub;
    spec.google_pub_sub = GooglePubSubSpec{g.gcp_project_id, ref(g.gcp_key_secret), g.workload_identity, {}};
  } else if (b.spec.type == "eventhubs" && b.spec.azure_event_hubs) {
    const k::AzureEventHubsConfig& e = *b.spec.azure_event_hubs;
    EventHubsSpec eh;
    eh.connection_string_secret = ref(e.connection_string_secret);
    eh.checkpoint_store_sas_token_secret = ref(e.checkpoint_store_sas_token_secret);
    if (e.workload_identity) eh.workload_identity_fqns = e.workload_identity->fully_qualified_namespace;
    eh.checkpoint_store_endpoint = e.checkpoint_store_endpoint;
    eh.checkpoint_store_container_name = e.checkpoint_store_container_name;
    spec.eventhubs = std::move(eh);
  }
  return convert_detail::NewDocument(kBroker, "", region, std::move(spec));
}

Document RouteToDocument(const k::PelmoRoute& r, const std::string& region) {
  k::PelmoRouteSpec spec = r.spec;
  spec.resource_sync.reset();
  return convert_detail::NewDocument(kRoute, r.metadata.name, region, std::move(spec));
}

Document ExternalSecretToDocument(const k::ExternalSecret& s, const std::string& region) {
  k::ExternalSecretSpec spec = s.spec;
  spec.resource_sync.reset();
  return convert_detail::NewDocument(kExternalSecret, s.metadata.name, region, std::move(spec));
}

Document ServiceConfigToDocument(const k::PelmoServiceConfig& c, const std::string& region) {
  return convert_detail::NewDocument(kServiceConfig, c.metadata.name, region, ServiceConfigSpec{c.spec.config, {}});
}

PelmoSecretSpec SecretFromCRD(const k::PelmoSecretSpec& spec) {
  PelmoSecretSpec out;
  const std::string placeholder(kNotExported);
  if (spec.type == kDockerConfigJSONType) {
    out.type = "docker-registry";
    out.data = {{"server", placeholder}, {"username", placeholder}, {"password", placeholder}};
    auto it = spec.data.find(std::string(kDockerConfigJSONKey));
    if (it == spec.data.end()) return out;
    auto config = dockerconfig::parseDockerConfig(it->second);
    if (!config.ok()) return out;
    dockerconfig::firstAuthsEntry first = dockerconfig::pickFirstAuthsEntry(&*config);
    if (first.count == 0) return out;
    out.data["server"] = first.server;
    if (!first.entry.username.empty()) out.data["username"] = first.entry.username;
    if (!first.entry.email.empty()) out.data["email"] = first.entry.email;
    return out;
  }
  out.type = spec.type;
  for (const auto& entry : spec.data) out.data[entry.first] = placeholder;
  return out;
}

Document SecretToDocument(const k::PelmoSecret& s, const std::string& region) {
  return convert_detail::NewDocument(kSecret, s.metadata.name, region, SecretFromCRD(s.spec));
}

std::optional<Document> ObservabilityToDocument(const v1beta1::PelmoObservability& o, const std::string& region) {
  if (o.spec.exporters.empty() && o.spec.metrics.empty() && o.spec.traces.empty() && o.spec.logs.empty()) {
    return std::nullopt;
  }
  v1beta1::PelmoObservabilitySpec spec = o.spec;
  spec.resource_sync.reset();
  Document d = convert_detail::NewDocument(kObservability, "", region, std::move(spec));
  d.resource_version = "v2";
  return d;
}

std::optional<Document> NetworkPolicyToDocument(const k::PelmoNetworkPolicy& p, const std::string& region) {
  if (p.spec.ingress.empty() && p.spec.egress.empty()) return std::nullopt;
  k::PelmoNetworkPolicySpec spec = p.spec;
  spec.resource_sync.reset();
  return convert_detail::NewDocument(kNetworkPolicy, "", region, std::move(spec));
}

std::optional<Document> ContainerRegistryConfigToDocument(const k::ContainerRegistryConfig& c,
                                                          const std::string& region) {
  if (c.spec.mappings.empty() && c.spec.credentials.empty()) return std::nullopt;
  k::ContainerRegistryConfigSpec spec = c.spec;
  spec.resource_sync.reset();
  return convert_detail::NewDocument(kContainerRegistryConfig, "", region, std::move(spec));
}

std::optional<Document> ObjectStorageToDocument(const k::PelmoObjectStorage& o, const std::string& region) {
  if (o.spec.buckets.empty()) return std::nullopt;
  ObjectStorageSpec spec;
  auto ref = [](const std::optional<k::SecretKeySelector>& sel) { return sel ? SelectorToRef(*sel) : std::string(); };
  for (const k::BucketConfig& b : o.spec.buckets) {
    BucketSpec bs;
    bs.name = b.name;
    bs.provider = b.provider;
    bs.bucket = b.bucket;
    bs.region = b.region;
    bs.endpoint_url = b.endpoint_url;
    if (b.credentials) {
      const k::BucketCredentials& c = *b.credentials;
      BucketCredentialsSpec cs;
      cs.type = c.type;
      cs.profile_name = c.profile_name;
      cs.account_name = c.account_name;
      cs.access_key_id_secret = ref(c.access_key_id_secret);
      cs.secret_access_key_secret = ref(c.secret_access_key_secret);
      cs.service_account_key_secret = ref(c.service_account_key_secret);
      cs.account_key_secret = ref(c.account_key_secret);
      cs.sas_token_secret = ref(c.sas_token_secret);
      bs.credentials = std::move(cs);
    }
    spec.buckets.push_back(std::move(bs));
  }
  return convert_detail::NewDocument(kObjectStorage, "", region, std::move(spec));
}

}  // namespace vexa::descriptor
