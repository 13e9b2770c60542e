// The values a template walks over, and the functions it may call.
//
// A Value is a small tagged handle: scalars are held inline, text and containers are either
// owned (shared) or borrowed from data that outlives the execution. Lists, maps and objects are
// interfaces so that protocol-buffer messages, JSON documents and the printer's own records can
// be offered to a template without copying them first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::tmpl {

class Value;
struct Func;

// An ordered sequence (ranges give index and element).
class List {
 public:
  virtual ~List() = default;
  virtual std::size_t Size() const = 0;
  virtual Value At(std::size_t i) const = 0;
  // The type named in error texts.
  virtual std::string TypeName() const { return "[]interface {}"; }
};

// A map keyed by text. Ranges visit the entries in key order, so output is stable.
class Map {
 public:
  virtual ~Map() = default;
  virtual std::size_t Size() const = 0;
  // The entry's value, or a missing Value when there is no such key.
  virtual Value Get(std::string_view key) const = 0;
  // Calls `visit` for every entry in byte order of the keys; stops when it returns false.
  virtual void Range(const std::function<bool(std::string_view key, const Value& v)>& visit) const = 0;
  virtual std::string TypeName() const { return "map[string]interface {}"; }
};

// A record with named members, such as a message or a printer record. Members are reached
// by the names templates use (`.FriendlyName`).
class Object {
 public:
  virtual ~Object() = default;
  // The type named in error texts ("can't evaluate field X in type T").
  virtual std::string TypeName() const = 0;
  // The member's value; a missing Value when the type has no such member. An unset nested
  // record is a typed nil (Value::NilOf) so that walking into it reports a nil pointer.
  virtual Value Field(std::string_view name) const = 0;
  // A method callable from the template (`.Name arg...`); a missing Value when none.
  virtual Value Method(std::string_view name) const;
  // The text `{{.}}` prints for this object.
  virtual std::string Format() const { return "{" + TypeName() + "}"; }
};

// Declared parameter types of a function; arguments are checked against them before the
// call, with the texts users know ("wrong type for value; expected string; got int").
enum class ArgType { kAny, kString, kInt, kFloat, kBool };

class Value {
 public:
  enum class Kind : std::uint8_t {
    kMissing,  // no value at all: a missing map key, an absent result
    kNil,      // nil, possibly typed (an unset nested record)
    kBool,
    kInt,
    kUint,
    kFloat,
    kString,
    kList,
    kMap,
    kObject,
    kFunc,
  };

  Value() = default;  // missing

  static Value Nil() { Value v; v.kind_ = Kind::kNil; return v; }
  // A nil of a named type, e.g. "*pb.Region": walking into it fails with
  // "nil pointer evaluating *pb.Region.Name". The name must outlive the value.
  static Value NilOf(std::string_view type_name) {
    Value v = Nil();
    v.text_ = type_name;
    return v;
  }
  static Value Bool(bool b) { Value v; v.kind_ = Kind::kBool; v.n_.b = b; return v; }
  static Value Int(std::int64_t i) { Value v; v.kind_ = Kind::kInt; v.n_.i = i; return v; }
  // An integer that prints as a name (an enumeration): comparisons see the number.
  static Value NamedInt(std::int64_t i, std::string_view name) {
    Value v = Int(i);
    v.text_ = name;
    v.named_ = true;
    return v;
  }
  static Value Uint(std::uint64_t u) { Value v; v.kind_ = Kind::kUint; v.n_.u = u; return v; }
  static Value Float(double d) { Value v; v.kind_ = Kind::kFloat; v.n_.d = d; return v; }
  // Owned text.
  static Value String(std::string s);
  // Borrowed text: `s` must outlive every use of the value.
  static Value StringRef(std::string_view s) { Value v; v.kind_ = Kind::kString; v.text_ = s; return v; }
  static Value FromList(std::shared_ptr<const List> l);
  static Value FromMap(std::shared_ptr<const Map> m);
  static Value FromObject(std::shared_ptr<const Object> o);
  static Value FromFunc(std::shared_ptr<const Func> f);
  // Borrowed containers: the referent must outlive every use of the value.
  static Value ListRef(const List& l) { Value v; v.kind_ = Kind::kList; v.ptr_ = &l; return v; }
  static Value MapRef(const Map& m) { Value v; v.kind_ = Kind::kMap; v.ptr_ = &m; return v; }
  static Value ObjectRef(const Object& o) { Value v; v.kind_ = Kind::kObject; v.ptr_ = &o; return v; }

  // Conveniences building owned containers.
  static Value MakeList(std::vector<Value> items);
  static Value MakeMap(std::map<std::string, Value, std::less<>> entries);
  // A record with these members, looked up by exact name.
  static Value MakeRecord(std::string type_name, std::vector<std::pair<std::string, Value>> members);

  Kind kind() const { return kind_; }
  bool missing() const { return kind_ == Kind::kMissing; }
  bool is_nil() const { return kind_ == Kind::kNil; }
  bool as_bool() const { return n_.b; }
  std::int64_t as_int() const { return n_.i; }
  std::uint64_t as_uint() const { return n_.u; }
  double as_float() const { return n_.d; }
  std::string_view as_string() const { return text_; }
  // For a named integer, its name; for a typed nil, its type; else empty.
  std::string_view label() const { return kind_ == Kind::kString ? std::string_view() : text_; }
  bool is_named_int() const { return named_; }
  const List& as_list() const { return *static_cast<const List*>(ptr_); }
  const Map& as_map() const { return *static_cast<const Map*>(ptr_); }
  const Object& as_object() const { return *static_cast<const Object*>(ptr_); }
  const Func& as_func() const { return *static_cast<const Func*>(ptr_); }

  // Go's truth: false, 0, nil, missing and empty text, lists and maps are false.
  bool Truth() const;
  // The type named in error texts ("string", "int", "map[string]interface {}", ...).
  std::string TypeName() const;

 private:
  Kind kind_ = Kind::kMissing;
  bool named_ = false;
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
  } n_{};
  std::string_view text_;
  const void* ptr_ = nullptr;
  std::shared_ptr<const void> holder_;
};

// A function callable from templates. Arguments arrive checked against `params` (a kAny
// parameter receives a missing value as nil); with `variadic` the last parameter repeats zero
// or more times. An error result stops the execution with "error calling NAME: <error>".
struct Func {
  std::vector<ArgType> params;
  bool variadic = false;
  std::function<Result<Value>(std::span<const Value> args)> call;
};

// The named functions a caller offers to its templates, next to the built-in ones (a name
// given here replaces the built-in of that name). Function names are checked when a template
// is parsed.
class FuncMap {
 public:
  FuncMap& Add(std::string name, Func f);
  FuncMap& Add(std::string name, std::vector<ArgType> params,
               std::function<Result<Value>(std::span<const Value>)> call, bool variadic = false);
  const Func* Find(std::string_view name) const;
  std::shared_ptr<const Func> FindShared(std::string_view name) const;
  bool empty() const { return funcs_.empty(); }

 private:
  std::map<std::string, std::shared_ptr<const Func>, std::less<>> funcs_;
};

// Appends the text `{{.}}` would print for `v` (fmt's %v: "<nil>", "[a b]", "map[k:v]", ...).
// A missing value prints "<no value>".
void AppendValueText(std::string& out, const Value& v);
std::string ValueText(const Value& v);

}  // namespace vexa::tmpl
