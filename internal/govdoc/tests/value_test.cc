// Ordered values: the Map, plain text, numbers as JavaScript writes them, UTF-16 order and
// structural equality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/govdoc/value.h"

namespace vexa::govdoc {
namespace {

TEST(GovdocMap, SetKeepsPlaceAndDeleteThenSetMovesToEnd) {
  Map m = obj("b", 1, "a", 2);
  m.Set("b", 3);
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(m.Get("b").asInt64(), 3);
  m.Delete("b");
  m.Set("b", 4);
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"a", "b"}));
  m.Delete("missing");
  EXPECT_EQ(m.Len(), 2u);
  EXPECT_TRUE(m.Get("missing").isNull());
  m.Set("n", nullptr);
  EXPECT_TRUE(m.Has("n"));
}

TEST(GovdocMap, SharedByReferenceCloneIsShallow) {
  Map inner = obj("x", 1);
  Map outer = obj("in", inner);
  Map alias = outer;
  alias.Set("y", 2);
  EXPECT_EQ(outer.Len(), 2u);
  Map copy = outer.Clone();
  copy.Set("z", 3);
  EXPECT_EQ(outer.Len(), 2u);
  copy.Get("in").asMap().Set("x", 9);
  EXPECT_EQ(inner.Get("x").asInt64(), 9);
  EXPECT_TRUE(Value(Map::Null()).isNull());
  Value texts(std::vector<std::string>{"a", "b"});
  ASSERT_TRUE(texts.isList());
  EXPECT_EQ(texts.asList()[1].asString(), "b");
  EXPECT_TRUE(Value(uint8_t{7}).isInt());
}

TEST(GovdocValue, Jstr) {
  Map m = obj("a", List{Value(1), Value("x")}, "b", nullptr);
  EXPECT_EQ(jstr(Value(m)), "{a=[1, x], b=null}");
  EXPECT_EQ(jstr(Value(1.5)), "1.5");
  EXPECT_EQ(jstr(Value(-7)), "-7");
  EXPECT_EQ(jstr(Value(std::nan(""))), "NaN");
  EXPECT_EQ(str(Value()), "");
  EXPECT_EQ(str(Value("\xEF\xBB\xBF  x\xC2\xA0\t")), "x");
  EXPECT_EQ(str(Value(" \xE2\x80\xA8y\xE3\x80\x80")), "y");
  // Not white space to JavaScript: the Mongolian vowel separator and the zero-width space.
  EXPECT_EQ(jsTrim("\xE1\xA0\x8Ez\xE2\x80\x8B"), "\xE1\xA0\x8Ez\xE2\x80\x8B");
}

TEST(GovdocValue, JsNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1e21, "1e+21"},          {1e20, "100000000000000000000"}, {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},           {0.000001, "0.000001"},          {2.5, "2.5"},
      {100, "100"},             {-0.0, "0"},                     {0.0, "0"},
      {-1.25, "-1.25"},         {123456789012345680000.0, "123456789012345680000"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},       {5e-324, "5e-324"},
      {inf, "Infinity"},        {-inf, "-Infinity"},             {0.1 + 0.2, "0.30000000000000004"},
      {-1e-7, "-1e-7"},         {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsNumber(c.in), c.want) << c.want;
  EXPECT_EQ(jsNumber(std::nan("")), "NaN");
}

TEST(GovdocValue, LessUTF16) {
  EXPECT_TRUE(lessUTF16("B", "a"));
  EXPECT_TRUE(lessUTF16("a", "aa"));
  EXPECT_FALSE(lessUTF16("aa", "a"));
  EXPECT_FALSE(lessUTF16("a", "a"));
  // U+1F600 is the surrogate pair D83D DE00, below U+FB01 though its code point is above.
  EXPECT_TRUE(lessUTF16("\xF0\x9F\x98\x80", "\xEF\xAC\x81"));
  EXPECT_FALSE(lessUTF16("\xEF\xAC\x81", "\xF0\x9F\x98\x80"));
  // An invalid byte counts as U+FFFD.
  EXPECT_TRUE(lessUTF16("\xEF\xAC\x81", "\xFF"));
  EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80\xC3\xA9"), 4u);
}

TEST(GovdocValue, DeepEqual) {
  const double nan = std::nan("");
  struct Case {
    Value a, b;
    bool want;
  } cases[] = {
      {Value(2), Value(2.0), true},
      {Value(obj("a", 1, "b", 2)), Value(obj("b", 2, "a", 1)), true},
      {Value("1"), Value(1), false},
      {Value(), Value(""), false},
      {Value(), Value(Map::Null()), true},
      {Value(nan), Value(nan), false},
      {Value(int64_t{9007199254740993}), Value(9007199254740992.0), true},
      {Value(List{Value(1), Value("x")}), Value(List{Value(1.0), Value("x")}), true},
      {Value(List{Value(1)}), Value(List{Value(1), Value(2)}), false},
      {Value(obj("a", 1)), Value(obj("a", 1, "b", nullptr)), false},
      {Value(true), Value(1), false},
      {Value(obj()), Value(List{}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(deepEqual(c.a, c.b), c.want) << jstr(c.a) << " " << jstr(c.b);
}

TEST(GovdocValue, AsInt) {
  const double two63 = 9223372036854775808.0;
  struct Case {
    Value v;
    bool ok;
    int64_t want;
  } cases[] = {
      {Value(3.0), true, 3},          {Value(-3.0), true, -3},     {Value(3.5), false, 0},
      {Value(std::nan("")), false, 0}, {Value(two63), false, 0},   {Value(-two63), false, 0},
      {Value(std::numeric_limits<double>::infinity()), false, 0},  {Value(int64_t{42}), true, 42},
      {Value("3"), false, 0},          {Value(9007199254740992.0), true, 9007199254740992},
  };
  for (const auto& c : cases) {
    int64_t got = -1;
    EXPECT_EQ(asInt(c.v, &got), c.ok) << jstr(c.v);
    EXPECT_EQ(got, c.want) << jstr(c.v);
  }
}

}  // namespace
}  // namespace vexa::govdoc
