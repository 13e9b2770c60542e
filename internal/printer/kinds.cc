// The resource kinds as printed records: their type names and what templates see of them.
#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/printer/output.h"
#include "internal/printer/records.h"

namespace vexa::printer {

namespace kinds_detail {

namespace mr = kinds::multiregionv1;

// "keyId" is reached as .KeyId, "metadata" as .Metadata.
std::string MemberName(std::string_view key) {
  std::string name(key);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// The member name with Go's initialisms in capitals ("ProjectId" as "ProjectID", "JwksUrl" as
// "JwksURL", "IpBlock" as "IPBlock"), so templates written either way reach the member.
std::string InitialismName(std::string name) {
  static constexpr std::string_view kWords[] = {"Id", "Url", "Api", "Http", "Uuid", "Ip", "Tls", "Cidr", "Json"};
  for (std::size_t i = 0; i < name.size();) {
    bool replaced = false;
    for (std::string_view w : kWords) {
      std::size_t end = i + w.size();
      bool wordEnds = end == name.size() || (end < name.size() && std::isupper(static_cast<unsigned char>(name[end])));
      if (name.compare(i, w.size(), w) == 0 && wordEnds) {
        for (std::size_t j = i; j < end; ++j) {
          name[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[j])));
        }
        i = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) ++i;
  }
  return name;
}

// A kind's record as templates see it: members by name, also in their initialism form, and
// printed like a struct.
class KindRecord final : public tmpl::Object {
 public:
  KindRecord(std::string typeName, std::vector<std::pair<std::string, tmpl::Value>> members)
      : typeName_(std::move(typeName)), members_(std::move(members)) {
    aliases_.reserve(members_.size());
    for (const auto& m : members_) aliases_.push_back(InitialismName(m.first));
  }
  std::string TypeName() const override { return typeName_; }
  tmpl::Value Field(std::string_view name) const override {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].first == name || aliases_[i] == name) return members_[i].second;
    }
    return tmpl::Value();
  }
  std::string Format() const override {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) out += ' ';
      tmpl::AppendValueText(out, members_[i].second);
    }
    out += '}';
    return out;
  }

 private:
  std::string typeName_;
  std::vector<std::pair<std::string, tmpl::Value>> members_;
  std::vector<std::string> aliases_;
};

tmpl::Value MakeKindRecord(std::string typeName, std::vector<std::pair<std::string, tmpl::Value>> members) {
  return tmpl::Value::FromObject(std::make_shared<KindRecord>(std::move(typeName), std::move(members)));
}

// A nil of a record type named after its member ("*ResourceSync"), as templates print and
// report a nil pointer. The names are few and kept for the life of the process.
tmpl::Value NilRecord(std::string_view key) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> names;
  std::lock_guard lock(mu);
  auto it = names.insert("*" + MemberName(key)).first;
  return tmpl::Value::NilOf(*it);
}

// Collects the members of one record, in the order the kind describes them. Only reads.
class TemplateMembers final : public mr::Members {
 public:
  std::vector<std::pair<std::string, tmpl::Value>> members;

  void Text(std::string_view key, std::string& v, mr::Omit) override { Add(key, tmpl::Value::String(v)); }
  void Bool(std::string_view key, bool& v, mr::Omit) override { Add(key, tmpl::Value::Bool(v)); }
  void Int64(std::string_view key, int64_t& v, mr::Omit) override { Add(key, tmpl::Value::Int(v)); }
  void Int32(std::string_view key, int32_t& v, mr::Omit) override { Add(key, tmpl::Value::Int(v)); }
  void Int32(std::string_view key, std::optional<int32_t>& v) override {
    Add(key, v ? tmpl::Value::Int(*v) : tmpl::Value::NilOf("*int32"));
  }
  void Number(std::string_view key, std::optional<double>& v) override {
    Add(key, v ? tmpl::Value::Float(*v) : tmpl::Value::NilOf("*float64"));
  }
  void Bytes(std::string_view key, std::string& v, mr::Omit) override { Add(key, tmpl::Value::String(v)); }
  void Time(std::string_view key, std::optional<UnixTime>& v) override {
    Add(key, v ? tmpl::Value::String(FormatRFC3339(*v)) : tmpl::Value::NilOf("*Time"));
  }
  void TextList(std::string_view key, std::vector<std::string>& v, mr::Omit) override { Add(key, StringListValue(v)); }
  void TextMap(std::string_view key, std::map<std::string, std::string>& v, mr::Omit) override {
    Add(key, StringMapValue(v));
  }
  void BytesMap(std::string_view key, std::map<std::string, std::string>& v, mr::Omit) override {
    Add(key, StringMapValue(v));
  }
  void Raw(std::string_view key, mr::RawJSON& v) override {
    Add(key, v.empty() ? tmpl::Value::NilOf("*RawJSON") : tmpl::Value::String(v.text));
  }
  void RawList(std::string_view key, std::vector<mr::RawJSON>& v, mr::Omit) override {
    std::vector<tmpl::Value> values;
    for (const auto& r : v) values.push_back(tmpl::Value::String(r.text));
    Add(key, tmpl::Value::MakeList(std::move(values)));
  }
  void Port(std::string_view key, std::optional<mr::IntOrString>& v) override {
    if (!v) return Add(key, tmpl::Value::NilOf("*IntOrString"));
    Add(key, v->is_int() ? tmpl::Value::Int(v->int_value()) : tmpl::Value::String(v->str_value()));
  }
  void Unknown(mr::UnknownMembers&) override {}

 protected:
  void Object(std::string_view key, mr::Omit, const bool* present, const std::function<void()>&,
              const std::function<void(Members&)>& body) override {
    if (present != nullptr && !*present) return Add(key, NilRecord(key));
    Add(key, Nested(key, body));
  }
  void ObjectList(std::string_view key, mr::Omit, size_t size, const std::function<void(size_t)>&,
                  const std::function<void(size_t, Members&)>& body) override {
    std::vector<tmpl::Value> values;
    values.reserve(size);
    for (size_t i = 0; i < size; ++i) {
      values.push_back(Nested(key, [&body, i](Members& m) { body(i, m); }));
    }
    Add(key, tmpl::Value::MakeList(std::move(values)));
  }

 private:
  void Add(std::string_view key, tmpl::Value v) { members.emplace_back(MemberName(key), std::move(v)); }
  static tmpl::Value Nested(std::string_view key, const std::function<void(Members&)>& body) {
    TemplateMembers inner;
    body(inner);
    return MakeKindRecord(MemberName(key), std::move(inner.members));
  }
};

}  // namespace kinds_detail

std::string KindTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string full = status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
  // A list kind, List<PelmoStore>, is known as "v1alpha1.PelmoStoreList".
  std::string suffix;
  if (std::size_t open = full.find('<'); open != std::string::npos && full.ends_with('>')) {
    std::vector<std::string> outer = text::Split(full.substr(0, open), "::");
    suffix = outer.back();
    full = full.substr(open + 1, full.size() - open - 2);
  }
  // The package and the type, as "v1alpha1.PelmoSecret".
  std::vector<std::string> parts = text::Split(full, "::");
  if (parts.size() < 2) return full + suffix;
  return parts[parts.size() - 2] + "." + parts.back() + suffix;
}

tmpl::Value KindTemplateValue(const std::string& typeName,
                              const std::function<void(kinds::multiregionv1::Members&)>& describe) {
  kinds_detail::TemplateMembers m;
  describe(m);
  return kinds_detail::MakeKindRecord(typeName, std::move(m.members));
}

}  // namespace vexa::printer
