// The parser and the node tree: positions, styles, tags, anchors, merge keys, streams,
// malformed and hostile input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "internal/yaml/emit.h"
#include "internal/yaml/tests/helpers.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/resolve.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::yaml {
namespace {

using testing::MustEmit;
using testing::MustParse;


TEST(Parse, NodesCarryPositionStyleAndTag) {
  Node doc = MustParse(
      "# leading comment\n"
      "name: plain\n"
      "quoted: 'single'\n"
      "dq: \"double\"\n"
      "block: |\n"
      "  text\n"
      "folded: >\n"
      "  more\n"
      "count: 12\n"
      "tagged: !!str 12\n"
      "custom: !local x\n"
      "list:\n"
      "  - a\n"
      "  - {k: v}\n");
  ASSERT_TRUE(doc.IsMapping());
  EXPECT_EQ(doc.line(), 2);
  struct Case {
    const char* key;
    int line, column;
    ScalarStyle style;
    const char* tag;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"name", 2, 7, ScalarStyle::kPlain, "!!str", "plain"},
      {"quoted", 3, 9, ScalarStyle::kSingleQuoted, "!!str", "single"},
      {"dq", 4, 5, ScalarStyle::kDoubleQuoted, "!!str", "double"},
      {"block", 5, 8, ScalarStyle::kLiteral, "!!str", "text\n"},
      {"folded", 7, 9, ScalarStyle::kFolded, "!!str", "more\n"},
      {"count", 9, 8, ScalarStyle::kPlain, "!!int", "12"},
      {"tagged", 10, 9, ScalarStyle::kPlain, "!!str", "12"},
      {"custom", 11, 9, ScalarStyle::kPlain, "!local", "x"},
  };
  for (const auto& c : cases) {
    Node v = doc.Get(c.key);
    ASSERT_TRUE(v) << c.key;
    EXPECT_EQ(v.line(), c.line) << c.key;
    EXPECT_EQ(v.column(), c.column) << c.key;
    EXPECT_EQ(v.style(), c.style) << c.key;
    EXPECT_EQ(v.Tag(), c.tag) << c.key;
    EXPECT_EQ(v.value(), c.value) << c.key;
  }
  EXPECT_TRUE(doc.Get("tagged").tagged());
  Node list = doc.Get("list");
  ASSERT_TRUE(list.IsSequence());
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].line(), 14);
  EXPECT_EQ(list[1].column(), 5);
  EXPECT_TRUE(list[1].flow());
  EXPECT_EQ(list[1].Get("k").value(), "v");
  EXPECT_FALSE(list[2]);
  EXPECT_FALSE(doc.Get("missing"));
}

TEST(Parse, PlainScalarResolutionTable) {
  struct Case {
    const char* text;
    const char* tag;
  };
  const std::vector<Case> cases = {
      {"", "!!null"},         {"~", "!!null"},          {"null", "!!null"},
      {"NULL", "!!null"},     {"nULL", "!!str"},        {"true", "!!bool"},
      {"False", "!!bool"},    {"yes", "!!str"},         {"on", "!!str"},
      {"0", "!!int"},         {"-17", "!!int"},         {"+5", "!!int"},
      {"0x1F", "!!int"},      {"0o17", "!!int"},        {"017", "!!int"},
      {"0b101", "!!int"},     {"-0b101", "!!int"},      {"1_000", "!!int"},
      {"08", "!!float"},      {"1.5", "!!float"},       {".5", "!!float"},
      {"1e3", "!!float"},     {"-1.", "!!float"},       {".inf", "!!float"},
      {"-.Inf", "!!float"},   {".nan", "!!float"},      {"1e400", "!!str"},
      {"99999999999999999999", "!!float"},              {"18446744073709551615", "!!int"},
      {"2001-12-14", "!!timestamp"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp"},
      {"2001-12-14 21:59:43.10", "!!timestamp"},        {"2001-02-30", "!!str"},
      {"1.2.3", "!!str"},     {"-", "!!str"},           {"<<", "!!merge"},
      {"0x", "!!str"},        {"12abc", "!!str"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveScalar(c.text).tag, c.tag) << "'" << c.text << "'";
  }
  EXPECT_EQ(ResolveScalar("0x1F").i, 31);
  EXPECT_EQ(ResolveScalar("017").i, 15);
  EXPECT_EQ(ResolveScalar("-0b101").i, -5);
  EXPECT_EQ(ResolveScalar("18446744073709551615").u, 18446744073709551615u);
  EXPECT_EQ(ResolveScalar("true", "!!str").tag, "!!str");
}

TEST(Parse, AnchorsAliasesAndMergeKeys) {
  Node doc = MustParse(
      "base: &base {a: 1, b: 2}\n"
      "other: &other {b: 20, c: 30}\n"
      "one:\n"
      "  <<: *base\n"
      "  b: own\n"
      "many:\n"
      "  <<: [*base, *other]\n"
      "  d: 4\n"
      "alias: *base\n"
      "quoted:\n"
      "  '<<': *base\n");
  Node one = doc.Get("one");
  EXPECT_EQ(one.Get("a").value(), "1");
  EXPECT_EQ(one.Get("b").value(), "own");  // own keys win over merged ones
  Node many = doc.Get("many");
  EXPECT_EQ(many.Get("b").value(), "2");  // the earlier source wins
  EXPECT_EQ(many.Get("c").value(), "30");
  EXPECT_EQ(many.Get("d").value(), "4");
  auto pairs = MergedPairs(many);
  ASSERT_TRUE(pairs.ok());
  std::vector<std::string> keys;
  for (const auto& p : *pairs) keys.push_back(p.key.value());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d"}));

  Node alias = doc.Get("alias");
  EXPECT_TRUE(alias.IsAlias());
  EXPECT_TRUE(alias.Resolve().Same(doc.Get("base")));
  EXPECT_EQ(alias.Get("a").value(), "1");
  // A quoted "<<" is an ordinary key.
  EXPECT_FALSE(doc.Get("quoted").Get("a"));
  EXPECT_TRUE(doc.Get("quoted").Get("<<"));

  auto json = ToJson(doc);
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(json->at("many").dump(), R"({"a":1,"b":2,"c":30,"d":4})");

  for (const char* bad : {"a: &s x\nb:\n  <<: *s\n", "b:\n  <<: [1]\n"}) {
    auto r = MergedPairs(MustParse(bad).Get("b"));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              "yaml: map merge requires map or sequence of maps as the value");
  }
}

