// Unicode properties and simple case mappings: categories, folding, the string forms and
// their handling of invalid bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace vexa::text {
namespace unicode_test {

TEST(Unicode, CategoriesAndTheirGroups) {
  struct Case {
    char32_t r;
    Category cat;
  };
  const Case cases[] = {
      {U'A', Category::kLu},   {U'é', Category::kLl},   {0x01C5, Category::kLt},
      {0x02B0, Category::kLm}, {U'日', Category::kLo},  {0x0301, Category::kMn},
      {U'7', Category::kNd},   {0x0663, Category::kNd}, {0x2167, Category::kNl},
      {U'½', Category::kNo},   {U'_', Category::kPc},   {U'-', Category::kPd},
      {U'«', Category::kPi},   {U'!', Category::kPo},   {U'+', Category::kSm},
      {U'€', Category::kSc},   {U'😀', Category::kSo},  {U' ', Category::kZs},
      {0x3000, Category::kZs}, {0x2028, Category::kZl}, {0x2029, Category::kZp},
      {U'\n', Category::kCc},  {0x00AD, Category::kCf}, {0xE000, Category::kCo},
      {0x0378, Category::kCn},
      // Values that are not characters never reach the tables.
      {0xD800, Category::kCs}, {0x110000, Category::kCn}, {0xFFFFFFFF, Category::kCn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(CategoryOf(c.r), c.cat);
  }

  EXPECT_TRUE(IsLetter(U'ж') && IsLetter(U'z') && IsLetter(0x01C5) && !IsLetter(U'1'));
  EXPECT_TRUE(IsUpper(U'Ж') && !IsUpper(U'ж') && IsLower(U'ж') && IsTitle(0x01C5));
  EXPECT_TRUE(IsDigit(0x0663) && !IsDigit(U'½') && IsNumber(U'½') && IsNumber(0x2167));
  EXPECT_TRUE(IsMark(0x0301) && IsPunct(U'«') && IsSymbol(U'€') && !IsPunct(U'€'));
  EXPECT_TRUE(IsControl(0x85) && IsControl(0x7F) && !IsControl(0x00AD) && !IsControl(0xA0));
  EXPECT_TRUE(IsGraphic(0x3000) && IsGraphic(U'é') && !IsGraphic(0x2028) && !IsGraphic(0x00AD));
}

// The trimming set is Unicode's White_Space: the space, line and paragraph separators plus
// the ASCII white-space controls and NEL. Checked against the tables for every code point.
TEST(Unicode, SpaceRunesAreExactlyTheWhiteSpaceSet) {
  for (char32_t r = 0; r <= kMaxRune; ++r) {
    Category c = CategoryOf(r);
    bool want = c == Category::kZs || c == Category::kZl || c == Category::kZp ||
                (r >= '\t' && r <= '\r') || r == 0x85;
    if (IsSpaceRune(r) != want) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(r);
      return;
    }
  }
}

TEST(Unicode, SimpleMappingsAndFolding) {
  struct Case {
    char32_t r, lower, upper, title, fold;
  };
  const Case cases[] = {
      {U'A', U'a', U'A', U'A', U'a'},
      {U'Ж', U'ж', U'Ж', U'Ж', U'ж'},
      {0x01C4, 0x01C6, 0x01C4, 0x01C5, 0x01C6},  // Ǆ: title case differs from upper case
      {0x212A, U'k', 0x212A, 0x212A, U'k'},      // Kelvin sign
      {0x017F, 0x017F, U'S', U'S', U's'},        // long s
      {0x03C2, 0x03C2, 0x03A3, 0x03A3, 0x03C3},  // final sigma
      {0x1E9E, U'ß', 0x1E9E, 0x1E9E, U'ß'},      // capital sharp s: simple folding exists
      {U'ß', U'ß', U'ß', U'ß', U'ß'},            // only a full folding ("ss"): kept
      {0x0130, U'i', 0x0130, 0x0130, 0x0130},    // dotted capital I: Turkic folding only
      {0x0131, 0x0131, U'I', U'I', 0x0131},      // dotless i
      {0x1F88, 0x1F80, 0x1F88, 0x1F88, 0x1F80},  // capital with prosgegrammeni
      {0xAB70, 0xAB70, 0x13A0, 0x13A0, 0x13A0},  // Cherokee folds to the capitals
      {U'1', U'1', U'1', U'1', U'1'},
      {0xD800, 0xD800, 0xD800, 0xD800, 0xD800},
      {0x110000, 0x110000, 0x110000, 0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(ToLowerRune(c.r), c.lower);
    EXPECT_EQ(ToUpperRune(c.r), c.upper);
    EXPECT_EQ(ToTitleRune(c.r), c.title);
    EXPECT_EQ(FoldRune(c.r), c.fold);
  }
  // Folding picks one representative: folding it again changes nothing.
  for (char32_t r = 0; r <= kMaxRune; ++r) {
    char32_t f = FoldRune(r);
    if (FoldRune(f) != f) {
      ADD_FAILURE() << "not a fixed point: U+" << std::hex << static_cast<unsigned>(r);
      return;
    }
  }
}

TEST(Unicode, StringFormsKeepInvalidBytes) {
  EXPECT_EQ(ToLowerUnicode("ÀÉÎ Straße ΣΑΣ"), "àéî straße σασ");
  EXPECT_EQ(ToUpperUnicode("àéî straße σας"), "ÀÉÎ STRAßE ΣΑΣ");
  EXPECT_EQ(FoldCase("Kelvin \u212A ſ ẞ"), "kelvin k s ß");
  // Invalid bytes pass through; they are neither dropped nor replaced.
  EXPECT_EQ(ToLowerUnicode("A\xffÉ\xe2\x82"), "a\xffé\xe2\x82");
  EXPECT_EQ(ToUpperUnicode(std::string("a\0b", 3)), std::string("A\0B", 3));
  EXPECT_EQ(ToLowerUnicode(""), "");
}

TEST(Unicode, EqualFoldComparesBySimpleFolding) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Go", "GO", true},
      {"Straße", "STRAẞE", true},
      {"Straße", "STRASSE", false},  // full folding is not done
      {"\u212Aelvin", "kelvin", true},
      {"ſhared", "Shared", true},
      {"ΣΑΣ", "σας", true},
      {"İ", "i", false},
      {"ı", "I", false},
      {"abc", "abcd", false},
      {"é", "e\u0301", false},  // no normalisation
      {"a\xff", "A\xff", true},
      {"a\xff", "a\xfe", false},
      {"\xff", "\xef\xbf\xbd", false},  // an invalid byte is not U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

}  // namespace unicode_test
}  // namespace vexa::text
