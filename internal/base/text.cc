// UTF-8 text helpers: decoding, measuring, padding and cutting by code point.
#include "internal/base/text.h"

#include <charconv>
#include <cstdint>

#include "internal/base/unicode.h"

namespace vexa::text {
namespace text_detail {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace text_detail

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  // The second byte's allowed range depends on the first, which rules out overlong forms,
  // surrogates and values past U+10FFFF in one place.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t size;
  char32_t r;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    size = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    size = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    size = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return {kRuneError, 1};
  r = (r << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    if (i >= n || !text_detail::IsContinuation(p[i])) return {kRuneError, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, size};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  std::size_t end = s.size();
  // A character is at most 4 bytes: look back for its first byte.
  std::size_t lim = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lim && text_detail::IsContinuation(static_cast<unsigned char>(s[start]))) {
    --start;
  }
  DecodedRune d = DecodeRune(s.substr(start));
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += DecodeRune(s.substr(i)).size;
    }
  }
  return count;
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool in_invalid = false;
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      if (!in_invalid) out.append(replacement);
      in_invalid = true;
      ++i;
      continue;
    }
    in_invalid = false;
    out.append(s.substr(i, d.size));
    i += d.size;
  }
  return out;
}

std::string PadRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = RuneCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view s, std::size_t width) {
  std::size_t n = RuneCount(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

std::string_view CutBytes(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t next = end + DecodeRune(s.substr(end)).size;
    if (next > limit) break;
    end = next;
  }
  return s.substr(0, end);
}

std::string CutWithEllipsis(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::string out(CutBytes(s, limit > 0 ? limit - 1 : 0));
  out += "\xE2\x80\xA6";
  return out;
}

std::string_view PrefixRunes(std::string_view s, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < n && end < s.size(); ++i) end += DecodeRune(s.substr(end)).size;
  return s.substr(0, end);
}

std::string Truncate(std::string_view s, std::size_t max_runes, std::string_view tail) {
  if (RuneCount(s) <= max_runes) return std::string(s);
  std::size_t tail_runes = RuneCount(tail);
  if (tail_runes > max_runes) return std::string(PrefixRunes(s, max_runes));
  std::string out(PrefixRunes(s, max_runes - tail_runes));
  out.append(tail);
  return out;
}

std::string JoinList(const std::vector<std::string>& items) {
  return "[" + Join(items, " ") + "]";
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = DecodeRune(s.substr(i)).size;
      out.emplace_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (!IsSpaceRune(d.rune) || (d.rune == kRuneError && d.size == 1)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (!IsSpaceRune(d.rune) || (d.rune == kRuneError && d.size == 1)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsPrintableRune(char32_t r) {
  if (r >= 0x20 && r < 0x7F) return true;
  Category c = CategoryOf(r);
  return c >= Category::kLu && c <= Category::kSo;
}

std::optional<int64_t> ParseWhole(std::string_view s) {
  int64_t n = 0;
  const char* end = s.data() + s.size();
  auto [at, ec] = std::from_chars(s.data(), end, n);
  if (s.empty() || ec != std::errc() || at != end) return std::nullopt;
  return n;
}

}  // namespace vexa::text
