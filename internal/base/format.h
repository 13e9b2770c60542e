// A printf-style formatter that takes the program's message texts as they stand.
//
// Verbs and their meanings: %s %v (text or natural form), %d, %x %X %o %b, %f %e %g (with
// width, precision and the flags - + 0 space #), %q (double-quoted, escaped), %t (true/false),
// %c, %w (in Errorf: like %v, and the error is kept as the cause), %T (the argument's kind), %%.
// Widths count code points, so "%-14s" lines up non-ASCII text. Mistakes never abort: a wrong
// verb prints "%!d(string=hi)", a missing argument "%!s(MISSING)", a surplus one
// "%!(EXTRA string=x)". Arguments can be picked by position: "%[2]s %[1]s".
//
// Never pass outside text as the format: Sprintf("%s", text).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "internal/base/error.h"

namespace vexa {

// One argument of a formatting call. It only borrows what it is given: it lives for the
// duration of the call.
class FmtArg {
 public:
  enum class Kind {
    kNil, kBool, kInt, kUint, kDouble, kString, kError, kStringList, kDuration, kCustom,
    kList,      // a std::vector of any printable element type
    kIndirect,  // a non-null pointer or an engaged std::optional: prints what it refers to
  };

  FmtArg(std::nullptr_t) : kind_(Kind::kNil) {}  // NOLINT
  FmtArg(bool v) : kind_(Kind::kBool) { u_.b = v; }  // NOLINT
  FmtArg(char v) : kind_(Kind::kInt) { u_.i = v; }  // NOLINT
  FmtArg(signed char v) : kind_(Kind::kInt) { u_.i = v; }  // NOLINT
  FmtArg(short v) : kind_(Kind::kInt) { u_.i = v; }  // NOLINT
  FmtArg(int v) : kind_(Kind::kInt) { u_.i = v; }  // NOLINT
  FmtArg(long v) : kind_(Kind::kInt) { u_.i = v; }  // NOLINT
  FmtArg(long long v) : kind_(Kind::kInt) { u_.i = v; }  // NOLINT
  FmtArg(unsigned char v) : kind_(Kind::kUint) { u_.u = v; }  // NOLINT
  FmtArg(unsigned short v) : kind_(Kind::kUint) { u_.u = v; }  // NOLINT
  FmtArg(unsigned v) : kind_(Kind::kUint) { u_.u = v; }  // NOLINT
  FmtArg(unsigned long v) : kind_(Kind::kUint) { u_.u = v; }  // NOLINT
  FmtArg(unsigned long long v) : kind_(Kind::kUint) { u_.u = v; }  // NOLINT
  FmtArg(float v) : kind_(Kind::kDouble), float32_(true) { u_.d = v; }  // NOLINT
  FmtArg(double v) : kind_(Kind::kDouble) { u_.d = v; }  // NOLINT
  FmtArg(const char* v) : kind_(v ? Kind::kString : Kind::kNil), s_(v ? v : "") {}  // NOLINT
  FmtArg(std::string_view v) : kind_(Kind::kString), s_(v) {}  // NOLINT
  FmtArg(const std::string& v) : kind_(Kind::kString), s_(v) {}  // NOLINT
  FmtArg(const Error& e) : kind_(Kind::kError), err_(&e), s_(e.message()) {}  // NOLINT
  FmtArg(const std::vector<std::string>& v) : kind_(Kind::kStringList), list_(&v) {}  // NOLINT
  template <typename Rep, typename Period>
  FmtArg(std::chrono::duration<Rep, Period> d)  // NOLINT
      : kind_(Kind::kDuration) {
    u_.i = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  }
  // Any type with `std::string String() const` prints through it for %s and %v.
  template <typename T, typename = decltype(std::declval<const T&>().String())>
  FmtArg(const T& v)  // NOLINT
      : kind_(Kind::kCustom), custom_(&v), type_(&typeid(T)), thunk_([](const void* p) {
          return static_cast<const T*>(p)->String();
        }) {}
  // Lists print as "[a b c]", each element formatted with the verb and flags of the call.
  template <typename T, typename = std::enable_if_t<!std::is_same_v<T, std::string> &&
                                                    !std::is_same_v<T, bool>>>
  FmtArg(const std::vector<T>& v)  // NOLINT
      : kind_(Kind::kList), custom_(&v), type_(&typeid(T)),
        list_size_([](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); }),
        list_at_([](const void* p, std::size_t i) {
          return FmtArg((*static_cast<const std::vector<T>*>(p))[i]);
        }) {}
  // Pointers and optionals print what they refer to, or "<nil>" when there is nothing.
  template <typename T, typename = std::enable_if_t<!std::is_void_v<T> &&
                                                    !std::is_same_v<std::remove_cv_t<T>, char> &&
                                                    !std::is_function_v<T>>>
  FmtArg(const T* p)  // NOLINT
      : kind_(p != nullptr ? Kind::kIndirect : Kind::kNil), custom_(p), type_(&typeid(T)),
        deref_([](const void* q) { return FmtArg(*static_cast<const T*>(q)); }) {}
  template <typename T>
  FmtArg(const std::optional<T>& o)  // NOLINT
      : kind_(o.has_value() ? Kind::kIndirect : Kind::kNil),
        custom_(o.has_value() ? &*o : nullptr), type_(&typeid(T)),
        deref_([](const void* q) { return FmtArg(*static_cast<const T*>(q)); }) {}

