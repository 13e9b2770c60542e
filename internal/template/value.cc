// Template values: owned containers, truth, type names and the default text form.
#include "internal/template/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vexa::tmpl {

namespace value_impl {

class VectorList final : public List {
 public:
  explicit VectorList(std::vector<Value> items) : items_(std::move(items)) {}
  std::size_t Size() const override { return items_.size(); }
  Value At(std::size_t i) const override { return items_[i]; }

 private:
  std::vector<Value> items_;
};

class SortedMap final : public Map {
 public:
  explicit SortedMap(std::map<std::string, Value, std::less<>> entries)
      : entries_(std::move(entries)) {}
  std::size_t Size() const override { return entries_.size(); }
  Value Get(std::string_view key) const override {
    auto it = entries_.find(key);
    return it == entries_.end() ? Value() : it->second;
  }
  void Range(const std::function<bool(std::string_view, const Value&)>& visit) const override {
    for (const auto& [k, v] : entries_) {
      if (!visit(k, v)) return;
    }
  }

 private:
  std::map<std::string, Value, std::less<>> entries_;
};

class Record final : public Object {
 public:
  Record(std::string type_name, std::vector<std::pair<std::string, Value>> members)
      : type_name_(std::move(type_name)), members_(std::move(members)) {}
  std::string TypeName() const override { return type_name_; }
  Value Field(std::string_view name) const override {
    for (const auto& [k, v] : members_) {
      if (k == name) return v;
    }
    return Value();
  }
  // Like a struct printed with %v: the member values in order, between braces.
  std::string Format() const override {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) out += ' ';
      AppendValueText(out, members_[i].second.missing() ? Value::Nil() : members_[i].second);
    }
    out += '}';
    return out;
  }

 private:
  std::string type_name_;
  std::vector<std::pair<std::string, Value>> members_;
};

// The %v form of a float: the shortest digits that read back, in exponent form when the
// decimal exponent is below -4 or 6 and above (1e+06, 1.5e-07, 123456).
void AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (neg) out += '-';
  if (digits == "0") {
    out += '0';
    return;
  }
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  auto int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len, std::string::npos);
  }
}

void AppendNested(std::string& out, const Value& v);

void AppendList(std::string& out, const List& l) {
  out += '[';
  for (std::size_t i = 0, n = l.Size(); i < n; ++i) {
    if (i > 0) out += ' ';
    AppendNested(out, l.At(i));
  }
  out += ']';
}

void AppendMap(std::string& out, const Map& m) {
  out += "map[";
  bool first = true;
  m.Range([&](std::string_view k, const Value& v) {
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    AppendNested(out, v);
    return true;
  });
  out += ']';
}

// Inside a container a missing value cannot occur in Go; show it as nil.
void AppendNested(std::string& out, const Value& v) {
  if (v.missing()) {
    out += "<nil>";
    return;
  }
  AppendValueText(out, v);
}

}  // namespace value_impl

Value Object::Method(std::string_view) const { return Value(); }

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  auto owned = std::make_shared<const std::string>(std::move(s));
  v.text_ = *owned;
  v.holder_ = std::move(owned);
  return v;
}

Value Value::FromList(std::shared_ptr<const List> l) {
  Value v;
  v.kind_ = Kind::kList;
  v.ptr_ = l.get();
  v.holder_ = std::move(l);
  return v;
}

Value Value::FromMap(std::shared_ptr<const Map> m) {
  Value v;
  v.kind_ = Kind::kMap;
  v.ptr_ = m.get();
  v.holder_ = std::move(m);
  return v;
}

Value Value::FromObject(std::shared_ptr<const Object> o) {
  Value v;
  v.kind_ = Kind::kObject;
  v.ptr_ = o.get();
  v.holder_ = std::move(o);
  return v;
}

Value Value::FromFunc(std::shared_ptr<const Func> f) {
  Value v;
  v.kind_ = Kind::kFunc;
  v.ptr_ = f.get();
  v.holder_ = std::move(f);
  return v;
}

Value Value::MakeList(std::vector<Value> items) {
  return FromList(std::make_shared<value_impl::VectorList>(std::move(items)));
}

Value Value::MakeMap(std::map<std::string, Value, std::less<>> entries) {
  return FromMap(std::make_shared<value_impl::SortedMap>(std::move(entries)));
}

Value Value::MakeRecord(std::string type_name, std::vector<std::pair<std::string, Value>> members) {
  return FromObject(std::make_shared<value_impl::Record>(std::move(type_name), std::move(members)));
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::kMissing:
    case Kind::kNil:
      return false;
    case Kind::kBool:
      return n_.b;
    case Kind::kInt:
      return n_.i != 0;
    case Kind::kUint:
      return n_.u != 0;
    case Kind::kFloat:
      return n_.d != 0;
    case Kind::kString:
      return !text_.empty();
    case Kind::kList:
      return as_list().Size() > 0;
    case Kind::kMap:
      return as_map().Size() > 0;
    case Kind::kObject:
    case Kind::kFunc:
      return true;
  }
  return false;
}

std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::kMissing:
      return "<invalid reflect.Value>";
    case Kind::kNil:
      return text_.empty() ? "interface {}" : std::string(text_);
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint";
    case Kind::kFloat:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return as_list().TypeName();
    case Kind::kMap:
      return as_map().TypeName();
    case Kind::kObject:
      return as_object().TypeName();
    case Kind::kFunc:
      return "func";
  }
  return "?";
}

void AppendValueText(std::string& out, const Value& v) {
  char buf[32];
  switch (v.kind()) {
    case Value::Kind::kMissing:
      out += "<no value>";
      return;
    case Value::Kind::kNil:
      out += "<nil>";
      return;
    case Value::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::kInt: {
      if (v.is_named_int()) {
        out += v.label();
        return;
      }
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Kind::kUint: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Kind::kFloat:
      value_impl::AppendFloat(out, v.as_float());
      return;
    case Value::Kind::kString:
      out += v.as_string();
      return;
    case Value::Kind::kList:
      value_impl::AppendList(out, v.as_list());
      return;
    case Value::Kind::kMap:
      value_impl::AppendMap(out, v.as_map());
      return;
    case Value::Kind::kObject:
      out += v.as_object().Format();
      return;
    case Value::Kind::kFunc: {
      std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(&v.as_func()));
      out += buf;
      return;
    }
  }
}

std::string ValueText(const Value& v) {
  std::string out;
  AppendValueText(out, v);
  return out;
}

FuncMap& FuncMap::Add(std::string name, Func f) {
  funcs_[std::move(name)] = std::make_shared<const Func>(std::move(f));
  return *this;
}

FuncMap& FuncMap::Add(std::string name, std::vector<ArgType> params,
                      std::function<Result<Value>(std::span<const Value>)> call, bool variadic) {
  Func f;
  f.params = std::move(params);
  f.variadic = variadic;
  f.call = std::move(call);
  return Add(std::move(name), std::move(f));
}

const Func* FuncMap::Find(std::string_view name) const {
  auto it = funcs_.find(name);
  return it == funcs_.end() ? nullptr : it->second.get();
}

std::shared_ptr<const Func> FuncMap::FindShared(std::string_view name) const {
  auto it = funcs_.find(name);
  return it == funcs_.end() ? nullptr : it->second;
}

}  // namespace vexa::tmpl
