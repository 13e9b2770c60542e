// The two JSON forms in which messages leave the program, and the one-line text form.
//
// Protocol-buffer JSON: protobuf's own printer does the field work (names, enumerations,
// timestamps, field masks, 64-bit text); it writes fields in number order, so its result is
// re-ordered into declaration order, which is what users and the platform's own tools show, and
// laid out by our rules. The general form is written here by reflection.
#include "api/json_forms.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "api/member_access.h"
#include "api/schemas.h"
#include "api/service_descriptors.h"
#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"

namespace vexa::api {

namespace gp = google::protobuf;
using OrderedJson = nlohmann::ordered_json;

namespace {

bool json_IsWellKnown(const gp::Descriptor* d) {
  return d->file()->package() == "google.protobuf";
}

// Protocol-buffer JSON keeps "<", ">" and "&" as they are, as the platform's own tools print it;
// the general form escapes them, as every other JSON document of the program does.
Result<std::string> json_Dump(const OrderedJson& j, JsonLayout layout, bool escape_html) {
  json::WriteOptions opts;
  opts.indent = layout == JsonLayout::kIndented ? 2 : 0;
  opts.escape_html = escape_html;
  return json::Dump(j, opts);
}

void json_Reorder(OrderedJson& j, const gp::Descriptor* d);

void json_ReorderValue(OrderedJson& v, const gp::FieldDescriptor* f) {
  if (f->is_map()) {
    if (!v.is_object()) return;
    std::vector<std::pair<std::string, OrderedJson>> entries;
    for (auto& [k, val] : v.items()) entries.emplace_back(k, std::move(val));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const gp::FieldDescriptor* value_field = f->message_type()->map_value();
    OrderedJson out = OrderedJson::object();
    for (auto& [k, val] : entries) {
      if (value_field->message_type() != nullptr) json_Reorder(val, value_field->message_type());
      out[k] = std::move(val);
    }
    v = std::move(out);
    return;
  }
  if (f->message_type() == nullptr) return;
  if (f->is_repeated()) {
    if (!v.is_array()) return;
    for (auto& e : v) json_Reorder(e, f->message_type());
    return;
  }
  json_Reorder(v, f->message_type());
}

void json_Reorder(OrderedJson& j, const gp::Descriptor* d) {
  if (!j.is_object() || json_IsWellKnown(d)) return;
  OrderedJson out = OrderedJson::object();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    auto it = j.find(f->json_name());
    if (it == j.end()) continue;
    OrderedJson v = std::move(*it);
    json_ReorderValue(v, f);
    out[f->json_name()] = std::move(v);
  }
  for (auto& [k, v] : j.items()) {
    if (!out.contains(k)) out[k] = std::move(v);
  }
  j = std::move(out);
}

// ---- google.protobuf.Any payloads ------------------------------------------------------------

constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com";

struct PayloadTypes {
  std::mutex mu;
  std::shared_ptr<const ServiceDescriptors> service;
  std::shared_ptr<gp::util::TypeResolver> service_resolver;
};

PayloadTypes& json_PayloadTypes() {
  static PayloadTypes types;
  return types;
}

gp::util::TypeResolver& json_GeneratedResolver() {
  static gp::util::TypeResolver* resolver = gp::util::NewTypeResolverForDescriptorPool(
      std::string(kTypeUrlPrefix), gp::DescriptorPool::generated_pool());
  return *resolver;
}

std::string_view json_TypeName(std::string_view url) {
  auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// Resolves a type URL by the name after its last "/" (services do not all use the usual prefix),
// among the program's types first and then among the service's.
class json_Resolver final : public gp::util::TypeResolver {
 public:
  json_Resolver(std::shared_ptr<const ServiceDescriptors> service,
                std::shared_ptr<gp::util::TypeResolver> service_resolver)
      : service_(std::move(service)), service_resolver_(std::move(service_resolver)) {}

  // The pool that knows the message type `name`, or null.
  const gp::DescriptorPool* PoolOf(std::string_view name) const {
    const gp::DescriptorPool* generated = gp::DescriptorPool::generated_pool();
    if (generated->FindMessageTypeByName(std::string(name)) != nullptr) return generated;
    if (service_ && service_->FindMessage(name) != nullptr) return &service_->pool();
    return nullptr;
  }

  gp::util::Status ResolveMessageType(const std::string& url, gp::Type* type) override {
    std::string name(json_TypeName(url));
    std::string canonical = std::string(kTypeUrlPrefix) + "/" + name;
    const gp::DescriptorPool* pool = PoolOf(name);
    if (pool == gp::DescriptorPool::generated_pool()) {
      return json_GeneratedResolver().ResolveMessageType(canonical, type);
    }
    if (pool != nullptr) return service_resolver_->ResolveMessageType(canonical, type);
    return gp::util::NotFoundError("unknown message type " + name);
  }
  gp::util::Status ResolveEnumType(const std::string& url, gp::Enum* type) override {
    std::string name(json_TypeName(url));
    std::string canonical = std::string(kTypeUrlPrefix) + "/" + name;
    if (gp::DescriptorPool::generated_pool()->FindEnumTypeByName(name) != nullptr) {
      return json_GeneratedResolver().ResolveEnumType(canonical, type);
    }
    if (service_ && service_->pool().FindEnumTypeByName(name) != nullptr) {
      return service_resolver_->ResolveEnumType(canonical, type);
    }
    return gp::util::NotFoundError("unknown enum type " + name);
  }

  // The service's own types, for unpacking its payloads.
  const ServiceDescriptors* service() const { return service_.get(); }

 private:
  std::shared_ptr<const ServiceDescriptors> service_;
  std::shared_ptr<gp::util::TypeResolver> service_resolver_;
};

// Where in the JSON document a value sits: member names and array indexes from the top.
using JsonPath = std::vector<std::variant<std::string, size_t>>;

struct UnresolvedAny {
  JsonPath path;
  std::string type_url;
  std::string value;
};

bool json_IsAny(const gp::Descriptor* d) { return d->full_name() == "google.protobuf.Any"; }

std::string json_MapKeyText(const gp::Message& entry) {
  const gp::FieldDescriptor* key = entry.GetDescriptor()->map_key();
  const gp::Reflection* r = entry.GetReflection();
  switch (key->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_STRING: return r->GetString(entry, key);
    case gp::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(entry, key) ? "true" : "false";
    case gp::FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(entry, key));
    case gp::FieldDescriptor::CPPTYPE_INT64: return std::to_string(r->GetInt64(entry, key));
    case gp::FieldDescriptor::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(entry, key));
    case gp::FieldDescriptor::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(entry, key));
    default: return "";
  }
}

