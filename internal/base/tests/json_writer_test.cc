// JSON writer: escapes, invalid UTF-8, number forms, layout, misuse, raw values and the
// bridge from parsed documents.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"

namespace vexa::json {
namespace json_writer_test {

TEST(JsonWriter, EscapesQuotesControlsHtmlSeparatorsAndInvalidBytes) {
  struct Case {
    std::string in;
    std::string html_on;
    std::string html_off;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")", R"("plain")"},
      {"", R"("")", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")",
       R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"x\u2028y\u2029", R"("x\u2028y\u2029")", R"("x\u2028y\u2029")"},
      {"héllo 日本 😀", "\"héllo 日本 😀\"", "\"héllo 日本 😀\""},
      // Every byte that does not start a valid sequence becomes one U+FFFD.
      {"a\xff" "b", R"("a\ufffdb")", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},            // truncated
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},            // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\x80€", "\"\\ufffd€\"", "\"\\ufffd€\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeString(c.in, true), c.html_on) << c.in;
    EXPECT_EQ(EncodeString(c.in, false), c.html_off) << c.in;
    // Keys are escaped like values.
    Writer w;
    w.BeginObject().Key(c.in).String(c.in).EndObject();
    auto doc = w.Finish();
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(*doc, "{" + c.html_on + ":" + c.html_on + "}");
  }
}

TEST(JsonWriter, ShortEscapesOptionWritesBackspaceAndFormFeedShortOnly) {
  const std::string in("a\bb\fc\x01\x1f\n<");
  // The long forms stay the default.
  EXPECT_EQ(EncodeString(in, false), R"("a\u0008b\u000cc\u0001\u001f\n<")");
  EXPECT_EQ(EncodeString(in, false, true), R"("a\bb\fc\u0001\u001f\n<")");
  EXPECT_EQ(EncodeString(in, true, true), R"("a\bb\fc\u0001\u001f\n\u003c")");

  // Keys and values alike, and through a parsed document.
  Writer w({.escape_html = false, .short_escapes = true});
  w.BeginObject().Key("k\b").String("v\f").EndObject();
  auto doc = w.Finish();
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc, R"({"k\b":"v\f"})");
  auto parsed = Parse(R"({"s":"\b\f"})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*Dump(*parsed, {.short_escapes = true}), R"({"s":"\b\f"})");
  EXPECT_EQ(*Dump(*parsed), R"({"s":"\u0008\u000c"})");
}

TEST(JsonWriter, WritesNumbersInShortestForm) {
  struct Case {
    double in;
    const char* want;
  };
  const std::vector<Case> doubles = {
      {3.0, "3"},
      {1000.0, "1000"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : doubles) {
    Writer w;
    w.Double(c.in);
    auto doc = w.Finish();
    ASSERT_TRUE(doc.ok()) << c.want;
    EXPECT_EQ(*doc, c.want);
  }
  const std::vector<std::pair<float, const char*>> floats = {
      {0.1f, "0.1"}, {3.4028235e38f, "3.4028235e+38"}, {1e-7f, "1e-7"}, {16777216.0f, "16777216"}};
  for (const auto& [in, want] : floats) {
    auto t = FormatFloat(in);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t, want);
  }

  Writer w;
  w.BeginArray()
      .Int(std::numeric_limits<int64_t>::min())
      .Int(0)
      .Uint(std::numeric_limits<uint64_t>::max())
      .Number("-1.50e+3")
      .EndArray();
  EXPECT_EQ(*w.Finish(), "[-9223372036854775808,0,18446744073709551615,-1.50e+3]");
}

TEST(JsonWriter, RefusesNumbersJsonCannotHold) {
  struct Case {
    std::function<void(Writer&)> write;
    const char* want;
  };
  const std::vector<Case> cases = {
      {[](Writer& w) { w.Double(std::nan("")); }, "json: unsupported value: NaN"},
      {[](Writer& w) { w.Double(std::numeric_limits<double>::infinity()); }, "json: unsupported value: +Inf"},
      {[](Writer& w) { w.Float(-std::numeric_limits<float>::infinity()); }, "json: unsupported value: -Inf"},
      {[](Writer& w) { w.Number("01"); }, "json: invalid number literal \"01\""},
      {[](Writer& w) { w.Number("1."); }, "json: invalid number literal \"1.\""},
  };
  for (const auto& c : cases) {
    Writer w;
    w.BeginArray().Int(1);
    c.write(w);
    w.EndArray();
    auto doc = w.Finish();
    ASSERT_FALSE(doc.ok()) << c.want;
    EXPECT_EQ(doc.error().message(), c.want);
  }
}

