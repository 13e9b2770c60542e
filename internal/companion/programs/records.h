// Field tables of the cycle records: one table per record drives its YAML writer, its strict
// YAML reader and its JSON view, so that the three never disagree on a key, its order or when
// it is left out. Included only by the programs library's own .cc files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/node.h"

namespace vexa::companion::programs {

// When a key is written.
enum class InYAML { always, omitEmpty };
enum class InJSON { always, omitEmpty, never };

template <class T>
struct Field {
  std::string key;
  InYAML yaml = InYAML::always;
  InJSON json = InJSON::always;
  std::function<bool(const T&)> empty;
  std::function<yaml::Node(const T&)> encode;
  // Given the key's node when it is present and not null.
  std::function<Result<void>(const yaml::Node&, T&, bool strict)> decode;
  std::function<void(::vexa::json::Writer&, const T&)> write;
};
template <class T>
using Table = std::vector<Field<T>>;

template <class T>
yaml::Node encodeWith(const Table<T>& table, const T& v) {
  yaml::Node m = yaml::Map();
  for (const Field<T>& f : table) {
    if (f.yaml == InYAML::omitEmpty && f.empty(v)) continue;
    m.Add(f.key, f.encode(v));
  }
  return m;
}

// Reads a mapping into `out`. Strictly, a key the table does not hold is an error; otherwise
// it is passed over.
template <class T>
Result<void> decodeWith(const Table<T>& table, std::string type, const yaml::Node& n, T* out,
                        bool strict = true) {
  yaml::RecordReader r(n, std::move(type), strict);
  for (const Field<T>& f : table) {
    yaml::Node x = r.Field(f.key);
    if (!x || x.IsNull()) continue;
    Result<void> got = f.decode(x.Resolve(), *out, strict);
    if (!got.ok()) r.AddErrors(got.error());
  }
  return r.Finish();
}

template <class T>
void writeMembers(const Table<T>& table, ::vexa::json::Writer& w, const T& v) {
  for (const Field<T>& f : table) {
    if (f.json == InJSON::never || (f.json == InJSON::omitEmpty && f.empty(v))) continue;
    w.Key(f.key);
    f.write(w, v);
  }
}

template <class T>
void writeWith(const Table<T>& table, ::vexa::json::Writer& w, const T& v) {
  w.BeginObject();
  writeMembers(table, w, v);
  w.EndObject();
}

// ---- field builders ----

template <class T>
Field<T> textField(std::string key, std::string T::*m, InYAML y = InYAML::always,
                   InJSON j = InJSON::always) {
  return {std::move(key), y, j, [m](const T& v) { return (v.*m).empty(); },
          // A text is always a !!str node, so a text that looks like a number stays a text.
          [m](const T& v) { return yaml::Node(v.*m); },
          [m](const yaml::Node& n, T& v, bool) -> Result<void> {
            VEXA_TRY(v.*m, yaml::ReadString(n));
            return Ok();
          },
          [m](::vexa::json::Writer& w, const T& v) { w.String(v.*m); }};
}

template <class T>
Field<T> intField(std::string key, int64_t T::*m, InYAML y = InYAML::always,
                  InJSON j = InJSON::always) {
  return {std::move(key), y, j, [m](const T& v) { return v.*m == 0; },
          [m](const T& v) { return yaml::Node(v.*m); },
          [m](const yaml::Node& n, T& v, bool) -> Result<void> {
            VEXA_TRY(v.*m, yaml::ReadInt(n));
            return Ok();
          },
          [m](::vexa::json::Writer& w, const T& v) { w.Int(v.*m); }};
}

template <class T>
Field<T> boolField(std::string key, bool T::*m) {
  return {std::move(key), InYAML::always, InJSON::always, [m](const T& v) { return !(v.*m); },
          [m](const T& v) { return yaml::Node(v.*m); },
          [m](const yaml::Node& n, T& v, bool) -> Result<void> {
            VEXA_TRY(v.*m, yaml::ReadBool(n));
            return Ok();
          },
          [m](::vexa::json::Writer& w, const T& v) { w.Bool(v.*m); }};
}

template <class T, class TimePoint>
Field<T> timeField(std::string key, TimePoint T::*m) {
  return {std::move(key), InYAML::always, InJSON::always, [](const T&) { return false; },
          [m](const T& v) { return yaml::Node(FormatRFC3339(v.*m)); },
          [m](const yaml::Node& n, T& v, bool) -> Result<void> {
            VEXA_TRY(std::string s, yaml::ReadString(n));
            VEXA_TRY(v.*m, ParseRFC3339(s));
            return Ok();
          },
          [m](::vexa::json::Writer& w, const T& v) { w.String(FormatRFC3339(v.*m)); }};
}

template <class T>
Field<T> textsField(std::string key, std::vector<std::string> T::*m, InYAML y = InYAML::always,
                    InJSON j = InJSON::always) {
  return {std::move(key), y, j, [m](const T& v) { return (v.*m).empty(); },
          [m](const T& v) {
            yaml::Node s = yaml::Seq();
            for (const std::string& x : v.*m) s.Append(yaml::Node(x));
            return s;
          },
          [m](const yaml::Node& n, T& v, bool) -> Result<void> {
            if (!n.IsSequence()) return Error(Sprintf("line %d: a list of texts is expected", n.line()));
            (v.*m).clear();
            for (size_t i = 0; i < n.size(); ++i) {
              VEXA_TRY(std::string s, yaml::ReadString(n[i].Resolve()));
              (v.*m).push_back(std::move(s));
            }
            return Ok();
          },
          [m](::vexa::json::Writer& w, const T& v) {
            w.BeginArray();
            for (const std::string& x : v.*m) w.String(x);
            w.EndArray();
          }};
}

template <class T>
Field<T> textMapField(std::string key, std::map<std::string, std::string> T::*m, InYAML y,
                      InJSON j) {
  return {std::move(key), y, j, [m](const T& v) { return (v.*m).empty(); },
          [m](const T& v) {
            yaml::Node s = yaml::Map();
            for (const auto& [k, x] : v.*m) s.Add(k, yaml::Node(x));
            return s;
          },
          [m](const yaml::Node& n, T& v, bool) -> Result<void> {
            if (!n.IsMapping()) return Error(Sprintf("line %d: a map of texts is expected", n.line()));
            std::vector<std::string> dup = yaml::DuplicateKeyErrors(n);
            if (!dup.empty()) return yaml::UnmarshalErrors(dup);
            (v.*m).clear();
            for (size_t i = 0; i < n.size(); ++i) {
              VEXA_TRY(std::string k, yaml::ReadString(n.KeyAt(i).Resolve()));
              VEXA_TRY(std::string x, yaml::ReadString(n.ValueAt(i).Resolve()));
              (v.*m)[k] = std::move(x);
            }
            return Ok();
          },
          [m](::vexa::json::Writer& w, const T& v) {
            ::vexa::json::WriteSortedObject(w, v.*m, [](::vexa::json::Writer& jw, const std::string& x) { jw.String(x); });
          }};
}

// A nested record, always present.
template <class T, class U>
Field<T> recordField(std::string key, U T::*m, const Table<U>& (*table)(), std::string type) {
  return {std::move(key), InYAML::always, InJSON::always, [](const T&) { return false; },
          [m, table](const T& v) { return encodeWith(table(), v.*m); },
          [m, table, type](const yaml::Node& n, T& v, bool strict) {
            return decodeWith(table(), type, n, &(v.*m), strict);
          },
          [m, table](::vexa::json::Writer& w, const T& v) { writeWith(table(), w, v.*m); }};
}

// A nested record left out of YAML when absent and null in JSON.
template <class T, class U>
Field<T> optionalField(std::string key, std::optional<U> T::*m, const Table<U>& (*table)(),
                       std::string type, InJSON j = InJSON::always) {
  return {std::move(key), InYAML::omitEmpty, j, [m](const T& v) { return !(v.*m).has_value(); },
          [m, table](const T& v) { return encodeWith(table(), *(v.*m)); },
          [m, table, type](const yaml::Node& n, T& v, bool strict) -> Result<void> {
            U u{};
            VEXA_CHECK(decodeWith(table(), type, n, &u, strict));
            v.*m = std::move(u);
            return Ok();
          },
          [m, table](::vexa::json::Writer& w, const T& v) {
            if (v.*m) {
              writeWith(table(), w, *(v.*m));
            } else {
              w.Null();
            }
          }};
}

// A list of records; always a list in JSON.
template <class T, class U>
Field<T> listField(std::string key, std::vector<U> T::*m, const Table<U>& (*table)(),
                   std::string type, InYAML y = InYAML::always, InJSON j = InJSON::always) {
  return {std::move(key), y, j, [m](const T& v) { return (v.*m).empty(); },
          [m, table](const T& v) {
            yaml::Node s = yaml::Seq();
            for (const U& u : v.*m) s.Append(encodeWith(table(), u));
            return s;
          },
          [m, table, type](const yaml::Node& n, T& v, bool strict) -> Result<void> {
            if (!n.IsSequence()) {
              return Error(Sprintf("line %d: a list of %s is expected", n.line(), type));
            }
            (v.*m).clear();
            for (size_t i = 0; i < n.size(); ++i) {
              U u{};
              VEXA_CHECK(decodeWith(table(), type, n[i].Resolve(), &u, strict));
              (v.*m).push_back(std::move(u));
            }
            return Ok();
          },
          [m, table](::vexa::json::Writer& w, const T& v) {
            w.BeginArray();
            for (const U& u : v.*m) writeWith(table(), w, u);
            w.EndArray();
          }};
}

}  // namespace vexa::companion::programs
