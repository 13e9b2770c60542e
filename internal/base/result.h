// Result<T>: a value or an Error. Result<void> is success or an Error.
//
//   Result<Config> LoadConfig(...);
//   VEXA_TRY(auto cfg, LoadConfig(path));       // returns the error from the enclosing function
//   VEXA_CHECK(SaveConfig(cfg));                // same, for Result<void>
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "internal/base/error.h"

namespace vexa {

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}   // NOLINT
  Result(const ErrorId& id) : v_(std::in_place_index<1>, Error(id)) {}  // NOLINT
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Error> &&
                                                    !std::is_same_v<std::decay_t<U>, ErrorId>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)) {}          // NOLINT
  Result(const ErrorId& id) : err_(Error(id)) {}       // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(!ok()); return *err_; }

 private:
  std::optional<Error> err_;
};

// Success for Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace vexa

#define VEXA_CONCAT_INNER_(a, b) a##b
#define VEXA_CONCAT_(a, b) VEXA_CONCAT_INNER_(a, b)

// VEXA_TRY(decl, expr): evaluates expr (a Result<T>); on error returns the error from the
// enclosing function, otherwise declares `decl` initialised with the value.
#define VEXA_TRY(decl, expr) VEXA_TRY_IMPL_(VEXA_CONCAT_(vexa_try_, __LINE__), decl, expr)
#define VEXA_TRY_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                    \
  if (!tmp.ok()) return tmp.error();    \
  decl = std::move(tmp).value()

// VEXA_CHECK(expr): evaluates expr (a Result<void> or Result<T>); returns its error, if any.
#define VEXA_CHECK(expr)                                   \
  do {                                                     \
    auto vexa_check_r_ = (expr);                           \
    if (!vexa_check_r_.ok()) return vexa_check_r_.error(); \
  } while (0)
