// The decoder and encoder behind every kind's Describe, and the integer-or-text value.
#include "operators/deployment/api/pelmo/multiregionv1/members.h"

#include <charconv>
#include <limits>
#include <unordered_map>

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

// Where the members of an object, and the items of an array, stand in a JSON text the parser
// already accepted: members the program only carries through are kept as they were written,
// numbers included (a parsed number would come back rounded, or as a float past 64 bits).
namespace spans {

size_t SkipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

size_t SkipString(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// Past one value starting at `i`; containers are skipped by counting, without recursion.
size_t SkipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return SkipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = SkipString(t, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < t.size() && std::string_view(",]} \t\r\n").find(t[i]) == std::string_view::npos) ++i;
  return i;
}

// The members of the object `t` by key, a repeated key with its last value as the parser keeps
// it; empty when `t` is not an object.
std::unordered_map<std::string, std::string_view> ObjectMembers(std::string_view t) {
  std::unordered_map<std::string, std::string_view> out;
  size_t i = SkipSpace(t, 0);
  if (i >= t.size() || t[i] != '{') return out;
  ++i;
  for (;;) {
    i = SkipSpace(t, i);
    if (i < t.size() && t[i] == ',') i = SkipSpace(t, i + 1);
    if (i >= t.size() || t[i] != '"') break;
    const size_t key_start = i;
    i = SkipString(t, i);
    std::string_view quoted = t.substr(key_start, i - key_start);
    std::string key;
    if (quoted.find('\\') == std::string_view::npos) {
      key = std::string(quoted.substr(1, quoted.size() - 2));
    } else if (auto decoded = json::Parse(quoted); decoded.ok() && decoded->is_string()) {
      key = decoded->get<std::string>();
    } else {
      return {};
    }
    i = SkipSpace(t, i);
    if (i >= t.size() || t[i] != ':') return {};
    i = SkipSpace(t, i + 1);
    const size_t value_start = i;
    i = SkipValue(t, i);
    out.insert_or_assign(std::move(key), t.substr(value_start, i - value_start));
  }
  return out;
}

// The items of the array `t` in order; empty when `t` is not an array.
std::vector<std::string_view> ArrayItems(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = SkipSpace(t, 0);
  if (i >= t.size() || t[i] != '[') return out;
  ++i;
  for (;;) {
    i = SkipSpace(t, i);
    if (i < t.size() && t[i] == ',') i = SkipSpace(t, i + 1);
    if (i >= t.size() || t[i] == ']') break;
    const size_t start = i;
    i = SkipValue(t, i);
    if (i == start) break;
    out.push_back(t.substr(start, i - start));
  }
  return out;
}

}  // namespace spans

