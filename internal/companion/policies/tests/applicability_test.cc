// Applicability of corpus controls and the derivation and reconciliation of control rows.
#include <gtest/gtest.h>

#include "internal/companion/policies/internal.h"
#include "internal/govdoc/digest.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {
namespace {

using govdoc::Map;
using govdoc::Value;

Map json(std::string_view text) {
  auto v = govdoc::decodeJSON(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() && v->isMap() ? v->asMap() : Map();
}

std::string shown(const result& r) {
  std::string out = r.outcome == outcome::kTrue ? "true" : r.outcome == outcome::kFalse ? "false" : "undecided";
  for (const std::string& f : r.needed) out += " " + f;
  return out;
}

TEST(PoliciesApplicability, Table) {
  struct Case {
    const char* control;
    const char* answers;
    std::set<std::string> partial;
    const char* want;
  } cases[] = {
      {R"({"id":"c"})", "{}", {}, "false"},
      {R"({"applicability":{}})", "{}", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"equals","value":1},
           "does_not_apply_when":{"fact":"b","operator":"equals","value":1}}})",
       R"({"b":1})", {}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"equals","value":1},
           "does_not_apply_when":{"fact":"b","operator":"equals","value":1}}})",
       "{}", {}, "undecided a b"},
      {R"({"applicability":{"applies_when":{"all":[{"fact":"a","operator":"equals","value":1},
           {"fact":"b","operator":"equals","value":1}]}}})",
       R"({"b":2})", {}, "false"},
      {R"({"applicability":{"applies_when":{"any":[{"fact":"a","operator":"equals","value":1},
           {"fact":"b","operator":"equals","value":1}]}}})",
       R"({"b":1})", {}, "true"},
      {R"({"applicability":{"applies_when":{"all":[]}}})", "{}", {}, "true"},
      {R"({"applicability":{"applies_when":{"any":[]}}})", "{}", {}, "false"},
      {R"({"applicability":{"applies_when":{"not":5}}})", "{}", {}, "true"},
      {R"({"applicability":{"applies_when":{"not":{"fact":"a","operator":"present"}}}})", R"({"a":"x"})", {}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"absent"}}})", "{}", {}, "undecided a"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"absent"}}})", R"({"a":null})", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"present"}}})", R"({"a":null})", {}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"includes_all"}}})", R"({"a":"x"})", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"in"}}})", R"({"a":"x"})", {}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"r","operator":"in","value":["eu","us"]}}})",
       R"({"r":"eu"})", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"r","operator":"includes_all","value":["eu","us"]}}})",
       R"({"r":["eu"]})", {}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"r","operator":"includes_all","value":["eu","us"]}}})",
       R"({"r":["eu"]})", {"r"}, "undecided r"},
      {R"({"applicability":{"applies_when":{"fact":"n","operator":"greater_than","value":5}}})",
       R"({"n":"10"})", {}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"n","operator":"greater_than","value":5}}})",
       R"({"n":10.5})", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"equals","value":"x"}}})",
       R"({"a":"x"})", {"a"}, "undecided a"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"Equals","value":"x"}}})",
       R"({"a":"x"})", {}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"equals","value":2}}})", R"({"a":"2"})", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"equals","value":2}}})", R"({"a":2.0})", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"equals","value":"true"}}})", R"({"a":true})", {}, "true"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"absent"}}})", R"({"a":"x"})", {"a"}, "false"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"absent"}}})", R"({"a":[]})", {"a"}, "undecided a"},
      {R"({"applicability":{"applies_when":{"fact":"a","operator":"present"}}})", R"({"a":{}})", {}, "true"},
      {R"({"vexa_runtime":{"applicability":{"applies_when":{"fact":"a","operator":"present"}}},
           "applicability":{}})",
       "{}", {}, "undecided a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(evaluateWith(json(c.control), json(c.answers), c.partial)), c.want) << c.control << " " << c.answers;
  }
}

Map control(std::string_view id, std::string_view extra = "") {
  std::string text = R"({"id":")" + std::string(id) +
                     R"(","title":"T","applicability":{"applies_when":{"fact":"pii","operator":"equals","value":true}})";
  text += extra;
  text += "}";
  return json(text);
}

TEST(PoliciesDerivation, NeededAndRequiredFacts) {
  std::vector<Map> corpus{control("C-1")};
  derivation none = derive(Map(), {}, corpus, "1.0");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.neededFacts, std::vector<std::string>{"pii"});
  EXPECT_EQ(none.requiredFacts, none.neededFacts);

  derivation one = derive(govdoc::obj("pii", true), {}, corpus, "1.0");
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_TRUE(one.neededFacts.empty());
  EXPECT_EQ(one.requiredFacts, std::vector<std::string>{"pii"});
  EXPECT_EQ(govdoc::toJSON(Value(one.rows[0])),
            R"({"row_id":")" + govdoc::Sha256Short({"C-1", "1.0"}) +
                R"(","name":"T","mechanism":"guardrail","corpus_ref":"C-1",)"
                R"("provenance":{"kind":"derived","corpus_version":"1.0"},"rationale":""})");
  EXPECT_NE(derive(govdoc::obj("pii", true), {}, corpus, "2.0").rows[0].Get("row_id").asString(),
            one.rows[0].Get("row_id").asString());

  // A partial answer tested with "equals" stays needed until it is confirmed complete.
  EXPECT_EQ(derive(govdoc::obj("pii", true), {"pii"}, corpus, "1.0").neededFacts, std::vector<std::string>{"pii"});

  // Facts sort by UTF-16 units.
  std::set<std::string> facts{"\xEF\xAC\x81", "\xF0\x9F\x98\x80", "B", "a"};
  EXPECT_EQ(sortedFacts(facts), (std::vector<std::string>{"B", "a", "\xF0\x9F\x98\x80", "\xEF\xAC\x81"}));
}

