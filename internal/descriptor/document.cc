// Reading and writing the documents of a project descriptor. Specs are decoded through the same
// member descriptions the resource kinds use, then checked for members the kind does not have,
// so that a misspelt field is an error rather than silently dropped.
#include "internal/descriptor/document.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"
#include "operators/deployment/api/pelmo/multiregionv1/unknown.h"

namespace vexa::descriptor {

using kinds::multiregionv1::Omit;

void Describe(Members& m, ProjectSpec& v) {
  m.Text("description", v.description);
  m.Text("region", v.region);
  m.TextList("regions", v.regions);
  m.Text("organization", v.organization);
  m.Text("store", v.store);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ObjectStorageRef& v) {
  m.Text("name", v.name);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ServiceSpec& v) {
  m.Text("image", v.image);
  m.Text("serviceConfig", v.service_config);
  m.Record("objectStorage", v.object_storage);
  m.TextMap("labels", v.labels);
  m.TextMap("annotations", v.annotations);
  m.List("env", v.env);
  m.RawList("volumeMounts", v.volume_mounts);
  m.Record("resources", v.resources);
  m.Record("jwt", v.jwt);
  m.Raw("telemetry", v.telemetry);
  m.Record("replication", v.replication);
  m.Raw("tls", v.tls);
  m.Record("workloadIdentity", v.workload_identity);
  m.Unknown(v.unknown);
}

void Describe(Members& m, GooglePubSubSpec& v) {
  m.Text("gcpProjectId", v.gcp_project_id);
  m.Text("gcpKeySecret", v.gcp_key_secret);
  m.Bool("workloadIdentity", v.workload_identity);
  m.Unknown(v.unknown);
}

void Describe(Members& m, KafkaSASLSpec& v) {
  m.Text("authMechanism", v.auth_mechanism);
  m.Text("servers", v.servers);
  m.Text("username", v.username);
  m.Text("passwordSecret", v.password_secret);
  m.Text("caCertSecret", v.ca_cert_secret);
  m.Unknown(v.unknown);
}

void Describe(Members& m, EventHubsSpec& v) {
  m.Text("connectionStringSecret", v.connection_string_secret);
  m.Text("workloadIdentityFQNS", v.workload_identity_fqns);
  m.Text("checkpointStoreSasTokenSecret", v.checkpoint_store_sas_token_secret);
  m.Text("checkpointStoreEndpoint", v.checkpoint_store_endpoint);
  m.Text("checkpointStoreContainerName", v.checkpoint_store_container_name);
  m.Unknown(v.unknown);
}

void Describe(Members& m, BrokerSpec& v) {
  m.Text("type", v.type);
  m.Text("description", v.description);
  m.Text("gcpKey", v.gcp_key);
  m.Record("googlePubSub", v.google_pub_sub);
  m.Record("kafka", v.kafka);
  m.Record("eventhubs", v.eventhubs);
  m.Unknown(v.unknown);
}

void Describe(Members& m, BucketCredentialsSpec& v) {
  m.Text("type", v.type);
  m.Text("accessKeyIdSecret", v.access_key_id_secret);
  m.Text("secretAccessKeySecret", v.secret_access_key_secret);
  m.Text("profileName", v.profile_name);
  m.Text("serviceAccountKeySecret", v.service_account_key_secret);
  m.Text("accountName", v.account_name);
  m.Text("accountKeySecret", v.account_key_secret);
  m.Text("sasTokenSecret", v.sas_token_secret);
  m.Unknown(v.unknown);
}

void Describe(Members& m, BucketSpec& v) {
  m.Text("name", v.name);
  m.Text("provider", v.provider);
  m.Text("bucket", v.bucket);
  m.Text("region", v.region);
  m.Text("endpointUrl", v.endpoint_url);
  m.Record("credentials", v.credentials);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ObjectStorageSpec& v) {
  m.List("buckets", v.buckets);
  m.Unknown(v.unknown);
}

void Describe(Members& m, GroupRoleBinding& v) {
  m.Text("group", v.group);
  m.Text("role", v.role);
  m.Unknown(v.unknown);
}

void Describe(Members& m, RoleBindingsSpec& v) {
  m.List("bindings", v.bindings);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ServiceConfigSpec& v) {
  m.Text("config", v.config);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoSecretSpec& v) {
  m.Text("type", v.type);
  m.TextMap("data", v.data);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Metadata& v) {
  m.Text("name", v.name);
  m.Text("region", v.region);
  m.Unknown(v.unknown);
}

const std::string& Document::Name() const {
  static const std::string kEmpty;
  return metadata ? metadata->name : kEmpty;
}

const std::string& Document::Region() const {
  static const std::string kEmpty;
  return metadata ? metadata->region : kEmpty;
}

namespace document_detail {

template <typename T>
Result<Spec> DecodeSpec(const std::string& json, std::string_view kind) {
  auto v = kinds::multiregionv1::FromJSON<T>(json);
  if (!v.ok()) return Errorf("error parsing %s spec: %w", kind, v.error());
  std::string unknown = kinds::multiregionv1::FirstUnknownMember(*v);
  if (!unknown.empty()) return Errorf("error parsing %s spec: unknown field %q", kind, unknown);
  return Spec(std::move(*v));
}

Result<Spec> DecodeSpecOf(const std::string& kind, const std::string& version, const std::string& json) {
  if (kind == kProject) return DecodeSpec<ProjectSpec>(json, kind);
  if (kind == kService) return DecodeSpec<ServiceSpec>(json, kind);
  if (kind == kRoute) return DecodeSpec<v1alpha1::PelmoRouteSpec>(json, kind);
  if (kind == kObservability) {
    if (version == "v2") return DecodeSpec<v1beta1::PelmoObservabilitySpec>(json, kind);
    return DecodeSpec<v1alpha1::PelmoObservabilitySpec>(json, kind);
  }
  if (kind == kNetworkPolicy) return DecodeSpec<v1alpha1::PelmoNetworkPolicySpec>(json, kind);
  if (kind == kBroker) return DecodeSpec<BrokerSpec>(json, kind);
  if (kind == kRoleBindings) return DecodeSpec<RoleBindingsSpec>(json, kind);
  if (kind == kExternalSecret) return DecodeSpec<v1alpha1::ExternalSecretSpec>(json, kind);
  if (kind == kServiceConfig) return DecodeSpec<ServiceConfigSpec>(json, kind);
  if (kind == kSecret) return DecodeSpec<PelmoSecretSpec>(json, kind);
  if (kind == kContainerRegistryConfig) return DecodeSpec<v1alpha1::ContainerRegistryConfigSpec>(json, kind);
  if (kind == kObjectStorage) return DecodeSpec<ObjectStorageSpec>(json, kind);
  return Errorf("unknown resource type %q, expected one of: Project, Service, Route, Observability, NetworkPolicy, "
                "Broker, RoleBindings, ExternalSecret, ServiceConfig, Secret, ContainerRegistryConfig, ObjectStorage",
                kind);
}

Result<std::string> TextMember(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Errorf("'%s' must be a string", key);
  return it->get<std::string>();
}

// `first_line` is the line of the whole text where this document starts, so that the lines errors
// name are the file's.
Result<Document> ParseOne(std::string_view piece, int first_line) {
  yaml::ParseOptions options = yaml::kUntrustedInput;
  options.line_offset = first_line - 1;
  auto root = yaml::Parse(piece, options);
  if (!root.ok()) return Errorf("error parsing YAML: %w", root.error());
  if (!*root) return Error("empty document");
  auto json = yaml::ToJson(*root);
  if (!json.ok()) return Errorf("error parsing YAML: %w", json.error());
  if (!json->is_object()) return Error("error parsing YAML: a document must be a mapping");
  for (const auto& item : json->items()) {
    const std::string& key = item.key();
    if (key != "resource" && key != "resourceVersion" && key != "metadata" && key != "spec") {
      return Errorf("unknown field %q", key);
    }
  }
  Document doc;
  VEXA_TRY(doc.resource, TextMember(*json, "resource"));
  VEXA_TRY(doc.resource_version, TextMember(*json, "resourceVersion"));
  if (doc.resource.empty()) return Error("'resource' field is required");
  if (doc.resource_version.empty()) return Error("'resourceVersion' field is required");
  if (doc.resource_version != "v1" && doc.resource_version != "v2") {
    return Errorf("unsupported resourceVersion %q, expected 'v1' or 'v2'", doc.resource_version);
  }
  // Metadata and spec are decoded from JSON text written from the YAML nodes, numbers as
  // they were written: members only carried through come back unchanged.
  const yaml::Node mapping = root->Resolve();
  if (auto it = json->find("metadata"); it != json->end() && !it->is_null()) {
    if (!it->is_object()) return Error("error parsing metadata: expected a mapping");
    auto text = yaml::ToJsonText(mapping.Get("metadata"));
    if (!text.ok()) return Errorf("error parsing YAML: %w", text.error());
    auto meta = kinds::multiregionv1::FromJSON<Metadata>(*text);
    if (!meta.ok()) return Errorf("error parsing metadata: %w", meta.error());
    if (!meta->unknown.empty()) return Errorf("error parsing metadata: unknown field %q", meta->unknown.front().name);
    doc.metadata = std::move(*meta);
  }
  std::string spec = "{}";
  if (auto it = json->find("spec"); it != json->end() && !it->is_null()) {
    if (!it->is_object()) return Errorf("error parsing %s spec: expected a mapping", doc.resource);
    auto text = yaml::ToJsonText(mapping.Get("spec"));
    if (!text.ok()) return Errorf("error parsing YAML: %w", text.error());
    spec = std::move(*text);
  }
  VEXA_TRY(doc.spec, DecodeSpecOf(doc.resource, doc.resource_version, spec));
  if (doc.resource == kRoute && doc.Name().empty()) return Error("metadata.name is required for Route");
  return doc;
}

// The pieces of the text between lines that start with "---".
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.substr(0, 3) == "---") {
      pieces.push_back(text.substr(start, pos - start));
      start = end + 1 > text.size() ? text.size() : end + 1;
    }
    pos = end + 1;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace document_detail

Result<std::vector<Document>> Parse(std::string_view text) {
  std::vector<Document> docs;
  int n = 0;
  for (std::string_view piece : document_detail::Split(text)) {
    if (text::TrimSpace(piece).empty()) continue;
    ++n;
    const auto before = std::string_view(text.data(), static_cast<size_t>(piece.data() - text.data()));
    const int first_line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    auto doc = document_detail::ParseOne(piece, first_line);
    if (!doc.ok()) return Errorf("document %d: %w", n, doc.error());
    docs.push_back(std::move(*doc));
  }
  return docs;
}

Result<Spec> ParseSpec(const std::string& kind, const std::string& version, std::string_view text) {
  auto root = yaml::Parse(text, yaml::kUntrustedInput);
  if (!root.ok()) return Errorf("error parsing YAML: %w", root.error());
  std::string json = "{}";
  if (*root && !root->Resolve().IsNull()) {
    if (!root->Resolve().IsMapping()) return Errorf("error parsing %s spec: expected a mapping", kind);
    auto written = yaml::ToJsonText(*root);
    if (!written.ok()) return Errorf("error parsing YAML: %w", written.error());
    json = std::move(*written);
  }
  return document_detail::DecodeSpecOf(kind, version, json);
}

Result<std::string> SpecJSON(const Spec& spec) {
  return std::visit(
      [](const auto& s) -> Result<std::string> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string("{}");
        } else {
          return kinds::multiregionv1::ToJSON(s);
        }
      },
      spec);
}

