// The decoder and encoder behind every kind's Describe, and the integer-or-text value.
#include "operators/deployment/api/pelmo/multiregionv1/members.h"

#include <charconv>
#include <limits>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"

namespace vexa::kinds::multiregionv1 {

IntOrString IntOrString::Parse(std::string_view text) {
  int32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (!text.empty() && ec == std::errc() && p == end) return FromInt(v);
  return FromString(std::string(text));
}

const std::string& IntOrString::str_value() const {
  static const std::string kEmpty;
  return is_int() ? kEmpty : std::get<1>(value_);
}

std::string IntOrString::String() const {
  return is_int() ? std::to_string(std::get<0>(value_)) : std::get<1>(value_);
}

namespace {

using Json = nlohmann::ordered_json;

// Reads the members of one JSON object; the first failure is kept in `*err` and ends the work.
class Decoder final : public Members {
 public:
  Decoder(const Json& obj, std::string path, std::optional<Error>* err)
      : obj_(obj), path_(std::move(path)), err_(err) {}

  void Text(std::string_view key, std::string& v, Omit) override {
    if (const Json* j = Find(key)) {
      if (!j->is_string()) return Fail(key, "expected a string");
      v = j->get<std::string>();
    }
  }
  void Bool(std::string_view key, bool& v, Omit) override {
    if (const Json* j = Find(key)) {
      if (!j->is_boolean()) return Fail(key, "expected true or false");
      v = j->get<bool>();
    }
  }
  void Int64(std::string_view key, int64_t& v, Omit) override {
    if (const Json* j = Find(key)) ReadInt(key, *j, std::numeric_limits<int64_t>::min(),
                                           std::numeric_limits<int64_t>::max(), &v);
  }
  void Int32(std::string_view key, int32_t& v, Omit) override {
    if (const Json* j = Find(key)) ReadInt32(key, *j, &v);
  }
  void Int32(std::string_view key, std::optional<int32_t>& v) override {
    int32_t n = 0;
    if (const Json* j = Find(key); j != nullptr && ReadInt32(key, *j, &n)) v = n;
  }
  void Number(std::string_view key, std::optional<double>& v) override {
    if (const Json* j = Find(key)) {
      if (!j->is_number()) return Fail(key, "expected a number");
      v = j->get<double>();
    }
  }
  void Bytes(std::string_view key, std::string& v, Omit) override {
    if (const Json* j = Find(key)) {
      if (!j->is_string()) return Fail(key, "expected a Base64 string");
      if (!DecodeBase64(j->get_ref<const std::string&>(), &v)) {
        return Fail(key, "illegal Base64 data");
      }
    }
  }
  void Time(std::string_view key, std::optional<UnixTime>& v) override {
    if (const Json* j = Find(key)) {
      if (!j->is_string()) return Fail(key, "expected an RFC 3339 time");
      auto t = ParseRFC3339Unix(j->get_ref<const std::string&>());
      if (!t.ok()) return Fail(key, t.error().message());
      v = *t;
    }
  }
  void TextList(std::string_view key, std::vector<std::string>& v, Omit) override {
    if (const Json* j = Find(key)) {
      if (!j->is_array()) return Fail(key, "expected a list of strings");
      v.clear();
      for (const Json& e : *j) {
        if (!e.is_string()) return Fail(key, "expected a list of strings");
        v.push_back(e.get<std::string>());
      }
    }
  }
  void TextMap(std::string_view key, std::map<std::string, std::string>& v, Omit) override {
    ReadMap(key, v, false);
  }
  void BytesMap(std::string_view key, std::map<std::string, std::string>& v, Omit) override {
    ReadMap(key, v, true);
  }
  void Raw(std::string_view key, RawJSON& v) override {
    if (const Json* j = Find(key)) v.text = Encode(key, *j);
  }
  void RawList(std::string_view key, std::vector<RawJSON>& v, Omit) override {
    if (const Json* j = Find(key)) {
      if (!j->is_array()) return Fail(key, "expected a list");
      v.clear();
      for (const Json& e : *j) v.push_back(RawJSON{Encode(key, e)});
    }
  }
  void Port(std::string_view key, std::optional<IntOrString>& v) override {
    if (const Json* j = Find(key)) {
      if (j->is_string()) {
        v = IntOrString::FromString(j->get<std::string>());
        return;
      }
      int32_t n = 0;
      if (ReadInt32(key, *j, &n, "expected a number or a string")) v = IntOrString::FromInt(n);
    }
  }
  void Unknown(UnknownMembers& u) override {
    if (!Ok()) return;
    u.clear();
    for (auto it = obj_.begin(); it != obj_.end(); ++it) {
      bool known = false;
      for (const std::string& k : seen_) known = known || k == it.key();
      if (!known) u.push_back(UnknownMember{it.key(), Encode(it.key(), it.value())});
    }
  }

