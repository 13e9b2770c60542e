// The writing and the shape visitors of field tables.
#include "internal/base/json_fields.h"

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::json {

namespace json_fields_detail {

class WriteVisitor final : public Fields {
 public:
  explicit WriteVisitor(Writer& w) : w_(w) {}

  void Text(std::string_view key, std::string& v, Omit omit) override {
    if (omit == Omit::kEmpty && v.empty()) return;
    w_.Key(key).String(v);
  }
  void Text(std::string_view key, std::optional<std::string>& v) override {
    if (v) w_.Key(key).String(*v);
  }
  void Bool(std::string_view key, bool& v, Omit omit) override {
    if (omit == Omit::kEmpty && !v) return;
    w_.Key(key).Bool(v);
  }
  void Bool(std::string_view key, std::optional<bool>& v) override {
    if (v) w_.Key(key).Bool(*v);
  }
  void Int64(std::string_view key, int64_t& v, Omit omit) override {
    if (omit == Omit::kEmpty && v == 0) return;
    w_.Key(key).Int(v);
  }
  void Int64(std::string_view key, std::optional<int64_t>& v) override {
    if (v) w_.Key(key).Int(*v);
  }
  void Double(std::string_view key, double& v, Omit omit) override {
    if (omit == Omit::kEmpty && v == 0) return;
    w_.Key(key).Double(v);
  }
  void TextList(std::string_view key, std::vector<std::string>& v, Omit omit) override {
    if (omit == Omit::kEmpty && v.empty()) return;
    w_.Key(key).BeginArray();
    for (const auto& s : v) w_.String(s);
    w_.EndArray();
  }
  void TextMap(std::string_view key, std::map<std::string, std::string>& v, Omit omit) override {
    if (omit == Omit::kEmpty && v.empty()) return;
    w_.Key(key).BeginObject();
    for (const auto& [k, s] : v) w_.Key(k).String(s);
    w_.EndObject();
  }
  void Value(std::string_view key, Any& v, Omit omit) override {
    if (omit == Omit::kEmpty && v.is_null()) return;
    w_.Key(key);
    WriteAny(w_, v);
  }
  void Custom(std::string_view key, Member& m, Omit omit) override {
    if (omit == Omit::kEmpty && m.Empty()) return;
    w_.Key(key);
    m.Write(w_);
  }

 protected:
  void Object(std::string_view key, const bool* present, const std::function<void()>&,
              const std::function<void(Fields&)>& body, const std::function<Shape()>&) override {
    if (present != nullptr && !*present) return;
    w_.Key(key);
    WriteObject(w_, body);
  }
  void Embedded(const std::function<void(Fields&)>& body) override { body(*this); }
  void ObjectList(std::string_view key, Omit omit, bool, size_t size,
                  const std::function<void(size_t)>&,
                  const std::function<void(size_t, Fields&)>& body,
                  const std::function<Shape()>&) override {
    if (omit == Omit::kEmpty && size == 0) return;
    w_.Key(key).BeginArray();
    for (size_t i = 0; i < size; ++i) {
      w_.BeginObject();
      body(i, *this);
      w_.EndObject();
    }
    w_.EndArray();
  }

 private:
  Writer& w_;
};

class ShapeVisitor final : public Fields {
 public:
  explicit ShapeVisitor(Shape& s) : s_(s) {}

  void Text(std::string_view key, std::string&, Omit) override { Plain(key); }
  void Text(std::string_view key, std::optional<std::string>&) override { Plain(key); }
  void Bool(std::string_view key, bool&, Omit) override { Plain(key); }
  void Bool(std::string_view key, std::optional<bool>&) override { Plain(key); }
  void Int64(std::string_view key, int64_t&, Omit) override { Plain(key); }
  void Int64(std::string_view key, std::optional<int64_t>&) override { Plain(key); }
  void Double(std::string_view key, double&, Omit) override { Plain(key); }
  void TextList(std::string_view key, std::vector<std::string>&, Omit) override {
    s_.members.push_back({std::string(key), true, nullptr});
  }
  void TextMap(std::string_view key, std::map<std::string, std::string>&, Omit) override {
    Plain(key);
  }
  void Value(std::string_view key, Any&, Omit) override { Plain(key); }
  void Custom(std::string_view key, Member& m, Omit) override {
    s_.members.push_back({std::string(key), m.IsList(), nullptr});
  }

 protected:
  void Object(std::string_view key, const bool*, const std::function<void()>&,
              const std::function<void(Fields&)>&, const std::function<Shape()>&) override {
    Plain(key);
  }
  void Embedded(const std::function<void(Fields&)>& body) override { body(*this); }
  void ObjectList(std::string_view key, Omit, bool entries, size_t,
                  const std::function<void(size_t)>&, const std::function<void(size_t, Fields&)>&,
                  const std::function<Shape()>& shape) override {
    if (entries) {
      s_.entries_key = std::string(key);
      s_.entries = shape;
      return;
    }
    s_.members.push_back({std::string(key), true, shape});
  }

 private:
  void Plain(std::string_view key) { s_.members.push_back({std::string(key), false, nullptr}); }
  Shape& s_;
};

const char* KindName(Any::Kind k) {
  switch (k) {
    case Any::Kind::kNull: return "null";
    case Any::Kind::kBool: return "a truth value";
    case Any::Kind::kNumber: return "a number";
    case Any::Kind::kString: return "a string";
    case Any::Kind::kArray: return "a list";
    case Any::Kind::kObject: return "an object";
  }
  return "a value";
}

// Reads the members of one object; the first mismatch is kept and later members are skipped.
class ReadVisitor final : public Fields {
 public:
  ReadVisitor(const Any& obj, std::string path, std::optional<Error>& err,
              std::string_view source)
      : obj_(obj), path_(std::move(path)), err_(err), source_(source) {}

  void Text(std::string_view key, std::string& v, Omit) override {
    if (const Any* m = Member(key, Any::Kind::kString, "a string")) v = m->text;
  }
  void Text(std::string_view key, std::optional<std::string>& v) override {
    if (const Any* m = Member(key, Any::Kind::kString, "a string")) v = m->text;
  }
  void Bool(std::string_view key, bool& v, Omit) override {
    if (const Any* m = Member(key, Any::Kind::kBool, "a truth value")) v = m->boolean;
  }
  void Bool(std::string_view key, std::optional<bool>& v) override {
    if (const Any* m = Member(key, Any::Kind::kBool, "a truth value")) v = m->boolean;
  }
  void Int64(std::string_view key, int64_t& v, Omit) override {
    if (const Any* m = Member(key, Any::Kind::kNumber, "a whole number")) {
      if (auto n = Whole(key, *m)) v = *n;
    }
  }
  void Int64(std::string_view key, std::optional<int64_t>& v) override {
    if (const Any* m = Member(key, Any::Kind::kNumber, "a whole number")) {
      if (auto n = Whole(key, *m)) v = *n;
    }
  }
  void Double(std::string_view key, double& v, Omit) override {
    if (const Any* m = Member(key, Any::Kind::kNumber, "a number")) v = m->number();
  }
  void TextList(std::string_view key, std::vector<std::string>& v, Omit) override {
    const Any* m = Member(key, Any::Kind::kArray, "a list of strings");
    if (m == nullptr) return;
    std::vector<std::string> out;
    for (const Any& item : m->items) {
      if (item.is_null()) {
        out.emplace_back();
        continue;
      }
      if (!item.is_string()) return Fail(key, "a list of strings", item.kind);
      out.push_back(item.text);
    }
    v = std::move(out);
  }
  void TextMap(std::string_view key, std::map<std::string, std::string>& v, Omit) override {
    const Any* m = Member(key, Any::Kind::kObject, "an object of strings");
    if (m == nullptr) return;
    std::map<std::string, std::string> out;
    for (const auto& [k, item] : m->members) {
      if (item.is_null()) {
        out[k];
        continue;
      }
      if (!item.is_string()) return Fail(key, "an object of strings", item.kind);
      out[k] = item.text;
    }
    v = std::move(out);
  }
  void Value(std::string_view key, Any& v, Omit) override {
    if (err_) return;
    if (const Any* m = obj_.Find(key)) v = *m;
  }
  void Custom(std::string_view key, Member& member, Omit) override {
    if (err_) return;
    const Any* m = obj_.Find(key);
    if (m == nullptr) return;
    if (auto r = member.Read(*m, Reading{source_, Path(key)}); !r.ok()) err_ = r.error();
  }

 protected:
  void Object(std::string_view key, const bool* present, const std::function<void()>& make,
              const std::function<void(Fields&)>& body, const std::function<Shape()>&) override {
    const Any* m = Member(key, Any::Kind::kObject, "an object");
    if (m == nullptr) return;
    if (present != nullptr) make();
    ReadVisitor inner(*m, Path(key), err_, source_);
    body(inner);
  }
  void Embedded(const std::function<void(Fields&)>& body) override { body(*this); }
  void ObjectList(std::string_view key, Omit, bool, size_t, const std::function<void(size_t)>& resize,
                  const std::function<void(size_t, Fields&)>& body,
                  const std::function<Shape()>&) override {
    const Any* m = Member(key, Any::Kind::kArray, "a list of objects");
    if (m == nullptr) return;
    for (const Any& item : m->items) {
      if (!item.is_object() && !item.is_null()) return Fail(key, "a list of objects", item.kind);
    }
    resize(0);
    resize(m->items.size());
    static const Any kEmpty = Any::Object();
    for (size_t i = 0; i < m->items.size() && !err_; ++i) {
      const Any& item = m->items[i].is_null() ? kEmpty : m->items[i];
      ReadVisitor inner(item, Path(key) + "[" + std::to_string(i) + "]", err_, source_);
      body(i, inner);
    }
  }

 private:
  std::string Path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  // The member when it is present, not null and of the kind wanted; a mismatch is recorded.
  const Any* Member(std::string_view key, Any::Kind kind, const char* want) {
    if (err_) return nullptr;
    const Any* m = obj_.Find(key);
    if (m == nullptr || m->is_null()) return nullptr;
    if (m->kind != kind) {
      Fail(key, want, m->kind);
      return nullptr;
    }
    return m;
  }
  void Fail(std::string_view key, const char* want, Any::Kind found) {
    if (err_) return;
    err_ = Errorf("cannot read member %q: want %s, found %s", Path(key), want, KindName(found));
  }
  // A whole number in the range of 64 bits; "1.0", "1e3" and out-of-range literals are refused.
  std::optional<int64_t> Whole(std::string_view key, const Any& m) {
    if (auto n = text::ParseWhole(m.text)) return n;
    if (!err_) err_ = Errorf("cannot read member %q: %s is not a 64-bit whole number", Path(key), m.text);
    return std::nullopt;
  }

  const Any& obj_;
  std::string path_;
  std::optional<Error>& err_;
  std::string_view source_;
};

}  // namespace json_fields_detail

Result<void> ReadObject(const Any& object, const std::function<void(Fields&)>& body,
                        std::string_view source) {
  return Reading{source, ""}.Object(object, body);
}

Result<void> Reading::Object(const Any& v, const std::function<void(Fields&)>& body) const {
  if (!v.is_object()) {
    if (path.empty()) return Errorf("cannot read %s as an object", json_fields_detail::KindName(v.kind));
    return Errorf("cannot read member %q: want an object, found %s", path,
                  json_fields_detail::KindName(v.kind));
  }
  std::optional<Error> err;
  json_fields_detail::ReadVisitor visitor(v, path, err, source);
  body(visitor);
  if (err) return *err;
  return {};
}

void WriteObject(Writer& w, const std::function<void(Fields&)>& body) {
  json_fields_detail::WriteVisitor v(w);
  w.BeginObject();
  body(v);
  w.EndObject();
}

Shape ShapeOfBody(const std::function<void(Fields&)>& body) {
  Shape s;
  json_fields_detail::ShapeVisitor v(s);
  body(v);
  return s;
}

}  // namespace vexa::json
