// The YAML forms of the observability configuration: the exported "v2" document, the bare
// specification the editor shows, and the reading of what `apply` and the editor hand back.
#include "internal/base/format.h"
#include "internal/descriptor/document.h"
#include "internal/observabilitycmd/options.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"
#include "operators/deployment/api/pelmo/multiregionv1/unknown.h"

namespace vexa::observabilitycmd {

namespace documents_detail {

namespace mr = kinds::multiregionv1;

// A node as the JSON text a record decodes from; no node, or a null one, is an empty record.
Result<std::string> nodeJSON(const yaml::Node& node) {
  if (!node || node.Resolve().IsNull()) return std::string("{}");
  return yaml::ToJsonText(node);
}

// The scalar text of `key` in a mapping, empty when the member is missing or not a scalar.
std::string scalarMember(const yaml::Node& mapping, std::string_view key) {
  yaml::Node v = mapping.Get(key);
  if (!v) return "";
  v = v.Resolve();
  return v.IsScalar() && !v.IsNull() ? v.value() : "";
}

template <class T>
Result<T> decodeStrict(const yaml::Node& node) {
  VEXA_TRY(std::string json, nodeJSON(node));
  return mr::FromJSONStrict<T>(json);
}

}  // namespace documents_detail

Result<observabilityDescriptor> parseObservabilityDescriptor(std::string_view text) {
  namespace d = documents_detail;
  auto root = yaml::Parse(text, yaml::kUntrustedInput);
  if (!root.ok()) return Errorf("error parsing descriptor (not v2 document or v1 spec): %w", root.error());
  // Nothing to read is refused rather than taken as a specification with nothing set: an empty
  // pipe must never wipe the stored configuration.
  if (!*root || root->Resolve().IsNull()) {
    return Error("error parsing descriptor (not v2 document or v1 spec): empty document");
  }
  observabilityDescriptor out;
  yaml::Node doc = root->Resolve();
  if (doc.IsMapping() && d::scalarMember(doc, "resource") == "Observability" &&
      d::scalarMember(doc, "resourceVersion") == "v2") {
    auto spec = d::decodeStrict<Spec>(doc.Get("spec"));
    if (!spec.ok()) return Errorf("error parsing v2 spec: %w", spec.error());
    out.v2 = std::move(*spec);
    return out;
  }
  auto spec = d::decodeStrict<k::PelmoObservabilitySpec>(*root);
  if (!spec.ok()) return Errorf("error parsing descriptor (not v2 document or v1 spec): %w", spec.error());
  out.v1 = std::move(*spec);
  return out;
}

Result<Spec> parseObservabilitySpec(std::string_view text) {
  VEXA_TRY(yaml::Node root, yaml::Parse(text, yaml::kUntrustedInput));
  return documents_detail::decodeStrict<Spec>(root);
}

Result<std::string> observabilitySpecYAML(const Spec& spec) {
  Spec bare = spec;
  bare.resource_sync.reset();
  VEXA_TRY(std::string json, kinds::multiregionv1::ToJSON(bare));
  VEXA_TRY(yaml::Node node, yaml::FromJsonText(json));
  yaml::EmitOptions options;
  options.indent = 2;
  options.indent_sequences = false;
  options.sort_keys = true;
  return yaml::Emit(node, options);
}

Result<std::string> observabilityDocumentYAML(const Spec& spec) {
  Spec bare = spec;
  bare.resource_sync.reset();
  descriptor::Document doc;
  doc.resource = std::string(descriptor::kObservability);
  doc.resource_version = "v2";
  doc.spec = std::move(bare);
  return descriptor::Marshal(doc);
}

}  // namespace vexa::observabilitycmd