  Kind kind() const { return kind_; }
  bool as_bool() const { return u_.b; }
  int64_t as_int() const { return u_.i; }
  uint64_t as_uint() const { return u_.u; }
  double as_double() const { return u_.d; }
  bool is_float32() const { return float32_; }
  std::string_view as_string() const { return s_; }
  const Error* as_error() const { return err_; }
  const std::vector<std::string>* as_list() const { return list_; }
  std::string custom_text() const { return thunk_(custom_); }
  // The element count and elements of a kList.
  std::size_t list_size() const { return list_size_(custom_); }
  FmtArg list_at(std::size_t i) const { return list_at_(custom_, i); }
  // What a kIndirect refers to.
  FmtArg deref() const { return deref_(custom_); }
  // The C++ type behind kCustom, of a kList's elements, or of what a kIndirect refers to.
  const std::type_info* type() const { return type_; }

 private:
  Kind kind_;
  bool float32_ = false;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
  } u_{};
  const Error* err_ = nullptr;
  std::string_view s_;
  const std::vector<std::string>* list_ = nullptr;
  const void* custom_ = nullptr;
  const std::type_info* type_ = nullptr;
  std::string (*thunk_)(const void*) = nullptr;
  std::size_t (*list_size_)(const void*) = nullptr;
  FmtArg (*list_at_)(const void*, std::size_t) = nullptr;
  FmtArg (*deref_)(const void*) = nullptr;
};

// The formatter itself. `args` are consumed in order.
std::string FormatV(std::string_view format, std::initializer_list<FmtArg> args);
// Like FormatV, and returns the first error given to %w (null when none).
std::string FormatErrV(std::string_view format, std::initializer_list<FmtArg> args,
                       const Error** wrapped);

template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return FormatV(format, {FmtArg(args)...});
}

// An error with the formatted text; an error given to %w becomes its cause.
template <typename... A>
Error Errorf(std::string_view format, const A&... args) {
  const Error* wrapped = nullptr;
  std::string text = FormatErrV(format, {FmtArg(args)...}, &wrapped);
  return Error::Make(std::move(text), wrapped);
}

// Writes the formatted text to a C stream (stdout, stderr).
template <typename... A>
void Fprintf(std::FILE* out, std::string_view format, const A&... args) {
  std::string text = FormatV(format, {FmtArg(args)...});
  std::fwrite(text.data(), 1, text.size(), out);
}
template <typename... A>
void Printf(std::string_view format, const A&... args) {
  Fprintf(stdout, format, args...);
}

// The double-quoted, escaped form of `s` that %q prints: printable Unicode kept, control
// characters and invalid bytes escaped (\n, \t, \x00, \u2028, \xff...).
std::string Quote(std::string_view s);
// Like Quote, but every non-ASCII character escaped as well.
std::string QuoteASCII(std::string_view s);

}  // namespace vexa