TEST(JsonWriter, LaysOutCompactAndIndented) {
  auto sample = [](Writer& w) {
    w.BeginObject();
    w.Key("a").Int(1);
    w.Key("b").BeginArray().Int(1).String("x").EndArray();
    w.Key("c").BeginObject().EndObject();
    w.Key("d").BeginArray().EndArray();
    w.Key("e").BeginObject().Key("f").Null().Key("g").Bool(false).EndObject();
    w.Key("h").BeginArray().BeginObject().Key("i").Bool(true).EndObject().EndArray();
    w.EndObject();
  };
  struct Case {
    WriteOptions opts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Compact(), R"({"a":1,"b":[1,"x"],"c":{},"d":[],"e":{"f":null,"g":false},"h":[{"i":true}]})"},
      {Pretty(),
       "{\n"
       "  \"a\": 1,\n"
       "  \"b\": [\n"
       "    1,\n"
       "    \"x\"\n"
       "  ],\n"
       "  \"c\": {},\n"
       "  \"d\": [],\n"
       "  \"e\": {\n"
       "    \"f\": null,\n"
       "    \"g\": false\n"
       "  },\n"
       "  \"h\": [\n"
       "    {\n"
       "      \"i\": true\n"
       "    }\n"
       "  ]\n"
       "}"},
      {WriteOptions{.indent = 4},
       "{\n    \"a\": 1,\n    \"b\": [\n        1,\n        \"x\"\n    ],\n    \"c\": {},\n"
       "    \"d\": [],\n    \"e\": {\n        \"f\": null,\n        \"g\": false\n    },\n"
       "    \"h\": [\n        {\n            \"i\": true\n        }\n    ]\n}"},
  };
  for (const auto& c : cases) {
    Writer w(c.opts);
    sample(w);
    auto doc = w.Finish();
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(*doc, c.want);
  }
  Writer scalar(Pretty());
  scalar.String("<only>");
  EXPECT_EQ(*scalar.Finish(), R"("\u003conly\u003e")");
}

TEST(JsonWriter, MisuseGivesAnErrorAndTheWriterCanBeReused) {
  struct Case {
    const char* name;
    std::function<void(Writer&)> write;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"key at top level", [](Writer& w) { w.Key("a"); }, "json: key outside an object"},
      {"key in array", [](Writer& w) { w.BeginArray().Key("a"); }, "json: key outside an object"},
      {"value without key", [](Writer& w) { w.BeginObject().Int(1); },
       "json: value without a key inside an object"},
      {"two keys", [](Writer& w) { w.BeginObject().Key("a").Key("b"); }, "json: key without a value"},
      {"key then end", [](Writer& w) { w.BeginObject().Key("a").EndObject(); }, "json: key without a value"},
      {"mismatched end", [](Writer& w) { w.BeginObject().EndArray(); },
       "json: EndArray without a matching BeginArray"},
      {"end at top", [](Writer& w) { w.EndObject(); }, "json: EndObject without a matching BeginObject"},
      {"unfinished", [](Writer& w) { w.BeginArray().Int(1); }, "json: unfinished document"},
      {"two documents", [](Writer& w) { w.Int(1).Int(2); }, "json: more than one top-level value"},
      {"nothing", [](Writer&) {}, "json: empty document"},
      {"first mistake wins", [](Writer& w) { w.Key("a").Double(NAN); }, "json: key outside an object"},
  };
  for (const auto& c : cases) {
    Writer w;
    c.write(w);
    auto doc = w.Finish();
    ASSERT_FALSE(doc.ok()) << c.name;
    EXPECT_EQ(doc.error().message(), c.want) << c.name;
    w.BeginArray().EndArray();
    auto again = w.Finish();
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_EQ(*again, "[]");
  }
}