 protected:
  void Object(std::string_view key, Omit, const bool*, const std::function<void()>& make,
              const std::function<void(Members&)>& body) override {
    const Json* j = Find(key);
    if (j == nullptr) return;
    if (!j->is_object()) return Fail(key, "expected an object");
    if (make) make();
    Decoder sub(*j, Path(key), err_);
    body(sub);
  }
  void ObjectList(std::string_view key, Omit, size_t, const std::function<void(size_t)>& resize,
                  const std::function<void(size_t, Members&)>& body) override {
    const Json* j = Find(key);
    if (j == nullptr) return;
    if (!j->is_array()) return Fail(key, "expected a list of objects");
    resize(j->size());
    static const Json kEmptyObject = Json::object();
    for (size_t i = 0; i < j->size() && Ok(); ++i) {
      const Json& e = (*j)[i];
      std::string path = Sprintf("%s[%d]", Path(key), i);
      if (e.is_null()) {
        Decoder sub(kEmptyObject, path, err_);
        body(i, sub);
      } else if (!e.is_object()) {
        *err_ = Errorf("%s: expected an object", path);
      } else {
        Decoder sub(e, path, err_);
        body(i, sub);
      }
    }
  }

 private:
  bool Ok() const { return !err_->has_value(); }

  // The member's value; null for a member that is absent, or null in the document (a null
  // reads as "not set"). Either way the key counts as modelled.
  const Json* Find(std::string_view key) {
    if (!Ok()) return nullptr;
    seen_.emplace_back(key);
    auto it = obj_.find(std::string(key));
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string Path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  void Fail(std::string_view key, std::string_view what) {
    if (Ok()) *err_ = Errorf("%s: %s", Path(key), what);
  }

  bool ReadInt(std::string_view key, const Json& j, int64_t lo, int64_t hi, int64_t* out,
               std::string_view what = "expected an integer") {
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) {
        Fail(key, "number out of range");
        return false;
      }
      *out = static_cast<int64_t>(u);
      return true;
    }
    if (!j.is_number_integer()) {
      Fail(key, what);
      return false;
    }
    int64_t n = j.get<int64_t>();
    if (n < lo || n > hi) {
      Fail(key, "number out of range");
      return false;
    }
    *out = n;
    return true;
  }

  bool ReadInt32(std::string_view key, const Json& j, int32_t* out,
                 std::string_view what = "expected an integer") {
    int64_t n = 0;
    if (!ReadInt(key, j, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                 &n, what)) {
      return false;
    }
    *out = static_cast<int32_t>(n);
    return true;
  }

  void ReadMap(std::string_view key, std::map<std::string, std::string>& v, bool bytes) {
    const Json* j = Find(key);
    if (j == nullptr) return;
    if (!j->is_object()) return Fail(key, "expected an object of strings");
    v.clear();
    for (auto it = j->begin(); it != j->end(); ++it) {
      if (!it->is_string()) return Fail(key, "expected an object of strings");
      std::string value = it->get<std::string>();
      if (bytes) {
        std::string decoded;
        if (!DecodeBase64(value, &decoded)) return Fail(key, "illegal Base64 data");
        value = std::move(decoded);
      }
      v[it.key()] = std::move(value);
    }
  }

  std::string Encode(std::string_view key, const Json& j) {
    auto text = json::Dump(j);
    if (!text.ok()) {
      Fail(key, text.error().message());
      return {};
    }
    return *std::move(text);
  }

  const Json& obj_;
  std::string path_;
  std::optional<Error>* err_;
  std::vector<std::string> seen_;
};

// Writes the members of one JSON object, already opened by the caller.
class Encoder final : public Members {
 public:
  explicit Encoder(json::Writer& w) : w_(w) {}

