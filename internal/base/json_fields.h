// Field tables: the JSON shape of a record, said once and used by every side that needs it.
//
// A record type T describes itself, in its own namespace, with
//
//   void Describe(json::Fields& f, T& v);
//
// naming each member with its JSON key and its "left out when empty" rule. A member that is
// never written (a raw body kept beside the record, a flag set on the client side) is simply
// not described. The same description drives the writer (WriteRecord, members in the order
// described) and the shape (ShapeOf: the names a record offers, its lists of records and the
// list that holds a page's entries), so a key cannot drift between writing and listing.
//
// Numbers of free form (json::Any members) keep their text. No JSON library type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_any.h"
#include "internal/base/json_writer.h"

namespace vexa::json {

// Whether an empty, zero or false member is left out (kEmpty) or written anyway (kAlways).
// Optional members are left out exactly when absent.
enum class Omit { kAlways, kEmpty };

// What a description says about a record's members, for the callers that need its shape
// rather than a value.
struct Shape {
  struct Member {
    std::string name;
    // A list member (of records or of plain values).
    bool list = false;
    // For a list of records: the element's shape, made on demand (a record may list itself).
    std::function<Shape()> element;
  };
  // In the order described; an embedded record's members stand in its place.
  std::vector<Member> members;
  // The list marked as a page's entries: its key and its element's shape.
  std::optional<std::string> entries_key;
  std::function<Shape()> entries;
};

class Fields;

// Where a custom member is being read: the document's text (empty when the value was not read
// from text) and the path of keys from the top.
struct Reading {
  std::string_view source;
  std::string path;

  // The text the value was read from, or empty.
  std::string_view Text(const Any& v) const { return SourceOf(v, source); }
  // Reads an object into the record `body` describes, as a nested member.
  Result<void> Object(const Any& v, const std::function<void(Fields&)>& body) const;
};

// A member of a kind the record's own library defines (a time that keeps its offset, raw JSON,
// a number that may be null, a text with a reading of its own).
class Member {
 public:
  virtual ~Member() = default;
  // Left out under Omit::kEmpty.
  virtual bool Empty() const = 0;
  virtual void Write(Writer& w) const = 0;
  // Called when the member is there, null included; the error is the reading's error as it is.
  virtual Result<void> Read(const Any& v, const Reading& at) = 0;
  // A list, for the record's shape.
  virtual bool IsList() const { return false; }
};

// The visitor a record's Describe walks.
class Fields {
 public:
  virtual ~Fields() = default;

  virtual void Text(std::string_view key, std::string& v, Omit omit = Omit::kAlways) = 0;
  // A text that may be absent (null or missing when read); written exactly when set.
  virtual void Text(std::string_view key, std::optional<std::string>& v) = 0;
  virtual void Bool(std::string_view key, bool& v, Omit omit = Omit::kAlways) = 0;
  virtual void Bool(std::string_view key, std::optional<bool>& v) = 0;
  virtual void Int64(std::string_view key, int64_t& v, Omit omit = Omit::kAlways) = 0;
  virtual void Int64(std::string_view key, std::optional<int64_t>& v) = 0;
  virtual void Double(std::string_view key, double& v, Omit omit = Omit::kAlways) = 0;
  virtual void TextList(std::string_view key, std::vector<std::string>& v,
                        Omit omit = Omit::kAlways) = 0;
  virtual void TextMap(std::string_view key, std::map<std::string, std::string>& v,
                       Omit omit = Omit::kAlways) = 0;
  // A free JSON value; with kEmpty it is left out when null.
  virtual void Value(std::string_view key, Any& v, Omit omit = Omit::kAlways) = 0;
  // A member of the record's own kind.
  virtual void Custom(std::string_view key, Member& m, Omit omit = Omit::kAlways) = 0;

  // A nested record that is always there.
  template <typename T>
  void Record(std::string_view key, T& v) {
    Object(key, nullptr, nullptr, [&v](Fields& f) { Describe(f, v); }, ShapeMaker<T>());
  }
  // A nested record that may be absent; written exactly when set.
  template <typename T>
  void Record(std::string_view key, std::optional<T>& v) {
    const bool present = v.has_value();
    Object(
        key, &present, [&v] { v.emplace(); }, [&v](Fields& f) { Describe(f, *v); },
        ShapeMaker<T>());
  }
  // A record whose members stand at this level of the object (a page's paging members beside
  // its entries).
  template <typename T>
  void Embed(T& v) {
    Embedded([&v](Fields& f) { Describe(f, v); });
  }
  // A list of records; [] when empty unless left out.
  template <typename T>
  void List(std::string_view key, std::vector<T>& v, Omit omit = Omit::kAlways) {
    ObjectList(
        key, omit, false, v.size(), [&v](size_t n) { v.resize(n); },
        [&v](size_t i, Fields& f) { Describe(f, v[i]); }, ShapeMaker<T>());
  }
  // The list of a page's entries: a list of records, always written.
  template <typename T>
  void Entries(std::string_view key, std::vector<T>& v) {
    ObjectList(
        key, Omit::kAlways, true, v.size(), [&v](size_t n) { v.resize(n); },
        [&v](size_t i, Fields& f) { Describe(f, v[i]); }, ShapeMaker<T>());
  }

  template <typename T>
  static std::function<Shape()> ShapeMaker();

 protected:
  // `present` is null for a record that is always there, else whether it is set; `make` sets
  // it before `body` fills it when reading.
  virtual void Object(std::string_view key, const bool* present, const std::function<void()>& make,
                      const std::function<void(Fields&)>& body,
                      const std::function<Shape()>& shape) = 0;
  virtual void Embedded(const std::function<void(Fields&)>& body) = 0;
  virtual void ObjectList(std::string_view key, Omit omit, bool entries, size_t size,
                          const std::function<void(size_t)>& resize,
                          const std::function<void(size_t, Fields&)>& body,
                          const std::function<Shape()>& shape) = 0;
};

// Writes one object through `body`.
void WriteObject(Writer& w, const std::function<void(Fields&)>& body);
// The shape `body` describes.
Shape ShapeOfBody(const std::function<void(Fields&)>& body);

// Reads one JSON object into the record `body` describes: members matched by exact key,
// unknown members ignored, absent and null members leave their field as it was (optional
// fields stay unset). A member of the wrong JSON type fails with
// "cannot read member %q: %s", naming the path of keys from the top. `source` is the text the
// object was parsed from, when there is one: custom members may keep their own text of it.
Result<void> ReadObject(const Any& object, const std::function<void(Fields&)>& body,
                        std::string_view source = {});

template <typename T>
Result<void> ReadRecord(const Any& object, T& v, std::string_view source = {}) {
  return ReadObject(object, [&v](Fields& f) { Describe(f, v); }, source);
}
// Parses `text` as one JSON object and reads it into `v`. Integers keep all their digits.
template <typename T>
Result<void> DecodeRecord(std::string_view text, T& v) {
  VEXA_TRY(Any doc, ParseAny(text));
  return ReadRecord(doc, v, text);
}

// The writer only reads the record, so the const_cast never leads to a write.
template <typename T>
void WriteRecord(Writer& w, const T& v) {
  WriteObject(w, [&v](Fields& f) { Describe(f, const_cast<T&>(v)); });
}

template <typename T>
Shape ShapeOf() {
  T v{};
  return ShapeOfBody([&v](Fields& f) { Describe(f, v); });
}

template <typename T>
std::function<Shape()> Fields::ShapeMaker() {
  return [] { return ShapeOf<T>(); };
}

}  // namespace vexa::json