TEST(JsonWriter, RawValuesAreCheckedAndLaidOutWithTheDocument) {
  const std::string raw = R"( {"b": [1, 2.50, "<x>\u00e9"], "a":{}, "c" : [ ] } )";
  Writer pretty(Pretty());
  pretty.BeginObject().Key("raw").Raw(raw).Key("n").Raw("null").EndObject();
  EXPECT_EQ(*pretty.Finish(),
            "{\n"
            "  \"raw\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      \"\\u003cx\\u003e\\u00e9\"\n"
            "    ],\n"
            "    \"a\": {},\n"
            "    \"c\": []\n"
            "  },\n"
            "  \"n\": null\n"
            "}");
  Writer plain(WriteOptions{.escape_html = false});
  plain.Raw(raw);
  EXPECT_EQ(*plain.Finish(), R"({"b":[1,2.50,"<x>\u00e9"],"a":{},"c":[]})");

  struct Bad {
    const char* in;
    const char* want;
  };
  const std::vector<Bad> bad = {
      {R"({"a":})", "json: invalid raw value: invalid character '}' looking for beginning of value"},
      {"[1,2", "json: invalid raw value: unexpected end of JSON input"},
      {"", "json: invalid raw value: unexpected end of JSON input"},
      {"1 2", "json: invalid raw value: invalid character '2' after top-level value"},
      {R"("a\x")", "json: invalid raw value: invalid character 'x' in string escape code"},
      {"\"a\nb\"", "json: invalid raw value: invalid character '\\x0a' in string literal"},
      {"{a:1}", "json: invalid raw value: invalid character 'a' looking for beginning of object key string"},
      {"[1 2]", "json: invalid raw value: invalid character '2' after array element"},
      {"-", "json: invalid raw value: invalid number literal -"},
      {"nul", "json: invalid raw value: invalid character 'n' looking for beginning of value"},
  };
  for (const auto& b : bad) {
    Writer w;
    w.BeginArray().Raw(b.in).EndArray();
    auto doc = w.Finish();
    ASSERT_FALSE(doc.ok()) << b.in;
    EXPECT_EQ(doc.error().message(), b.want) << b.in;
  }
  // Deep nesting is refused instead of exhausting the stack.
  Writer deep;
  deep.Raw(std::string(20000, '[') + std::string(20000, ']'));
  EXPECT_FALSE(deep.Finish().ok());
}

TEST(JsonWriter, SortedObjectsOrderKeysByBytes) {
  std::unordered_map<std::string, int> m = {{"b", 2}, {"a", 1}, {"B", 0}, {"é", 4}, {"ab", 3}};
  Writer w;
  WriteSortedObject(w, m, [](Writer& wr, int v) { wr.Int(v); });
  EXPECT_EQ(*w.Finish(), R"({"B":0,"a":1,"ab":3,"b":2,"é":4})");
  std::map<std::string, std::string> empty;
  Writer e(Pretty());
  WriteSortedObject(e, empty, [](Writer& wr, const std::string& v) { wr.String(v); });
  EXPECT_EQ(*e.Finish(), "{}");
}

TEST(JsonDocument, DumpGoesThroughTheWriter) {
  auto doc = Parse(R"({"z":1,"a":[1.0,1000.0,1e21,-0.0,1e-7],"s":"<\u2028>","n":null,)"
                   R"("u":18446744073709551615,"i":-5,"t":true,"o":{}})");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(*Dump(*doc),
            R"({"z":1,"a":[1,1000,1e+21,-0,1e-7],"s":"\u003c\u2028\u003e","n":null,)"
            R"("u":18446744073709551615,"i":-5,"t":true,"o":{}})");
  EXPECT_EQ(*Dump(*doc, WriteOptions{.escape_html = false}),
            R"({"z":1,"a":[1,1000,1e+21,-0,1e-7],"s":"<\u2028>","n":null,)"
            R"("u":18446744073709551615,"i":-5,"t":true,"o":{}})");

  // A sorted document comes out sorted; text built in memory may hold invalid UTF-8.
  nlohmann::json sorted = {{"b", "x\xff"}, {"a", {1, 2}}};
  EXPECT_EQ(*Dump(sorted, Pretty()), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"x\\ufffd\"\n}");

  nlohmann::json nan = {{"x", std::nan("")}};
  auto r = Dump(nan);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "json: unsupported value: NaN");

  // Repeated members keep the last value, in the first one's place.
  auto dup = Parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(*Dump(*dup), R"({"a":3,"b":2})");
}

TEST(JsonDocument, ParseErrorsAreValuesWithReadableTexts) {
  for (const char* in : {"", "{", "tru", R"({"a":1,})", "[1] [2]", "\"\xff\""}) {
    auto r = Parse(in);
    ASSERT_FALSE(r.ok()) << in;
    const std::string& msg = r.error().message();
    EXPECT_EQ(msg.rfind("parse error", 0), 0u) << msg;
    EXPECT_EQ(msg.find("[json.exception"), std::string::npos) << msg;
  }
  auto r = Parse("tru");
  EXPECT_NE(r.error().message().find("line 1, column "), std::string::npos) << r.error().message();
}

}  // namespace json_writer_test
}  // namespace vexa::json
