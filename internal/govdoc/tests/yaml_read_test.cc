// The YAML reader: the plain-scalar table, tags, merge keys, aliases and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/yaml/parse.h"

namespace vexa::govdoc {
namespace {

// The kind and exact value, so that 1 and 1.0 differ.
std::string typed(const Value& v) {
  if (v.isInt()) return "int " + std::to_string(v.asInt64());
  if (v.isDouble()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v.asDouble());
    return std::string("double ") + buf;
  }
  if (v.isString()) return "string " + v.asString();
  if (v.isBool()) return v.asBool() ? "bool true" : "bool false";
  if (v.isNull()) return "null";
  return toJSON(v);
}

TEST(GovdocYAMLRead, PlainScalarTable) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"yes", "bool true"}, {"On", "bool true"}, {"FALSE", "bool false"}, {"off", "bool false"},
      {"y", "string y"}, {"n", "string n"}, {"Yes!", "string Yes!"}, {"yes\n", "string yes\n"},
      {"", "null"}, {"~", "null"}, {"null", "null"}, {"Null", "null"}, {"NULL", "null"},
      {"nULL", "string nULL"},
      {"0b101", "int 5"}, {"0b_1_01", "int 5"}, {"-0b11", "int -3"}, {"0B101", "string 0B101"},
      {"017", "int 15"}, {"0_17", "int 15"}, {"0", "int 0"}, {"00", "int 0"},
      {"08", "string 08"}, {"09", "string 09"}, {"0o17", "string 0o17"},
      {"1_000", "int 1000"}, {"+12", "int 12"}, {"-0", "int 0"}, {"0x1F", "int 31"},
      {"0X1F", "string 0X1F"},
      {"9223372036854775807", "int 9223372036854775807"},
      // Beyond 64 bits the digits are accumulated one by one: the next double above 2^63,
      // not the double nearest to the text.
      {"9223372036854775808", "double 9.2233720368547779e+18"},
      {"-9223372036854775808", "double -9.2233720368547779e+18"},
      {"99999999999999999999", "double 1.0000000000000002e+20"},
      {"1.5", "double 1.5"}, {"1.", "double 1"}, {".5", "double 0.5"}, {"1e3", "double 1000"},
      {"1E3", "double 1000"}, {"1e400", "double inf"}, {"-1e400", "double -inf"},
      {"1e-400", "double 0"}, {"._", "string ._"}, {"1_0.5_0", "double 10.5"},
      {".inf", "double inf"}, {"+.inf", "double inf"}, {".Inf", "double inf"},
      {"-.INF", "double -inf"}, {".nan", "double nan"}, {".NaN", "double nan"},
      {"-.nan", "string -.nan"}, {".nAn", "string .nAn"},
      {"1:30", "int 90"}, {"12:30:00", "int 45000"}, {"-1:30", "int -90"},
      {"1:30.5", "double 90.5"}, {"0:30", "string 0:30"}, {"1:60", "string 1:60"},
      {"2024-01-02", "string 2024-01-02"}, {"<<", "string <<"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed(resolvePlain(c.in)), c.want) << c.in;
}

TEST(GovdocYAMLRead, StylesAndTags) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"'123'", "string 123"},       {"\"true\"", "string true"},   {"!!int \"12\"", "int 12"},
      {"!!str 12", "string 12"},     {"!!null x", "null"},           {"!!float 1", "int 1"},
      {"!!int abc", "string abc"},   {"!!bool 'yes'", "bool true"},  {"!local 12", "string 12"},
      {"! 12", "string 12"},         {"|\n  12\n", "string 12\n"},   {">-\n  a\n  b\n", "string a b"},
      {"!!timestamp 2024-01-02", "string 2024-01-02"},
  };
  for (const auto& c : cases) {
    auto v = yamlToValue(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message();
    EXPECT_EQ(typed(*v), c.want) << c.in;
  }
}

