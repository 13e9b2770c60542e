// Faults that outside files found: bytes that are not text under !!binary, anchors and tags
// lost behind a line comment when a file is written back, key order on long digit runs, and
// the lookups that must stay right now that they no longer search every pair.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/yaml/decode.h"
#include "internal/yaml/tests/helpers.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::yaml {
namespace {

using testing::MustEmit;
using testing::MustParse;

TEST(Faults, BinaryThatIsNotText_RefusedNamingLineAndKey) {
  const char* kDescriptor =
      "resource: Project\nresourceVersion: v1\nspec: {description: !!binary /w==}\n";
  for (bool as_text : {false, true}) {
    SCOPED_TRACE(as_text);
    Node root = MustParse(kDescriptor);
    std::string message;
    if (as_text) {
      auto t = ToJsonText(root);
      ASSERT_FALSE(t.ok());
      message = t.error().message();
    } else {
      auto j = ToJson(root);
      ASSERT_FALSE(j.ok());
      message = j.error().message();
    }
    EXPECT_EQ(message, "yaml: line 3: the !!binary value of \"spec.description\" is not UTF-8 text");
  }
  auto listed = ToJson(MustParse("a:\n  - x\n  - !!binary gA==\n"));
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message(), "yaml: line 3: the !!binary value of \"a[1]\" is not UTF-8 text");
  // Bytes that are text are the text, and always serialise.
  auto text = ToJson(MustParse("a: !!binary aGVsbG8=\n"));
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(text->dump(), R"({"a":"hello"})");
}

// `text` read and written back gives `written`, which reads as the same values with the same
// tags.
void ExpectRewrite(const char* text, const char* written) {
  Node doc = MustParse(text);
  std::string out = MustEmit(doc);
  EXPECT_EQ(out, written) << text;
  auto back = Parse(out);
  ASSERT_TRUE(back.ok()) << out << back.error().message();
  auto want = ToJson(doc), got = ToJson(*back);
  ASSERT_TRUE(want.ok() && got.ok()) << out;
  EXPECT_EQ(got->dump(), want->dump()) << out;
  EXPECT_EQ(back->Tag(), doc.Tag()) << out;
  EXPECT_EQ(back->Get("a").Tag(), doc.Get("a").Tag()) << out;
}

TEST(Faults, LineComments_WrittenWhereTheyCannotChangeTheTree) {
  struct Case {
    const char* text;
    const char* written;
  };
  const std::vector<Case> cases = {
      {"a: &x # c\n  - 1\nb: *x\n", "a: &x # c\n    - 1\nb: *x\n"},
      {"a: !!omap # c\n  - k: v\n", "a: !!omap # c\n    - k: v\n"},
      {"a: &m !!map # c\n  k: v\nb: *m\n", "a: &m !!map # c\n    k: v\nb: *m\n"},
      // In a sequence the comment is read as the first inner item's; it moves, the anchor stays.
      {"- &s # c\n  - 1\n- *s\n", "- &s\n  # c\n  - 1\n- *s\n"},
      // After a block scalar's header, not after its text, of which it would become a part.
      {"a: # c\n  one\n\n  two\nb: 1\n", "a: |- # c\n    one\n    two\nb: 1\n"},
      {"a: # c\n  !!str x\n", "a: !!str x # c\n"},
  };
  for (const auto& c : cases) ExpectRewrite(c.text, c.written);
}

TEST(Faults, Utf16Text_ReadWithoutItsCommentsAndWrittenBackAsUtf8) {
  // "a: 1 # c\n# d\nb: [x]\n" in UTF-16, big-endian then little-endian, after the byte order mark.
  const std::string utf8 = "a: 1 # c\n# d\nb: [x]\n";
  for (bool big : {true, false}) {
    std::string text = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : utf8) {
      text += big ? std::string{'\0', c} : std::string{c, '\0'};
    }
    Node doc = MustParse(text);
    EXPECT_EQ(doc.Get("a").value(), "1");
    EXPECT_EQ(doc.Get("a").LineComment(), "");
    EXPECT_EQ(MustEmit(doc), "a: 1\nb: [x]\n");
  }
}

