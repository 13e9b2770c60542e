// The risk survey over a throwaway project folder: changes under the revision, both documents
// written with the officers' comments kept, stale changes refused with both files untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "internal/companion/policies/internal.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies {
namespace {

using govdoc::Map;
using govdoc::Value;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class PoliciesSurvey : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/policies-survey-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(mkdir((root_ + "/governance").c_str(), 0755), 0);
    api_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797500000)); };
    g_ = openGovernance(api_, root_);
    auto control = govdoc::decodeJSON(
        R"({"id":"C-1","title":"Data protection","applicability":{"applies_when":
            {"fact":"pii","operator":"equals","value":true}}})");
    corpus_.version = "2026.1";
    corpus_.corpus.controls.push_back(control->asMap());
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(root_ + "/governance/" + name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) { return slurp(root_ + "/governance/" + name); }

  API api_{Options{}};
  std::string root_;
  governance g_;
  pinned corpus_;
};

TEST_F(PoliciesSurvey, ChangeWritesBothDocumentsAndKeepsComments) {
  Write("survey.yaml",
        "# Risk survey, kept by hand\n"
        "schema_version: 1\n"
        "revision: 2\n"
        "answers:\n"
        "  # asked in the kickoff\n"
        "  pii: false\n"
        "responses: {}\n"
        "locked: true\n");
  Write("controls.yaml",
        "# Controls: decided by the risk team\n"
        "schema_version: 1\n"
        "revision: 7\n"
        "rows: []\n");
  auto r = applyAnswers(api_, g_, corpus_, govdoc::obj("pii", true), std::nullopt, 2);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->surveyRevision, 3);
  EXPECT_EQ(r->controlsRevision, 8);
  ASSERT_EQ(r->derived.rows.size(), 1u);
  EXPECT_EQ(r->derived.rows[0].Get("corpus_ref").asString(), "C-1");
  EXPECT_EQ(Read("survey.yaml"),
            "# Risk survey, kept by hand\n"
            "schema_version: 1\n"
            "revision: 3\n"
            "answers:\n"
            "  # asked in the kickoff\n"
            "  pii: true\n"
            "responses: {}\n"
            "locked: true\n"
            "updated_at: '2026-12-17T09:33:20Z'\n");
  const std::string controls = Read("controls.yaml");
  EXPECT_EQ(controls.rfind("# Controls: decided by the risk team\nschema_version: 1\nrevision: 8\nrows:\n- row_id: ", 0), 0u)
      << controls;
  auto back = govdoc::readYAML(root_ + "/governance/controls.yaml");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->doc.Get("updated_at").asString(), "2026-12-17T09:33:20Z");
  EXPECT_EQ(back->doc.Get("rows").asList().size(), 1u);

  // Read for display: no locked member, revision as a number.
  auto shown = readSurvey(g_);
  ASSERT_TRUE(shown.ok());
  EXPECT_FALSE(shown->Has("locked"));
  EXPECT_EQ(shown->Get("revision").asInt64(), 3);
}

