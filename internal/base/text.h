// UTF-8 text helpers: decoding runes, counting and padding by code point, cutting without
// splitting characters, and the few string conveniences the program keeps needing.
//
// Invalid bytes are never an error here: each one decodes as U+FFFD of size 1, so text from
// outside can always be measured, cut and printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::text {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// One decoded character and the number of bytes it took. An invalid or truncated sequence
// gives {kRuneError, 1}; an empty input gives {kRuneError, 0}.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};
DecodedRune DecodeRune(std::string_view s);
// The last character of `s`, with the same rules.
DecodedRune DecodeLastRune(std::string_view s);

// True for code points that can be encoded: not a surrogate, not past U+10FFFF.
bool ValidRune(char32_t r);
// Appends the UTF-8 form of `r` (U+FFFD for a rune that cannot be encoded).
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

std::size_t RuneCount(std::string_view s);
bool ValidUTF8(std::string_view s);
// `s` with every run of invalid bytes replaced by `replacement` (U+FFFD by default).
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

// Pads with spaces up to `width` code points (on the right or on the left); longer text is
// returned as it is.
std::string PadRight(std::string_view s, std::size_t width);
std::string PadLeft(std::string_view s, std::size_t width);

// The longest prefix of `s` of at most `limit` bytes that does not end inside a character.
std::string_view CutBytes(std::string_view s, std::size_t limit);
// `s` when it has at most `limit` bytes; otherwise its first `limit`-1 bytes (fewer when that
// would split a character) followed by "…", so that a cut text is still valid UTF-8.
std::string CutWithEllipsis(std::string_view s, std::size_t limit);
// The first `n` code points of `s`.
std::string_view PrefixRunes(std::string_view s, std::size_t n);
// `s` when it has at most `max_runes` code points; otherwise its beginning followed by
// `tail` (say "…" or "..."), the whole being `max_runes` code points long. When even the tail
// does not fit, the first `max_runes` code points alone.
std::string Truncate(std::string_view s, std::size_t max_runes, std::string_view tail);

// The list form "[a b c]" used when a list of words is printed as one value.
std::string JoinList(const std::vector<std::string>& items);
std::string Join(const std::vector<std::string>& items, std::string_view sep);
// Splits around every `sep`; an empty `s` gives one empty piece and an empty `sep` splits
// into characters.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// `s` as a decimal whole number of 64 bits, an optional "-" in front; nothing for any other
// text ("", " 1", "1.0", "1e3", "+1", a number out of range).
std::optional<int64_t> ParseWhole(std::string_view s);
// `s` with every occurrence of `from` replaced by `to`, left to right, never rescanning what was
// put in. An empty `from` changes nothing.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Without leading and trailing white space: Unicode's White_Space set (ASCII white space,
// NEL, NBSP, the space separators and the line and paragraph separators).
std::string_view TrimSpace(std::string_view s);
bool IsSpaceRune(char32_t r);

// ASCII case changes; other bytes are kept as they are. For any letter, see unicode.h.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Whether `r` prints as itself inside quotes: letters, marks, numbers, punctuation, symbols
// (by their Unicode category) and the ASCII space. Control and format characters, other
// spaces, line and paragraph separators, surrogates, private-use and unassigned code points
// do not.
bool IsPrintableRune(char32_t r);

}  // namespace vexa::text
