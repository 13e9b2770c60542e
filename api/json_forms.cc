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

#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/member_access.h"
#include "internal/base/base64.h"
#include "internal/base/json_nlohmann.h"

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

Result<OrderedJson> json_ProtoTree(const gp::Message& msg) {
  gp::util::JsonPrintOptions opts;
  opts.add_whitespace = false;
  opts.always_print_primitive_fields = false;
  opts.always_print_enums_as_ints = false;
  opts.preserve_proto_field_names = false;
  std::string text;
  auto st = gp::util::MessageToJsonString(msg, &text, opts);
  if (!st.ok()) {
    return Error("unable to write " + msg.GetDescriptor()->full_name() + " as JSON: " +
                 st.ToString());
  }
  OrderedJson j = OrderedJson::parse(text, nullptr, false);
  if (j.is_discarded()) {
    return Error("unable to write " + msg.GetDescriptor()->full_name() + " as JSON");
  }
  json_Reorder(j, msg.GetDescriptor());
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
