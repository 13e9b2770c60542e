// Reflective access to a message's fields by their record member names.
#include "api/member_access.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>

#include "api/enum_text.h"

namespace vexa::api {

namespace gp = google::protobuf;

std::string MemberName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_' && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z') {
      out.push_back(static_cast<char>(name[i + 1] - 'a' + 'A'));
      ++i;
      continue;
    }
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

std::string DefaultJsonName(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out.push_back(c);
  }
  return out;
}

Result<MemberRef> FindMember(const gp::Descriptor& type, std::string_view member) {
  for (int i = 0; i < type.field_count(); ++i) {
    const gp::FieldDescriptor* f = type.field(i);
    if (f->real_containing_oneof() != nullptr) continue;
    if (MemberName(f->name()) == member) return MemberRef{f, nullptr};
  }
  for (int i = 0; i < type.real_oneof_decl_count(); ++i) {
    const gp::OneofDescriptor* o = type.oneof_decl(i);  // real oneofs come before the synthetic ones
    if (MemberName(o->name()) == member) return MemberRef{nullptr, o};
  }
  return Error::Make("can't evaluate field " + std::string(member) + " in type " +
                         type.full_name(),
                     nullptr, &kErrNoMember);
}

namespace {

MemberValue member_Scalar(const gp::Message& msg, const gp::FieldDescriptor& f, int index) {
  const gp::Reflection* r = msg.GetReflection();
  bool rep = f.is_repeated();
  MemberValue v;
  switch (f.cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_BOOL:
      v.kind = MemberValue::Kind::kBool;
      v.b = rep ? r->GetRepeatedBool(msg, &f, index) : r->GetBool(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_INT32:
      v.kind = MemberValue::Kind::kInt;
      v.i = rep ? r->GetRepeatedInt32(msg, &f, index) : r->GetInt32(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_INT64:
      v.kind = MemberValue::Kind::kInt;
      v.i = rep ? r->GetRepeatedInt64(msg, &f, index) : r->GetInt64(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_UINT32:
      v.kind = MemberValue::Kind::kUint;
      v.u = rep ? r->GetRepeatedUInt32(msg, &f, index) : r->GetUInt32(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_UINT64:
      v.kind = MemberValue::Kind::kUint;
      v.u = rep ? r->GetRepeatedUInt64(msg, &f, index) : r->GetUInt64(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
      v.kind = MemberValue::Kind::kDouble;
      v.d = rep ? r->GetRepeatedDouble(msg, &f, index) : r->GetDouble(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_FLOAT:
      v.kind = MemberValue::Kind::kDouble;
      v.d = rep ? r->GetRepeatedFloat(msg, &f, index) : r->GetFloat(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_STRING:
      v.kind = f.type() == gp::FieldDescriptor::TYPE_BYTES ? MemberValue::Kind::kBytes
                                                            : MemberValue::Kind::kString;
      v.s = rep ? r->GetRepeatedString(msg, &f, index) : r->GetString(msg, &f);
      break;
    case gp::FieldDescriptor::CPPTYPE_ENUM: {
      v.kind = MemberValue::Kind::kEnum;
      int n = rep ? r->GetRepeatedEnumValue(msg, &f, index) : r->GetEnumValue(msg, &f);
      v.i = n;
      v.s = EnumText(*f.enum_type(), n);
      v.enum_value = f.enum_type()->FindValueByNumber(n);
      break;
    }
    case gp::FieldDescriptor::CPPTYPE_MESSAGE:
      v.kind = MemberValue::Kind::kMessage;
      v.type = f.message_type();
      if (rep) {
        v.message = &r->GetRepeatedMessage(msg, &f, index);
      } else if (r->HasField(msg, &f)) {
        v.message = &r->GetMessage(msg, &f);
      }
      break;
  }
  return v;
}

}  // namespace

MemberValue FieldValue(const gp::Message& msg, const gp::FieldDescriptor& f) {
  const gp::Reflection* r = msg.GetReflection();
  if (f.is_map()) {
    MemberValue v;
    v.kind = MemberValue::Kind::kMap;
    const gp::FieldDescriptor* key = f.message_type()->map_key();
    const gp::FieldDescriptor* val = f.message_type()->map_value();
    int n = r->FieldSize(msg, &f);
    for (int i = 0; i < n; ++i) {
      const gp::Message& entry = r->GetRepeatedMessage(msg, &f, i);
      MemberValue k = member_Scalar(entry, *key, 0);
      std::string ktext = k.kind == MemberValue::Kind::kString ? k.s
                          : k.kind == MemberValue::Kind::kUint ? std::to_string(k.u)
                          : k.kind == MemberValue::Kind::kBool ? (k.b ? "true" : "false")
                                                               : std::to_string(k.i);
      // A key repeated on the wire: the last entry wins.
      auto it = std::find_if(v.map.begin(), v.map.end(),
                             [&](const auto& e) { return e.first == ktext; });
      if (it != v.map.end()) {
        it->second = member_Scalar(entry, *val, 0);
      } else {
        v.map.emplace_back(ktext, member_Scalar(entry, *val, 0));
      }
    }
    std::sort(v.map.begin(), v.map.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  }
  if (f.is_repeated()) {
    MemberValue v;
    v.kind = MemberValue::Kind::kList;
    int n = r->FieldSize(msg, &f);
    v.list.reserve(n);
    for (int i = 0; i < n; ++i) v.list.push_back(member_Scalar(msg, f, i));
    return v;
  }
  if (f.has_presence() && f.cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE &&
      !r->HasField(msg, &f)) {
    return MemberValue{};  // an unset optional field
  }
  return member_Scalar(msg, f, 0);
}

Result<MemberValue> GetMember(const gp::Message& msg, std::string_view member) {
  VEXA_TRY(MemberRef ref, FindMember(*msg.GetDescriptor(), member));
  if (ref.field != nullptr) return FieldValue(msg, *ref.field);
  const gp::FieldDescriptor* set = msg.GetReflection()->GetOneofFieldDescriptor(msg, ref.oneof);
  if (set == nullptr) return MemberValue{};
  MemberValue v;
  v.kind = MemberValue::Kind::kOneof;
  v.message = &msg;
  v.type = msg.GetDescriptor();
  v.alternative = set;
  return v;
}

Result<MemberValue> MemberValue::Get(std::string_view name) const {
  if (kind == Kind::kMessage) {
    if (message == nullptr) {
      return Error::Make("nil pointer evaluating *" + (type ? type->full_name() : std::string()) +
                             "." + std::string(name),
                         nullptr, &kErrNilMessage);
    }
    return GetMember(*message, name);
  }
  if (kind == Kind::kOneof && alternative != nullptr && MemberName(alternative->name()) == name) {
    return FieldValue(*message, *alternative);
  }
  return Error::Make("can't evaluate field " + std::string(name), nullptr, &kErrNoMember);
}

}  // namespace vexa::api
