// The writing and the shape visitors of field tables.
#include "internal/base/json_fields.h"

namespace vexa::json {

namespace json_fields_detail {

class WriteVisitor final : public Fields {
 public:
  explicit WriteVisitor(Writer& w) : w_(w) {}

  void Text(std::string_view key, std::string& v, Omit omit) override {
    if (omit == Omit::kEmpty && v.empty()) return;
    w_.Key(key).String(v);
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

}  // namespace json_fields_detail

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
