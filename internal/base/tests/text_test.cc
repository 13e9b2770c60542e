// UTF-8 helpers: decoding with replacement, code-point widths, cutting without splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/text.h"

namespace vexa::text {
namespace {

TEST(DecodeRune, ReplacesEachInvalidByte) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xEF\xBF\xBD", kRuneError, 3},      // a real U+FFFD is three bytes
      {"\xC0\xAF", kRuneError, 1},          // overlong
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
      {"\xE2\x82", kRuneError, 1},          // truncated
      {"\x80", kRuneError, 1},              // stray continuation
      {"\xFF", kRuneError, 1},
  };
  for (const Case& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
  EXPECT_EQ(DecodeLastRune("a\xE2\x82\xAC").rune, 0x20ACu);
  EXPECT_EQ(DecodeLastRune("a\xE2\x82").size, 1u);
}

TEST(Text, CountsAndValidatesCodePoints) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("héllo"), 5u);
  EXPECT_EQ(RuneCount("日本\xFF\xFE"), 4u);
  EXPECT_TRUE(ValidUTF8("日本 😀"));
  EXPECT_FALSE(ValidUTF8("ok\xC3"));
  EXPECT_FALSE(ValidUTF8("\xED\xA0\x80"));
  EXPECT_EQ(ToValidUTF8("a\xFF\xFE" "b\xC3" "c"), "a\uFFFDb\uFFFDc");
  EXPECT_EQ(ToValidUTF8("\xFF" "x", "?"), "?x");
  EXPECT_EQ(EncodeRune(0xD800), "\uFFFD");
  EXPECT_EQ(EncodeRune(0x110000), "\uFFFD");
  EXPECT_EQ(EncodeRune(0x10FFFF), "\xF4\x8F\xBF\xBF");
}

TEST(Text, CutBytesNeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"hello", 10, "hello"},
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {"h\xC3\xA9llo", 2, "h"},                    // é would need bytes 2 and 3
      {"h\xC3\xA9llo", 3, "h\xC3\xA9"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
      {"ab\xFF\xFF", 3, "ab\xFF"},                 // invalid bytes count as one each
  };
  for (const Case& c : cases) EXPECT_EQ(CutBytes(c.in, c.limit), c.want) << c.in << " " << c.limit;
}

TEST(Text, CutWithEllipsisKeepsShortTextAndBacksOffToACharacter) {
  EXPECT_EQ(CutWithEllipsis(std::string(60, 'a'), 60), std::string(60, 'a'));
  EXPECT_EQ(CutWithEllipsis(std::string(61, 'a'), 60), std::string(59, 'a') + "\u2026");
  // 58 bytes, then a two-byte character that a cut after 59 bytes would split.
  EXPECT_EQ(CutWithEllipsis(std::string(58, 'a') + "\xC3\xA9xyz", 60), std::string(58, 'a') + "\u2026");
}

TEST(Text, TruncateAndPadCountCodePoints) {
  EXPECT_EQ(Truncate("short", 10, "…"), "short");
  EXPECT_EQ(Truncate("exactly", 7, "…"), "exactly");
  EXPECT_EQ(Truncate("日本語のテキスト", 5, "…"), "日本語の…");
  EXPECT_EQ(Truncate("abcdef", 5, "..."), "ab...");
  EXPECT_EQ(Truncate("abcdef", 2, "..."), "ab");  // the tail does not fit
  EXPECT_EQ(Truncate("abcdef", 0, "…"), "");
  EXPECT_EQ(PrefixRunes("日本語", 2), "日本");
  EXPECT_EQ(PadRight("日本", 4), "日本  ");
  EXPECT_EQ(PadLeft("é", 3), "  é");
  EXPECT_EQ(PadRight("toolong", 3), "toolong");
}

TEST(Text, ListsSplitsAndCase) {
  EXPECT_EQ(JoinList({"a", "b"}), "[a b]");
  EXPECT_EQ(JoinList({}), "[]");
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("日本", ""), (std::vector<std::string>{"日", "本"}));
  EXPECT_EQ(Split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(TrimSpace(" \t\u00a0x y\u3000\n"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToLower("MiXed-ÀB"), "mixed-Àb");
  EXPECT_EQ(ToUpper("abc-é"), "ABC-é");
  EXPECT_TRUE(EqualFoldASCII("URN:uuid:", "urn:UUID:"));
  EXPECT_FALSE(EqualFoldASCII("abc", "abd"));
}

TEST(Text, ReplaceAllNeverRescansWhatItPutIn) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"/a/{id}/b/{id}", "{id}", "42", "/a/42/b/42"},
      {"aaa", "a", "aa", "aaaaaa"},  // the replacement holds what is searched for
      {"abc", "", "x", "abc"},       // an empty pattern must not loop
      {"", "a", "b", ""},
      {"a\r\nb", "\r\n", "\n", "a\nb"},
      {"xyz", "xyz", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.want) << c.s;
}

TEST(Text, IsPrintableRune) {
  for (char32_t r : {U' ', U'a', U'~', U'é', U'日', U'😀', U'\u0301', U'€', U'\uFFFD', U'\U000E0100'}) {
    EXPECT_TRUE(IsPrintableRune(r)) << static_cast<unsigned>(r);
  }
  for (char32_t r : {U'\t', U'\x7f', char32_t{0x85}, char32_t{0xA0}, char32_t{0xAD}, char32_t{0x200B},
                     char32_t{0x2028}, char32_t{0x2029}, char32_t{0xFEFF}, char32_t{0xD800},
                     char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0xF0000}, char32_t{0x110000}}) {
    EXPECT_FALSE(IsPrintableRune(r)) << static_cast<unsigned>(r);
  }
}

}  // namespace
}  // namespace vexa::text

TEST(ParseWhole, OnlyPlainDecimalsOf64Bits) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  for (const Case& c : {Case{"0", 0}, Case{"-12", -12}, Case{"9223372036854775807", INT64_MAX},
                        Case{"9223372036854775808", std::nullopt}, Case{"", std::nullopt},
                        Case{" 1", std::nullopt}, Case{"1.0", std::nullopt}, Case{"1e3", std::nullopt},
                        Case{"+1", std::nullopt}, Case{"7x", std::nullopt}}) {
    EXPECT_EQ(vexa::text::ParseWhole(c.in), c.want) << c.in;
  }
}
