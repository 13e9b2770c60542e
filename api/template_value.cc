// A message offered to output templates.
#include "api/template_value.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <map>
#include <mutex>
#include <set>

#include "api/json_forms.h"
#include "api/member_access.h"

namespace vexa::api {

namespace gp = google::protobuf;

namespace {

// Type names shown in template errors ("nil pointer evaluating *pelmo.projects.v1.Region.Name");
// values borrow them, so they are kept for the life of the process.
std::string_view tv_TypeName(const gp::Descriptor* d, std::string_view suffix = {}) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> names;
  std::string name = "*" + (d != nullptr ? d->full_name() : std::string("message")) + std::string(suffix);
  std::lock_guard<std::mutex> lock(mu);
  return *names.insert(std::move(name)).first;
}

tmpl::Value tv_Convert(const MemberValue& v);

// The zero value of a scalar field's type (what an accessor gives for an alternative not set).
tmpl::Value tv_ZeroOf(const gp::FieldDescriptor& f) {
  switch (f.cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_BOOL: return tmpl::Value::Bool(false);
    case gp::FieldDescriptor::CPPTYPE_INT32:
    case gp::FieldDescriptor::CPPTYPE_INT64: return tmpl::Value::Int(0);
    case gp::FieldDescriptor::CPPTYPE_UINT32:
    case gp::FieldDescriptor::CPPTYPE_UINT64: return tmpl::Value::Uint(0);
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
    case gp::FieldDescriptor::CPPTYPE_FLOAT: return tmpl::Value::Float(0);
    case gp::FieldDescriptor::CPPTYPE_ENUM: {
      const gp::EnumValueDescriptor* ev = f.enum_type()->FindValueByNumber(0);
      return ev != nullptr ? tmpl::Value::NamedInt(0, ev->name()) : tmpl::Value::Int(0);
    }
    case gp::FieldDescriptor::CPPTYPE_STRING: return tmpl::Value::String("");
    case gp::FieldDescriptor::CPPTYPE_MESSAGE: return tmpl::Value::NilOf(tv_TypeName(f.message_type()));
  }
  return tmpl::Value();
}

class MessageObject : public tmpl::Object {
 public:
  explicit MessageObject(const gp::Message* m) : m_(m) {}
  std::string TypeName() const override { return std::string(tv_TypeName(m_->GetDescriptor())); }
  tmpl::Value Field(std::string_view name) const override {
    auto v = GetMember(*m_, name);
    if (!v.ok()) return tmpl::Value();
    return tv_Convert(*v);
  }
  // GetName, GetExpireTime, GetToken (also for a oneof alternative, zero when another is set).
  tmpl::Value Method(std::string_view name) const override {
    if (name.substr(0, 3) != "Get" || name.size() == 3) return tmpl::Value();
    std::string member(name.substr(3));
    const gp::Descriptor* d = m_->GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* f = d->field(i);
      if (MemberName(f->name()) != member) continue;
      const gp::Message* m = m_;
      auto fn = std::make_shared<tmpl::Func>();
      fn->call = [m, f](std::span<const tmpl::Value>) -> Result<tmpl::Value> {
        const gp::OneofDescriptor* o = f->real_containing_oneof();
        if (o != nullptr && m->GetReflection()->GetOneofFieldDescriptor(*m, o) != f) {
          return tv_ZeroOf(*f);
        }
        MemberValue mv = FieldValue(*m, *f);
        if (mv.kind == MemberValue::Kind::kNull) return tv_ZeroOf(*f);  // unset optional field
        return tv_Convert(mv);
      };
      return tmpl::Value::FromFunc(fn);
    }
    return tmpl::Value();
  }
  std::string Format() const override { return TextForm(*m_); }

 private:
  const gp::Message* m_;
};

// The set alternative of a oneof, reached as {{.Result.Token}}.
class OneofObject : public tmpl::Object {
 public:
  OneofObject(const gp::Message* m, const gp::FieldDescriptor* alt) : m_(m), alt_(alt) {}
  std::string TypeName() const override {
    return std::string(tv_TypeName(m_->GetDescriptor(), "_" + MemberName(alt_->name())));
  }
  tmpl::Value Field(std::string_view name) const override {
    if (MemberName(alt_->name()) != name) return tmpl::Value();
    return tv_Convert(FieldValue(*m_, *alt_));
  }
  std::string Format() const override {
    return "&{" + tmpl::ValueText(Field(MemberName(alt_->name()))) + "}";
  }

 private:
  const gp::Message* m_;
  const gp::FieldDescriptor* alt_;
};

tmpl::Value tv_Convert(const MemberValue& v) {
  switch (v.kind) {
    case MemberValue::Kind::kNull: return tmpl::Value::Nil();
    case MemberValue::Kind::kBool: return tmpl::Value::Bool(v.b);
    case MemberValue::Kind::kInt: return tmpl::Value::Int(v.i);
    case MemberValue::Kind::kUint: return tmpl::Value::Uint(v.u);
    case MemberValue::Kind::kDouble: return tmpl::Value::Float(v.d);
    case MemberValue::Kind::kString:
    case MemberValue::Kind::kBytes: return tmpl::Value::String(v.s);
    case MemberValue::Kind::kEnum:
      return v.enum_value != nullptr ? tmpl::Value::NamedInt(v.i, v.enum_value->name())
                                     : tmpl::Value::Int(v.i);
    case MemberValue::Kind::kMessage:
      if (v.message == nullptr) return tmpl::Value::NilOf(tv_TypeName(v.type));
      return tmpl::Value::FromObject(std::make_shared<MessageObject>(v.message));
    case MemberValue::Kind::kOneof:
      return tmpl::Value::FromObject(std::make_shared<OneofObject>(v.message, v.alternative));
    case MemberValue::Kind::kList: {
      std::vector<tmpl::Value> items;
      items.reserve(v.list.size());
      for (const auto& e : v.list) items.push_back(tv_Convert(e));
      return tmpl::Value::MakeList(std::move(items));
    }
    case MemberValue::Kind::kMap: {
      std::map<std::string, tmpl::Value, std::less<>> entries;
      for (const auto& [k, e] : v.map) entries.emplace(k, tv_Convert(e));
      return tmpl::Value::MakeMap(std::move(entries));
    }
  }
  return tmpl::Value();
}

}  // namespace

tmpl::Value MessageValue(const gp::Message& msg) {
  return tmpl::Value::FromObject(std::make_shared<MessageObject>(&msg));
}

}  // namespace vexa::api
