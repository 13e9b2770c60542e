// The emitter: file layouts byte for byte, the quoting table, options and round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/resolve.h"
#include "internal/yaml/tests/helpers.h"
#include "internal/yaml/parse.h"

namespace vexa::yaml {
namespace {

using testing::MustEmit;
using testing::MustParse;



// The configuration file as the program writes it: keys in record order, the values map
// sorted, "true" quoted so that it stays text.
constexpr std::string_view kConfigFile =
    "version: v1\n"
    "contexts:\n"
    "    - name: default\n"
    "      values:\n"
    "        api-server-host: api.example.com:443\n"
    "        api-server-insecure: \"true\"\n"
    "        organization: 6c1f0a52-1b7e-4a57-9d0a-6f3c2f7d9e11\n"
    "        project: 0b5e8d1c-2f44-4c1a-8d6e-3a9b7c5d2e10\n"
    "        refresh-token: rt-8f2d\n"
    "        user-name: jane@example.com\n"
    "    - name: staging\n"
    "      values: {}\n"
    "current-context: default\n";

// The cache file: a quoted RFC 3339 expiry (it would read as a timestamp), a region list as
// JSON text (single-quoted: it starts with a bracket), timestamps written plain.
constexpr std::string_view kCacheFile =
    "command-version: 3.0.87\n"
    "contexts:\n"
    "    - name: default\n"
    "      values:\n"
    "        access-token: eyJhbGciOiJFZERTQSJ9.e30.c2ln\n"
    "        access-token-expiry: \"2026-12-16T22:12:48Z\"\n"
    "        grafana-hostname: grafana.example.com\n"
    "        p1-regions: '[{\"name\":\"projects/p1/regions/eu\",\"primary\":true}]'\n"
    "        p1-regions-expiry: \"2026-12-26T21:12:48+01:00\"\n"
    "      project-cache:\n"
    "        - id: p1\n"
    "          owner-id: o1\n"
    "          friendly-name: My Project\n"
    "          owner-friendly-name: Acme Inc\n"
    "          owner-type: organization\n"
    "          expire-date: 2026-12-26T21:12:48.123456789+01:00\n"
    "      organization-cache: []\n"
    "check-expiration-date: 2026-12-17T21:12:48.5+01:00\n";

TEST(Emit, BuiltConfigFile_MatchesFileLayoutByteForByte) {
  Node doc = Map();
  doc.Set("version", "v1");
  Node contexts = Seq();
  Node def = Map();
  def.Set("name", "default");
  Node values = Map();
  // Given unsorted; SortKeys below orders them.
  values.Set("user-name", "jane@example.com");
  values.Set("refresh-token", "rt-8f2d");
  values.Set("project", "0b5e8d1c-2f44-4c1a-8d6e-3a9b7c5d2e10");
  values.Set("organization", "6c1f0a52-1b7e-4a57-9d0a-6f3c2f7d9e11");
  values.Set("api-server-insecure", "true");
  values.Set("api-server-host", "api.example.com:443");
  // Record keys stay in record order; only the values map is sorted.
  values.SortKeys();
  def.Set("values", values);
  contexts.Append(def);
  Node staging = Map();
  staging.Set("name", "staging");
  staging.Set("values", Map());
  contexts.Append(staging);
  doc.Set("contexts", contexts);
  doc.Set("current-context", "default");
  EXPECT_EQ(MustEmit(doc), kConfigFile);
}

TEST(Emit, ParsedFiles_RoundTripByteForByte) {
  for (std::string_view file : {kConfigFile, kCacheFile}) {
    EXPECT_EQ(MustEmit(MustParse(file)), file);
  }
}

TEST(Emit, TimestampNode_WrittenPlainAndExpiryTextQuoted) {
  Node m = Map();
  m.Set("check-expiration-date", Node::Scalar("2026-12-17T21:12:48.5+01:00", "!!timestamp"));
  m.Set("access-token-expiry", "2026-12-16T22:12:48Z");
  EXPECT_EQ(MustEmit(m),
            "check-expiration-date: 2026-12-17T21:12:48.5+01:00\n"
            "access-token-expiry: \"2026-12-16T22:12:48Z\"\n");
}

TEST(Emit, StringQuotingTable) {
  struct Case {
    std::string value;
    std::string written;  // as a mapping value after "k: "
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"hello world", "hello world"},
      {"", "\"\""},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"1", "\"1\""},
      {"-12", "\"-12\""},
      {"0x1F", "\"0x1F\""},
      {"1.5", "\"1.5\""},
      {"1e3", "\"1e3\""},
      {".inf", "\".inf\""},
      {"1:20", "\"1:20\""},
      {"2024-01-02", "\"2024-01-02\""},
      {"v1", "v1"},
      {"3.0.87", "3.0.87"},
      {" leading", "' leading'"},
      {"trailing ", "'trailing '"},
      {"a: b", "'a: b'"},
      {"a:b", "a:b"},
      {"key:", "'key:'"},
      {"- item", "'- item'"},
      {"-item", "-item"},
      {"#hash", "'#hash'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"[x]", "'[x]'"},
      {"{x}", "'{x}'"},
      {"*star", "'*star'"},
      {"&amp", "'&amp'"},
      {"!bang", "'!bang'"},
      {"%pct", "'%pct'"},
      {"@at", "'@at'"},
      {"`tick", "'`tick'"},
      {"|pipe", "'|pipe'"},
      {">gt", "'>gt'"},
      {"'quoted'", "'''quoted'''"},
      {"\"dq\"", "'\"dq\"'"},
      {"it's", "it's"},
      {"---", "'---'"},
      {"<<", "\"<<\""},
      {"a\tb", "\"a\\tb\""},
      {"bell\a", "\"bell\\a\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"smile \xf0\x9f\x98\x80", "\"smile \\U0001F600\""},
      {"a\nb", "|-\n    a\n    b"},
      {"a\nb\n", "|\n    a\n    b"},
      {"a\n\n", "|+\n    a\n"},
      {" indented\nnext", "|4-\n     indented\n    next"},
      {"trailing space \nx", "\"trailing space \\nx\""},
  };
  for (const auto& c : cases) {
    Node m = Map();
    m.Set("k", c.value);
    std::string out = MustEmit(m);
    std::string want = "k: " + c.written + "\n";
    if (c.value == "a\n\n") want += "...\n";
    EXPECT_EQ(out, want) << "value: " << c.value;
    // Every written form reads back as the same text.
    Node back = MustParse(out);
    EXPECT_EQ(back.Get("k").value(), c.value) << out;
    EXPECT_EQ(back.Get("k").Tag(), "!!str") << out;
  }
}

// Characters beyond U+FFFF are written raw when asked, in plain and in double-quoted texts.
TEST(Emit, AstralPrintable_WritesFourBytesInsteadOfTheEscape) {
  const std::string smile = "\xf0\x9f\x98\x80";
  for (auto [value, written] : std::vector<std::pair<std::string, std::string>>{
           {"smile " + smile, "smile " + smile},
           {smile + "\tx", "\"" + smile + "\\tx\""},
       }) {
    Node m = Map();
    m.Set("k", value);
    auto out = Emit(m, EmitOptions{.indent = 2, .astral_printable = true});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "k: " + written + "\n");
    EXPECT_EQ(MustParse(*out).Get("k").value(), value);
  }
}