// Reads the members of one JSON object; the first failure is kept in `*err` and ends the work.
class Decoder final : public Members {
 public:
  // `locate` gives the object's own text, when it is known, for members kept as written.
  Decoder(const Json& obj, std::string path, std::optional<Error>* err,
          std::function<std::string_view()> locate)
      : obj_(obj), path_(std::move(path)), err_(err), locate_(std::move(locate)) {}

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
    if (const Json* j = Find(key)) v.text = Carry(key, *j, MemberText(key));
  }
  void RawList(std::string_view key, std::vector<RawJSON>& v, Omit) override {
    if (const Json* j = Find(key)) {
      if (!j->is_array()) return Fail(key, "expected a list");
      v.clear();
      const std::vector<std::string_view>& items = ItemTexts(std::string(key));
      for (size_t i = 0; i < j->size(); ++i) {
        v.push_back(RawJSON{Carry(key, (*j)[i], i < items.size() && items.size() == j->size()
                                                    ? items[i]
                                                    : std::string_view())});
      }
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
      if (!known) {
        u.push_back(UnknownMember{it.key(), Carry(it.key(), it.value(), MemberText(it.key()))});
      }
    }
  }

 protected:
  void Object(std::string_view key, Omit, const bool*, const std::function<void()>& make,
              const std::function<void(Members&)>& body) override {
    const Json* j = Find(key);
    if (j == nullptr) return;
    if (!j->is_object()) return Fail(key, "expected an object");
    if (make) make();
    std::string member(key);
    Decoder sub(*j, Path(key), err_, [this, member] { return MemberText(member); });
    body(sub);
  }
  void ObjectList(std::string_view key, Omit, size_t, const std::function<void(size_t)>& resize,
                  const std::function<void(size_t, Members&)>& body) override {
    const Json* j = Find(key);
    if (j == nullptr) return;
    if (!j->is_array()) return Fail(key, "expected a list of objects");
    resize(j->size());
    static const Json kEmptyObject = Json::object();
    std::string member(key);
    for (size_t i = 0; i < j->size() && Ok(); ++i) {
      const Json& e = (*j)[i];
      std::string path = Sprintf("%s[%d]", Path(key), i);
      if (e.is_null()) {
        Decoder sub(kEmptyObject, path, err_, {});
        body(i, sub);
      } else if (!e.is_object()) {
        *err_ = Errorf("%s: expected an object", path);
      } else {
        Decoder sub(e, path, err_, [this, member, i, n = j->size()] {
          const std::vector<std::string_view>& items = ItemTexts(member);
          return items.size() == n ? items[i] : std::string_view();
        });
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

  // The object's own text, found on first use ("" when unknown).
  std::string_view Text() {
    if (!text_) text_ = locate_ ? locate_() : std::string_view();
    return *text_;
  }

  // The text of the member `key` as written (its last occurrence, the value the parser kept);
  // "" when unknown.
  std::string_view MemberText(std::string_view key) {
    if (!members_) members_ = spans::ObjectMembers(Text());
    auto it = members_->find(std::string(key));
    return it == members_->end() ? std::string_view() : it->second;
  }

  // The texts of the items of the array member `key`, found once per member.
  const std::vector<std::string_view>& ItemTexts(const std::string& key) {
    auto it = items_.find(key);
    if (it == items_.end()) it = items_.emplace(key, spans::ArrayItems(MemberText(key))).first;
    return it->second;
  }

  // A member carried through: its text as written when it is known and reads as the value
  // the parser gave, else the value written anew.
  std::string Carry(std::string_view key, const Json& j, std::string_view written) {
    if (!written.empty()) {
      json::Writer w;
      w.Raw(written);
      if (auto text = w.Finish(); text.ok()) return *std::move(text);
    }
    return Encode(key, j);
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
  std::function<std::string_view()> locate_;
  std::optional<std::string_view> text_;
  std::optional<std::unordered_map<std::string, std::string_view>> members_;
  std::map<std::string, std::vector<std::string_view>> items_;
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

// Walks nested records for their unknown members; leaves are passed over.
class UnknownVisitor final : public Members {
 public:
  explicit UnknownVisitor(const std::function<void(const std::string&, UnknownMembers&)>& visit) : visit_(visit) {}

  void Text(std::string_view, std::string&, Omit) override {}
  void Bool(std::string_view, bool&, Omit) override {}
  void Int64(std::string_view, int64_t&, Omit) override {}
  void Int32(std::string_view, int32_t&, Omit) override {}
  void Int32(std::string_view, std::optional<int32_t>&) override {}
  void Number(std::string_view, std::optional<double>&) override {}
  void Bytes(std::string_view, std::string&, Omit) override {}
  void Time(std::string_view, std::optional<UnixTime>&) override {}
  void TextList(std::string_view, std::vector<std::string>&, Omit) override {}
  void TextMap(std::string_view, std::map<std::string, std::string>&, Omit) override {}
  void BytesMap(std::string_view, std::map<std::string, std::string>&, Omit) override {}
  void Raw(std::string_view, RawJSON&) override {}
  void RawList(std::string_view, std::vector<RawJSON>&, Omit) override {}
  void Port(std::string_view, std::optional<IntOrString>&) override {}
  void Unknown(UnknownMembers& u) override { visit_(path_, u); }

 protected:
  void Object(std::string_view key, Omit, const bool* present, const std::function<void()>&,
              const std::function<void(Members&)>& body) override {
    if (present != nullptr && !*present) return;
    Nested(std::string(key), [&] { body(*this); });
  }
  void ObjectList(std::string_view key, Omit, size_t size, const std::function<void(size_t)>&,
                  const std::function<void(size_t, Members&)>& body) override {
    for (size_t i = 0; i < size; ++i) Nested(Sprintf("%s[%d]", key, i), [&] { body(i, *this); });
  }

 private:
  void Nested(const std::string& step, const std::function<void()>& walk) {
    const std::string outer = path_;
    path_ = outer.empty() ? step : outer + "." + step;
    walk();
    path_ = outer;
  }

  const std::function<void(const std::string&, UnknownMembers&)>& visit_;
  std::string path_;
};

}  // namespace

void VisitUnknown(const std::function<void(Members&)>& body,
                  const std::function<void(const std::string& path, UnknownMembers&)>& visit) {
  UnknownVisitor v(visit);
  body(v);
}

Result<void> DecodeJSON(std::string_view text, const std::function<void(Members&)>& body) {
  VEXA_TRY(Json doc, json::Parse(text));
  if (!doc.is_object()) return Error("expected a JSON object");
  std::optional<Error> err;
  Decoder d(doc, "", &err, [text] { return text; });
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