TEST(Parse, MultiDocumentStream) {
  auto docs = ParseStream("a: 1\n---\n- x\n--- text\n...\n---\n# only a comment\n");
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  ASSERT_EQ(docs->size(), 4u);
  EXPECT_FALSE((*docs)[0].explicit_start);
  EXPECT_TRUE((*docs)[1].explicit_start);
  EXPECT_TRUE((*docs)[1].root.IsSequence());
  EXPECT_EQ((*docs)[2].root.value(), "text");
  EXPECT_TRUE((*docs)[2].explicit_end);
  EXPECT_TRUE((*docs)[3].root.IsNull());
  // Parse reads the first document only, so a broken later one does not matter.
  auto first = Parse("a: 1\n---\n[broken\n");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->Get("a").value(), "1");
  // Nothing but comments: no document at all.
  auto none = Parse("# nothing\n\n");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST(Parse, MalformedText_ErrorNamesLineAndProblem) {
  struct Case {
    const char* text;
    const char* message;
    int line;
  };
  // The line is where the fault is: where the problem shows, or where a construct left open
  // to the end of the text (or a key without its ':') began.
  const std::vector<Case> cases = {
      {"a: b\nc\n", "yaml: line 2: could not find expected ':'", 2},
      {"a: b\nc\nd: e\n", "yaml: line 2: could not find expected ':'", 2},
      {"a: b\n  c: d\n", "yaml: line 2: mapping values are not allowed in this context", 2},
      {"key: [1, 2\n", "yaml: line 1: did not find expected ',' or ']'", 1},
      {"a: 1\nb: [unclosed", "yaml: line 2: did not find expected ',' or ']'", 2},
      {"a: 1\nb: [unclosed\n# trailing\n\n", "yaml: line 2: did not find expected ',' or ']'", 2},
      {"a: [1, 2}\n", "yaml: line 1: did not find expected ',' or ']'", 1},
      {"version: v1\ncontexts: [\n", "yaml: line 2: did not find expected node content", 2},
      {"a:\n  - b\n  - [\n\n\n", "yaml: line 3: did not find expected node content", 3},
      {"a: 'x\n", "yaml: line 1: found unexpected end of stream", 1},
      {"a: 1\nb: \"open\n  more\n", "yaml: line 2: found unexpected end of stream", 2},
      {"a:\n  - b\n  c: d\n", "yaml: line 3: did not find expected '-' indicator", 3},
      {"x: |\n  a\n b\n", "yaml: line 3: did not find expected key", 3},
      {"a: @b\n", "yaml: line 1: found character that cannot start any token", 1},
      {"a: 1\n\nb: \x01\n", "yaml: line 3: control characters are not allowed", 3},
      {"a: 1\nb: *x\n", "yaml: line 2: unknown anchor 'x' referenced", 2},
      {"a: &x [*x]\n", "yaml: line 1: anchor 'x' value contains itself", 1},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    const auto* d = As<SyntaxErrorDetail>(r.error());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->line, c.line) << c.text;
  }
}

TEST(Parse, TextCutFromALongerOne_CountsLinesInTheWhole) {
  ParseOptions options;
  options.line_offset = 10;
  auto bad = Parse("a: 1\nb: [x\n", options);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "yaml: line 12: did not find expected ',' or ']'");
  auto good = Parse("# c\na: 1\nb: {c: 2}\n", options);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->Get("a").line(), 12);
  EXPECT_EQ(good->Get("b").Get("c").line(), 13);
  EXPECT_EQ(good->KeyAt(0).HeadComment(), "# c");
}

