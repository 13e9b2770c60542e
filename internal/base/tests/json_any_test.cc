// Free JSON values: literal and floating-point numbers, byte-ordered members, and the field
// tables' writer and shape.
#include <gtest/gtest.h>

#include "internal/base/json_any.h"
#include "internal/base/json_fields.h"

namespace vexa::json {
namespace {

TEST(JsonAny, NumbersKeepTheirTextOrWriteAsDoubles) {
  const std::string doc = R"({"b":[0.10,3.0,1e3,12345678901234567890,9007199254740993,-0],"a":1})";
  EXPECT_EQ(*EncodeAny(*ParseAny(doc)),
            R"({"a":1,"b":[0.10,3.0,1e3,12345678901234567890,9007199254740993,-0]})");
  EXPECT_EQ(*EncodeAny(*ParseAny(doc, Numbers::kFloat)),
            R"({"a":1,"b":[0.1,3,1000,12345678901234567890,9007199254740993,-0]})");
}

TEST(JsonAny, MembersInByteOrderAndTheLastOfARepeatedName) {
  const Any v = *ParseAny(R"({"b":1,"B":2,"a":{"z":1,"y":2},"b":3})");
  EXPECT_EQ(*EncodeAny(v, {.indent = 2}),
            "{\n  \"B\": 2,\n  \"a\": {\n    \"y\": 2,\n    \"z\": 1\n  },\n  \"b\": 3\n}");
  ASSERT_NE(v.Find("a"), nullptr);
  EXPECT_EQ(v.Find("c"), nullptr);
}

TEST(JsonAny, ReadErrorsAndTrailingText) {
  EXPECT_FALSE(ParseAny("{").ok());
  EXPECT_FALSE(ParseAny("1 2").ok());
  EXPECT_FALSE(ParseAny("01").ok());
  size_t end = 0;
  ASSERT_TRUE(ParseFirst(" [1] tail", &end).has_value());
  EXPECT_EQ(end, 4u);
  EXPECT_EQ(ParseAny("\"a\\u0000\xff\"")->text, std::string("a\0\xEF\xBF\xBD", 5));
}

struct Item {
  std::string name;
  int64_t size = 0;
};
void Describe(Fields& f, Item& v) {
  f.Text("name", v.name);
  f.Int64("size", v.size, Omit::kEmpty);
}
struct Box {
  std::string id;
  std::optional<bool> sealed;
  std::vector<Item> items;
  std::optional<Item> best;
  Any extra;
};
void Describe(Fields& f, Box& v) {
  f.Text("id", v.id);
  f.Bool("sealed", v.sealed);
  f.List("items", v.items);
  f.Record("best", v.best);
  f.Value("extra", v.extra, Omit::kEmpty);
}

TEST(FieldTables, WriteInTheDescribedOrder) {
  Box b{"b1", std::nullopt, {{"x", 0}, {"y", 3}}, std::nullopt, Any::Null()};
  Writer w;
  WriteRecord(w, b);
  EXPECT_EQ(*w.Finish(), R"({"id":"b1","items":[{"name":"x"},{"name":"y","size":3}]})");
  b.sealed = false;
  b.best = Item{"z", 1};
  b.extra = *ParseAny("[1.50]");
  WriteRecord(w, b);
  EXPECT_EQ(*w.Finish(),
            R"({"id":"b1","sealed":false,"items":[{"name":"x"},{"name":"y","size":3}],"best":{"name":"z","size":1},"extra":[1.50]})");
}

TEST(FieldTables, ShapeNamesMembersAndTheirLists) {
  const Shape s = ShapeOf<Box>();
  std::vector<std::string> names;
  for (const auto& m : s.members) names.push_back(m.name + (m.list ? "[]" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"id", "sealed", "items[]", "best", "extra"}));
  ASSERT_TRUE(s.members[2].element);
  EXPECT_EQ(s.members[2].element().members.size(), 2u);
  EXPECT_FALSE(s.entries_key.has_value());
}

}  // namespace
}  // namespace vexa::json

TEST(JsonAny, ValuesKnowTheTextTheyWereReadFrom) {
  const std::string text = " {\"b\": [1, 2.50],\n \"a\": {\"x\":  12345678901234567890}} ";
  auto v = vexa::json::ParseAny(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(vexa::json::SourceOf(*v, text), text.substr(1, text.size() - 2));
  EXPECT_EQ(vexa::json::SourceOf(*v->Find("b"), text), "[1, 2.50]");
  EXPECT_EQ(vexa::json::SourceOf(*v->Find("a"), text), "{\"x\":  12345678901234567890}");
  // Where a value stood is no part of it.
  auto w = vexa::json::ParseAny("{\"a\":{\"x\":12345678901234567890},\"b\":[1,2.50]}");
  EXPECT_EQ(*v, *w);
  EXPECT_EQ(vexa::json::SourceOf(*w->Find("b"), "short"), "");
}