void json_PrepareFields(gp::Message& m, JsonPath& path, const json_Resolver& resolver,
                        std::vector<UnresolvedAny>& out);

// One message value at `path`: an Any whose type nobody knows is emptied (so that the converter
// writes "{}" there) and remembered; a known service payload is unpacked, searched and packed
// again, since it may hold Anys of its own.
void json_PrepareValue(gp::Message& m, JsonPath& path, const json_Resolver& resolver,
                       std::vector<UnresolvedAny>& out) {
  const gp::Descriptor* d = m.GetDescriptor();
  if (!json_IsAny(d)) {
    json_PrepareFields(m, path, resolver, out);
    return;
  }
  const gp::Reflection* r = m.GetReflection();
  const gp::FieldDescriptor* url_field = d->FindFieldByNumber(1);
  const gp::FieldDescriptor* value_field = d->FindFieldByNumber(2);
  std::string url = r->GetString(m, url_field);
  if (url.empty()) return;
  std::string_view name = json_TypeName(url);
  const gp::DescriptorPool* pool = resolver.PoolOf(name);
  if (pool == nullptr) {
    out.push_back({path, url, r->GetString(m, value_field)});
    m.Clear();
    return;
  }
  // The well-known types hold no Anys other than Any itself, whose payload sits under "value".
  if (name.rfind("google.protobuf.", 0) == 0) return;
  // The payload's fields sit inline beside "@type", so its own Anys share this path.
  std::unique_ptr<gp::Message> payload;
  const std::string& bytes = r->GetString(m, value_field);
  if (pool == gp::DescriptorPool::generated_pool()) {
    const gp::Message* prototype = gp::MessageFactory::generated_factory()->GetPrototype(
        pool->FindMessageTypeByName(std::string(name)));
    if (prototype == nullptr) return;
    payload.reset(prototype->New());
    if (!payload->ParseFromString(bytes)) return;
  } else {
    auto decoded = resolver.service()->Decode(name, bytes);
    if (!decoded.ok()) return;
    payload = std::move(*decoded);
  }
  json_PrepareFields(*payload, path, resolver, out);
  r->SetString(&m, value_field, payload->SerializeAsString());
}

// Text fields that are not valid UTF-8 (the protocol-buffer encoder would drop their bad bytes
// with a complaint on standard error) get U+FFFD in place of each invalid byte sequence.
void json_FixText(gp::Message& m, const gp::FieldDescriptor* f) {
  const gp::Reflection* r = m.GetReflection();
  if (f->is_repeated()) {
    for (int i = 0; i < r->FieldSize(m, f); ++i) {
      std::string v = r->GetRepeatedString(m, f, i);
      if (!text::ValidUTF8(v)) r->SetRepeatedString(&m, f, i, text::ToValidUTF8(v));
    }
    return;
  }
  std::string v = r->GetString(m, f);
  if (!text::ValidUTF8(v)) r->SetString(&m, f, text::ToValidUTF8(v));
}