TEST(Emit, InvalidUtf8_TravelsAsBinary) {
  Node m = Map();
  m.Set("k", std::string("\xff\xfeok"));
  std::string out = MustEmit(m);
  EXPECT_EQ(out, "k: !!binary //5vaw==\n");
  EXPECT_EQ(*ReadString(MustParse(out).Get("k")), "\xff\xfeok");
  EXPECT_EQ(ReadString(MustParse("k: !!binary '#'\n").Get("k")).error().message(),
            "yaml: !!binary value contains invalid base64 data");
}

TEST(Emit, TypedScalars_WrittenPlainInCanonicalForm) {
  Node m = Map();
  m.Set("b", true);
  m.Set("i", -42);
  m.Set("u", uint64_t{18446744073709551615u});
  m.Set("f", 1.5);
  m.Set("big", 1e6);
  m.Set("small", 0.0001);
  m.Set("tiny", 1e-5);
  m.Set("whole", 123456.0);
  m.Set("n", Null());
  EXPECT_EQ(MustEmit(m),
            "b: true\ni: -42\nu: 18446744073709551615\nf: 1.5\nbig: 1e+06\nsmall: 0.0001\n"
            "tiny: 1e-05\nwhole: 123456\n\"n\": null\n");
}

TEST(Emit, Layouts_IndentAndSequenceOptions) {
  Node doc = MustParse("a:\n  - x\n  - k: v\n    m:\n      n: 1\n    s:\n      - 1\nb: {}\n");
  struct Case {
    EmitOptions opt;
    std::string want;
  };
  EmitOptions two;
  two.indent = 2;
  EmitOptions compact;
  compact.indent = 2;
  compact.indent_sequences = false;
  const std::vector<Case> cases = {
      {EmitOptions{},
       "a:\n    - x\n    - k: v\n      m:\n        n: 1\n      s:\n        - 1\nb: {}\n"},
      {two, "a:\n  - x\n  - k: v\n    m:\n      n: 1\n    s:\n      - 1\nb: {}\n"},
      {compact, "a:\n- x\n- k: v\n  m:\n    n: 1\n  s:\n  - 1\nb: {}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustEmit(doc, c.opt), c.want) << "indent " << c.opt.indent;
    // Each layout reads back to the same document.
    EXPECT_EQ(MustEmit(MustParse(c.want)), cases[0].want);
  }
}

TEST(Emit, NestedSequencesAndEmptyCollections) {
  Node doc = MustParse("- - a\n  - b\n- []\n- {}\n- [1, [2]]\n- {a: 1, b: [x]}\n");
  EXPECT_EQ(MustEmit(doc, {2, true, false}),
            "- - a\n  - b\n- []\n- {}\n- [1, [2]]\n- {a: 1, b: [x]}\n");
  EXPECT_EQ(MustEmit(Map()), "{}\n");
  EXPECT_EQ(MustEmit(Seq()), "[]\n");
  EXPECT_EQ(MustEmit(Node()), "null\n");
}

TEST(Emit, SortKeys_NaturalOrder) {
  Node m = Map();
  for (const char* k : {"key10", "b", "key9", "a-b", "ab", "A", "key2x"}) m.Set(k, 1);
  EmitOptions o;
  o.sort_keys = true;
  EXPECT_EQ(MustEmit(m, o), "A: 1\na-b: 1\nab: 1\nb: 1\nkey2x: 1\nkey9: 1\nkey10: 1\n");
}

TEST(Emit, StylesAnchorsAndTagsKeptFromParsedText) {
  constexpr std::string_view kText =
      "base: &base\n"
      "    name: 'single'\n"
      "    note: \"double\"\n"
      "    text: |\n"
      "        line one\n"
      "        line two\n"
      "    fold: >-\n"
      "        folded words continue here\n"
      "\n"
      "        new paragraph\n"
      "    num: !!str 12\n"
      "    local: !thing value\n"
      "derived:\n"
      "    <<: *base\n"
      "    name: other\n"
      "list: &l [a, 'b', \"c\"]\n"
      "again: *l\n";
  EXPECT_EQ(MustEmit(MustParse(kText)), kText);
}

TEST(Emit, Stream_SeparatesDocuments) {
  Node a = Map();
  a.Set("a", 1);
  Node b = Map();
  b.Set("b", Seq());
  auto r = EmitStream({a, b, Node("text")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "a: 1\n---\nb: []\n--- text\n");
  auto back = ParseStream(*r);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[2].root.value(), "text");
}

TEST(Emit, KeysThatNeedQuotingOrExplicitForm) {
  Node m = Map();
  m.Set("true", "x");
  m.Set("a: b", "why");
  m.Set("", "z");
  m.Set(std::string(130, 'k'), "long");
  std::string out = MustEmit(m);
  EXPECT_EQ(out, "\"true\": x\n'a: b': why\n\"\": z\n? " + std::string(130, 'k') + "\n: long\n");
  Node back = MustParse(out);
  EXPECT_EQ(back.Get("true").value(), "x");
  EXPECT_EQ(back.Get("").value(), "z");
  EXPECT_EQ(back.Get(std::string(130, 'k')).value(), "long");
}

TEST(Emit, RandomTexts_ReadBackUnchangedInEveryPosition) {
  // Pieces that exercise the quoting rules: indicators, blanks around breaks, other line
  // breaks, control and non-ASCII characters, document markers.
  const std::vector<std::string> pieces = {
      "a", "Z", "0", "1.5", "-", "? ", ": ", ":", "#", " #", "'", "\"", "\\", " ", "  ", "\t",
      "\n", "\n\n", "\r\n", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xc2\xa0", "\xc3\xa9",
      "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\x01", "\x7f", "---", "...", "[", "]", "{", "}",
      ",", "&x", "*x", "!t", "|", ">", "%", "@", "`", "true", "null", "~", "<<", "yes",
      "\xff", "\xc3"};
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    Node doc = Map();
    doc.Set("value", text);
    doc.Set(text, "as key");
    Node list = Seq();
    list.Append(text);
    doc.Set("list", list);
    Node flow = Seq();
    flow.SetFlow(true);
    flow.Append(text);
    flow.Append(Map()).Set(text, text);
    doc.Set("flow", flow);
    std::string out = MustEmit(doc);
    auto back = Parse(out);
    ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << out;
    Node b = *back;
    EXPECT_EQ(*ReadString(b.Get("value")), text) << out;
    EXPECT_EQ(*ReadString(b.Get("list")[0]), text) << out;
    EXPECT_EQ(*ReadString(b.Get("flow")[0]), text) << out;
    if (IsValidUtf8(text)) {
      EXPECT_EQ(b.Get("value").Tag(), "!!str") << out;
      EXPECT_EQ(b.Get(text).value(), "as key") << out;
      EXPECT_EQ(b.Get("flow")[1].Get(text).value(), text) << out;
    }
  }
}

}  // namespace
}  // namespace vexa::yaml
