// The JSON decoder, the compact writer and canonical JSON.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/govdoc/digest.h"
#include "internal/govdoc/json.h"

namespace vexa::govdoc {
namespace {

Value mustDecode(std::string_view text) {
  auto r = decodeJSON(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : Value();
}

TEST(GovdocJSON, RepeatedMemberKeepsFirstPlaceLastValue) {
  Value v = mustDecode(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.isMap());
  EXPECT_EQ(v.asMap().Keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(toJSON(v), R"({"b":3,"a":2})");
  std::string canon;
  ASSERT_TRUE(appendCanonical(canon, v).ok());
  EXPECT_EQ(canon, R"({"a":2,"b":3})");
}

TEST(GovdocJSON, NumbersByLiteral) {
  Value v = mustDecode("[1, 1.0, 1e2, -0, 12345678901234567890, 1e400, -1e400, 1e-400]");
  const List& l = v.asList();
  EXPECT_TRUE(l[0].isInt());
  EXPECT_TRUE(l[1].isDouble());
  EXPECT_TRUE(l[2].isDouble());
  EXPECT_TRUE(l[3].isInt());
  EXPECT_TRUE(l[4].isDouble());
  EXPECT_TRUE(std::isinf(l[5].asDouble()) && l[5].asDouble() > 0);
  EXPECT_TRUE(std::isinf(l[6].asDouble()) && l[6].asDouble() < 0);
  EXPECT_EQ(l[7].asDouble(), 0.0);
  EXPECT_EQ(toJSON(v), "[1,1,100,0,12345678901234567000,null,null,0]");
  std::string canon;
  auto r = appendCanonical(canon, Value(List{l[0], l[5]}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "canonical JSON has no form for the number Infinity");
  EXPECT_EQ(canon, "");
  EXPECT_EQ(toJSON(Value(std::nan(""))), "null");
}

TEST(GovdocJSON, DecodeErrors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"1 2", "unexpected data after the JSON value"},
      {"{} abc", "unexpected data after the JSON value"},
      {"[1]]", "unexpected data after the JSON value"},
      {"]", "unexpected ]"},
      {"[1,]", "unexpected ]"},
      {"{\"a\":}", "unexpected }"},
      {"{1:2}", "object key is not a string"},
      {"", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"[1}", "invalid character '}' after array element"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"01", "unexpected data after the JSON value"},
      {"tru", "unexpected end of JSON input"},
      {"nul!", "invalid character 'n' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = decodeJSON(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.want) << c.in;
  }
  EXPECT_TRUE(decodeJSON(" {\"a\": [true, false, null]} \n\t").ok());
}

TEST(GovdocJSON, StringsAndEscapes) {
  Value v = mustDecode(R"(["\u00e9\ud83d\ude00\/\n", "\ud800x", "a)" "\xFF" R"(b"])");
  EXPECT_EQ(v.asList()[0].asString(), "\xC3\xA9\xF0\x9F\x98\x80/\n");
  EXPECT_EQ(v.asList()[1].asString(), "\xEF\xBF\xBDx");
  EXPECT_EQ(v.asList()[2].asString(), "a\xEF\xBF\xBD" "b");
}

TEST(GovdocJSON, DeepNestingIsRefusedNotACrash) {
  auto r = decodeJSON(std::string(200000, '['));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "JSON nesting is deeper than 10000 levels");
  std::string ok = std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']');
  EXPECT_TRUE(decodeJSON(ok).ok());
}

TEST(GovdocJSON, Canonical) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"9007199254740993", "9007199254740992"},
      {"1e21", "1e+21"},
      {"1e-7", "1e-7"},
      {"0.000001", "0.000001"},
      {"-0.0", "0"},
      {"4.5", "4.5"},
      {"4.50", "4.5"},
      {R"("\u001f")", R"("\u001f")"},
      {"\"\x7F/<\"", "\"\x7F/<\""},
      {R"("\n\u2028")", "\"\\n\xE2\x80\xA8\""},
      {R"({"a":1,"B":2,"b":3,"aa":4})", R"({"B":2,"a":1,"aa":4,"b":3})"},
      {"{\"\xEF\xAC\x81\":1,\"\xF0\x9F\x98\x80\":2}", "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\x81\":1}"},
      {R"( [ {"z" : [true, null] , "y":"s"} ] )", R"([{"y":"s","z":[true,null]}])"},
  };
  for (const auto& c : cases) {
    auto r = Canonical(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  EXPECT_FALSE(Canonical("{").ok());
}

TEST(GovdocJSON, WriterKeepsOrderAndHtml) {
  Map m = obj("z", "<a&b>", "a", List{Value(1.5), Value(), Value(false)}, "m", obj());
  EXPECT_EQ(m.MarshalJSON(), R"({"z":"<a&b>","a":[1.5,null,false],"m":{}})");
}

TEST(GovdocDigest, Forms) {
  EXPECT_EQ(DigestOf(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Short({"a", "b"}), DigestOf("a|b").substr(7, 16));
  EXPECT_EQ(Sha256Short({"x"}).size(), 16u);
}

}  // namespace
}  // namespace vexa::govdoc
