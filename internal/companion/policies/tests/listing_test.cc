// The corpus listing: corpus controls with the project's standing on each, then the project's
// custom and inherited rows; and the GET corpus route over a started project.
#include <gtest/gtest.h>

#include "internal/companion/policies/internal.h"
#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/companion/policies/tests/console_fixture.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {
namespace {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

List ListingRows(const std::string& text) {
  Value rows = testing::yamlMap(text).Get("rows");
  return rows.isList() ? rows.asList() : List{};
}

pinned ListingFixture() {
  pinned p;
  p.version = "2026.1";
  p.corpus.frameworks = testing::yamlMap(
      "eu: {title: EU AI Act, family: regulation, jurisdictions: [EU, null], sectors: [all]}\n");
  Map doc = testing::yamlMap(
      "controls:\n"
      "- id: C-2\n"
      "  title: Second\n"
      "  summary: '  spaced  '\n"
      "  framework: eu\n"
      "  article: Art. 9\n"
      "  obligation_type: must\n"
      "  trigger: deploy\n"
      "  applies_to: [provider]\n"
      "  risk_tier: [high, 3]\n"
      "  penalty_tier: 2\n"
      "  effective_from: 2026-08-02\n"
      "  vexa_runtime:\n"
      "    enforcement_locus: gateway\n"
      "    mechanisms: [{kind: gate}, {kind: gate}, {kind: null}, x, {kind: human}]\n"
      "- id: C-1\n"
      "  framework: unknown\n"
      "  mechanism_suggestion: eval\n"
      "- title: no id\n"
      "- id: C-1\n"
      "  title: second C-1\n");
  const List controls = doc.Get("controls").asList();
  for (const Value& c : controls) p.corpus.controls.push_back(c.asMap());
  return p;
}

TEST(CorpusListing, CorpusControlsSortedWithTheirFacts) {
  Map out = corpusListing(ListingFixture(), List{});
  EXPECT_EQ(govdoc::jstr(out.Get("version")), "2026.1");
  const List controls = out.Get("controls").asList();
  ASSERT_EQ(controls.size(), 4u);
  // No id sorts first; equal ids keep their file order.
  EXPECT_EQ(govdoc::jstr(controls[0].asMap().Get("title")), "no id");
  EXPECT_EQ(govdoc::jstr(controls[1].asMap().Get("title")), "");
  EXPECT_EQ(govdoc::jstr(controls[2].asMap().Get("title")), "second C-1");
  EXPECT_EQ(govdoc::toJSON(controls[3]),
            R"({"id":"C-2","title":"Second","summary":"spaced","source":"corpus","framework":"eu",)"
            R"("frameworkTitle":"EU AI Act","family":"regulation","article":"Art. 9","jurisdictions":["EU",""],)"
            R"("sectors":["all"],"mechanisms":["gate","human"],"enforcement":"gateway","obligation":"must",)"
            R"("trigger":"deploy","appliesTo":["provider"],"riskTiers":["high","3"],"penalty":"2",)"
            R"("effectiveFrom":"2026-08-02","project":""})");
  // An unknown framework gives empty framework facts; a suggestion stands in for mechanisms.
  EXPECT_EQ(govdoc::toJSON(controls[1]),
            R"({"id":"C-1","title":"","summary":"","source":"corpus","framework":"unknown","frameworkTitle":"",)"
            R"("family":"","article":"","jurisdictions":[],"sectors":[],"mechanisms":["eval"],"enforcement":"",)"
            R"("obligation":"","trigger":"","appliesTo":[],"riskTiers":[],"penalty":"","effectiveFrom":"",)"
            R"("project":""})");
}

TEST(CorpusListing, WhereTheProjectStands) {
  struct Case {
    std::string name, rows, project, rowId, kind;
  };
  const std::vector<Case> cases = {
      {"derived after chosen wins",
       "rows:\n- {row_id: r1, corpus_ref: C-2, provenance: {kind: chosen}}\n"
       "- {row_id: r2, corpus_ref: C-2, provenance: {kind: derived}}\n",
       "applies", "r2", "derived"},
      {"retired after chosen does not",
       "rows:\n- {row_id: r1, corpus_ref: C-2, provenance: {kind: chosen}}\n"
       "- {row_id: r2, corpus_ref: C-2, provenance: {kind: retired, previous_kind: derived}}\n",
       "applies", "r1", "chosen"},
      {"retired alone", "rows:\n- {row_id: r2, corpus_ref: C-2, provenance: {kind: retired, previous_kind: derived}}\n",
       "retired", "r2", "retired"},
      {"no row id", "rows:\n- {corpus_ref: C-2, provenance: {kind: derived}}\n", "applies", "", ""},
      {"authored with a reference does not mark",
       "rows:\n- {row_id: a1, corpus_ref: C-2, provenance: {kind: officer}}\n", "", "", ""},
      {"nothing", "rows:\n- not a row\n", "", "", ""},
  };
  for (const Case& c : cases) {
    Map entry = corpusListing(ListingFixture(), ListingRows(c.rows)).Get("controls").asList()[3].asMap();
    EXPECT_EQ(govdoc::jstr(entry.Get("project")), c.project) << c.name;
    EXPECT_EQ(entry.Has("rowId"), !c.rowId.empty()) << c.name;
    EXPECT_EQ(entry.Has("provenance"), !c.rowId.empty()) << c.name;
    if (!c.rowId.empty()) {
      EXPECT_EQ(govdoc::jstr(entry.Get("rowId")), c.rowId) << c.name;
      EXPECT_EQ(govdoc::jstr(entry.Get("provenance")), c.kind) << c.name;
    }
  }
}

TEST(CorpusListing, CustomAndInheritedRows) {
  pinned none;  // nothing pinned: only the project's own rows
  Map out = corpusListing(none, ListingRows("rows:\n"
                                     "- row_id: own-1\n  name: Own\n  rationale: ' why '\n  mechanism: gate\n"
                                     "  provenance: {kind: authored}\n"
                                     "- row_id: own-2\n  corpus_ref: X-9\n  mechanism: magic\n"
                                     "  provenance: {kind: retired, previous_kind: officer}\n"
                                     "- row_id: inh-1\n  mechanism: HITL\n"
                                     "  provenance: {kind: inherited, inherited_from: {pack: p1, pack_version: 3}}\n"
                                     "- row_id: inh-2\n"
                                     "  provenance: {kind: retired, previous_kind: inherited,"
                                     " inherited_from: {baseline: corp, version: '2'}}\n"
                                     "- row_id: inh-3\n"
                                     "  provenance: {kind: inherited, inherited_from: {pack: p1}}\n"));
  EXPECT_EQ(govdoc::jstr(out.Get("version")), "");
  const List rows = out.Get("controls").asList();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(govdoc::toJSON(rows[0]),
            R"({"id":"own-1","title":"Own","summary":"why","source":"custom","framework":"","frameworkTitle":"",)"
            R"("family":"custom","article":"","jurisdictions":[],"sectors":[],"mechanisms":["gate"],)"
            R"("enforcement":"","obligation":"","trigger":"","appliesTo":[],"riskTiers":[],"penalty":"",)"
            R"("effectiveFrom":"","project":"applies","rowId":"own-1","row":{"row_id":"own-1","name":"Own",)"
            R"("rationale":" why ","mechanism":"gate","provenance":{"kind":"authored"}}})");
  auto at = [&](size_t i, const char* key) { return govdoc::jstr(rows[i].asMap().Get(key)); };
  EXPECT_EQ(at(1, "id"), "X-9");
  EXPECT_EQ(at(1, "project"), "retired");
  EXPECT_EQ(govdoc::toJSON(rows[1].asMap().Get("mechanisms")), "[]");
  EXPECT_EQ(at(2, "source"), "inherited");
  EXPECT_EQ(at(2, "framework"), "p1");
  EXPECT_EQ(at(2, "frameworkTitle"), "p1 3");
  EXPECT_EQ(govdoc::toJSON(rows[2].asMap().Get("mechanisms")), R"(["HITL"])");
  EXPECT_EQ(at(3, "framework"), "corp");
  EXPECT_EQ(at(3, "frameworkTitle"), "corp 2");
  EXPECT_EQ(at(3, "project"), "retired");
  EXPECT_EQ(at(4, "frameworkTitle"), "p1");
}

class CorpusRoute : public testing::Console {};

TEST_F(CorpusRoute, ListsThePinnedCorpusAndTheRows) {
  auto added = api_->AddProject(root_);
  ASSERT_TRUE(added.ok()) << added.error().message();
  const std::string id = added->first.ID;
  EXPECT_EQ(Call("GET", "/policies/" + id + "/corpus").status, 404);
  Start();
  PutGov("controls.yaml",
         "revision: 0\nrows:\n- {row_id: r1, corpus_ref: C-LOG, provenance: {kind: chosen}}\n"
         "- {row_id: c1, name: Mine, provenance: {kind: authored}}\n");
  auto a = Call("GET", "/policies/" + id + "/corpus");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(govdoc::jstr(M(a).Get("version")), "2026.1");
  const List controls = M(a).Get("controls").asList();
  ASSERT_EQ(controls.size(), 4u);
  std::vector<std::string> ids;
  for (const Value& c : controls) ids.push_back(govdoc::jstr(c.asMap().Get("id")));
  EXPECT_EQ(ids, (std::vector<std::string>{"C-KIDS", "C-LOG", "C-PII", "c1"}));
  EXPECT_EQ(govdoc::jstr(controls[1].asMap().Get("project")), "applies");
  EXPECT_EQ(govdoc::jstr(controls[3].asMap().Get("source")), "custom");
}

}  // namespace
}  // namespace vexa::companion::policies
