// Baseline presets offered as suggested answers, and inherited rows carried, retired and
// brought back across baseline versions.
#include <gtest/gtest.h>

#include "internal/companion/baseline/baseline.h"
#include "internal/companion/policies/internal.h"
#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies {
namespace {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

std::vector<Map> PresetRows(const std::string& text) { return rowsOf(testing::yamlMap(text)); }

std::string PresetJSON(const Value& v) { return govdoc::toJSON(v); }

baseline::Package PresetPackage(const std::string& presets) {
  baseline::Package p;
  p.Files["baseline.yaml"] = "x";
  p.Files["presets.yaml"] = presets;
  return p;
}

const Map kDocWithPresets = testing::yamlMap("survey:\n  presets: {file: presets.yaml, digest: d}\n");

TEST(BaselinePresets, FirstPresetOnly) {
  auto a = presetAnswers(kDocWithPresets, PresetPackage("presets:\n- answers: {pii: true, tier: high}\n- answers: {x: 1}\n"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(PresetJSON(*a), R"({"pii":true,"tier":"high"})");
  for (const char* text : {"presets: []\n", "other: 1\n", "- a list\n", "presets:\n- not a map\n", ""}) {
    auto none = presetAnswers(kDocWithPresets, PresetPackage(text));
    ASSERT_TRUE(none.ok()) << text;
    EXPECT_EQ(PresetJSON(*none), "{}") << text;
  }
  EXPECT_EQ(PresetJSON(*presetAnswers(testing::yamlMap("survey: {presets: corpus}\n"), PresetPackage(""))), "{}");
  auto bad = presetAnswers(kDocWithPresets, PresetPackage("presets: [\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(jsonhttp::StatusOf(bad.error()), 502);
  EXPECT_EQ(bad.error().message().rfind("presets.yaml: ", 0), 0u);
}

TEST(BaselinePresets, OfferedOnlyWhereNobodyAnswered) {
  Map survey = testing::yamlMap(
      "answers:\n  old: 1\n  confirmed: a\n  given: b\n  dropped: 2\n"
      "answer_sources:\n"
      "  old: {source: baseline, status: ' suggested '}\n"
      "  confirmed: {source: baseline, status: confirmed}\n"
      "  dropped: {source: baseline, status: suggested}\n");
  offerPresets(survey, testing::yamlMap("old: 10\nconfirmed: z\ngiven: z\nnew: 3\n"));
  EXPECT_EQ(PresetJSON(survey.Get("answers")), R"({"confirmed":"a","given":"b","old":10,"new":3})");
  EXPECT_EQ(PresetJSON(survey.Get("answer_sources")),
            R"({"confirmed":{"source":"baseline","status":"confirmed"},)"
            R"("old":{"source":"baseline","status":"suggested"},"new":{"source":"baseline","status":"suggested"}})");
  // Adopting again with the same presets leaves the same survey.
  const std::string once = PresetJSON(survey);
  offerPresets(survey, testing::yamlMap("old: 10\nconfirmed: z\ngiven: z\nnew: 3\n"));
  EXPECT_EQ(PresetJSON(survey), once);
  // No presets: the earlier suggestions go, the rest stays.
  offerPresets(survey, Map());
  EXPECT_EQ(PresetJSON(survey.Get("answers")), R"({"confirmed":"a","given":"b"})");
  // A survey without sources gains none when nothing is offered.
  Map bare = testing::yamlMap("answers: {a: 1}\n");
  offerPresets(bare, Map());
  EXPECT_FALSE(bare.Has("answer_sources"));
}

const char* kPresetV1 =
    "inherited:\n"
    "- {row_id: b1, name: Log, mechanism: gate, lifecycle: active, corpus_ref: C-LOG, notes: [n]}\n"
    "- {row_id: b2, name: Review, mechanism: human, lifecycle: active}\n"
    "- {row_id: b1, name: Duplicate}\n"
    "- not a row\n";

TEST(BaselineRows, NewRowsAreAppendedOnceEach) {
  auto rows = inheritRows(PresetRows("rows:\n- {row_id: d1, provenance: {kind: derived}}\n"), testing::yamlMap(kPresetV1), "corp", "1", "T1");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(PresetJSON(rows[1]), R"({"row_id":"b1","name":"Log","mechanism":"gate","lifecycle":"active","corpus_ref":"C-LOG",)"
                        R"("provenance":{"kind":"inherited","inherited_from":{"baseline":"corp","version":"1"}},)"
                        R"("notes":["n"]})");
  EXPECT_EQ(PresetJSON(rows[3]), R"({"row_id":null,"name":null,"mechanism":null,"lifecycle":null,)"
                        R"("provenance":{"kind":"inherited","inherited_from":{"baseline":"corp","version":"1"}}})");
}

TEST(BaselineRows, CarriedRetiredAndBroughtBack) {
  std::vector<Map> rows = inheritRows({}, testing::yamlMap(kPresetV1), "corp", "1", "T1");
  // People's work on the rows: a target and a sign-off on each.
  rows[0].Set("targets", List{Value("svc")});
  rows[0].Set("sign_off", testing::yamlMap("by: ana"));
  rows[1].Set("sign_off", testing::yamlMap("by: bo"));
  rows[1].Set("sign_off_history", List{Value("earlier")});
  // Version 2: b1 renamed, b2 dropped.
  rows = inheritRows(rows, testing::yamlMap("inherited:\n- {row_id: b1, name: Logs, mechanism: gate, lifecycle: active,"
                             " corpus_ref: C-LOG, notes: [n]}\n"),
                     "corp", "2", "T2");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(PresetJSON(rows[0].Get("targets")), R"(["svc"])");
  EXPECT_FALSE(rows[0].Has("sign_off"));
  EXPECT_EQ(PresetJSON(rows[0].Get("sign_off_history")), R"([{"by":"ana"}])");
  EXPECT_EQ(PresetJSON(rows[1].Get("provenance")),
            R"({"kind":"retired","previous_kind":"inherited","retired":{"at":"T2","by":"workbench",)"
            R"("reason":"baseline corp 2 does not include it"}})");
  EXPECT_EQ(PresetJSON(rows[1].Get("sign_off")), R"({"by":"bo"})");
  // Version 3 lists b2 again: it comes back in its place, with its history; b1 is unchanged
  // since version 2, so its new sign-off stays.
  rows[0].Set("sign_off", testing::yamlMap("by: cy"));
  rows = inheritRows(rows, testing::yamlMap("inherited:\n- {row_id: b1, name: Logs, mechanism: gate, lifecycle: active,"
                             " corpus_ref: C-LOG, notes: [n]}\n"
                             "- {row_id: b2, name: Review, mechanism: human, lifecycle: active}\n"),
                     "corp", "3", "T3");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(PresetJSON(rows[0].Get("sign_off")), R"({"by":"cy"})");
  EXPECT_EQ(govdoc::jstr(rows[1].Get("row_id")), "b2");
  EXPECT_EQ(kindOf(rows[1]), "inherited");
  EXPECT_EQ(PresetJSON(rows[1].Get("provenance").asMap().Get("inherited_from")), R"({"baseline":"corp","version":"3"})");
  EXPECT_EQ(PresetJSON(rows[1].Get("sign_off")), R"({"by":"bo"})");
  EXPECT_EQ(PresetJSON(rows[1].Get("sign_off_history")), R"(["earlier"])");
}

TEST(BaselineRows, CarryOverComparesTheInheritedFields) {
  const Map fresh = baselineRow(testing::yamlMap("row_id: b\nname: N\nmechanism: gate\nlifecycle: active\n"), "corp", "2");
  Map old = fresh.Clone();
  old.Set("rationale", Value());  // null and missing are the same
  old.Set("sign_off", testing::yamlMap("by: ana"));
  EXPECT_EQ(PresetJSON(carryOver(old, fresh).Get("sign_off")), R"({"by":"ana"})");
  old.Set("lifecycle", "retiring");
  Map moved = carryOver(old, fresh);
  EXPECT_FALSE(moved.Has("sign_off"));
  EXPECT_EQ(PresetJSON(moved.Get("sign_off_history")), R"([{"by":"ana"}])");
  Map unsigned_ = fresh.Clone();
  EXPECT_FALSE(carryOver(unsigned_, fresh).Has("sign_off_history"));
}

}  // namespace
}  // namespace vexa::companion::policies
