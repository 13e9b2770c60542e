// What stands before signing: confirming facts read from code, the open facts that hold back
// decisions, the draft contract with its problems, coverage, and the comparison of rows.
#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies::testing {
namespace {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

class PoliciesDecisions : public Workbench {
 protected:
  void SetUp() override {
    Workbench::SetUp();
    Start();
  }
};

TEST_F(PoliciesDecisions, ConfirmingIsAllOrNothing) {
  PutGov("survey.yaml",
         "revision: 4\n"
         "answers: {pii: true, logging: true, minors: false}\n"
         "responses: {}\n"
         "answer_sources:\n"
         "  pii: {source: code-inventory, status: suggested, complete: false}\n"
         "  logging: {source: questionnaire}\n");
  const std::string survey = ReadGov("survey.yaml"), controls = ReadGov("controls.yaml");
  for (const auto& facts : {std::vector<std::string>{"pii", "logging"}, {"minors"}, {"absent"}}) {
    auto r = confirmFacts(*api_, g_, Pinned(), facts, "ana", 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(jsonhttp::StatusOf(r.error()), 422);
    EXPECT_EQ(r.error().message(), facts.back() + " was not read from code or suggested by the baseline, so there "
                                                   "is nothing to confirm");
    EXPECT_EQ(ReadGov("survey.yaml"), survey);
    EXPECT_EQ(ReadGov("controls.yaml"), controls);
  }
  // A suggestion is not in force: C-PII is not derived until the answer is confirmed.
  auto r = confirmFacts(*api_, g_, Pinned(), {"pii"}, "ana", 4);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->derived.rows.size(), 2u);
  EXPECT_EQ(govdoc::toJSON(DocOf("survey.yaml").Get("answer_sources").asMap().Get("pii")),
            R"({"source":"code-inventory","status":"confirmed","complete":true,)"
            R"("confirmed_by":{"user":"ana","at":"2026-12-17T09:33:20Z"}})");
}

TEST_F(PoliciesDecisions, OpenFactsHoldDecisions) {
  // pii is answered no, so C-KIDS needs nothing from the survey; but authored rows implement it,
  // which makes its facts required, after the derivation's own open facts.
  PutGov("survey.yaml", "revision: 1\nanswers: {pii: false}\nresponses: {}\n");
  PutGov("controls.yaml",
         "revision: 0\nrows:\n"
         "- {row_id: own, name: Own, mechanism: gate, provenance: {kind: officer}, implements: C-KIDS}\n"
         "- {row_id: own2, name: Own 2, mechanism: gate, provenance: {kind: authored}, implements: [C-KIDS, C-GONE]}\n"
         "- {row_id: ch, name: Chosen, mechanism: gate, provenance: {kind: chosen}, implements: [C-LOG]}\n");
  auto survey = readSurvey(g_);
  ASSERT_TRUE(survey.ok());
  auto open = openFacts(g_, *survey, Pinned());
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(*open, (std::vector<std::string>{"logging", "audience"}));
  auto gate = describeGate(*api_, g_);
  ASSERT_FALSE(gate.ok());
  EXPECT_EQ(jsonhttp::StatusOf(gate.error()), 409);
  EXPECT_EQ(gate.error().message(),
            "the risk profile is missing facts: logging, audience; answer them before deciding controls");
  EXPECT_EQ(govdoc::toJSON(httpExtraOf(gate.error())), R"({"facts":["logging","audience"]})");

  const implemented imp = implementedBy(Rows(), Pinned());
  EXPECT_EQ(imp.facts, (std::vector<std::string>{"audience", "pii"}));
  EXPECT_EQ(imp.missing, std::vector<std::string>{"C-GONE"});
  auto view = withImplements(govdoc::obj("required_facts", "zeta", "other", 1), g_, Pinned());
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(govdoc::toJSON(*view),
            R"({"required_facts":["audience","pii","zeta"],"other":1,"implements_required_facts":["audience","pii"],)"
            R"("implements_unknown":["C-GONE"]})");

  EXPECT_EQ(undecidedProblem({"a"}), "1 row is undecided: a");
  EXPECT_EQ(undecidedProblem({"a", "b"}), "2 rows are undecided: a, b");
}

TEST_F(PoliciesDecisions, CoverageListsUncoveredControlsInByteOrder) {
  pinned p = Pinned();
  const std::string always = R"("applicability":{"applies_when":{"fact":"pii","operator":"equals","value":true}})";
  p.corpus.controls.push_back(json(R"({"id":"a-low","title":"Lower",)" + always + "}"));
  p.corpus.controls.push_back(json(R"({"id":"Z-UP",)" + always + "}"));
  const Map survey = json(R"({"answers":{"pii":true,"logging":false}})");
  const std::vector<Map> rows{
      json(R"({"row_id":"1","corpus_ref":"C-PII","provenance":{"kind":"chosen"}})"),
      json(R"({"row_id":"2","corpus_ref":"Z-UP","provenance":{"kind":"retired"}})"),
  };
  // C-PII applies and is covered; C-LOG does not apply; C-KIDS waits for its audience; a-low and
  // Z-UP apply too, and the retired row covers nothing.
  EXPECT_EQ(govdoc::toJSON(coverage(rows, survey, p)),
            R"({"controls":[{"id":"C-KIDS","title":"Protect minors","outcome":"unknown"},)"
            R"({"id":"Z-UP","title":"","outcome":"applies"},{"id":"a-low","title":"Lower","outcome":"applies"}],)"
            R"("covered":1,"uncovered":2})");
  EXPECT_EQ(govdoc::toJSON(coverage(rows, survey, pinned{})), R"({"controls":[],"covered":0,"uncovered":0})");
}

TEST_F(PoliciesDecisions, DraftProjectsDecidedRowsAndNamesEveryProblem) {
  const Map controls = json(R"({"rows":[
    {"row_id":"m2","name":"PII","mechanism":"guardrail","corpus_ref":"C-PII","provenance":{"kind":"derived"},
     "sign_off":{"decision":"approve","reviewer":"ana","at":"t1"}},
    {"row_id":"m1","name":"Gone","mechanism":"gate","corpus_ref":"C-GONE","provenance":{"kind":"chosen"},
     "sign_off":{"decision":"waive","reviewer":"ana","at":"t1","rationale":" later "}},
    {"row_id":"B","name":"Custom","mechanism":"hitl","provenance":{"kind":"officer"},"summary":"s",
     "vexa_runtime":{"x":1},"targets":[{"bom_ref":"r"}],"sign_off":{"decision":"waive","reviewer":"bo","at":"t2"},
     "sign_off_history":[]},
    {"row_id":"a","name":" ","mechanism":"policy","sign_off":{"decision":"approve"}},
    {"row_id":"m2","name":"Again","mechanism":"gate","provenance":{"kind":"derived"},
     "sign_off":{"decision":"reject","rationale":"no"}},
    {"row_id":"u1","name":"Open","mechanism":"eval","provenance":{"kind":"authored"}},
    {"row_id":"r1","name":"Old","mechanism":"eval","provenance":{"kind":"retired"},"sign_off":{"decision":"approve"}},
    "not a row",
    {"name":"no id"}]})");
  contract c = projectDraft("sys", controls, json(R"({"revision":3,"answers":{"pii":true},"bom_lock":null})"),
                            Pinned());
  EXPECT_EQ(c.problems, (std::vector<std::string>{
                            "row a has no name",
                            "row a has invalid provenance kind: null",
                            "row a has unknown mechanism: policy; must be one of [gate, sanitizer, guardrail, eval, human]",
                            "duplicate row_id: m2",
                            "row missing row_id",
                            "row m1: corpus control C-GONE is not in the pinned corpus 2026.1",
                            "row B is waived without a note",
                        }));
  ASSERT_EQ(c.matrix.size(), 2u);
  EXPECT_EQ(c.matrix[0].Get("row_id").asString(), "m1");
  EXPECT_TRUE(c.matrix[0].Get("definition").isNull());
  EXPECT_EQ(c.matrix[1].Get("definition").asMap().Get("title").asString(), "Protect personal data");
  ASSERT_EQ(c.enterprise.size(), 2u);
  EXPECT_EQ(c.enterprise[0].Get("row_id").asString(), "B");  // code-unit order: B before a
  EXPECT_EQ(govdoc::toJSON(c.enterprise[0]),
            R"({"row_id":"B","name":"Custom","mechanism":"hitl","lifecycle":null,"provenance":{"kind":"officer"},)"
            R"("corpus_ref":null,"decision":{"kind":"waived","by":"bo","at":"t2","note":null},"rationale":null,)"
            R"("summary":"s","applies_to":null,"definition":{"vexa_runtime":{"x":1}},"targets":[{"bom_ref":"r"}]})");
  EXPECT_EQ(c.decided, 5);
  // The row without an id is projected under its plain text, "null"; its problem stops signing.
  EXPECT_EQ(c.undecided, (std::vector<std::string>{"null", "u1"}));
  EXPECT_EQ(govdoc::toJSON(c.derivation),
            R"({"survey":{"revision":3,"answers":{"pii":true},"responses":null},"corpus_lock":)" +
                govdoc::toJSON(Pinned().lock) +
                R"(,"decisions":{"accepted":["a","m2"],"waived":["B","m1"],)"
                R"("left_out":{"undecided":["null","u1"],"removed":["m2"],"retired":["r1"]}}})");
  EXPECT_EQ(c.heldBeforeSigning().stage, "decide");
  c.openFacts = {"minors"};
  EXPECT_EQ(c.heldBeforeSigning().stage, "describe");
  EXPECT_EQ(c.heldBeforeSigning().blockers, std::vector<std::string>{"minors"});

  contract empty = projectDraft("sys", Map(), Map(), pinned{});
  EXPECT_TRUE(empty.problems.empty());
  EXPECT_FALSE(empty.pinned);
  EXPECT_EQ(empty.heldBeforeSigning().stage, "plan");
  EXPECT_TRUE(empty.heldBeforeSigning().blockers.empty());
  EXPECT_EQ(sortedIDs({"\xC3\xA9t\xC3\xA9", "z", "a", "B"}), (std::vector<std::string>{"B", "a", "z", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(PoliciesDecisions, CompareRowsByIdWithPointerPaths) {
  const std::vector<Map> before{
      json(R"({"row_id":"dup","name":"first copy"})"),
      json(R"({"row_id":"x","name":"X","n":1,"decision":{"kind":"waived","by":"ana","at":"t1","note":null},
               "definition":{"a/b":1,"x~y":"p","vexa_runtime":{"enforcement_locus":"fully-vexa"}},"list":[1,2]})"),
      json(R"({"row_id":"gone","name":"Gone","provenance":{"kind":"officer"},"decision":{"kind":"accepted"}})"),
      json(R"({"row_id":"dup","name":"D"})"),
  };
  const std::vector<Map> after{
      json(R"({"row_id":"dup","name":"D","extra":null})"),
      json(R"({"row_id":"x","name":"X","n":1.0,"decision":{"kind":"accepted","by":"bo","at":"t2","note":"ok"},
               "definition":{"a/b":2,"x~y":"q","vexa_runtime":{"enforcement_locus":"human-only"},"new":true},
               "list":[1,3]})"),
      json(R"({"row_id":"new","name":"New","mechanism":"gate","provenance":{"kind":"derived"}})"),
  };
  const comparison c = compareRows(before, after);
  EXPECT_EQ(c.unchanged, 1);
  ASSERT_EQ(c.changed.size(), 1u);
  std::vector<std::string> paths, labels;
  for (const fieldChange& f : c.changed[0].fields) {
    paths.push_back(f.path);
    labels.push_back(f.label);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/decision/kind", "/decision/note", "/definition/a~1b", "/definition/new",
                                             "/definition/vexa_runtime/enforcement_locus", "/definition/x~0y", "/list"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Decision", "Decision note", "A/b", "New", "Enforcement locus", "X~y",
                                              "List"}));
  EXPECT_TRUE(c.changed[0].fields[3].before.isNull());
  const Map shown = toMap(c);
  EXPECT_EQ(govdoc::toJSON(shown.Get("added")),
            R"([{"rowId":"new","name":"New","mechanism":"gate","provenance":"derived","decision":null}])");
  EXPECT_EQ(govdoc::toJSON(shown.Get("removed")),
            R"([{"rowId":"gone","name":"Gone","mechanism":null,"provenance":"authored","decision":"accepted"}])");
  EXPECT_EQ(govdoc::toJSON(shown.Get("changed").asList().at(0).asMap().Get("fields").asList().at(0)),
            R"({"path":"/decision/kind","label":"Decision","before":"waived","after":"accepted"})");
  EXPECT_EQ(shown.Keys(), (std::vector<std::string>{"added", "removed", "changed", "unchanged"}));
  EXPECT_EQ(fieldLabel("/definition/vexa_runtime/human_config/sla_target"), "SLA");
  EXPECT_EQ(fieldLabel("/\xC3\xA9t\xC3\xA9_x"), "\xC3\x89t\xC3\xA9 x");
  EXPECT_EQ(fieldLabel("/"), "/");
}

}  // namespace
}  // namespace vexa::companion::policies::testing
