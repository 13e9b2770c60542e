// What a plain scalar means: the tag resolution the program's YAML readers agree on (YAML 1.2
// core words for booleans and null, 0x/0o/0b and leading-zero octal integers, YAML floats
// and timestamps), and the canonical texts written for typed values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::yaml {

struct Resolved {
  enum class Type : uint8_t { kNull, kBool, kInt, kUint, kFloat, kString, kTimestamp, kMerge };
  Type type = Type::kString;
  std::string tag;  // short form: "!!null", "!!bool", ...
  bool b = false;
  int64_t i = 0;     // kInt
  uint64_t u = 0;    // kUint (only above the int64 range)
  double f = 0;      // kFloat
};

// Resolves `text` as a scalar with the given tag: "" for a plain scalar, "!!str" for a quoted
// or block one (which then stays a string), or an explicit tag (core tags are parsed as that
// type where the text allows it; other tags keep the text as a string).
Resolved ResolveScalar(std::string_view text, std::string_view tag = {});

// Words that older readers took for booleans ("yes", "off", "Y"...) and sexagesimal numbers
// ("1:20"). Strings like these are quoted when written so that no reader misreads them.
bool IsOldBool(std::string_view s);
bool IsBase60Float(std::string_view s);

// The canonical text of a float: shortest round-trip digits in %g style with exponents from
// 1e+06 on ("123456", "1e+06", "0.1", "1e-05"),
// ".inf", "-.inf", ".nan".
std::string FormatFloat(double f);

// Whether `s` is valid UTF-8. Texts that are not are written as !!binary (standard Base64).
bool IsValidUtf8(std::string_view s);

}  // namespace vexa::yaml