TEST(PoliciesDerivation, RowMembers) {
  struct Case {
    const char* control;
    const char* mechanism;
    const char* rationale;
  } cases[] = {
      {R"({"id":"x","vexa_runtime":{"mechanisms":[{"kind":"hitl"}]},"mechanism_suggestion":"gate"})", "hitl", ""},
      {R"({"id":"x","vexa_runtime":{"mechanisms":[{"name":"n"}]},"mechanism_suggestion":"gate"})", "gate", ""},
      {R"({"id":"x","vexa_runtime":{"mechanisms":[{"name":"n"}]}})", "guardrail", ""},
      {"{\"id\":\"x\",\"summary\":\"\\tWhy it matters\\n\"}", "guardrail", "Why it matters"},
      {"{\"id\":\"x\",\"summary\":\"keep \\u00a0\"}", "guardrail", "keep \xC2\xA0"},
  };
  for (const auto& c : cases) {
    Map row = rowFor(json(c.control), "1");
    EXPECT_EQ(row.Get("mechanism").asString(), c.mechanism) << c.control;
    EXPECT_EQ(row.Get("rationale").asString(), c.rationale) << c.control;
  }
}

Map row(std::string_view text) { return json(text); }

TEST(PoliciesDerivation, DiffAndReconcile) {
  std::vector<Map> corpus{control("C-1"), control("C-2"), control("C-3")};
  derivation d = derive(govdoc::obj("pii", true), {}, corpus, "1");
  const std::string id1 = d.rows[0].Get("row_id").asString();
  const std::string id2 = d.rows[1].Get("row_id").asString();
  const std::string id3 = d.rows[2].Get("row_id").asString();

  // The document: C-1 derived, C-2 chosen, an authored row implementing C-3 that is still held
  // as derived, and a derived row C-9 the survey no longer selects.
  std::vector<Map> current{
      d.rows[0].Clone(),
      row(R"({"row_id":")" + id2 + R"(","provenance":{"kind":"chosen"}})"),
      row(R"({"row_id":"custom-1","provenance":{"kind":"officer"},"implements":["C-3", null, ""]})"),
      row(R"({"row_id":")" + id3 + R"(","corpus_ref":"C-3","provenance":{"kind":"derived"}})"),
      row(R"({"row_id":"gone","corpus_ref":"C-9","provenance":{"kind":"derived"},"sign_off":{"by":"ana"}})"),
  };
  rowDiff diff = diffRows(current, d);
  EXPECT_TRUE(diff.added.empty());
  ASSERT_EQ(diff.unchanged.size(), 1u);
  EXPECT_EQ(diff.unchanged[0].Get("row_id").asString(), id1);
  ASSERT_EQ(diff.removed.size(), 2u);
  EXPECT_EQ(diff.otherRowCount, 2);
  EXPECT_EQ(diff.implemented, std::set<std::string>{"C-3"});

  std::vector<Map> rows = reconcile(current, "2026-12-17T10:00:00Z", diff);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].Same(current[0]));
  EXPECT_TRUE(rows[1].Same(current[1]));
  EXPECT_EQ(govdoc::toJSON(rows[3].Get("provenance")),
            R"({"kind":"retired","previous_kind":"derived","retired":{"at":"2026-12-17T10:00:00Z",)"
            R"("by":"workbench","reason":"an authored control implements it"}})");
  EXPECT_EQ(rows[4].Get("provenance").asMap().Get("retired").asMap().Get("reason").asString(),
            "survey answer changed");
  // The rows given are not changed.
  EXPECT_EQ(current[4].Get("provenance").asMap().Get("kind").asString(), "derived");

  // C-9 applies again: its retired row comes back in place with its sign-off.
  std::vector<Map> corpus9{control("C-9")};
  derivation d9 = derive(govdoc::obj("pii", true), {}, corpus9, "1");
  Map retired = rows[4].Clone();
  retired.Set("row_id", d9.rows[0].Get("row_id"));
  retired.Set("sign_off_history", govdoc::List{Value("old")});
  std::vector<Map> before{retired, row(R"({"row_id":"z","provenance":{"kind":"authored"}})")};
  rowDiff again = diffRows(before, d9);
  ASSERT_EQ(again.added.size(), 1u);
  std::vector<Map> revived = reconcile(before, "t", again);
  ASSERT_EQ(revived.size(), 2u);
  EXPECT_EQ(kindOf(revived[0]), "derived");
  EXPECT_EQ(govdoc::toJSON(revived[0].Get("sign_off")), R"({"by":"ana"})");
  EXPECT_EQ(revived[0].Keys().back(), "sign_off_history");
  EXPECT_TRUE(revived[1].Same(before[1]));
}

}  // namespace
}  // namespace vexa::companion::policies