  void Text(std::string_view key, std::string& v, Omit omit) override {
    if (Keep(v.empty(), omit)) w_.Key(key).String(v);
  }
  void Bool(std::string_view key, bool& v, Omit omit) override {
    if (Keep(!v, omit)) w_.Key(key).Bool(v);
  }
  void Int64(std::string_view key, int64_t& v, Omit omit) override {
    if (Keep(v == 0, omit)) w_.Key(key).Int(v);
  }
  void Int32(std::string_view key, int32_t& v, Omit omit) override {
    if (Keep(v == 0, omit)) w_.Key(key).Int(v);
  }
  void Int32(std::string_view key, std::optional<int32_t>& v) override {
    if (v) w_.Key(key).Int(*v);
  }
  void Number(std::string_view key, std::optional<double>& v) override {
    if (v) w_.Key(key).Double(*v);
  }
  void Bytes(std::string_view key, std::string& v, Omit omit) override {
    if (Keep(v.empty(), omit)) w_.Key(key).String(EncodeBase64(v));
  }
  void Time(std::string_view key, std::optional<UnixTime>& v) override {
    if (v) w_.Key(key).String(FormatRFC3339Nano(*v));
  }
  void TextList(std::string_view key, std::vector<std::string>& v, Omit omit) override {
    if (!Keep(v.empty(), omit)) return;
    w_.Key(key).BeginArray();
    for (const std::string& s : v) w_.String(s);
    w_.EndArray();
  }
  void TextMap(std::string_view key, std::map<std::string, std::string>& v, Omit omit) override {
    if (!Keep(v.empty(), omit)) return;
    w_.Key(key).BeginObject();
    for (const auto& [k, s] : v) w_.Key(k).String(s);
    w_.EndObject();
  }
  void BytesMap(std::string_view key, std::map<std::string, std::string>& v, Omit omit) override {
    if (!Keep(v.empty(), omit)) return;
    w_.Key(key).BeginObject();
    for (const auto& [k, s] : v) w_.Key(k).String(EncodeBase64(s));
    w_.EndObject();
  }
  void Raw(std::string_view key, RawJSON& v) override {
    if (!v.empty()) w_.Key(key).Raw(v.text);
  }
  void RawList(std::string_view key, std::vector<RawJSON>& v, Omit omit) override {
    if (!Keep(v.empty(), omit)) return;
    w_.Key(key).BeginArray();
    for (const RawJSON& e : v) {
      if (e.empty()) {
        w_.Null();
      } else {
        w_.Raw(e.text);
      }
    }
    w_.EndArray();
  }
  void Port(std::string_view key, std::optional<IntOrString>& v) override {
    if (!v) return;
    w_.Key(key);
    if (v->is_int()) {
      w_.Int(v->int_value());
    } else {
      w_.String(v->str_value());
    }
  }
  void Unknown(UnknownMembers& u) override {
    for (const UnknownMember& m : u) w_.Key(m.name).Raw(m.json);
  }

 protected:
  void Object(std::string_view key, Omit omit, const bool* present, const std::function<void()>&,
              const std::function<void(Members&)>& body) override {
    if (present != nullptr && !*present) return;
    if (present == nullptr && omit == Omit::kEmpty && WritesNothing(body)) return;
    w_.Key(key);
    EncodeJSON(w_, body);
  }
  void ObjectList(std::string_view key, Omit omit, size_t size, const std::function<void(size_t)>&,
                  const std::function<void(size_t, Members&)>& body) override {
    if (!Keep(size == 0, omit)) return;
    w_.Key(key).BeginArray();
    for (size_t i = 0; i < size; ++i) {
      EncodeJSON(w_, [&](Members& m) { body(i, m); });
    }
    w_.EndArray();
  }

 private:
  static bool Keep(bool empty, Omit omit) { return !empty || omit == Omit::kAlways; }

  // Whether the record would come out as {}: written aside, then looked at.
  static bool WritesNothing(const std::function<void(Members&)>& body) {
    json::Writer scratch;
    EncodeJSON(scratch, body);
    return scratch.buffer() == "{}";
  }

  json::Writer& w_;
};

}  // namespace

Result<void> DecodeJSON(std::string_view text, const std::function<void(Members&)>& body) {
  VEXA_TRY(Json doc, json::Parse(text));
  if (!doc.is_object()) return Error("expected a JSON object");
  std::optional<Error> err;
  Decoder d(doc, "", &err);
  body(d);
  if (err) return *err;
  return Ok();
}

void EncodeJSON(json::Writer& w, const std::function<void(Members&)>& body) {
  w.BeginObject();
  Encoder e(w);
  body(e);
  w.EndObject();
}

}  // namespace vexa::kinds::multiregionv1