TEST(Faults, TagsWithCharactersTagsCannotHold_WrittenEscaped) {
  struct Case {
    const char* text;
    const char* written;
  };
  const std::vector<Case> cases = {
      {"!%010c x\n", "!%010c x\n"},             // a control character
      {"!a%21b x\n", "!a%21b x\n"},             // '!' would end a tag handle
      {"!%C3%A9t%C3%A9 x\n", "!%C3%A9t%C3%A9 x\n"},  // text beyond ASCII
      {"!<tag:example.com,2000:a%3Eb> x\n", "!<tag:example.com,2000:a%3Eb> x\n"},
      {"!<tag:yaml.org,2002:> x\n", "!<tag:yaml.org,2002:> x\n"},
  };
  for (const auto& c : cases) ExpectRewrite(c.text, c.written);
}

TEST(Faults, KeyOrder_DigitRunsOfAnyLength) {
  // Each pair in order: the first sorts before the second.
  const std::vector<std::pair<std::string, std::string>> ordered = {
      {"key9", "key10"},
      {"k10000000000000000000", "k20000000000000000000"},
      {"k99999999999999999999", "k100000000000000000000"},
      {"k1", "k01"},  // equal values: the shorter run first
      {"k1", "k100000000000000000000000000000000000000"},
      {"a102", "a1020000000000000000000"},
      {"a12", "a102"},  // a zero after a nonzero digit counts
      {"x00000000000000000000000001", "x2"},
      {"a1-", "a10"},
  };
  for (const auto& [a, b] : ordered) {
    EXPECT_TRUE(KeyLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(KeyLess(b, a)) << b << " < " << a;
  }
  Node m = Map();
  for (const char* k : {"k20000000000000000000", "k3", "k10000000000000000000"}) m.Set(k, 1);
  EmitOptions o;
  o.sort_keys = true;
  EXPECT_EQ(MustEmit(m, o), "k3: 1\nk10000000000000000000: 1\nk20000000000000000000: 1\n");
}

TEST(Faults, RepeatedKeys_EachReportedOnceAgainstTheFirst) {
  Node m = MustParse("a: 1\nb: 2\na: 3\nb: 4\na: 5\n");
  EXPECT_EQ(DuplicateKeyErrors(m),
            (std::vector<std::string>{"line 3: mapping key \"a\" already defined at line 1",
                                      "line 4: mapping key \"b\" already defined at line 2",
                                      "line 5: mapping key \"a\" already defined at line 1"}));
  // The reader takes the last value, and counts every pair of the key as read.
  RecordReader r(MustParse("a: 1\nb: 2\na: 3\n"), "T", true);
  std::string a, b;
  r.String("a", &a);
  r.String("b", &b);
  EXPECT_EQ(a, "3");
  auto done = r.Finish();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(),
            "yaml: unmarshal errors:\n  line 3: mapping key \"a\" already defined at line 1");
}

TEST(Faults, KeysMeetingAsOneJsonKey_TakeTheFirstPlaceAndTheLastValue) {
  ToJsonOptions lax;
  lax.refuse_duplicate_keys = false;
  auto j = ToJson(MustParse("1: one\nb: x\n0x1: hex\n"), lax);
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ(j->dump(), R"({"1":"hex","b":"x"})");
  auto t = ToJsonText(MustParse("1: one\nb: x\n0x1: hex\n"), lax);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, R"({"1":"hex","b":"x"})");
}

TEST(Json, NumbersCarriedThrough_KeepTheirText) {
  Node doc = MustParse(
      "big: 123456789012345678901234567890\n"
      "long: 0.12345678901234567890123\n"
      "plain: [1.0, 1e3, -0, 7]\n"
      "yamlish: [0x1F, +5, .5, 017]\n");
  auto text = ToJsonText(doc);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // JSON numbers as written; YAML-only spellings as their value.
  EXPECT_EQ(*text, R"({"big":123456789012345678901234567890,"long":0.12345678901234567890123,)"
                   R"("plain":[1.0,1e3,-0,7],"yamlish":[31,5,0.5,15]})");
  // And back from JSON text into nodes and out as YAML, the texts unchanged.
  auto node = FromJsonText(*text);
  ASSERT_TRUE(node.ok()) << node.error().message();
  EXPECT_EQ(MustEmit(*node),
            "big: 123456789012345678901234567890\nlong: 0.12345678901234567890123\n"
            "plain:\n    - 1.0\n    - 1e3\n    - 0\n    - 7\n"
            "yamlish:\n    - 31\n    - 5\n    - 0.5\n    - 15\n");
  EXPECT_FALSE(FromJsonText("{\"a\": [1,}").ok());
}

}  // namespace
}  // namespace vexa::yaml