void json_PrepareFields(gp::Message& m, JsonPath& path, const json_Resolver& resolver,
                        std::vector<UnresolvedAny>& out) {
  const gp::Reflection* r = m.GetReflection();
  std::vector<const gp::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const gp::FieldDescriptor* f : fields) {
    if (f->type() == gp::FieldDescriptor::TYPE_STRING) {
      json_FixText(m, f);
      continue;
    }
    if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    path.emplace_back(f->json_name());
    if (f->is_map()) {
      const gp::FieldDescriptor* value = f->message_type()->map_value();
      for (int i = 0; i < r->FieldSize(m, f); ++i) {
        gp::Message* entry = r->MutableRepeatedMessage(&m, f, i);
        if (value->type() == gp::FieldDescriptor::TYPE_STRING) {
          json_FixText(*entry, value);
        } else if (value->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
          path.emplace_back(json_MapKeyText(*entry));
          json_PrepareValue(*entry->GetReflection()->MutableMessage(entry, value), path, resolver, out);
          path.pop_back();
        }
      }
    } else if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(m, f); ++i) {
        path.emplace_back(static_cast<size_t>(i));
        json_PrepareValue(*r->MutableRepeatedMessage(&m, f, i), path, resolver, out);
        path.pop_back();
      }
    } else {
      json_PrepareValue(*r->MutableMessage(&m, f), path, resolver, out);
    }
    path.pop_back();
  }
}

// Puts the stand-in of each unknown payload where the converter wrote "{}".
void json_PatchUnresolved(OrderedJson& doc, const std::vector<UnresolvedAny>& unresolved) {
  for (const UnresolvedAny& u : unresolved) {
    OrderedJson* at = &doc;
    for (const auto& step : u.path) {
      if (const std::string* key = std::get_if<std::string>(&step)) {
        if (!at->is_object() || !at->contains(*key)) { at = nullptr; break; }
        at = &(*at)[*key];
      } else {
        size_t index = std::get<size_t>(step);
        if (!at->is_array() || index >= at->size()) { at = nullptr; break; }
        at = &(*at)[index];
      }
    }
    if (at == nullptr) continue;
    OrderedJson stand_in = OrderedJson::object();
    stand_in["@type"] = u.type_url;
    stand_in["@unresolved"] = Sprintf("unknown message type %q", json_TypeName(u.type_url));
    stand_in["@value"] = EncodeBase64(u.value);
    *at = std::move(stand_in);
  }
}

Result<OrderedJson> json_ProtoTree(const gp::Message& msg) {
  std::shared_ptr<const ServiceDescriptors> service;
  std::shared_ptr<gp::util::TypeResolver> service_resolver;
  {
    auto& types = json_PayloadTypes();
    std::lock_guard lk(types.mu);
    service = types.service;
    service_resolver = types.service_resolver;
  }
  json_Resolver resolver(std::move(service), std::move(service_resolver));
  // Payload types are found by name, which needs every schema of the program registered.
  (void)RegisterSchemas();
  std::unique_ptr<gp::Message> copy(msg.New());
  copy->CopyFrom(msg);
  std::vector<UnresolvedAny> unresolved;
  JsonPath path;
  json_PrepareFields(*copy, path, resolver, unresolved);

  gp::util::JsonPrintOptions opts;
  opts.add_whitespace = false;
  opts.always_print_primitive_fields = false;
  opts.always_print_enums_as_ints = false;
  opts.preserve_proto_field_names = false;
  std::string text;
  auto st = gp::util::BinaryToJsonString(
      &resolver, std::string(kTypeUrlPrefix) + "/" + msg.GetDescriptor()->full_name(),
      copy->SerializeAsString(), &text, opts);
  if (!st.ok()) {
    return Error("unable to write " + msg.GetDescriptor()->full_name() + " as JSON: " +
                 st.ToString());
  }
  // Whatever invalid text is left (none is expected) is replaced rather than failing the output.
  if (!text::ValidUTF8(text)) text = text::ToValidUTF8(text);
  OrderedJson j = OrderedJson::parse(text, nullptr, false);
  if (j.is_discarded()) {
    return Error("unable to write " + msg.GetDescriptor()->full_name() + " as JSON");
  }
  json_Reorder(j, msg.GetDescriptor());
  json_PatchUnresolved(j, unresolved);
  return j;
}