TEST(Parse, AbsurdNesting_RefusedWithoutExhaustingTheStack) {
  const std::vector<std::string> deep = {
      std::string(200000, '['),
      std::string(100000, '{'),
      [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += std::string(static_cast<size_t>(i), ' ') + "k:\n";
        return s;
      }(),
  };
  for (const auto& text : deep) {
    auto r = Parse(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("yaml: line ", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find(": exceeded max depth of 1000"), std::string::npos)
        << r.error().message();
  }
  // Depth within the bound still reads, converts and writes.
  std::string ok = std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']');
  auto r = Parse(ok);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(Emit(*r).ok());
  EXPECT_TRUE(ToJson(*r).ok());
}

TEST(Parse, ExcessiveAliasing_RefusedWhenExpanded) {
  auto doc = Parse(testing::AliasBomb());
  ASSERT_TRUE(doc.ok());  // reading shares nodes, so it stays small
  auto json = ToJson(*doc);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().message(), "yaml: document contains excessive aliasing");
}

// Merge keys expand their sources like aliases do, so they cannot be used to get around the
// bound.
TEST(Parse, ExcessiveMerging_RefusedWhenExpanded) {
  auto doc = Parse(testing::MergeBomb());
  ASSERT_TRUE(doc.ok());
  auto json = ToJson(*doc);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().message(), "yaml: document contains excessive aliasing");
  // Ordinary use of anchors and merges passes.
  Node ordinary = MustParse("a: &a {x: 1}\nb: {<<: *a, y: *a}\nc: [*a, *a]\n");
  EXPECT_TRUE(CheckAliasExpansion(ordinary).ok());
}

// Text from outside the program: too long is refused before reading, and alias bombs while
// still a small tree, in any document of a stream.
TEST(Parse, UntrustedInput_BoundsSizeAndAliasing) {
  const std::string bomb = testing::AliasBomb();
  for (const std::string& text : {bomb, "ok: 1\n---\n" + bomb}) {
    auto stream = ParseStream(text, kUntrustedInput);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().message(), "yaml: document contains excessive aliasing");
  }
  EXPECT_FALSE(Parse(bomb, kUntrustedInput).ok());
  EXPECT_TRUE(Parse(bomb).ok());  // trusted readers keep the shared tree as it is

  ParseOptions small;
  small.max_bytes = 8;
  EXPECT_TRUE(Parse("a: 12345", small).ok());
  auto big = Parse("a: 123456", small);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "yaml: input of 9 bytes is larger than the limit of 8");
}

TEST(Parse, RandomInput_NeverCrashes) {
  const std::string seed_text =
      "version: v1\ncontexts:\n  - name: &n default\n    values: {a: \"b\", c: 'd'}\n"
      "  - <<: *n\n    text: |\n      line\n---\n[1, 2.5, ~, true, !!str x]\n";
  const std::string alphabet = "-:[]{},&*!|>'\"%@`#? \n\t\\<x1.~";
  std::mt19937 rng(20261216);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed_text;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t pos = rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          text.insert(pos, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (pos < text.size()) text.erase(pos, 1 + rng() % 4);
          break;
        case 2:
          if (pos < text.size()) text[pos] = static_cast<char>(rng() % 256);
          break;
        default:
          text.insert(pos, text.substr(rng() % text.size(), rng() % 12));
      }
    }
    auto docs = ParseStream(text);
    if (!docs.ok()) continue;
    for (const auto& d : *docs) {
      auto out = Emit(d.root);
      if (out.ok()) {
        // What the emitter writes must always read back.
        EXPECT_TRUE(Parse(*out).ok()) << "input:\n" << text << "\noutput:\n" << *out;
      }
      (void)ToJson(d.root);
    }
  }
}

TEST(Node, BuildEditAndShare) {
  Node m = Map();
  m.Set("version", "v1");
  m.Set("count", 3);
  m.Set("on", true);
  Node list = m.Set("list", Seq());
  list.Append("a");
  list.Append(Map()).Set("k", "v");
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m.Get("list").size(), 2u);  // the stored value was changed in place
  m.Set("version", "v2");               // replaces in place, keeps the position
  EXPECT_EQ(m.KeyAt(0).value(), "version");
  EXPECT_EQ(m.Get("version").value(), "v2");
  EXPECT_TRUE(m.Remove("count"));
  EXPECT_FALSE(m.Remove("count"));
  EXPECT_EQ(m.Get("on").Tag(), "!!bool");

  Node shared = m;  // handles share
  shared.Set("added", "x");
  EXPECT_TRUE(m.Has("added"));
  Node copy = m.Clone();  // deep copies do not
  copy.Get("list").Append("c");
  EXPECT_EQ(m.Get("list").size(), 2u);

  auto out = Emit(m);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "version: v2\n\"on\": true\nlist:\n    - a\n    - k: v\nadded: x\n");
}

}  // namespace
}  // namespace vexa::yaml
