// Unicode character properties and case changes beyond ASCII: general categories, simple
// lower-, upper- and title-case mappings, simple case folding, and the string forms built on
// them. One wrapper over the Unicode library, so that no area carries a table of its own.
//
// Only simple (one character to one character) mappings are made: a string keeps its number
// of characters, "ß" stays "ß" when upper-cased and "İ" does not fold to "i". That is what
// comparing names ignoring case needs, and it matches the common "EqualFold" behaviour.
//
// The ASCII-only helpers of text.h (ToLower, ToUpper, EqualFoldASCII) keep their meaning; the
// functions here are for text where a letter may be any letter. White space for trimming is
// text.h's IsSpaceRune and TrimSpace, which already cover Unicode's White_Space set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::text {

// The Unicode general categories, by their standard two-letter names.
enum class Category : uint8_t {
  kCn,  // not assigned (also every value that is not a character)
  kLu, kLl, kLt, kLm, kLo,  // letters: upper, lower, title case, modifier, other
  kMn, kMc, kMe,            // marks: non-spacing, spacing, enclosing
  kNd, kNl, kNo,            // numbers: decimal digit, letter, other
  kPc, kPd, kPs, kPe, kPi, kPf, kPo,  // punctuation: connector, dash, open, close, quotes, other
  kSm, kSc, kSk, kSo,       // symbols: math, currency, modifier, other
  kZs, kZl, kZp,            // separators: space, line, paragraph
  kCc, kCf, kCs, kCo,       // control, format, surrogate, private use
};

Category CategoryOf(char32_t r);

// Category groups, as their names say (IsDigit is Nd only; IsNumber is any N).
bool IsLetter(char32_t r);
bool IsUpper(char32_t r);
bool IsLower(char32_t r);
bool IsTitle(char32_t r);
bool IsMark(char32_t r);
bool IsDigit(char32_t r);
bool IsNumber(char32_t r);
bool IsPunct(char32_t r);
bool IsSymbol(char32_t r);
// C0 and C1 controls (Cc).
bool IsControl(char32_t r);
// Letters, marks, numbers, punctuation, symbols and space separators.
bool IsGraphic(char32_t r);

// Simple case mappings; a rune without one (or that is not a character) maps to itself.
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);
char32_t ToTitleRune(char32_t r);
// Simple case folding: the one rune all case variants of `r` share ('K', 'k' and the Kelvin
// sign fold to 'k'; 'ſ' to 's'). Runes whose folding needs several characters fold to
// themselves.
char32_t FoldRune(char32_t r);

// The string forms. Bytes that are not valid UTF-8 are copied as they are.
std::string ToLowerUnicode(std::string_view s);
std::string ToUpperUnicode(std::string_view s);
std::string FoldCase(std::string_view s);
// True when `a` and `b` are equal under simple case folding, character by character. Invalid
// bytes only match the same bytes.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace vexa::text
