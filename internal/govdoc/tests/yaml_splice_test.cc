// The YAML splicer: changed documents written back into their text byte for byte, and the
// read-back check that refuses a render that would change the document's meaning.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::govdoc {
namespace {

Map mustRead(std::string_view text) {
  auto v = yamlToValue(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message());
  if (!v.ok() || !v->isMap()) return Map();
  return v->asMap();
}

std::string mustRender(const Map& m, std::string_view stored) {
  auto r = renderYAML(m, stored);
  EXPECT_TRUE(r.ok()) << stored << "\n" << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : std::string();
}

const char* const kSurvey =
    "# Survey\n"
    "revision: 3 # bumped\n"
    "answers:\n"
    "  # the data question\n"
    "  pii: yes\n"
    "  region: eu\n";

TEST(GovdocYAMLSplice, SurveyEdits) {
  Map m = mustRead(kSurvey);
  EXPECT_EQ(mustRender(m, kSurvey), kSurvey);

  m.Set("revision", 4);
  EXPECT_EQ(mustRender(m, kSurvey),
            "# Survey\n"
            "revision: 4\n"
            "answers:\n"
            "  # the data question\n"
            "  pii: yes\n"
            "  region: eu\n");

  Map pii = mustRead(kSurvey);
  pii.Get("answers").asMap().Set("pii", false);
  EXPECT_EQ(mustRender(pii, kSurvey),
            "# Survey\n"
            "revision: 3 # bumped\n"
            "answers:\n"
            "  # the data question\n"
            "  pii: false\n"
            "  region: eu\n");

  Map removed = mustRead(kSurvey);
  removed.Delete("revision");
  EXPECT_EQ(mustRender(removed, kSurvey),
            "answers:\n"
            "  # the data question\n"
            "  pii: yes\n"
            "  region: eu\n");

  const std::string apart = "# Survey\n\nrevision: 3\nanswers: {}\n";
  Map apartDoc = mustRead(apart);
  apartDoc.Delete("revision");
  EXPECT_EQ(mustRender(apartDoc, apart), "# Survey\n\nanswers: {}\n");
}

struct Case {
  const char* name;
  const char* stored;
  std::function<void(Map&)> change;
  const char* want;
};

TEST(GovdocYAMLSplice, Cases) {
  const Case cases[] = {
      {"added member goes before the trailing comments", "a: 1\nb: 2\n# trailing\n",
       [](Map& m) { m.Set("c", "2024-01-02"); }, "a: 1\nb: 2\nc: '2024-01-02'\n# trailing\n"},
      {"crlf kept in replaced and added lines", "a: 1\r\nb: 2\r\n# end\r\n",
       [](Map& m) {
         m.Set("b", List{Value("x")});
         m.Set("c", 3);
       },
       "a: 1\r\nb:\r\n- x\r\nc: 3\r\n# end\r\n"},
      {"flow root rewritten whole with line feeds", "{a: 1}\r\n", [](Map& m) { m.Set("a", 2); },
       "a: 2\n"},
      {"flow list stays flow", "tags: [a, b] # t\nx: 1\n",
       [](Map& m) { m.Set("tags", List{Value("a"), Value("c")}); }, "tags: [a, c]\nx: 1\n"},
      {"empty flow list becomes a block list", "tags: []\nx: 1\n",
       [](Map& m) { m.Set("tags", List{Value("a")}); }, "tags:\n- a\nx: 1\n"},
      {"keep-chomped block replaced with its blank lines", "text: |+\n  a\n\nnext: 1\n",
       [](Map& m) { m.Set("text", "b\n"); }, "text: |\n  b\nnext: 1\n"},
      {"clip-chomped block keeps the blank line after it", "text: |\n  a\n\nnext: 1\n",
       [](Map& m) { m.Set("text", "b\n"); }, "text: |\n  b\n\nnext: 1\n"},
      {"empty value then blank line and comment", "a:\n\n# c\nb: 1\n",
       [](Map& m) { m.Set("a", 1); }, "a: 1\n\n# c\nb: 1\n"},
      {"empty value takes the comment right below it", "a:\n# c\nb: 1\n",
       [](Map& m) { m.Set("a", 1); }, "a: 1\nb: 1\n"},
      {"empty value takes only the first of two comments", "a:\n# c1\n# c2\nb: 1\n",
       [](Map& m) { m.Set("a", 1); }, "a: 1\n# c2\nb: 1\n"},
      {"empty value takes a deeper comment", "a:\n  # deep\nb: 1\n",
       [](Map& m) { m.Set("a", 1); }, "a: 1\nb: 1\n"},
      {"last empty value reaches to the end", "a: 1\nb:\n\n# end\n",
       [](Map& m) { m.Set("b", 2); }, "a: 1\nb: 2\n"},
      {"last empty value untouched keeps what follows", "a: 1\nb:\n\n# end\n",
       [](Map& m) { m.Set("a", 5); }, "a: 5\nb:\n\n# end\n"},
      {"alias written out, anchor kept", "base: &b\n  x: 1\ncopy: *b\n",
       [](Map& m) { m.Set("y", 2); }, "base: &b\n  x: 1\ncopy:\n  x: 1\ny: 2\n"},
      {"merge key written out where it stood", "d: &d\n  a: 1\nm:\n  <<: *d\n  b: 2\n",
       [](Map&) {}, "d: &d\n  a: 1\nm:\n  a: 1\n  b: 2\n"},
      {"list item member changed in place", "rows:\n- id: r1 # one\n  name: A\n- id: r2\n  name: B\n",
       [](Map& m) { m.Get("rows").asList()[0].asMap().Set("name", "Z"); },
       "rows:\n- id: r1 # one\n  name: Z\n- id: r2\n  name: B\n"},
      {"list item reordered alone is equal and kept", "rows:\n- id: r1 # one\n  name: A\n",
       [](Map& m) {
         Value rows = m.Get("rows");
         rows.asList()[0] = Value(obj("name", "A", "id", "r1"));
         m.Set("rows", rows);
       },
       "rows:\n- id: r1 # one\n  name: A\n"},
      {"list item reordered and changed is rewritten whole", "rows:\n- id: r1 # one\n  name: A\n- id: r2\n",
       [](Map& m) {
         Map row = obj("name", "Z", "id", "r1");
         Value rows = m.Get("rows");
         rows.asList()[0] = Value(row);
         m.Set("rows", rows);
       },
       "rows:\n- name: Z\n  id: r1\n- id: r2\n"},
      {"middle scalar item", "l:\n- a # first\n- b # second\n- c\n",
       [](Map& m) { m.Set("l", List{Value("a"), Value("x"), Value("c")}); },
       "l:\n- a # first\n- x\n- c\n"},
      {"shorter list drops items with their comments", "l:\n- a\n# about b\n- b\nz: 1\n",
       [](Map& m) { m.Set("l", List{Value("a")}); }, "l:\n- a\nz: 1\n"},
      {"empty stored text", "", [](Map& m) { m.Set("a", List{Value(1)}); }, "a:\n- 1\n"},
      {"root list", "- 1\n", [](Map& m) { m.Set("a", 1); }, "a: 1\n"},
      {"empty root mapping", "{}\n", [](Map& m) { m.Set("a", 1); }, "a: 1\n"},
      {"empty map", "", [](Map&) {}, "{}\n"},
      {"document marker and head comment stay", "%YAML 1.1\n---\n# head\n\na: 1\n",
       [](Map& m) { m.Set("a", 2); }, "%YAML 1.1\n---\n# head\n\na: 2\n"},
      {"nested member added keeps nesting", "a:\n  x: 1\n  # about y\n  y: 2\nb: 3\n",
       [](Map& m) { m.Get("a").asMap().Set("z", "new value"); },
       "a:\n  x: 1\n  # about y\n  y: 2\n  z: new value\nb: 3\n"},
      {"moved member moves with its comment", "# a\na: 1\n# b\nb: 2\n",
       [](Map& m) {
         m.Delete("a");
         m.Set("a", 1);
       },
       "# b\nb: 2\n# a\na: 1\n"},
      {"explicit key kept when another member changes", "? explicit\n: value\nb: 1\n",
       [](Map& m) { m.Set("b", 2); }, "? explicit\n: value\nb: 2\n"},
      {"explicit key's value replaced", "a: 0\n? explicit\n: value\nb: 1\n",
       [](Map& m) { m.Set("explicit", "new"); }, "a: 0\nexplicit: new\nb: 1\n"},
      {"next-line separator", "a: 1\x0D" "b: 2\x0D",
       [](Map& m) { m.Set("b", 3); }, "a: 1\rb: 3\n"},
  };
  for (const Case& c : cases) {
    Map m = c.stored[0] == '\0' ? Map() : mustRead(c.stored);
    c.change(m);
    auto r = renderYAML(m, c.stored);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(GovdocYAMLSplice, UnreadableChangeIsRefused) {
  Map m = mustRead(kSurvey);
  m.Set("score", std::nan(""));
  auto r = renderYAML(m, kSurvey);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the YAML rendered for this change does not read back as the change, so it is not written");
  auto bad = renderYAML(m, "a: [\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("yaml: line", 0), 0u) << bad.error().message();
}

// Random changes over stored texts: every render must read back as its document (the check
// inside renderYAML), so any refusal here is a splicing fault.
TEST(GovdocYAMLSplice, RandomDocumentsRenderOverFixtures) {
  const std::vector<std::string> fixtures = {
      kSurvey,
      "a: 1\nb: 2\n# trailing\n",
      "schema_version: 1\r\nrevision: 2\r\nrows:\r\n- row_id: x # r\r\n  name: A\r\n  tags: [a, b]\r\n",
      "text: |+\n  a\n\nnext:\n\n# c\nlast:\n",
      "base: &b\n  x: 1\ncopy: *b\nm:\n  <<: *b\n  y: 2\n",
      "l:\n- a # first\n- - n1\n  - n2\n- k: v\n  k2: [1, {z: 2}]\n# end\n",
      "quoted: 'it''s'\ndq: \"a\\tb\"\nfolded: >\n  long text\n  folded\nplain: multi\n  line\n",
      "\xEF\xBB\xBF" "bom: 1\nunicode: \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n",
      "outer:\n  mid:\n    # deep comment\n    inner:\n      - a\n      - |\n        block\n    empty:\n  # tail of mid\n"
      "  flowmap: {a: 1, 'b': \"two\"}\n'quoted key': 1\n\"dq key\": 2\n? explicit\n: value\n",
      "list:\n  - name: a\n    # about value\n    value: 1\n\n  - name: b\n    value:\n      - x\n# between\nnext: &n\n  k: v\n"
      "ref: *n\n",
  };
  // Values as JSON texts, decoded afresh at each use so that no Map is shared between places.
  const std::vector<std::string> pool = {
      "1", "-7", "2.5", "true", "null", R"("")", R"("yes")", R"("plain text")", R"("a: b")",
      R"("multi\nline\n")", R"("  lead")", R"("it's \"quoted\"")", R"("2024-01-02")",
      R"("\u0001ctl")", "[]", "{}", R"(["x", {"k": 1}])", R"({"n": {"m": [1]}})",
      "\"" + std::string(90, 'w') + " tail words here\"", R"("#hash")", R"("x #y")",
      R"("\u00e9t\u00e9 \ud83d\ude00")",
  };
  std::mt19937 rng(20261217);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto fresh = [&]() { return decodeJSON(pool[pick(pool.size())]).value(); };
  std::function<void(Map&, int)> mutate = [&](Map& m, int depth) {
    const auto keys = m.Keys();
    switch (pick(5)) {
      case 0:
        m.Set("new" + std::to_string(pick(100)), fresh());
        break;
      case 1:
        if (!keys.empty()) m.Delete(keys[pick(keys.size())]);
        break;
      case 2:
        if (!keys.empty()) m.Set(keys[pick(keys.size())], fresh());
        break;
      case 3:
        if (!keys.empty()) {
          const std::string k = keys[pick(keys.size())];
          Value v = m.Get(k);
          m.Delete(k);
          m.Set(k, v);
        }
        break;
      default:
        for (const std::string& k : keys) {
          Value v = m.Get(k);
          if (v.isMap() && depth < 3) {
            Map nested = v.asMap();
            mutate(nested, depth + 1);
          }
          if (v.isList() && !v.asList().empty()) {
            List l = v.asList();
            if (pick(2) == 0) {
              l.pop_back();
            } else {
              l[pick(l.size())] = fresh();
            }
            m.Set(k, l);
          }
        }
    }
  };
  for (const std::string& stored : fixtures) {
    for (int round = 0; round < 100; ++round) {
      Map m = mustRead(stored);
      for (int n = 0; n < 1 + static_cast<int>(pick(3)); ++n) mutate(m, 0);
      auto r = renderYAML(m, stored);
      ASSERT_TRUE(r.ok()) << "stored:\n" << stored << "\ndocument: " << toJSON(Value(m)) << "\n"
                          << r.error().message() << "\nspliced:\n"
                          << spliceYAML(m, stored).value_or("?");
    }
  }
}

}  // namespace
}  // namespace vexa::govdoc
