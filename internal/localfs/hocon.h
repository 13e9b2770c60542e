// A reader for the HOCON configuration texts that local services write about themselves: JSON
// plus unquoted keys and values, "=" or ":" or nothing before "{", dotted key paths, "#" and
// "//" comments, commas or line ends between members. Substitutions ("${...}") are kept as
// text, not resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::localfs {

struct HoconValue {
  enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray };
  Kind kind = Kind::kNull;
  std::string text;  // scalars: the value's text (a number as written, a string unquoted)
  std::vector<std::pair<std::string, HoconValue>> fields;  // objects, in first-seen order
  std::vector<HoconValue> items;                            // arrays

  // The value at a dotted path ("a.b.c"), or null when absent.
  const HoconValue* Find(std::string_view path) const;
  // The member `key` of an object (no path splitting).
  const HoconValue* Member(std::string_view key) const;
  bool IsScalar() const { return kind != Kind::kObject && kind != Kind::kArray; }
};

Result<HoconValue> ParseHocon(std::string_view text);

// The text of a scalar ("" for null, objects and arrays, or when absent).
std::string HoconString(const HoconValue* v);
// A whole number: a number value as it is, a string holding a decimal integer converted,
// absent as 0; anything else has no integer reading.
std::optional<int64_t> HoconInt(const HoconValue* v);

}  // namespace vexa::localfs
