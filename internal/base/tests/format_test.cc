// The formatter: verbs, flags, widths, float forms, quoting and the inline mistake texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/format.h"

namespace vexa {
namespace {

struct Version {
  int major = 1, minor = 2;
  std::string String() const { return Sprintf("v%d.%d", major, minor); }
};

struct Case {
  std::string got;
  std::string want;
};

void ExpectAll(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

TEST(Sprintf, IntegersAndFlags) {
  ExpectAll({
      {Sprintf("%d", 42), "42"},
      {Sprintf("%d", -42), "-42"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%+d % d %+d", 5, 5, -5), "+5  5 -5"},
      {Sprintf("%x %X %#x %#o %O %b %#b", 255, 255, 255, 8, 8, 5, 5),
       "ff FF 0xff 010 0o10 101 0b101"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%.3d|%6.3d|%06.3d", 7, 7, 7), "007|   007|   007"},
      {Sprintf("%.0d|%3.0d|", 0, 0), "|   |"},
      {Sprintf("%d", std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
      {Sprintf("%v %#v", 10u, 10u), "10 0xa"},
      {Sprintf("%c%c%c", 'G', 0x4E16, 0x1F600), "G世😀"},
      {Sprintf("%c", -1), "\xEF\xBF\xBD"},
      {Sprintf("%q %q %+q %q", 'x', '\'', 0x4E16, 0xD800), "'x' '\\'' '\\u4e16' '\xEF\xBF\xBD'"},
      {Sprintf("%U %#U %#U", 0x1F600, 'x', 0x7), "U+1F600 U+0078 'x' U+0007"},
      {Sprintf("%*d|%-*d|%.*d", 4, 1, 4, 1, 3, 1), "   1|1   |001"},
      {Sprintf("%*d", -4, 1), "1   "},
  });
}

TEST(Sprintf, FloatsUseShortestFormForV) {
  ExpectAll({
      {Sprintf("%v", 3.0), "3"},
      {Sprintf("%v", 0.1), "0.1"},
      {Sprintf("%v", 100000.0), "100000"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%v", 1234567.0), "1.234567e+06"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%v", -0.0), "-0"},
      {Sprintf("%v", 0.1f), "0.1"},
      {Sprintf("%v", 1.0 / 3.0), "0.3333333333333333"},
      {Sprintf("%g", 1e-7), "1e-07"},
      {Sprintf("%g", 123456789.0), "1.23456789e+08"},
      {Sprintf("%v %v %v", std::nan(""), std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity()),
       "NaN +Inf -Inf"},
  });
}

TEST(Sprintf, FloatsWithPrecisionAndWidth) {
  ExpectAll({
      {Sprintf("%f", 3.14159265), "3.141593"},
      {Sprintf("%.4f", 2.0 / 3.0), "0.6667"},
      {Sprintf("%5.2f|%-8.3f|%08.3f", 3.14159, 2.5, -2.5), " 3.14|2.500   |-002.500"},
      {Sprintf("%+.1f % .1f", 1.25, 1.25), "+1.2  1.2"},
      {Sprintf("%.0f %.0f %.0f", 0.5, 1.5, 2.5), "0 2 2"},
      {Sprintf("%e %.2e %E", 123456.789, 0.000123, 1e100), "1.234568e+05 1.23e-04 1.000000E+100"},
      {Sprintf("%.3g %.3g %.3g %.10g", 1234.5678, 100.0, 1.0, 0.1), "1.23e+03 100 1 0.1"},
      {Sprintf("%g", 1e20), "1e+20"},
      {Sprintf("%#g %#.3g %#.0f", 1.0, 2.0, 3.0), "1.00000 2.00 3."},
      {Sprintf("%6.1f|%-6v|%06v", std::nan(""), 1.5, -1.5), "   NaN|1.5   |-001.5"},
      {Sprintf("%08.2f", std::numeric_limits<double>::infinity()), "    +Inf"},
      {Sprintf("%.2f", 1e20), "100000000000000000000.00"},
      {Sprintf("%b", 1.0), "4503599627370496p-52"},
      {Sprintf("%x", 1.0), "0x1p+00"},
  });
}

TEST(Sprintf, StringsCountWidthInCodePoints) {
  ExpectAll({
      {Sprintf("%-14s|", "name"), "name          |"},
      {Sprintf("%-6s|%6s|", "héllo", "日本"), "héllo |    日本|"},
      {Sprintf("%.2s|%.3s|%5.1s|", "abc", "日本語です", "xyz"), "ab|日本語|    x|"},
      {Sprintf("%x %X % x %#x", "hi", "hi", "hi", "hi"), "6869 6869 68 69 0x6869"},
      {Sprintf("%x|%4x|", "", ""), "|    |"},
      {Sprintf("%q", "a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\x01\\x7f\""},
      {Sprintf("%q", "日本\u2028\u00ad\xff"), "\"日本\\u2028\\u00ad\\xff\""},
      {Sprintf("%+q", "日本"), "\"\\u65e5\\u672c\""},
      {Sprintf("%#q %#q", "plain", "back`tick"), "`plain` \"back`tick\""},
      {Sprintf("%#v", "x"), "\"x\""},
      {Sprintf("%s", std::string("std")), "std"},
      {Sprintf("%s", std::string_view("view")), "view"},
  });
}

TEST(Sprintf, NaturalFormsOfValues) {
  Error err("connection refused");
  Version ver;
  std::vector<std::string> words{"a", "b c"};
  std::vector<std::string> none;
  std::vector<int> ints{1, -2, 3};
  std::string owned = "pointed";
  const std::string* ptr = &owned;
  const std::string* null_ptr = nullptr;
  std::optional<int> some = 7;
  std::optional<int> empty;
  ExpectAll({
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%v|%s|%q", words, words, words), "[a b c]|[a b c]|[\"a\" \"b c\"]"},
      {Sprintf("%v %d", none, ints), "[] [1 -2 3]"},
      {Sprintf("%3d", ints), "[  1  -2   3]"},
      {Sprintf("%#v", words), "[]string{\"a\", \"b c\"}"},
      {Sprintf("%v", std::chrono::seconds(90)), "1m30s"},
      {Sprintf("%s|%d", std::chrono::milliseconds(1500), std::chrono::microseconds(2)),
       "1.5s|2000"},
      {Sprintf("%v|%s|%q", err, err, err), "connection refused|connection refused|\"connection refused\""},
      {Sprintf("%v %s %-6v|", ver, ver, ver), "v1.2 v1.2 v1.2  |"},
      {Sprintf("%v %s", ptr, null_ptr), "pointed %!s(<nil>)"},
      {Sprintf("%v %v %d", some, empty, some), "7 <nil> 7"},
      {Sprintf("%T %T %T %T %T", 1, "s", 2.5, words, nullptr), "int string float64 []string <nil>"},
      {Sprintf("%T %T", std::chrono::seconds(1), err), "time.Duration error"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%5%|"), "%|"},
  });
}

TEST(Sprintf, MistakesArePrintedInline) {
  Error err("boom");
  ExpectAll({
      {Sprintf("%d", "hi"), "%!d(string=hi)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
      {Sprintf("%t", 1), "%!t(int=1)"},
      {Sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {Sprintf("%d", err), "%!d(error=boom)"},
      {Sprintf("%f", std::chrono::seconds(1)), "%!f(time.Duration=1000000000)"},
      {Sprintf("%s", nullptr), "%!s(<nil>)"},
      {Sprintf("%z", 3), "%!z(int=3)"},
      {Sprintf("%s"), "%!s(MISSING)"},
      {Sprintf("%s %d", "a"), "a %!d(MISSING)"},
      {Sprintf("x", "extra"), "x%!(EXTRA string=extra)"},
      {Sprintf("%d", 1, "x", 2.5, nullptr), "1%!(EXTRA string=x, float64=2.5, <nil>)"},
      {Sprintf("%.*d", "x", 5), "%!(BADPREC)5"},
      {Sprintf("%*d", 1.5, 5), "%!(BADWIDTH)5"},
      {Sprintf("%"), "%!(NOVERB)"},
      {Sprintf("%-"), "%!(NOVERB)"},
      {Sprintf("%5d", "hi"), "%!d(string=   hi)"},
      {Sprintf("%w", err), "%!w(error=boom)"},
      {Sprintf("%!", 1), "%!!(int=1)"},
  });
}

TEST(Sprintf, ExplicitArgumentIndexes) {
  ExpectAll({
      {Sprintf("%[2]d %[1]d", 1, 2), "2 1"},
      {Sprintf("%[1]d %[1]x %d", 10, 11), "10 a 11"},
      {Sprintf("%[3]d", 1, 2), "%!d(BADINDEX)"},
      {Sprintf("%[x]d", 1), "%!d(BADINDEX)"},
      {Sprintf("%[1]*d", 3, 4), "  4"},
      {Sprintf("%[2]*[1]d", 12, 5), "   12"},
      {Sprintf("%d %[1]d", 1, 2), "1 1"},  // reordered: surplus arguments are not reported
  });
}

inline constexpr ErrorId kErrGone{"gone"};

TEST(Errorf, KeepsFirstWrappedErrorAsCause) {
  Error cause = Wrap(Error(kErrGone), "lookup");
  Error err = Errorf("unable to list projects: %w", cause);
  EXPECT_EQ(err.message(), "unable to list projects: lookup: gone");
  EXPECT_TRUE(Is(err, kErrGone));
  ASSERT_TRUE(err.cause().has_value());
  EXPECT_EQ(err.cause()->message(), "lookup: gone");

  Error plain = Errorf("unable to list projects: %v", cause);
  EXPECT_EQ(plain.message(), "unable to list projects: lookup: gone");
  EXPECT_FALSE(Is(plain, kErrGone));

  EXPECT_EQ(Errorf("bad: %w", "text").message(), "bad: %!w(string=text)");
  EXPECT_FALSE(Errorf("bad: %w", "text").cause().has_value());
  EXPECT_EQ(Errorf("a %w b %w", Error("x"), cause).cause()->message(), "x");
}

TEST(Quote, EscapesLikeStrconv) {
  ExpectAll({
      {Quote(""), "\"\""},
      {Quote("héllo wörld"), "\"héllo wörld\""},
      {Quote("\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {Quote(std::string("\0", 1)), "\"\\x00\""},
      {Quote("\xc2\x85"), "\"\\u0085\""},
      {Quote("\u00a0\u200b\ufeff"), "\"\\u00a0\\u200b\\ufeff\""},
      {Quote("\xef\xbf\xbd"), "\"\xef\xbf\xbd\""},  // a real U+FFFD prints as itself
      {Quote("\xed\xa0\x80"), "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is invalid
      {Quote("\xf3\xb0\x80\x80"), "\"\\U000f0000\""},  // private use
      {Quote("'"), "\"'\""},
      {QuoteASCII("日本\x01"), "\"\\u65e5\\u672c\\x01\""},
      {QuoteASCII("😀"), "\"\\U0001f600\""},
  });
}

}  // namespace
}  // namespace vexa