TEST_F(PoliciesSurvey, StaleRevisionIsRefusedAndNothingChanges) {
  const std::string survey = "revision: 5 # by hand\nanswers: {pii: true}\n";
  const std::string controls = "revision: 1\nrows:\n- row_id: x\n  provenance: {kind: chosen}\n";
  Write("survey.yaml", survey);
  Write("controls.yaml", controls);
  auto r = applyAnswers(api_, g_, corpus_, govdoc::obj("pii", false), std::nullopt, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(jsonhttp::StatusOf(r.error()), 409);
  EXPECT_EQ(r.error().message(), "survey.yaml changed elsewhere: it is at revision 5, this change was based on 4");
  EXPECT_EQ(govdoc::toJSON(Value(httpExtraOf(r.error()))), R"({"revision":5})");
  EXPECT_EQ(Read("survey.yaml"), survey);
  EXPECT_EQ(Read("controls.yaml"), controls);

  auto dry = changeSurvey(api_, g_, corpus_, 5, [](Map&, const std::string&) -> Result<void> { return Ok(); },
                          nullptr, true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(dry->surveyRevision, 6);
  EXPECT_EQ(dry->controlsRevision, 2);
  EXPECT_EQ(Read("survey.yaml"), survey);
}

TEST_F(PoliciesSurvey, MissingDocumentsStartAtRevisionOne) {
  auto shown = readSurvey(g_);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(govdoc::toJSON(Value(*shown)), R"({"answers":{},"responses":{},"revision":0})");
  auto r = applyAnswers(api_, g_, corpus_, govdoc::obj("pii", true), govdoc::obj("note", "x"), 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto survey = govdoc::readYAML(root_ + "/governance/survey.yaml");
  auto controls = govdoc::readYAML(root_ + "/governance/controls.yaml");
  ASSERT_TRUE(survey.ok() && controls.ok());
  EXPECT_EQ(survey->doc.Get("revision").asInt64(), 1);
  EXPECT_EQ(controls->doc.Get("revision").asInt64(), 1);
}

TEST_F(PoliciesSurvey, AnswersAndSources) {
  Write("survey.yaml",
        "revision: 0\n"
        "answers: {b: 1, a: [x], c: keep, d: suggested}\n"
        "responses: {r: 1}\n"
        "answer_sources:\n"
        "  a: {source: code-inventory, status: observed, complete: false}\n"
        "  c: {source: baseline, status: suggested}\n"
        "  d: {source: baseline, status: suggested}\n"
        "  gone: {source: baseline}\n");
  // d stays as suggested (its record kept), c changes (its record becomes the questionnaire's).
  auto r = applyAnswers(api_, g_, corpus_, govdoc::obj("a", govdoc::List{Value("x")}, "c", "new", "d", "suggested",
                                                        "e", true),
                        std::nullopt, 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto s = govdoc::readYAML(root_ + "/governance/survey.yaml");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(govdoc::toJSON(s->doc.Get("answers")), R"({"a":["x"],"c":"new","d":"suggested","e":true})");
  EXPECT_EQ(govdoc::toJSON(s->doc.Get("responses")), R"({"r":1})");
  EXPECT_EQ(govdoc::toJSON(s->doc.Get("answer_sources")),
            R"({"a":{"source":"code-inventory","status":"observed","complete":false},)"
            R"("c":{"source":"questionnaire"},"d":{"source":"baseline","status":"suggested"}})");
  // Suggested answers are not in force; partial facts are those marked incomplete.
  EXPECT_EQ(govdoc::toJSON(Value(effectiveAnswers(s->doc.Get("answers").asMap(), s->doc.Get("answer_sources").asMap()))),
            R"({"a":["x"],"c":"new","e":true})");
  EXPECT_EQ(partialFacts(s->doc.Get("answer_sources").asMap()), std::set<std::string>{"a"});
  EXPECT_TRUE(sameAnswer(Value(1), Value(1.0)));
  EXPECT_FALSE(sameAnswer(Value("1"), Value(1)));
  EXPECT_FALSE(sameAnswer(Value(std::nan("")), Value(std::nan(""))));
  struct RevisionCase {
    Value v;
    int64_t want;
  } revisions[] = {{Value(3.9), 3}, {Value("3"), 0}, {Value(std::nan("")), 0}, {Value(-2.5), -2}, {Value(1e300), 0}};
  for (const auto& c : revisions) EXPECT_EQ(revisionOf(govdoc::obj("revision", c.v)), c.want);
}

TEST_F(PoliciesSurvey, PreviewShowsCurrentRowsUnchanged) {
  Write("survey.yaml", "revision: 0\nanswers: {pii: false}\n");
  ASSERT_TRUE(applyAnswers(api_, g_, corpus_, govdoc::obj("pii", true), std::nullopt, 0).ok());
  auto same = previewDiff(g_, corpus_, govdoc::obj("pii", true));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->unchanged.size(), 1u);
  EXPECT_TRUE(same->added.empty() && same->removed.empty());
  const std::string answer = govdoc::toJSON(Value(toMap(*same)));
  EXPECT_NE(answer.find(R"(,"other_row_count":0,"needed_facts":[]})"), std::string::npos) << answer;
  auto other = previewDiff(g_, corpus_, govdoc::obj("pii", false));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->removed.size(), 1u);
}

TEST_F(PoliciesSurvey, OddDocumentsAreMended) {
  Write("survey.yaml", "revision: 0\nanswers: [a, b]\nnote: kept\n");
  Write("controls.yaml", "revision: 0\nrows: [5, {row_id: x, provenance: {kind: chosen}}]\n");
  auto shown = readSurvey(g_);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->Keys(), (std::vector<std::string>{"revision", "answers", "note", "responses"}));
  ASSERT_TRUE(applyAnswers(api_, g_, corpus_, govdoc::obj("pii", false), std::nullopt, 0).ok());
  auto survey = govdoc::readYAML(root_ + "/governance/survey.yaml");
  auto controls = govdoc::readYAML(root_ + "/governance/controls.yaml");
  ASSERT_TRUE(survey.ok() && controls.ok());
  // No answer_sources member appears for questionnaire answers.
  EXPECT_FALSE(survey->doc.Has("answer_sources"));
  EXPECT_EQ(govdoc::toJSON(controls->doc.Get("rows")), R"([{"row_id":"x","provenance":{"kind":"chosen"}}])");
  Write("controls.yaml", "revision: 1\nrows: not a list\n");
  ASSERT_TRUE(applyAnswers(api_, g_, corpus_, govdoc::obj("pii", true), std::nullopt, 1).ok());
  controls = govdoc::readYAML(root_ + "/governance/controls.yaml");
  ASSERT_TRUE(controls.ok());
  ASSERT_TRUE(controls->doc.Get("rows").isList());
  EXPECT_EQ(controls->doc.Get("rows").asList().size(), 1u);
}

TEST_F(PoliciesSurvey, NamedPipeSurveyIsAnErrorNotAHang) {
  ASSERT_EQ(mkfifo((root_ + "/governance/survey.yaml").c_str(), 0600), 0);
  auto r = readSurvey(g_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("is not a regular file"), std::string::npos);
  EXPECT_FALSE(applyAnswers(api_, g_, corpus_, Map(), std::nullopt, 0).ok());
}

}  // namespace
}  // namespace vexa::companion::policies
