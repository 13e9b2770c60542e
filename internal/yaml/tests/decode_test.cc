// Typed reads, strict record reads and the JSON conversions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/tests/helpers.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::yaml {
namespace {

using testing::MustEmit;
using testing::MustParse;

TEST(Decode, TypedReadsTable) {
  Node doc = MustParse(
      "s: text\n"
      "n: 8080\n"
      "t: true\n"
      "yes_plain: yes\n"
      "yes_quoted: 'on'\n"
      "true_quoted: \"true\"\n"
      "big: 3000000000\n"
      "f: 2.9\n"
      "neg: -2.9\n"
      "hex: 0x10\n"
      "nul: ~\n"
      "list: [1]\n"
      "map: {a: 1}\n"
      "longword: abcdefghijklmnop\n"
      "d: 1h30m\n"
      "dbad: 90\n"
      "alias: &a 7\n"
      "ref: *a\n");
  auto str = [&](const char* k) { return ReadString(doc.Get(k)); };
  auto bol = [&](const char* k) { return ReadBool(doc.Get(k)); };
  EXPECT_EQ(*str("s"), "text");
  EXPECT_EQ(*str("n"), "8080");
  EXPECT_EQ(*str("nul"), "");
  EXPECT_EQ(str("map").error().message(),
            "yaml: unmarshal errors:\n  line 13: cannot unmarshal !!map into string");
  EXPECT_TRUE(*bol("t"));
  EXPECT_TRUE(*bol("yes_plain"));
  EXPECT_TRUE(*bol("yes_quoted"));
  EXPECT_FALSE(*bol("nul"));
  EXPECT_EQ(bol("true_quoted").error().message(),
            "yaml: unmarshal errors:\n  line 6: cannot unmarshal !!str `true` into bool");
  EXPECT_EQ(bol("n").error().message(),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `8080` into bool");
  EXPECT_EQ(*ReadInt(doc.Get("n")), 8080);
  EXPECT_EQ(*ReadInt(doc.Get("hex")), 16);
  EXPECT_EQ(*ReadInt(doc.Get("f")), 2);
  EXPECT_EQ(*ReadInt(doc.Get("neg")), -2);
  EXPECT_EQ(*ReadInt(doc.Get("ref")), 7);
  EXPECT_EQ(ReadInt(doc.Get("big"), 32, "int32").error().message(),
            "yaml: unmarshal errors:\n  line 7: cannot unmarshal !!int `3000000000` into int32");
  EXPECT_EQ(ReadInt(doc.Get("longword")).error().message(),
            "yaml: unmarshal errors:\n  line 14: cannot unmarshal !!str `abcdefg...` into int");
  EXPECT_EQ(ReadInt(doc.Get("list")).error().message(),
            "yaml: unmarshal errors:\n  line 12: cannot unmarshal !!seq into int");
  EXPECT_DOUBLE_EQ(*ReadFloat(doc.Get("n")), 8080.0);
  EXPECT_DOUBLE_EQ(*ReadFloat(doc.Get("f")), 2.9);
  EXPECT_EQ(ReadDuration(doc.Get("d"))->count(), 5400LL * 1000000000LL);
  EXPECT_EQ(ReadDuration(doc.Get("dbad")).error().message(),
            "yaml: unmarshal errors:\n  line 16: cannot unmarshal !!int `90` into time.Duration");
}

TEST(Decode, DurationTexts) {
  struct Case {
    const char* text;
    bool ok;
    int64_t ns;
  };
  const std::vector<Case> cases = {
      {"0", true, 0},           {"1s", true, 1000000000},      {"1.5s", true, 1500000000},
      {"250ms", true, 250000000}, {"-2us", true, -2000},        {"1h2m3s", true, 3723000000000},
      {"", false, 0},           {"5", false, 0},               {"5x", false, 0},
      {"s", false, 0},          {".s", false, 0},
  };
  for (const auto& c : cases) {
    auto d = vexa::ParseDuration(c.text);
    EXPECT_EQ(d.ok(), c.ok) << c.text;
    if (c.ok && d.ok()) {
      EXPECT_EQ(d->count(), c.ns) << c.text;
    }
  }
}

struct Settings {
  std::string url = "https://default.example/";
  std::string subdir = "ctx";
  bool enabled = true;
  int64_t retries = 3;
  std::map<std::string, std::string> labels;
};

Result<void> ReadSettings(const Node& node, Settings* s, bool strict) {
  RecordReader r(node, "config.Settings", strict);
  r.String("url", &s->url);
  r.String("subdir", &s->subdir);
  r.Bool("enabled", &s->enabled);
  r.Int("retries", &s->retries);
  r.StringMap("labels", &s->labels);
  return r.Finish();
}

TEST(Decode, RecordReader_OverDefaultsAndNulls) {
  Settings s;
  Node doc = MustParse("subdir:\nretries: 5\nlabels: {b: 2, a: x}\n");
  ASSERT_TRUE(ReadSettings(doc, &s, true).ok());
  EXPECT_EQ(s.url, "https://default.example/");  // absent: kept
  EXPECT_EQ(s.subdir, "");                       // null: reset
  EXPECT_EQ(s.retries, 5);
  EXPECT_EQ(s.labels, (std::map<std::string, std::string>{{"a", "x"}, {"b", "2"}}));
  // An empty document reads as nothing at all.
  Settings d;
  ASSERT_TRUE(ReadSettings(Node(), &d, true).ok());
  EXPECT_EQ(d.subdir, "ctx");
}

TEST(Decode, RecordReader_StrictErrorsWithLines) {
  struct Case {
    const char* text;
    bool strict;
    const char* message;  // empty: no error
  };
  const std::vector<Case> cases = {
      {"url: a\nextra: 1\n", false, ""},
      {"url: a\nextra: 1\n", true,
       "yaml: unmarshal errors:\n  line 2: field extra not found in type config.Settings"},
      {"url: a\nsubdir: b\nurl: c\n", false,
       "yaml: unmarshal errors:\n  line 3: mapping key \"url\" already defined at line 1"},
      {"url: a\nretries: many\ncolour: red\nurl: b\n", true,
       "yaml: unmarshal errors:\n"
       "  line 4: mapping key \"url\" already defined at line 1\n"
       "  line 2: cannot unmarshal !!str `many` into int\n"
       "  line 3: field colour not found in type config.Settings"},
      {"labels:\n  a: 1\n  a: 2\n", true,
       "yaml: unmarshal errors:\n  line 3: mapping key \"a\" already defined at line 2"},
      {"base: &b {url: x}\n", true,
       "yaml: unmarshal errors:\n  line 1: field base not found in type config.Settings"},
      {"- a\n", true,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Settings"},
      {"\"a\\tb\": 1\n\"a\\tb\": 2\n", false,
       "yaml: unmarshal errors:\n  line 2: mapping key \"a\\tb\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    Settings s;
    auto r = ReadSettings(MustParse(c.text), &s, c.strict);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(r.ok()) << c.text << (r.ok() ? "" : r.error().message());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    const auto* d = As<UnmarshalErrorsDetail>(r.error());
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->errors.empty());
  }
}

TEST(Decode, RecordReader_MergedKeysCountAsFields) {
  Settings s;
  auto doc = MustParse("defaults: &d {url: merged, retries: 9}\nvalue:\n  <<: *d\n  url: own\n");
  ASSERT_TRUE(ReadSettings(doc.Get("value"), &s, true).ok());
  EXPECT_EQ(s.url, "own");
  EXPECT_EQ(s.retries, 9);
}

TEST(Decode, RecordReader_Lists) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
    const char* message;  // empty: no error
  };
  const std::vector<Case> cases = {
      {"other: 1\n", {"kept"}, ""},  // absent: left as it is
      {"items:\n", {}, ""},          // null: emptied
      {"x: &x y\nitems: [a, 1, ~, *x]\n", {"a", "1", "", "y"}, ""},
      {"items: a\n", {"kept"},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a` into []string"},
      {"items: [a, {b: c}, [d]]\n", {"a", "", ""},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string\n"
       "  line 1: cannot unmarshal !!seq into string"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items = {"kept"};
    RecordReader r(MustParse(c.text), "T", false);
    r.StringList("items", &items);
    auto res = r.Finish();
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(res.ok()) << c.text << (res.ok() ? "" : res.error().message());
    } else {
      ASSERT_FALSE(res.ok()) << c.text;
      EXPECT_EQ(res.error().message(), c.message) << c.text;
    }
    EXPECT_EQ(items, c.want) << c.text;
  }
}

TEST(Json, YamlToJson_TypesKeysAndOrder) {
  Node doc = MustParse(
      "z: 1\n"
      "a: [true, ~, 1.5, -3, 18446744073709551615, '12', 2001-12-14, text]\n"
      "1: int key\n"
      "true: bool key\n"
      "~: null key\n"
      "nested: {b: {c: []}}\n");
  auto j = ToJson(doc);
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ(j->dump(),
            R"({"z":1,"a":[true,null,1.5,-3,18446744073709551615,"12","2001-12-14","text"],)"
            R"("1":"int key","true":"bool key","null":"null key","nested":{"b":{"c":[]}}})");
  EXPECT_TRUE(ToJson(Node())->is_null());
}

TEST(Json, YamlToJson_Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a: 1\nb: 2\na: 3\n",
       "yaml: unmarshal errors:\n  line 3: mapping key \"a\" already defined at line 1"},
      {"? [a]\n: 1\n", "yaml: invalid map key: a collection cannot be a JSON key"},
      {"a: .inf\n", "json: unsupported value: +Inf"},
      {"a: !!int abc\n", "yaml: cannot decode !!str `abc` as a !!int"},
  };
  for (const auto& c : cases) {
    auto j = ToJson(MustParse(c.text));
    ASSERT_FALSE(j.ok()) << c.text;
    EXPECT_EQ(j.error().message(), c.message) << c.text;
  }
  ToJsonOptions lax;
  lax.refuse_duplicate_keys = false;
  auto j = ToJson(MustParse("a: 1\na: 3\n"), lax);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j->dump(), R"({"a":3})");
}

TEST(Json, JsonToYaml_SortedDescriptorLayout) {
  auto json = nlohmann::ordered_json::parse(
      R"({"service":{"image":"reg/app:1.0","env":[{"name":"A","value":"true"}],)"
      R"("replication":{"min":1,"ratio":0.5},"labels":{},"args":[]},"name":"svc"})");
  EmitOptions o;
  o.indent = 2;
  o.indent_sequences = false;
  o.sort_keys = true;
  EXPECT_EQ(MustEmit(FromJson(json), o),
            "name: svc\n"
            "service:\n"
            "  args: []\n"
            "  env:\n"
            "  - name: A\n"
            "    value: \"true\"\n"
            "  image: reg/app:1.0\n"
            "  labels: {}\n"
            "  replication:\n"
            "    min: 1\n"
            "    ratio: 0.5\n");
  // And back: the same JSON value, member order aside.
  auto back = ToJson(MustParse(MustEmit(FromJson(json), o)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(nlohmann::json::parse(back->dump()), nlohmann::json::parse(json.dump()));
}

}  // namespace
}  // namespace vexa::yaml
