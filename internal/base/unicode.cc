// Unicode properties and simple case mappings, read from utf8proc's tables.
#include "internal/base/unicode.h"

#include <utf8proc.h>

#include "internal/base/text.h"

namespace vexa::text {
namespace unicode_detail {

static_assert(static_cast<int>(Category::kLu) == UTF8PROC_CATEGORY_LU);
static_assert(static_cast<int>(Category::kNd) == UTF8PROC_CATEGORY_ND);
static_assert(static_cast<int>(Category::kZs) == UTF8PROC_CATEGORY_ZS);
static_assert(static_cast<int>(Category::kCo) == UTF8PROC_CATEGORY_CO);

bool InRange(char32_t r, Category lo, Category hi) {
  Category c = CategoryOf(r);
  return c >= lo && c <= hi;
}

char32_t AsciiLower(char32_t r) { return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r; }
char32_t AsciiUpper(char32_t r) { return r >= 'a' && r <= 'z' ? r - ('a' - 'A') : r; }

// Applies `map` to every character; invalid bytes are copied unchanged.
template <typename F>
std::string MapRunes(std::string_view s, F map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      out.push_back(s[i]);
    } else {
      AppendRune(out, map(d.rune));
    }
    i += d.size;
  }
  return out;
}

}  // namespace unicode_detail

Category CategoryOf(char32_t r) {
  if (!ValidRune(r)) return r <= kMaxRune ? Category::kCs : Category::kCn;
  return static_cast<Category>(utf8proc_category(static_cast<utf8proc_int32_t>(r)));
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return unicode_detail::InRange(r, Category::kLu, Category::kLo);
}
bool IsUpper(char32_t r) { return CategoryOf(r) == Category::kLu; }
bool IsLower(char32_t r) { return CategoryOf(r) == Category::kLl; }
bool IsTitle(char32_t r) { return CategoryOf(r) == Category::kLt; }
bool IsMark(char32_t r) { return unicode_detail::InRange(r, Category::kMn, Category::kMe); }
bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return CategoryOf(r) == Category::kNd;
}
bool IsNumber(char32_t r) { return unicode_detail::InRange(r, Category::kNd, Category::kNo); }
bool IsPunct(char32_t r) { return unicode_detail::InRange(r, Category::kPc, Category::kPo); }
bool IsSymbol(char32_t r) { return unicode_detail::InRange(r, Category::kSm, Category::kSo); }
bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }
bool IsGraphic(char32_t r) { return unicode_detail::InRange(r, Category::kLu, Category::kZs); }

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return unicode_detail::AsciiLower(r);
  if (!ValidRune(r)) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return unicode_detail::AsciiUpper(r);
  // The library upper-cases "ß" to the capital sharp s, which Unicode's simple mapping does
  // not do (its upper case is "SS", two characters).
  if (!ValidRune(r) || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToTitleRune(char32_t r) {
  if (r < 0x80) return unicode_detail::AsciiUpper(r);
  if (!ValidRune(r) || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
}

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return unicode_detail::AsciiLower(r);
  if (!ValidRune(r)) return r;
  const auto cp = static_cast<utf8proc_int32_t>(r);
  if (utf8proc_get_property(cp)->casefold_seqindex == UINT16_MAX) return r;
  // The library keeps the full folding; where that is one character it is also the simple one.
  utf8proc_int32_t folded[8];
  int boundclass = 0;
  utf8proc_ssize_t n = utf8proc_decompose_char(cp, folded, 8, UTF8PROC_CASEFOLD, &boundclass);
  if (n == 1) return static_cast<char32_t>(folded[0]);
  // A folding into several characters has a simple form only for the capital sharp s and the
  // Greek capitals with a prosgegrammeni, and there it is the lower-case letter. Lower-case
  // letters such as "ß" and "ŉ", and the dotted capital I (Turkic folding only), stay as they
  // are.
  if (r == 0x130) return r;
  return ToLowerRune(r);
}

std::string ToLowerUnicode(std::string_view s) { return unicode_detail::MapRunes(s, ToLowerRune); }
std::string ToUpperUnicode(std::string_view s) { return unicode_detail::MapRunes(s, ToUpperRune); }
std::string FoldCase(std::string_view s) { return unicode_detail::MapRunes(s, FoldRune); }

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (unicode_detail::AsciiLower(x) != unicode_detail::AsciiLower(y)) return false;
      ++i;
      ++j;
      continue;
    }
    DecodedRune da = DecodeRune(a.substr(i));
    DecodedRune db = DecodeRune(b.substr(j));
    const bool bad_a = da.rune == kRuneError && da.size == 1;
    const bool bad_b = db.rune == kRuneError && db.size == 1;
    if (bad_a || bad_b) {
      if (!(bad_a && bad_b && x == y)) return false;
    } else if (da.rune != db.rune && FoldRune(da.rune) != FoldRune(db.rune)) {
      return false;
    }
    i += da.size;
    j += db.size;
  }
  return i == a.size() && j == b.size();
}

}  // namespace vexa::text
