// The YAML writer: whole documents against golden files, and the style chosen for strings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/govdoc/yaml_detail.h"
#include "test/support/paths.h"

namespace vexa::govdoc {
namespace {

std::string document(const Map& m) { return detail::emitValue(Value(m), {}) + "\n"; }

std::string readGolden(const std::string& name) {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/internal/govdoc/tests/testdata/emit/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string words(int count, int letters) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    for (int k = 0; k < letters; ++k) out += static_cast<char>('a' + (i + k) % 26);
  }
  return out;
}

std::string shown(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') out += "\xC2\xB7";
    else out += c;
  }
  return out;
}

struct GoldenCase {
  const char* file;
  Map doc;
};

std::vector<GoldenCase> goldenCases() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<GoldenCase> cases;
  cases.push_back({"document.yaml",
                   obj("a", 1, "b", "x", "c", List{Value(1), Value(2)}, "d",
                       obj("e", true, "f", List{}, "g", obj(), "h", nullptr))});
  cases.push_back({"lists.yaml",
                   obj("rows", List{Value(obj("id", "r1", "name", "A")), Value(obj("id", "r2", "name", "B"))},
                       "nested", List{Value(List{Value(1), Value(2)}), Value(List{Value(3)})})});
  cases.push_back({"look-alikes.yaml",
                   obj("true", "true", "yes", "yes", "null", "null", "tilde", "~", "empty", "",
                       "int", "123", "octal", "007", "exp", "1e3", "under", "1_000", "dot", ".5",
                       "hex", "0x1F", "time", "0:30", "date", "2024-01-02", "merge", "<<")});
  cases.push_back({"plain.yaml",
                   obj("y", "y", "hexUpper", "0X1F", "dash", "-a", "hash", "x#y", "comma", "x, y",
                       "bracket", "x]", "apostrophe", "it's", "both", "say \"hi\" it's", "tab",
                       "a\tb", "nbsp", "a\xC2\xA0" "b")});
  cases.push_back({"quoted.yaml",
                   obj("colon", "a: b", "hash", "#x", "spaceHash", "x #y", "dashSpace", "- a",
                       "question", "?", "dash", "-", "questionSpace", "? x", "percent", "%x",
                       "at", "@x", "grave", "`x", "trailingSpace", "x ", "trailingColon", "x:",
                       "apostropheColon", "it's: x")});
  cases.push_back({"keys.yaml",
                   obj("1", "one", "a\nb", "two", std::string(1100, 'k'), "long")});
  cases.push_back({"doubles.yaml",
                   obj("nan", std::nan(""), "inf", inf, "ninf", -inf, "nzero", -0.0, "big", 100000.0,
                       "half", 1.5, "huge", 1e21)});
  cases.push_back({"blocks.yaml",
                   obj("strip", "a\nb", "clip", "a\nb\n", "keep", "a\n\n", "indented", "  a\nb",
                       "tab", "\ta\nb", "trailing", "a\n  ")});
  cases.push_back({"controls.yaml",
                   obj("soh", "\x01", "bell", "\x07", "del", "\x7F", "ls", "\xE2\x80\xA8")});
  cases.push_back({"fold-plain.yaml", obj("description", words(25, 6))});
  {
    std::string first = words(13, 6);  // 90 characters
    first += " abcdef";                 // 97
    cases.push_back({"fold-block.yaml",
                     obj("text", first + "\nshort line", "more", first + "\n    indented line\nend",
                         "unbreakable", std::string(100, 'x') + "\nend")});
  }
  cases.push_back({"long-key.yaml", obj(std::string(62, 'k'), words(12, 6))});
  return cases;
}

TEST(GovdocYAMLWrite, GoldenDocumentsReadBack) {
  for (const GoldenCase& c : goldenCases()) {
    const std::string got = document(c.doc);
    if (std::getenv("GOVDOC_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(std::string(VEXA_SOURCE_DIR) + "/internal/govdoc/tests/testdata/emit/" + c.file,
                    std::ios::binary) << got;
    }
    const std::string want = readGolden(c.file);
    EXPECT_EQ(shown(got), shown(want)) << c.file << "\n" << got;
    auto back = yamlToValue(got);
    ASSERT_TRUE(back.ok()) << c.file << ": " << back.error().message();
    bool equal = deepEqual(Value(c.doc), *back);
    if (!equal && std::string(c.file) == "doubles.yaml") {
      // NaN equals nothing: compare the rest and the NaN member's kind.
      Map rest = c.doc.Clone();
      rest.Delete("nan");
      Map backRest = back->asMap().Clone();
      EXPECT_TRUE(std::isnan(backRest.Get("nan").asDouble()));
      backRest.Delete("nan");
      equal = deepEqual(Value(rest), Value(backRest));
    }
    EXPECT_TRUE(equal) << c.file << " read back as " << toJSON(*back);
  }
}

TEST(GovdocYAMLWrite, FlowCollections) {
  detail::emitContext top;
  EXPECT_EQ(detail::emitValue(Value(List{Value("a,b"), Value("?b"), Value(":a"), Value("c d")}), top, true),
            "['a,b', '?b', ':a', c d]");
  EXPECT_EQ(detail::emitPair("m", Value(obj("a", 1, "b", List{Value(1), Value(2)})), top, true),
            "m: {a: 1, b: [1, 2]}");
  EXPECT_EQ(detail::emitPair("e", Value(List{}), top, true), "e: []");
  List longItems;
  for (int i = 0; i < 3; ++i) longItems.push_back(Value(words(5, 6)));
  EXPECT_EQ(detail::emitPair("long", Value(longItems), top, true),
            "long:\n  [\n"
            "    abcdef bcdefg cdefgh defghi efghij,\n"
            "    abcdef bcdefg cdefgh defghi efghij,\n"
            "    abcdef bcdefg cdefgh defghi efghij\n"
            "  ]");
}

TEST(GovdocYAMLWrite, StringStyles) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"a\nb", "|-\na\nb"},
      {"---\nx", "|-\n  ---\n  x"},
      {"%x", "'%x'"},
      {"a\x01" "b", "\"a\\x01b\""},
      {"\xC2\x85", "\"\\N\""},
      {"x\xC2\x9Fy", "\"x\\x9fy\""},
      {std::string(1, '\0'), "\"\\0\""},
      {"\x1B", "\"\\e\""},
      {"a b\x01\n", "\"a b\\x01\\n\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::stringifyString(c.in, {}), c.want) << c.in;
    auto back = yamlToValue("v: " + detail::stringifyString(c.in, {.indent = "  "}) + "\n");
    ASSERT_TRUE(back.ok()) << c.in << ": " << back.error().message();
    EXPECT_EQ(back->asMap().Get("v").asString(), c.in);
  }
  // A long double-quoted text writes its line feeds as real line breaks and folds.
  const std::string longText = "\x01" + words(12, 6) + "\n\n" + words(3, 4) + "\n " + words(2, 3);
  const std::string written = detail::emitPair("k", Value(longText), {});
  auto back = yamlToValue(written + "\n");
  ASSERT_TRUE(back.ok()) << written;
  EXPECT_EQ(back->asMap().Get("k").asString(), longText) << written;
  EXPECT_NE(written.find('\n'), std::string::npos) << written;
}

}  // namespace
}  // namespace vexa::govdoc
