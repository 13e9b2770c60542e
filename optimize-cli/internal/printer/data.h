// The data a command hands the printer: any value that has a JSON form (a described record, a
// list of them, a free JSON value, a plain value), written in its own member order when printed
// as is, and read back as a free JSON value for field selection and the jq filter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/json_any.h"
#include "internal/base/json_fields.h"
#include "internal/base/json_writer.h"

namespace vexa::optimize::printer {

template <typename T>
void WriteData(json::Writer& w, const T& v);

namespace data_detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename U>
struct IsVector<std::vector<U>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename U>
struct IsOptional<std::optional<U>> : std::true_type {};
}  // namespace data_detail

template <typename T>
void WriteData(json::Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, json::Any>) {
    json::WriteAny(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (data_detail::IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) WriteData(w, e);
    w.EndArray();
  } else if constexpr (data_detail::IsOptional<T>::value) {
    if (v) {
      WriteData(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (requires { v.WriteJSON(w); }) {
    // A value that writes itself (JSON kept as the text it came as).
    v.WriteJSON(w);
  } else {
    json::WriteRecord(w, v);
  }
}

class Data {
 public:
  // No data: JSON null.
  Data() = default;
  // Refers to `v`, which must outlive the print it is handed to.
  template <typename T>
  static Data Of(const T& v) {
    Data d;
    d.write_ = [&v](json::Writer& w) { WriteData(w, v); };
    return d;
  }
  // Holds a copy of a free JSON value.
  static Data Json(json::Any v) {
    Data d;
    d.write_ = [v = std::move(v)](json::Writer& w) { json::WriteAny(w, v); };
    return d;
  }

  void Write(json::Writer& w) const {
    if (write_) {
      write_(w);
    } else {
      w.Null();
    }
  }

 private:
  std::function<void(json::Writer&)> write_;
};

}  // namespace vexa::optimize::printer