namespace document_detail {

// Two spaces and dashes in the key's column: the layout people hand-write descriptors in.
yaml::EmitOptions DescriptorLayout() {
  yaml::EmitOptions options;
  options.indent = 2;
  options.indent_sequences = false;
  options.sort_keys = true;
  return options;
}

}  // namespace document_detail

Result<std::string> SpecYAML(const Spec& spec) {
  VEXA_TRY(std::string json, SpecJSON(spec));
  auto node = yaml::FromJsonText(json);
  if (!node.ok()) return Errorf("error encoding spec: %w", node.error());
  return yaml::Emit(*node, document_detail::DescriptorLayout());
}

Result<std::string> Marshal(const Document& doc) {
  VEXA_TRY(std::string spec, SpecJSON(doc.spec));
  yaml::Node root = yaml::Map();
  if (doc.metadata) {
    yaml::Node meta = root.Set("metadata", yaml::Map());
    if (!doc.metadata->name.empty()) meta.Set("name", doc.metadata->name);
    if (!doc.metadata->region.empty()) meta.Set("region", doc.metadata->region);
  }
  root.Set("resource", doc.resource);
  root.Set("resourceVersion", doc.resource_version);
  // From the JSON text, so that members carried through keep their numbers as written.
  auto specNode = yaml::FromJsonText(spec);
  if (!specNode.ok()) return Errorf("error encoding spec: %w", specNode.error());
  root.Set("spec", *specNode);
  return yaml::Emit(root, document_detail::DescriptorLayout());
}

}  // namespace vexa::descriptor