TEST(GovdocYAMLRead, MappingsMergeKeysAndAliases) {
  struct Case {
    const char* in;
    const char* want;  // compact JSON, member order kept
  } cases[] = {
      {"base: &b\n  a: 1\n  b: 2\nx:\n  <<: *b\n  b: 3\n",
       R"({"base":{"a":1,"b":2},"x":{"a":1,"b":3}})"},
      {"b1: &b1 {a: 1}\nb2: &b2 {a: 2, c: 3}\nx:\n  <<: [*b1, *b2]\n",
       R"({"b1":{"a":1},"b2":{"a":2,"c":3},"x":{"a":1,"c":3}})"},
      {"b: &b {a: 1}\nx:\n  a: 0\n  <<: *b\n", R"({"b":{"a":1},"x":{"a":0}})"},
      {"b: &b {a: 1}\nx:\n  '<<': *b\n", R"({"b":{"a":1},"x":{"<<":{"a":1}}})"},
      {"b: &b {a: 1}\nx:\n  !!merge <<: *b\n", R"({"b":{"a":1},"x":{"a":1}})"},
      {"a: 1\nb: 2\na: 3\n", R"({"a":3,"b":2})"},
      {"true: 1\n1: 2\n1.5: 3\n~: 4\n", R"({"true":1,"1":2,"1.5":3,"":4})"},
      {"[a, 1]: x\n", R"({"[a, 1]":"x"})"},
      {"a: 1\n---\nb: 2\n", R"({"a":1})"},
      {"x: &x [1]\ny: *x\n", R"({"x":[1],"y":[1]})"},
      {"# only a comment\n", "null"},
  };
  for (const auto& c : cases) {
    auto v = yamlToValue(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message();
    EXPECT_EQ(toJSON(*v), c.want) << c.in;
  }
  auto bad = yamlToValue("x:\n  <<: 5\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "merge sources must be maps or map aliases");
}

TEST(GovdocYAMLRead, EachAliasIsItsOwnCopy) {
  auto v = yamlToValue("a: &a {k: 1}\nb: *a\n");
  ASSERT_TRUE(v.ok());
  v->asMap().Get("b").asMap().Set("k", 2);
  EXPECT_EQ(v->asMap().Get("a").asMap().Get("k").asInt64(), 1);
}

TEST(GovdocYAMLRead, AliasExpansionIsBounded) {
  // Nine levels, each a list of ten aliases of the level below: a billion values unbounded.
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 9; ++level) {
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", *l" : "*l") + std::to_string(level - 1);
    text += "]\n";
  }
  const auto started = std::chrono::steady_clock::now();
  auto v = yamlToValue(text);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "excessive alias expansion indicates a resource exhaustion attack");
  // Not a speed target: the failure must come from the budget, long before a billion values.
  EXPECT_LT(took, std::chrono::seconds(30));
  // Five levels stay under the budget and read.
  std::string small = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 5; ++level) {
    small += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) small += (i ? ", *l" : "*l") + std::to_string(level - 1);
    small += "]\n";
  }
  EXPECT_TRUE(yamlToValue(small).ok());
}

TEST(GovdocYAMLRead, NodeOffsetsAreBytes) {
  // A two-byte letter and a tab before the colon: columns count characters, offsets bytes.
  const std::string text = "\xC3\xA9t\xC3\xA9:\t1\nb: [x, \xF0\x9F\x98\x80, y]\n";
  auto root = parseYAML(text);
  ASSERT_TRUE(root.ok());
  const yaml::Node& m = *root;
  EXPECT_EQ(m.ValueAt(0).column(), 6);
  EXPECT_EQ(m.ValueAt(0).offset(), 7u);
  EXPECT_EQ(m.KeyAt(1).offset(), 9u);
  EXPECT_EQ(m.ValueAt(1)[2].offset(), text.find("y]"));
  // A byte-order mark is not counted by the parser but is part of the text.
  auto bom = parseYAML("\xEF\xBB\xBF" "a: 1\n");
  ASSERT_TRUE(bom.ok());
  EXPECT_EQ(bom->ValueAt(0).offset(), 6u);
}

class GovdocReadYAMLFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/govdoc-read-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(GovdocReadYAMLFile, Cases) {
  auto missing = readYAML(dir_ + "/none.yaml");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->doc.Len(), 0u);
  EXPECT_EQ(missing->text, "");

  for (const char* content : {"null\n", "", "# c\n", "~\n"}) {
    auto r = readYAML(Write("n.yaml", content));
    ASSERT_TRUE(r.ok()) << content;
    EXPECT_EQ(r->doc.Len(), 0u);
    EXPECT_EQ(r->text, content);
  }

  const std::string text = "# top\nb: 1\na: [x]\n";
  auto good = readYAML(Write("g.yaml", text));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->text, text);
  EXPECT_EQ(good->doc.Keys(), (std::vector<std::string>{"b", "a"}));

  const std::string list = Write("l.yaml", "- a\n");
  auto l = readYAML(list);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().message(), "expected a YAML mapping in " + list);

  const std::string broken = Write("b.yaml", "a: [\n");
  auto b = readYAML(broken);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message().rfind(broken + ": yaml: line ", 0), 0u) << b.error().message();
}

TEST_F(GovdocReadYAMLFile, NamedPipeAndFolderAreRefusedWithoutBlocking) {
  const std::string fifo = dir_ + "/survey.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = readYAML(fifo);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), fifo + " is not a regular file");
  auto d = readYAML(dir_);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), dir_ + " is not a regular file");
}

}  // namespace
}  // namespace vexa::govdoc
