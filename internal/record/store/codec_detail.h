// JSON member readers and writers the record's codecs share; included by .cc files only (it
// pulls in the JSON library).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/record/store/person.h"

namespace vexa::record::store::codec {

using Time = std::chrono::system_clock::time_point;


using Doc = nlohmann::ordered_json;

// Reading members: an absent or null member leaves the target as it is; a member of another
// type is an error naming it.
inline Result<void> Text(const Doc& d, const char* key, std::string& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Errorf("json: the member %q is not a string", key);
  out = it->get<std::string>();
  return Ok();
}

inline Result<void> Int(const Doc& d, const char* key, int64_t& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_number_integer()) return Errorf("json: the member %q is not a whole number", key);
  out = it->get<int64_t>();
  return Ok();
}

inline Result<void> Number(const Doc& d, const char* key, std::optional<double>& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_number()) return Errorf("json: the member %q is not a number", key);
  out = it->get<double>();
  return Ok();
}

inline Result<void> Bool(const Doc& d, const char* key, bool& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Errorf("json: the member %q is not true or false", key);
  out = it->get<bool>();
  return Ok();
}

inline Result<void> At(const Doc& d, const char* key, Time& out) {
  std::string text;
  VEXA_CHECK(Text(d, key, text));
  if (text.empty()) return Ok();
  auto t = ParseRFC3339(text);
  if (!t.ok()) return Errorf("json: the member %q is not a time: %v", key, t.error());
  out = *t;
  return Ok();
}

// The object member `key`, or null when absent or null.
inline Result<const Doc*> Object(const Doc& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return static_cast<const Doc*>(nullptr);
  if (!it->is_object()) return Errorf("json: the member %q is not an object", key);
  return &*it;
}

inline Result<const Doc*> List(const Doc& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return static_cast<const Doc*>(nullptr);
  if (!it->is_array()) return Errorf("json: the member %q is not a list", key);
  return &*it;
}

inline Result<Doc> Top(std::string_view json, const char* what) {
  VEXA_TRY(Doc d, json::Parse(json));
  if (!d.is_object()) return Errorf("json: %s is not an object", what);
  return d;
}

inline void WriteText(json::Writer& w, const char* key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

inline void WritePerson(json::Writer& w, const Person& p) {
  w.BeginObject().Key("login").String(p.login).Key("source").String(p.source).EndObject();
}

inline Result<void> ReadPerson(const Doc& d, const char* key, Person& out) {
  VEXA_TRY(const Doc* p, Object(d, key));
  if (p == nullptr) return Ok();
  VEXA_CHECK(Text(*p, "login", out.login));
  return Text(*p, "source", out.source);
}

inline void WriteOptionalNumber(json::Writer& w, const std::optional<double>& v) {
  if (v) {
    w.Double(*v);
  } else {
    w.Null();
  }
}

// A text, or null when absent (or, for WriteTextOrNull, empty).
inline void WriteOptionalText(json::Writer& w, const char* key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}
inline void WriteTextOrNull(json::Writer& w, const char* key, const std::string& v) {
  WriteOptionalText(w, key, v.empty() ? std::nullopt : std::optional<std::string>(v));
}
// A time as the record's views write it; the zero time (one a damaged or partial record left
// unknown) is year 1, never the Unix epoch.
inline std::string TimeText(Time t) { return t == Time{} ? "0001-01-01T00:00:00Z" : FormatRFC3339Nano(t); }
// Whether `s` is one or more ASCII digits (the numbered parts of entry names).
inline bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}
// A time, or null when absent.
inline void WriteOptionalTime(json::Writer& w, const char* key, const std::optional<Time>& t) {
  WriteOptionalText(w, key, t ? std::optional<std::string>(FormatRFC3339Nano(*t)) : std::nullopt);
}
// A list of texts, always written.
inline void WriteStrings(json::Writer& w, const char* key, const std::vector<std::string>& v) {
  w.Key(key).BeginArray();
  for (const auto& s : v) w.String(s);
  w.EndArray();
}

}  // namespace vexa::record::store::codec
