// The JSON shape of the resource kinds' records, said once per record and used both ways.
//
// Each record type T of the kinds libraries has, in its own namespace,
//
//   void Describe(Members& m, T& v);
//
// which names every member with its JSON key and its "left out when empty" rule, then hands
// the members it does not model to `Unknown`. The same description drives the decoder (from a
// parsed document), the encoder (through json::Writer) and the emptiness test, so a member's
// key and rule cannot drift between reading and writing. Records keep the members they do not
// model as encoded JSON and write them back unchanged, so a read-modify-write of an object
// written by a newer platform loses nothing.
//
// No JSON library type appears here; the visitors live in members.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/base/timefmt.h"

namespace vexa::kinds::multiregionv1 {

// A JSON value kept as its encoded text, for members whose inside the program never reads;
// empty means absent.
struct RawJSON {
  std::string text;
  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// A member of a JSON object that its record does not model, with its encoded value.
struct UnknownMember {
  std::string name;
  std::string json;
  friend bool operator==(const UnknownMember&, const UnknownMember&) = default;
};
// In the order the members came.
using UnknownMembers = std::vector<UnknownMember>;

// A value that is a 32-bit integer or a text (a port number or a port name): written as a JSON
// number when it holds a number, as a JSON string otherwise.
class IntOrString {
 public:
  IntOrString() = default;
  static IntOrString FromInt(int32_t v) { return IntOrString(v); }
  static IntOrString FromString(std::string s) { return IntOrString(std::move(s)); }
  // A number when the whole text is a 32-bit decimal integer, the text otherwise.
  static IntOrString Parse(std::string_view text);

  bool is_int() const { return value_.index() == 0; }
  int32_t int_value() const { return is_int() ? std::get<0>(value_) : 0; }
  const std::string& str_value() const;
  // The text form: the number's digits or the text.
  std::string String() const;
  friend bool operator==(const IntOrString&, const IntOrString&) = default;

 private:
  explicit IntOrString(int32_t v) : value_(v) {}
  explicit IntOrString(std::string s) : value_(std::move(s)) {}
  std::variant<int32_t, std::string> value_{0};
};

// Whether an empty, zero or false member is left out (kEmpty) or written anyway (kAlways).
// Optional members (std::optional, RawJSON, Time) are left out exactly when absent.
enum class Omit { kEmpty, kAlways };

// The visitor a record's Describe walks. Decoding fills the record (members absent or null in
// the document keep their default); encoding writes the members in the order described, then
// the unknown ones.
class Members {
 public:
  virtual ~Members() = default;

  virtual void Text(std::string_view key, std::string& v, Omit omit = Omit::kEmpty) = 0;
  virtual void Bool(std::string_view key, bool& v, Omit omit = Omit::kEmpty) = 0;
  virtual void Int64(std::string_view key, int64_t& v, Omit omit = Omit::kEmpty) = 0;
  virtual void Int32(std::string_view key, int32_t& v, Omit omit = Omit::kEmpty) = 0;
  virtual void Int32(std::string_view key, std::optional<int32_t>& v) = 0;
  virtual void Number(std::string_view key, std::optional<double>& v) = 0;
  // Bytes as standard Base64.
  virtual void Bytes(std::string_view key, std::string& v, Omit omit = Omit::kEmpty) = 0;
  // An instant as RFC 3339 in UTC.
  virtual void Time(std::string_view key, std::optional<UnixTime>& v) = 0;
  virtual void TextList(std::string_view key, std::vector<std::string>& v,
                        Omit omit = Omit::kEmpty) = 0;
  virtual void TextMap(std::string_view key, std::map<std::string, std::string>& v,
                       Omit omit = Omit::kEmpty) = 0;
  // Names to bytes, each value as standard Base64.
  virtual void BytesMap(std::string_view key, std::map<std::string, std::string>& v,
                        Omit omit = Omit::kEmpty) = 0;
  virtual void Raw(std::string_view key, RawJSON& v) = 0;
  virtual void RawList(std::string_view key, std::vector<RawJSON>& v, Omit omit = Omit::kEmpty) = 0;
  virtual void Port(std::string_view key, std::optional<IntOrString>& v) = 0;
  // Last in every Describe: the members not named above.
  virtual void Unknown(UnknownMembers& u) = 0;

  // A nested record that is always there; with kEmpty it is left out when it would be written
  // as {}.
  template <typename T>
  void Record(std::string_view key, T& v, Omit omit = Omit::kEmpty) {
    Object(key, omit, nullptr, nullptr, [&v](Members& m) { Describe(m, v); });
  }
  // A nested record that may be absent; written ({} included) exactly when set.
  template <typename T>
  void Record(std::string_view key, std::optional<T>& v) {
    const bool present = v.has_value();
    Object(
        key, Omit::kEmpty, &present, [&v] { v.emplace(); },
        [&v](Members& m) { Describe(m, *v); });
  }
  template <typename T>
  void List(std::string_view key, std::vector<T>& v, Omit omit = Omit::kEmpty) {
    ObjectList(
        key, omit, v.size(), [&v](size_t n) { v.resize(n); },
        [&v](size_t i, Members& m) { Describe(m, v[i]); });
  }

 protected:
  // `present` is null for a record that is always there, else whether it is set; `make` sets
  // it before `body` fills it when decoding.
  virtual void Object(std::string_view key, Omit omit, const bool* present,
                      const std::function<void()>& make,
                      const std::function<void(Members&)>& body) = 0;
  virtual void ObjectList(std::string_view key, Omit omit, size_t size,
                          const std::function<void(size_t)>& resize,
                          const std::function<void(size_t, Members&)>& body) = 0;
};

// Decodes one JSON object through `body`. Errors name the member's path
// ("spec.containers[0].name: expected a string").
Result<void> DecodeJSON(std::string_view text, const std::function<void(Members&)>& body);
// Writes one JSON object through `body`.
void EncodeJSON(json::Writer& w, const std::function<void(Members&)>& body);

// Hands `visit` the unknown members of a record and of every record inside it (set optional
// records and list items included), each with the path of keys that leads to it
// ("routes[0].route"; empty for the record itself). Readers use it to refuse or to drop what a
// record does not define.
void VisitUnknown(const std::function<void(Members&)>& body,
                  const std::function<void(const std::string& path, UnknownMembers&)>& visit);
template <typename T>
void VisitUnknown(T& v, const std::function<void(const std::string& path, UnknownMembers&)>& visit) {
  VisitUnknown([&v](Members& m) { Describe(m, v); }, visit);
}

template <typename T>
Result<T> FromJSON(std::string_view text) {
  T v{};
  VEXA_CHECK(DecodeJSON(text, [&v](Members& m) { Describe(m, v); }));
  return v;
}

// The encoder only reads the record, so the const_cast never leads to a write.
template <typename T>
void WriteJSON(json::Writer& w, const T& v) {
  EncodeJSON(w, [&v](Members& m) { Describe(m, const_cast<T&>(v)); });
}

template <typename T>
Result<std::string> ToJSON(const T& v, json::WriteOptions opts = {}) {
  json::Writer w(opts);
  WriteJSON(w, v);
  return w.Finish();
}

}  // namespace vexa::kinds::multiregionv1