OrderedJson json_General(const gp::Message& msg);

// One value in the general form (zero values included; the caller decides what to leave out).
OrderedJson json_GeneralScalar(const MemberValue& v) {
  switch (v.kind) {
    case MemberValue::Kind::kNull: return nullptr;
    case MemberValue::Kind::kBool: return v.b;
    case MemberValue::Kind::kInt:
    case MemberValue::Kind::kEnum: return v.i;
    case MemberValue::Kind::kUint: return v.u;
    case MemberValue::Kind::kDouble: return v.d;
    case MemberValue::Kind::kString: return v.s;
    case MemberValue::Kind::kBytes: return EncodeBase64(v.s);
    case MemberValue::Kind::kMessage:
      return v.message == nullptr ? OrderedJson(nullptr) : json_General(*v.message);
    case MemberValue::Kind::kList: {
      OrderedJson a = OrderedJson::array();
      for (const auto& e : v.list) a.push_back(json_GeneralScalar(e));
      return a;
    }
    case MemberValue::Kind::kMap: {
      OrderedJson o = OrderedJson::object();
      for (const auto& [k, e] : v.map) o[k] = json_GeneralScalar(e);
      return o;
    }
    case MemberValue::Kind::kOneof: return nullptr;
  }
  return nullptr;
}

bool json_IsZero(const MemberValue& v, bool has_presence) {
  switch (v.kind) {
    case MemberValue::Kind::kNull: return true;
    case MemberValue::Kind::kMessage: return v.message == nullptr;
    case MemberValue::Kind::kList: return v.list.empty();
    case MemberValue::Kind::kMap: return v.map.empty();
    default: break;
  }
  if (has_presence) return false;  // a set optional field is written even at zero
  switch (v.kind) {
    case MemberValue::Kind::kBool: return !v.b;
    case MemberValue::Kind::kInt:
    case MemberValue::Kind::kEnum: return v.i == 0;
    case MemberValue::Kind::kUint: return v.u == 0;
    case MemberValue::Kind::kDouble: return v.d == 0;
    case MemberValue::Kind::kString:
    case MemberValue::Kind::kBytes: return v.s.empty();
    default: return false;
  }
}

OrderedJson json_General(const gp::Message& msg) {
  const gp::Descriptor* d = msg.GetDescriptor();
  const gp::Reflection* r = msg.GetReflection();
  OrderedJson out = OrderedJson::object();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (const gp::OneofDescriptor* o = f->real_containing_oneof()) {
      // The oneof stands where its first alternative is declared.
      if (o->field(0) != f) continue;
      const gp::FieldDescriptor* set = r->GetOneofFieldDescriptor(msg, o);
      if (set == nullptr) {
        out[MemberName(o->name())] = nullptr;
      } else {
        OrderedJson alt = OrderedJson::object();
        alt[MemberName(set->name())] = json_GeneralScalar(FieldValue(msg, *set));
        out[MemberName(o->name())] = std::move(alt);
      }
      continue;
    }
    MemberValue v = FieldValue(msg, *f);
    bool presence = f->has_presence() && !f->is_repeated() && f->message_type() == nullptr;
    if (json_IsZero(v, presence)) continue;
    out[f->name()] = json_GeneralScalar(v);
  }
  return out;
}

}  // namespace

Result<std::string> ProtoJson(const gp::Message& msg, JsonLayout layout) {
  VEXA_TRY(OrderedJson j, json_ProtoTree(msg));
  return json_Dump(j, layout, false);
}

Result<std::string> ProtoJsonList(const std::vector<const gp::Message*>& msgs, JsonLayout layout) {
  OrderedJson a = OrderedJson::array();
  for (const gp::Message* m : msgs) {
    VEXA_TRY(OrderedJson j, json_ProtoTree(*m));
    a.push_back(std::move(j));
  }
  return json_Dump(a, layout, false);
}

void UsePayloadTypes(std::shared_ptr<const ServiceDescriptors> types) {
  auto& slot = json_PayloadTypes();
  std::shared_ptr<gp::util::TypeResolver> resolver;
  if (types) {
    resolver.reset(gp::util::NewTypeResolverForDescriptorPool(std::string(kTypeUrlPrefix), &types->pool()));
  }
  std::lock_guard lk(slot.mu);
  slot.service = std::move(types);
  slot.service_resolver = std::move(resolver);
}

Result<std::string> GeneralJson(const gp::Message& msg, JsonLayout layout) {
  return json_Dump(json_General(msg), layout, true);
}

std::string TextForm(const gp::Message& msg) {
  gp::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(msg, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace vexa::api
