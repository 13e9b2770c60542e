// Field tables: how each view is written as JSON. A view's table lists its members in the order
// they are sent, each with how it is written and whether it is left out when empty, so that the
// member order and the [] / null / left-out rules of a view are read in one place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/json_writer.h"

namespace vexa::companion::specify {

enum class Presence { kAlways, kOmitEmpty };

template <typename T>
struct Field {
  using Custom = void (*)(json::Writer&, const T&);
  std::string_view key;
  std::variant<std::string T::*, std::vector<std::string> T::*, int64_t T::*, int T::*, bool T::*,
               Custom>
      value;
  Presence presence = Presence::kAlways;
};

// A list of texts, [] when empty.
inline void WriteStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

// A list of values written by `write`, [] when empty.
template <typename V, typename F>
void WriteList(json::Writer& w, const std::vector<V>& list, F&& write) {
  w.BeginArray();
  for (const auto& v : list) write(w, v);
  w.EndArray();
}

template <typename T>
void WriteFields(json::Writer& w, const T& v, std::initializer_list<Field<T>> table) {
  w.BeginObject();
  for (const Field<T>& f : table) {
    const bool omit = f.presence == Presence::kOmitEmpty;
    if (auto m = std::get_if<std::string T::*>(&f.value)) {
      if (omit && (v.**m).empty()) continue;
      w.Key(f.key).String(v.**m);
    } else if (auto m = std::get_if<std::vector<std::string> T::*>(&f.value)) {
      if (omit && (v.**m).empty()) continue;
      w.Key(f.key);
      WriteStrings(w, v.**m);
    } else if (auto m = std::get_if<int64_t T::*>(&f.value)) {
      if (omit && v.**m == 0) continue;
      w.Key(f.key).Int(v.**m);
    } else if (auto m = std::get_if<int T::*>(&f.value)) {
      if (omit && v.**m == 0) continue;
      w.Key(f.key).Int(v.**m);
    } else if (auto m = std::get_if<bool T::*>(&f.value)) {
      if (omit && !(v.**m)) continue;
      w.Key(f.key).Bool(v.**m);
    } else if (auto c = std::get_if<typename Field<T>::Custom>(&f.value)) {
      w.Key(f.key);
      (*c)(w, v);
    }
  }
  w.EndObject();
}

}  // namespace vexa::companion::specify
