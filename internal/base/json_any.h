// A free JSON value whose numbers keep the text they were written with: recorded bodies,
// service answers printed as they came, selections cut from a command's output. Objects keep
// their members in byte order of the names, so every value writes with sorted keys; invalid
// UTF-8 inside strings becomes U+FFFD. The reader also says where the first value ends, so that
// a body followed by trailing text can still be read as the value it starts with.
//
// A number is "written" when its text is to be kept as it is; a number read as floating point
// (numbers=kFloat) writes in the shortest text that reads back as the same double (0.10 gives
// 0.1, 3.0 gives 3), except an integer above 2^53, which keeps its digits, since a double would
// change them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"

namespace vexa::json {

struct Any {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // The number's literal or the string's (valid UTF-8) text.
  std::string text;
  // For a number: its text is kept as written (see above).
  bool written = true;
  std::vector<Any> items;
  // By name in byte order; a repeated name keeps its last value.
  std::map<std::string, Any> members;
  // Where a value read by ParseAny or ParseFirst stood in the text it was read from: bytes
  // [begin, end). Not part of the value (equality ignores it); a value made in code has 0, 0.
  size_t begin = 0;
  size_t end = 0;

  static Any Null() { return Any{}; }
  static Any Bool(bool b);
  static Any String(std::string s);
  // `literal` must be a JSON number.
  static Any Number(std::string literal, bool written = true);
  static Any Array(std::vector<Any> items = {});
  static Any Object();

  bool is_null() const { return kind == Kind::kNull; }
  bool is_object() const { return kind == Kind::kObject; }
  bool is_array() const { return kind == Kind::kArray; }
  bool is_string() const { return kind == Kind::kString; }
  bool is_number() const { return kind == Kind::kNumber; }
  // The number's value as a double (infinite when it is out of range).
  double number() const;
  // The member, or null when there is none or this is not an object.
  const Any* Find(std::string_view name) const;

  friend bool operator==(const Any& a, const Any& b) {
    return a.kind == b.kind && a.boolean == b.boolean && a.text == b.text &&
           a.written == b.written && a.items == b.items && a.members == b.members;
  }
};

// How numbers are read: kept as their text, or as floating point.
enum class Numbers { kWritten, kFloat };

// Reads the first JSON value of `s` after leading white space; `end` receives the offset just
// after it. Nothing when no value decodes there.
std::optional<Any> ParseFirst(std::string_view s, size_t* end, Numbers numbers = Numbers::kWritten);
// Reads `s` as exactly one JSON value (white space around it allowed).
Result<Any> ParseAny(std::string_view s, Numbers numbers = Numbers::kWritten);

// The text `v` was read from, when `source` is the text it was parsed from; empty otherwise.
std::string_view SourceOf(const Any& v, std::string_view source);

// Whether a number writes as its text: written numbers, and integers read as floating point
// whose double would change their digits (or that no double holds).
bool WritesText(const Any& number);

// Writes the value through `w`, object members in byte order of their names.
void WriteAny(Writer& w, const Any& v);
// The value's text in the given form.
Result<std::string> EncodeAny(const Any& v, const WriteOptions& opts = {});

// The value as canonical JSON text: no white space, members sorted by name, numbers as read,
// \b and \f as short escapes, <, > and & unchanged.
std::string EncodeCanonical(const Any& v);

}  // namespace vexa::json
